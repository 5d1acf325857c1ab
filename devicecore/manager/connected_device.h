#pragma once

// A device with no HID interface of its own on the host: a headset connected
// to a base, reached through the base's interface. Its host command speaks
// Wirepath through the base, addressed to the device's route; its events
// object receives the messages the base forwards to that route; its identity
// comes from Wirepath requests.
//
// Lifetime: counted references, starting at 2 (the base's child table and
// the device manager). While it lives it holds one reference on the base.
// The last Release never runs the destruction on the events object's own
// worker thread (which that destruction joins): from there it moves to a
// thread of its own. Once ending, it no longer names its manager, so that a
// message still queued in its events object cannot announce it again.

#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/ihost_command.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class WPAddress;

namespace KRVDeviceCore {

class BaseHostCommand2;

class ConnectedDevice final : public IDevice {
public:
    static constexpr uint16_t kVendorId = 0x047F;

    ConnectedDevice(IDevice* parent, std::shared_ptr<WPAddress> route, std::shared_ptr<WPAddress> sender);
    ConnectedDevice(const ConnectedDevice&) = delete;
    ConnectedDevice& operator=(const ConnectedDevice&) = delete;

    void Release() override;
    void addRef() override;
    void dispose() override;
    IDevice* getParent() override;
    uint16_t getProductID() override;
    uint16_t getVendorID() override;
    uint16_t getVersionNumber() override;
    DMResult getDevicePath(wchar_t* buffer, int size) override;
    DMResult getDeviceID(wchar_t* buffer, int size) override;
    DMResult getDeviceName(wchar_t* buffer, int size) override;
    DMResult getProductName(wchar_t* buffer, int size) override;
    DMResult getManufacturerName(wchar_t* buffer, int size) override;
    DMResult getSerialNumber(wchar_t* buffer, int size) override;
    bool isAttached() override;
    bool attach() override;
    bool detach() override;
    bool isSupported(uint16_t usage) override;
    DMResult getDeviceAttributes(IDeviceAttributes** attributes) override;
    DMResult getHostCommand(IHostCommand** hostCommand) override;
    DMResult getDeviceEvents(IDeviceEvents** events) override;
    DMResult getDeviceListener(IDeviceListener** listener) override;
    DMResult reservedQuery(void* first, void* second) override;
    DMResult reservedRequest(void* first, void* second, void* third, void* fourth) override;
    DMResult registerCallback(IDeviceCallback* callback) override;
    DMResult unregisterCallback(IDeviceCallback* callback) override;
    DMResult getFeatureKinds(const uint32_t* capacity, uint32_t* kinds) override;
    DMResult getWirepathAddress(void* buffer, int32_t* size) override;
    IDeviceManager* getManager() override;

    const std::shared_ptr<WPAddress>& routeAddress() const { return route_; }
    const std::shared_ptr<WPAddress>& senderAddress() const { return sender_; }
    // The base has gone: Wirepath exchanges waiting for this device end now.
    void markRemoved();

private:
    ~ConnectedDevice() override;
    void destroy();
    BaseHostCommand2* wirepathCommand() const;

    std::atomic<int32_t> referenceCount_{2};
    bool holdsParent_ = false; // the reference taken when the handlers were made
    std::atomic<bool> ending_{false}; // the last reference has gone
    std::mutex countLock_;
    IDevice* parent_;
    std::shared_ptr<WPAddress> route_;
    std::shared_ptr<WPAddress> sender_;
    std::shared_ptr<IHostCommandDisposable> hostCommand_;
    std::shared_ptr<IDeviceEventsDisposable> events_;
    std::shared_ptr<IDeviceListenerDisposable> listener_;
};

} // namespace KRVDeviceCore
