#pragma once

// The Halcyon family's host command, for devices that serve three lines: the
// desk phone (PSTN, line 0), the computer (VOIP, line 1) and a mobile phone
// (line 2). Lines, links and hold go through the line table of
// halcyon_command.cpp; mobile calls go out as one vendor command report
// [id of input usage 0x30][0x61][command][digits], the status request as
// [id][0x5F]. Registration and the hearing-protection settings are the Brisk
// family's (brisk_command.h, protection_settings.h).
//
// The pauses go through the command's time seam (BaseHostCommand::setWaitClock).

#include "devicecore/commands/base_host_command.h"

#include <mutex>
#include <string>

namespace KRVDeviceCore {

class KRV_API HalcyonCommand : public BaseHostCommand, public IATDCommand {
public:
    explicit HalcyonCommand(IDevice* device);
    ~HalcyonCommand() override;

    // --- IHostCommand ---
    DMResult getAudioState(int32_t* state) override;
    DMResult setAudioState(int32_t state) override;
    DMResult registerCommand(int32_t mode) override;
    DMResult getVersion(int32_t component, wchar_t* buffer, int32_t size) override;
    bool isSupported(int32_t feature) override;

    // --- IHostCommandExt ---
    DMResult setHeadsetMute(bool mute) override;
    DMResult setActiveLink(uint32_t line, bool active) override;
    DMResult isLineActive(uint32_t line, bool* active) override;
    DMResult isLineConnected(uint32_t line, bool* connected) override;
    DMResult hold(uint32_t line, bool on) override;
    DMResult getHoldState(uint32_t line, bool* held) override;
    DMResult getAudioLocation(uint32_t* location) override;

    // --- IDeviceSettings ---
    DMResult getAntiStartleEnabled(bool* enabled) override;
    DMResult setAntiStartleEnabled(bool enabled) override;
    DMResult getAudioLimit(uint32_t* value) override;
    DMResult setAudioLimit(uint32_t value) override;
    DMResult getG616Enabled(bool* enabled) override;
    DMResult setG616Enabled(bool enabled) override;
    DMResult getDECTMode(bool* enabled) override;
    DMResult getTWAPeriod(uint32_t* value) override;
    DMResult setTWAPeriod(uint32_t value) override;

    // --- IATDCommand ---
    DMResult AnswerMobileCall() override;
    DMResult EndMobileCall() override;
    DMResult Redial() override;
    // 3 for a refused dial string or a length beyond the text.
    DMResult MakeMobileCall(const wchar_t* number, uint32_t length) override;
    DMResult GetMobileCallStatus() override;
    // Valid until the next call or the command's end.
    const wchar_t* getCallerId() override;
    DMResult reservedMobileCall(void* argument) override;

    // One mobile-call command with no digits.
    DMResult sendHidPipeData(uint8_t command);
    // Component 2 to 6 from its input value.
    DMResult GetFirmwareVersion(int32_t component, std::wstring& text);

private:
    // [id of input usage 0x30][code][bytes], as long as the output report;
    // what does not fit is dropped.
    DMResult sendMobileReport(uint8_t code, const std::vector<uint8_t>& bytes, KRVHID::ReportSecrecy secrecy,
                              bool lengthFirst);

    std::mutex callerIdMutex_;
    std::wstring callerIdCopy_;
};

} // namespace KRVDeviceCore
