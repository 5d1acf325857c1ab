#pragma once

// Fixtures shared by the device manager tests: descriptors of simulated
// devices, recording host callbacks, small fake devices and handler objects,
// and a manager running on a simulated bus with its own device table.

#include "devicecore/hid/hidal_types.h"
#include "devicecore/manager/device_manager.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/idevice_manager.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "platform/hid/sim_backend.h"
#include "sim/bus.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace krvtest::manager {

// How long a test waits for an event before it fails instead of hanging.
inline constexpr auto kWatchdog = krvtest::kHangBound;

// --- report descriptors of simulated interfaces --------------------------
// Vendor page 0xFFA2 with input button 0x8F and output button 0x98: a newer
// (Wirepath) interface.
inline constexpr const char* kNewerInterface =
    "06 a2 ff 09 01 a1 01 85 01 15 00 25 01 75 01 95 01 09 8f 81 02 75 07 95 01 81 03"
    " 85 02 09 98 75 01 95 01 91 02 75 07 95 01 91 03 c0";
// Vendor page 0xFFA0 with output button 0x8D: an older interface.
inline constexpr const char* kOlderInterface =
    "06 a0 ff 09 01 a1 01 85 03 09 8d 15 00 25 01 75 01 95 01 91 02 75 07 95 01 91 03"
    " 85 04 09 20 75 01 95 01 81 02 75 07 95 01 81 03 c0";
// Consumer page with usage 0x8F of vendor page 0xFFA2 inside: passes the
// newer test without being on page 0xFFA2.
inline constexpr const char* kConsumerWithNewerUsage =
    "05 0c 09 01 a1 01 85 08 06 a2 ff 09 8f 15 00 25 01 75 01 95 01 81 02 75 07 95 01 81 03 c0";
// Consumer page, nothing of the vendor pages.
inline constexpr const char* kConsumerOnly =
    "05 0c 09 01 a1 01 85 05 09 e9 15 00 25 01 75 01 95 01 81 02 75 07 95 01 81 03 c0";
// Consumer page with input button 0xB4 of vendor page 0xFFA0.
inline constexpr const char* kConsumerWithB4 =
    "05 0c 09 01 a1 01 85 06 06 a0 ff 09 b4 15 00 25 01 75 01 95 01 81 02 75 07 95 01 81 03 c0";
// Generic desktop page, nothing of the vendor pages.
inline constexpr const char* kGenericDesktop =
    "05 01 09 06 a1 01 85 07 05 07 19 e0 29 e0 15 00 25 01 75 01 95 01 81 02 75 07 95 01 81 03 c0";

std::vector<uint8_t> hexBytes(std::string_view hex);

// A simulated device of the maker (or of another vendor).
sim::DeviceConfig device(const std::string& id, uint16_t productId, const char* descriptor, int interfaceNumber = 0,
                         std::wstring serial = L"SN-1", uint16_t vendorId = 0x047F);
// The HID interface path of the device's first (or given) collection, and its
// raw USB path.
std::wstring hidPath(const sim::DeviceConfig& device, size_t collection = 0);
std::wstring usbPath(const sim::DeviceConfig& device);
std::string narrow(const std::wstring& text);

// Waits until the predicate holds over the recorded events.
template <class Event>
class EventLog {
public:
    void add(Event event)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(std::move(event));
        }
        changed_.notify_all();
    }
    std::vector<Event> snapshot() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // False (and a test failure) when the watchdog runs out first.
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& done, const char* what) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (changed_.wait_for(lock, kWatchdog, [&] { return done(events_); }))
            return true;
        ADD_FAILURE() << "watchdog: gave up waiting for " << what;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

struct ManagerEvent {
    enum Kind { Added, Removed, Suspending, Resuming } kind;
    std::wstring path;
    std::wstring id;
    std::wstring name; // the added device's name
    std::thread::id thread;
};

// Records every call; an added device's reference is released after the hook.
class RecordingCallback : public IDeviceManagerCallback {
public:
    void onDeviceAdded(IDevice* device, const wchar_t* devicePath, const wchar_t* deviceId) override;
    void onDeviceRemoved(const wchar_t* devicePath, const wchar_t* deviceId) override;
    void onSystemSuspending() override;
    void onSystemResuming() override;

    size_t count(ManagerEvent::Kind kind, const std::wstring& id = L"") const;
    bool waitForCount(ManagerEvent::Kind kind, const std::wstring& id, size_t count) const;
    std::vector<ManagerEvent> events() const { return log.snapshot(); }

