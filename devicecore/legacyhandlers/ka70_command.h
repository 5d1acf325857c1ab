#pragma once

// The KA70 USB adapter's host command: a small stand-alone command that keeps
// the adapter's call state (ring, audio, mute) and rewrites the whole state
// report of page 0xFFA0 on every change. The adapter's event decoder hands
// the mute state, product id and version number back through setMute,
// setProductId and setVersionNumber on its reader thread; those members are
// atomics because callers read them on their own threads.

#include "devicecore/commands/host_command_query.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_features.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

struct IDevice;
struct IDeviceAttributes;

namespace KRVDeviceCore {

// The command's one wait (100 ms after the host command report); tests replace it.
using KA70Sleep = std::function<void(std::chrono::milliseconds)>;

class KRV_API KA70Command final : public IHostCommandDisposable, public IExtendedVersion, public IPeripheralDevice {
public:
    explicit KA70Command(IDevice* device);
    ~KA70Command() override;

    void Release() override;
    IHostCommandQuery* getInterfaceQuery() override;
    DMResult setRing(bool ring) override;
    DMResult getAudioState(int32_t* state) override;
    DMResult setAudioState(int32_t state) override;
    DMResult getMute(bool* muted) override;
    DMResult registerCommand(int32_t kind) override;
    DMResult getVersion(int32_t kind, wchar_t* buffer, int32_t size) override;
    bool isSupported(int32_t feature) override;

    uint32_t getProductId() override;
    uint32_t getVersionNumber() override;

    bool isPeripheralDevice() override;
    DMResult getHostDeviceProductId(uint32_t* productId) override;
    DMResult getHostDeviceVersion(uint32_t kind, uint32_t* version) override;
    DMResult setHostDeviceDFUMode() override;

    // --- hand-over from the adapter's event decoder (its reader thread) ---
    void setMute(bool mute);
    void setProductId(int32_t id);
    void setVersionNumber(int32_t number);

    void setSleepForTests(KA70Sleep sleep);

private:
    // Feature usages of page 0xFFA0 set on, each as (usage, value).
    DMResult sendFeatureReport(std::initializer_list<std::pair<uint16_t, uint32_t>> usages, bool ringBit);
    DMResult sendRegisterReport();
    DMResult sendExtendedRegisterReport();
    DMResult sendStateReport();
    DMResult sendHostCommandReport();
    bool GetFeatureUsage(uint16_t usage);

    IDevice* m_device;
    IDeviceAttributes* m_deviceAttr = nullptr;
    std::atomic<int32_t> m_audioState{0};
    std::atomic<bool> m_mute{false};
    std::atomic<bool> m_audioOn{false};
    std::atomic<bool> m_ringOn{false};
    std::atomic<int32_t> m_productId{0};
    std::atomic<int32_t> m_versionNumber{0};
    HostCommandQuery query_{this};
    KA70Sleep sleep_;
};

} // namespace KRVDeviceCore
