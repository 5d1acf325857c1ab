#pragma once

// One opened HID interface of one of the maker's devices, as the device
// manager hands it out: its identity, attributes, handler objects, report
// reader and raw-report subscribers. Every input report arrives here on the
// reader thread and is routed to the Wirepath handling, the events object and
// the subscribers.
//
// Lifetime: counted references, starting at 1. The last Release destroys the
// device; when that happens on the device's own reader thread, the destruction
// moves to a thread of its own, which stops (joins) the reader first.

#include "devicecore/events/observable_base.h"
#include "devicecore/hid/hidal_types.h"
#include "devicecore/hid/report_reader.h"
#include "devicecore/manager/wp_devices_data.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/ihost_command.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct IDeviceManagerInternal;
class WPAddress;
class WPPacket;

namespace KRVDeviceCore {

class Device : public IDevice, public IReportReaderCallback {
public:
    // Takes ownership of the open device.
    Device(KRVHID::HIDAL_Device* device, const KRVHID::HIDAL_Attributes& attributes,
           const KRVHID::HIDAL_ProductInfo& info, IDeviceManagerInternal* manager);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // IDevice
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

    // IReportReaderCallback: runs on the reader thread.
    int OnReportDataReceived(InputReportRecord* record) override;

    // Set by the device manager before the first attach; shared from then on.
    DMResult setDeviceAttributes(IDeviceAttributes* attributes);
    DMResult setHostCommand(std::shared_ptr<IHostCommandDisposable> hostCommand);
    DMResult setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable> events);
    DMResult setDeviceListener(std::shared_ptr<IDeviceListenerDisposable> listener);
    void setDeviceName(const wchar_t* name);
    // Releases the table's reference on every device connected behind this one.
    void clearConnectedDevices();
    // The device has been unplugged: Wirepath exchanges waiting on it end now.
    void markRemoved();
    // True once its interface is known to have left (the handle's fact, which
    // holds before the removal has been announced), or its reader can hear
    // nothing more (ReportReader::gaveUp). Any thread.
    bool connectionGone() const;

protected:
    // Only the last Release ends a device.
    ~Device() override;

    // The Wirepath step of report routing: 0 when a device connected behind
    // this one consumed the report, 5 when the report announced a virtual or
    // unsupported device, 1 otherwise.
    virtual int OnWirepathReportData(const InputReportRecord& record);
    // The id of the input report with usage 0xBE of page 0xFFA2, as looked up
    // when the attributes were set.
    std::optional<uint8_t> wirepathReportId() const;
    static std::optional<uint8_t> lookUpWirepathReportId(IDeviceAttributes& attributes);
    // A whole message once its last segment is in.
    std::optional<std::vector<uint8_t>> joinSegment(const uint8_t* report, uint32_t length);
    int onConnectionEvent(const WPPacket& packet, uint16_t eventId);
    void connectChild(std::shared_ptr<WPAddress> route, std::shared_ptr<WPAddress> sender);
    void disconnectChild(const std::vector<unsigned char>& route);
    int handToChild(const WPPacket& packet, const std::vector<uint8_t>& message);

    std::shared_ptr<WPDevicesData> wirepathData_;
    uint32_t lastSegment_ = 0;

private:
    bool detachBody();
    // Runs the destruction where it cannot join its own thread.
    void destroy();
    void destroyNow();
    bool onOwnReaderThread() const;

    std::shared_ptr<IHostCommandDisposable> hostCommandHandle() const;
    std::shared_ptr<IDeviceEventsDisposable> eventsHandle() const;
    // The "Rcv(<-): " line; an events object may call the report secret.
    void logReceivedReport(const uint8_t* report, uint32_t length) const;

    int32_t referenceCount_ = 1;
    std::mutex countLock_;
    KRVHID::HIDAL_Device* hidDevice_;
    std::wstring productName_;
    std::wstring manufacturerName_;
    std::wstring serialNumber_;
    uint16_t vendorId_;
    uint16_t productId_;
    uint16_t versionNumber_;
    std::wstring deviceName_;
    std::shared_ptr<IDeviceAttributes> attributes_;
    // Looked up once from attributes_: every input report is checked against it.
    std::optional<uint8_t> wirepathReportId_;
    // Guards the handler objects, which the reader thread reads.
    mutable std::mutex handlersLock_;
    std::shared_ptr<IHostCommandDisposable> hostCommand_;
    std::shared_ptr<IDeviceEventsDisposable> events_;
    std::shared_ptr<IDeviceListenerDisposable> listener_;
    std::atomic<bool> attached_{false};
    std::shared_ptr<ReportReader> reader_;
    DMUtility::detail::ObservableBase<IDeviceCallback> observers_;
    IDeviceManagerInternal* manager_;
};

} // namespace KRVDeviceCore