    EventLog<ManagerEvent> log;
    // Run inside the calls, before the record is made.
    std::function<void(IDevice*, const std::wstring& id)> onAdded;
    std::function<void(const std::wstring& id)> onRemoved;
};

struct GenericEvent {
    enum Kind { Added, Removed, Suspending, Resuming, NonKrv } kind;
    std::wstring id;
    void* reserved = nullptr;
};

class RecordingGenericCallback : public IGenericDeviceCallback {
public:
    void onGenericDeviceAdded(void* reserved, const wchar_t* deviceId) override;
    void onGenericDeviceRemoved(const wchar_t* deviceId) override;
    void onSystemSuspending() override;
    void onSystemResuming() override;
    void onNonKrvDeviceAdded(const wchar_t* deviceId) override;

    size_t count(GenericEvent::Kind kind, const std::wstring& id = L"") const;
    bool waitForCount(GenericEvent::Kind kind, const std::wstring& id, size_t count) const;

    EventLog<GenericEvent> log;
};

// --- handler objects that count what the manager does with them -----------
struct HandlerCounts {
    std::atomic<int> hostCommands{0};
    std::atomic<int> listeners{0};
    std::atomic<int> unregisterAll{0};
    std::atomic<int> released{0};
};

IHostCommandDisposable* newCountingHostCommand(HandlerCounts& counts);
IDeviceEventsDisposable* newCountingEvents(HandlerCounts& counts);
IDeviceListenerDisposable* newCountingListener(HandlerCounts& counts);

// --- fakes for the units that take any IDevice ----------------------------
class FakeAttributes : public IDeviceAttributes {
public:
    KRVHID::HIDAL_DeviceCaps caps{};
    // (page, usage, report type) of the buttons, and of the values.
    std::set<std::tuple<uint16_t, uint16_t, int>> buttons;
    std::set<std::tuple<uint16_t, uint16_t, int>> values;
    uint32_t delay = 0;

    // Passes the newer interface test (usage 0x8F of page 0xFFA2).
    static FakeAttributes newer();
    // Passes the older interface test (output button 0x8D of page 0xFFA0).
    static FakeAttributes older();

    const KRVHID::HIDAL_DeviceCaps* GetDeviceCaps() override { return &caps; }
    ICapabilities* getInputCaps() override { return nullptr; }
    ICapabilities* getOutputCaps() override { return nullptr; }
    ICapabilities* getFeatureCaps() override { return nullptr; }
    uint32_t getDelayTime() override { return delay; }
    void SetDelayTime(uint32_t milliseconds) override { delay = milliseconds; }
    bool hasUsage(uint16_t page, uint16_t usage) override;
    bool hasOwnPageUsage(uint16_t usage) override { return false; }
    bool HasBtnUsage(uint16_t page, uint16_t usage, int type) override { return buttons.count({page, usage, type}); }
    bool HasFFA0BtnUsage(uint16_t usage, int type) override { return HasBtnUsage(0xFFA0, usage, type); }
    bool hasValueUsage(uint16_t page, uint16_t usage, int type) override { return values.count({page, usage, type}); }
    bool hasFFA0ValueUsage(uint16_t usage, int type) override { return hasValueUsage(0xFFA0, usage, type); }
    IDeviceUsage* GetDeviceUsage(int) override { return nullptr; }
    bool IsConstant(uint16_t) override { return false; }
};

// A host command whose serial number answers are scripted.
class FakeSerialCommand : public IHostCommandDisposable, public IHostCommandExt {
public:
    std::vector<DMResult> answers;       // one per getSerialNumber call; the last repeats (a failed one sets the size to 0)
    std::vector<uint8_t> serial = std::vector<uint8_t>(16, 0);
    int requests = 0;
    int polls = 0;

