#pragma once

// The Corvo family's host command: a dongle driven through five HID usages,
// the Telephony ringer 0x000B/0x9E (output) and the vendor features 0xA1
// (audio, the radio link), 0xB5 (mute), 0x01 (host registration) and the
// version bytes 0x09 (a value array). Every operation makes its own usage
// object and releases it before it returns. The command remembers the last
// known audio state, which the Corvo event decoder keeps up to date when the
// radio link comes up or goes down.

#include "devicecore/commands/host_command_query.h"
#include "krvdevicecore/idevice_usage.h"
#include "krvdevicecore/ihost_command.h"

#include <atomic>
#include <cstdint>

struct IDevice;
struct IDeviceAttributes;

namespace KRVDeviceCore {

class CorvoCommand final : public IHostCommandDisposable {
public:
    explicit CorvoCommand(IDevice* device);
    ~CorvoCommand() override;

    void Release() override;
    IHostCommandQuery* getInterfaceQuery() override;
    DMResult setRing(bool ring) override;
    // 1 on, 2 off; 0 with the read's code when the device cannot be read.
    DMResult getAudioState(int32_t* state) override;
    // Skips the device when the state is already the remembered one; any
    // state but 1 switches the audio off, and is remembered once written.
    DMResult setAudioState(int32_t state) override;
    DMResult getMute(bool* muted) override;
    // Kind 1 sets the registration flag, any other kind clears it.
    DMResult registerCommand(int32_t kind) override;
    // Kind 2 the base, kind 3 the remote firmware; 5 for other kinds (after
    // the device has been read), 2 when the text does not fit.
    DMResult getVersion(int32_t kind, wchar_t* buffer, int32_t size) override;
    // Only the dongle query (9).
    bool isSupported(int32_t feature) override;

    // Whether the feature usage is on: the read's code; *on is left alone
    // when the read fails.
    DMResult GetFeatureUsage(const UsageEntry& usage, bool* on);
    // Reads the feature report, sets or clears the usage and writes the
    // report back: the first failing step's code, 0 once written.
    DMResult SetFeatureUsage(const UsageEntry& usage);
    // The ringer: 0 when the output report was written, else 1.
    DMResult SetOutputUsage(bool on);
    // The radio link came up (audio state 1) or went down (2); from the
    // decoder on the report-reader thread. Nothing is sent to the device.
    void SetRFLinkState(bool up);
    DMResult GetAudioEnabled(int32_t* state);
    DMResult SetAudioEnabled(int32_t state);
    DMResult GetMuted(bool* muted);

    // The remembered audio state: 0 unknown, 1 on, 2 off (or the last state
    // set).
    int32_t audioState() const { return audioState_.load(); }

private:
    IDevice* device_;
    IDeviceAttributes* attributes_ = nullptr;
    // Written by the application's thread and by the report reader.
    std::atomic<int32_t> audioState_{0};
    HostCommandQuery query_{this};
};

} // namespace KRVDeviceCore
