#pragma once

// The Vardel family's host command: the ringer of the Telephony page and three
// vendor usages of page 0xFFA0, each reached through a SimpleDevUsage.

#include "devicecore/commands/host_command_query.h"
#include "krvdevicecore/ihost_command.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

struct IDevice;
struct IDeviceAttributes;

namespace KRVDeviceCore {

// The family's one wait (the 100 ms before a ring); tests replace it.
using VardelSleep = std::function<void(std::chrono::milliseconds)>;

class VardelCommand final : public IHostCommandDisposable {
public:
    explicit VardelCommand(IDevice* device);
    ~VardelCommand() override;

    void Release() override;
    IHostCommandQuery* getInterfaceQuery() override;
    DMResult setRing(bool ring) override;
    DMResult getAudioState(int32_t* state) override;
    DMResult setAudioState(int32_t state) override;
    DMResult getMute(bool* muted) override;
    DMResult registerCommand(int32_t kind) override;
    DMResult getVersion(int32_t kind, wchar_t* buffer, int32_t size) override;
    bool isSupported(int32_t feature) override;

    void setSleepForTests(VardelSleep sleep);

    // The radio link as the event decoder last saw it (1 up, 2 down; 0 not
    // yet). Recorded only: no operation of the command depends on it.
    void setRFLinkState(uint32_t state) { linkState_ = state; }
    uint32_t rfLinkStateForTests() const { return linkState_; }

private:
    void writeRinger(uint32_t value);
    bool featureUsageOn(uint16_t usage);

    IDevice* device_;
    IDeviceAttributes* attributes_ = nullptr;
    HostCommandQuery query_{this};
    VardelSleep sleep_;
    std::atomic<uint32_t> linkState_{0};
};

// Reads the feature report of 0xFFA0/0xA1, sets the audio flag and writes it back.
DMResult SetAudioEnable(bool enable, IDeviceAttributes* attributes);

} // namespace KRVDeviceCore