    void Release() override {}
    IHostCommandQuery* getInterfaceQuery() override { return nullptr; }
    DMResult setRing(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioState(int32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setAudioState(int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getMute(bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult registerCommand(int32_t) override { return DM_RESULT_SUCCESS; }
    DMResult getVersion(int32_t, wchar_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    bool isSupported(int32_t) override { return false; }

    DMResult getBatteryLevel(uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getHeadsetsInConference(uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setHeadsetMute(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getHeadsetType(uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult sendVersionRequest() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setActiveLink(uint32_t, bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult isLineActive(uint32_t, bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult isLineConnected(uint32_t, bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult hold(uint32_t, bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getHoldState(uint32_t, bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioLinkState(uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult isHeadsetDocked(bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getHeadsetProductName(wchar_t*, uint32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioLocation(uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getBatteryInfo(uint32_t*, uint32_t*, uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult sendSerialNumberReq(int32_t) override
    {
        ++requests;
        return DM_RESULT_SUCCESS;
    }
    DMResult getSerialNumber(uint32_t kind, uint8_t* buffer, uint32_t* size) override;
    bool isConstant(uint16_t) override { return false; }
    DMResult getProximity() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult enableProximity(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getHeadsetState(uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult HeadsetPairing(bool) override { return DM_RESULT_NOT_SUPPORTED; }
};

// A device the test owns: Release only counts.
class FakeDevice : public IDevice {
public:
    explicit FakeDevice(std::wstring path = L"", uint16_t productId = 0x1234, IDevice* parent = nullptr)
        : path(std::move(path)), productId(productId), parent(parent)
    {
    }
    ~FakeDevice() override = default;

    std::wstring path;
    std::wstring id = L"fake-id";
    uint16_t productId;
    IDevice* parent;
    IDeviceAttributes* attributes = nullptr;
    IHostCommand* hostCommand = nullptr;
    DMResult hostCommandResult = DM_RESULT_SUCCESS;
    DMResult pathResult = DM_RESULT_SUCCESS; // what getDevicePath answers
    std::atomic<int> references{1};
    std::atomic<int> attaches{0};
    std::atomic<int> detaches{0};

    void Release() override { --references; }
    void addRef() override { ++references; }
    void dispose() override { Release(); }
    IDevice* getParent() override { return parent; }
    uint16_t getProductID() override { return productId; }
    uint16_t getVendorID() override { return 0x047F; }
    uint16_t getVersionNumber() override { return 0; }
    DMResult getDevicePath(wchar_t* buffer, int size) override;
    DMResult getDeviceID(wchar_t* buffer, int size) override;
    DMResult getDeviceName(wchar_t*, int) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getProductName(wchar_t*, int) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getManufacturerName(wchar_t*, int) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getSerialNumber(wchar_t*, int) override { return DM_RESULT_NOT_SUPPORTED; }
    bool isAttached() override { return attaches > detaches; }
    bool attach() override
    {
        ++attaches;
        return true;
    }
    bool detach() override
    {
        ++detaches;
        return true;
    }
    bool isSupported(uint16_t) override { return false; }
    DMResult getDeviceAttributes(IDeviceAttributes** out) override;
    DMResult getHostCommand(IHostCommand** out) override;
    DMResult getDeviceEvents(IDeviceEvents**) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getDeviceListener(IDeviceListener**) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult reservedQuery(void*, void*) override { return DM_RESULT_ERROR; }
    DMResult reservedRequest(void*, void*, void*, void*) override { return DM_RESULT_ERROR; }
    DMResult registerCallback(IDeviceCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult unregisterCallback(IDeviceCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getFeatureKinds(const uint32_t*, uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getWirepathAddress(void*, int32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    IDeviceManager* getManager() override { return nullptr; }
};

// A manager on a fresh simulated bus, reading a device table of the test's own.
class ManagerTest : public ::testing::Test {
protected:
    ManagerTest();
    ~ManagerTest() override;

    // The "devices" array of the table, as JSON text.
    void writeDeviceTable(const std::string& entries);
    // Starts the manager and registers `events` and `generic`.
    void startManager();
    // Releases the manager now (TearDown does it otherwise).
    void releaseManager();
    KRVDeviceCore::DeviceManager& impl() { return *static_cast<KRVDeviceCore::DeviceManager*>(manager); }

    std::shared_ptr<sim::DeviceModel> plug(const sim::DeviceConfig& config) { return bus->plug(config); }
    // Returns once the HID notifier (and the raw USB one, which reports only
    // while call control is on) and the worker have handled every bus event
    // made before the call.
    void flushNotifications(bool rawUsbToo = true);
    // Returns once the worker has run every task queued before the call.
    void flushWorker();
    // The devices getDevices lists (each id, in order); empty on result 4.
    std::vector<std::wstring> listedIds();
    // The lines this thread wrote under "DeviceManager" (ComponentLoggers must
    // make that name visible) whose function begins with one of the prefixes:
    // the device manager core's own, without the handler objects' lines.
    std::vector<krvtest::CapturedRecord> coreLines(std::initializer_list<std::string_view> prefixes) const;
    std::vector<std::wstring> listedNames();

    krvtest::LogCapture log;
    krvtest::TempDir folder;
    platform::hid::testhooks::ScopedSimBus bus;
    // Outlives the manager, whose handler objects count into it.
    HandlerCounts counts;
    IDeviceManager* manager = nullptr;
    RecordingCallback events;
    RecordingGenericCallback generic;

private:
    int flushes_ = 0;
};

} // namespace krvtest::manager
