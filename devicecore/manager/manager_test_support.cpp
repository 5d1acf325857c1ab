/*
 * Builds simulated devices, records what a device manager reports about them, and supplies fakes
 * and self-deleting handler objects for its tests. The recording callbacks append to a locked
 * event log, and the wait methods block on that log until enough matching events have arrived. The
 * fixture redirects the settings folder and writes an empty device table in its constructor. A
 * test may then write its own table before it starts the manager, which registers both recorders.
 * The flush methods push a uniquely named marker through the same notification path and wait for
 * its removal, so that a test can then check what earlier events led to.
 */
#include "devicecore/manager/manager_test_support.h"

#include "devicecore/manager/device_decorator.h"
#include "devicecore/manager/device_id.h"
#include "devicecore/runtime/text_convert.h"
#include "platform/sysinfo/sysinfo.h"

#include <algorithm>
#include <cwchar>
#include <sstream>

namespace krvtest::manager {

// Tokens are split on whitespace and read in base 16, so "06 a2 ff" becomes the three bytes 0x06,
// 0xA2, 0xFF. Empty text gives an empty vector, and a token that does not start as a hex number
// makes std::stoi throw. Keep each token within ff, since the cast keeps only the low eight bits.
std::vector<uint8_t> hexBytes(std::string_view hex)
{
    std::vector<uint8_t> bytes;
    std::istringstream in{std::string(hex)};
    std::string token;
    while (in >> token)
        bytes.push_back(static_cast<uint8_t>(std::stoi(token, nullptr, 16)));
    return bytes;
}

sim::DeviceConfig device(const std::string& id, uint16_t productId, const char* descriptor, int interfaceNumber,
                         std::wstring serial, uint16_t vendorId)
{
    sim::DeviceConfig config;
    config.id = id;
    config.vendorId = vendorId;
    config.productId = productId;
    // The product name is derived from the id, so devices with different ids can be told apart by
    // name too: id "a" gives "Simulated a".
    config.product = L"Simulated " + krv::utf8ToWide(id);
    config.manufacturer = L"Korvane";
    config.serial = std::move(serial);
    config.interfaceNumber = interfaceNumber;
    config.descriptor = hexBytes(descriptor);
    return config;
}

std::wstring hidPath(const sim::DeviceConfig& device, size_t collection)
{
    // at() throws std::out_of_range when the device has fewer HID paths than the collection index
    // asks for, so a wrong index stops the test here.
    return platform::hid::SimBackend::interfacePaths(device, platform::hid::kHidInterfaceClass).at(collection);
}

std::wstring usbPath(const sim::DeviceConfig& device)
{
    return platform::hid::SimBackend::interfacePaths(device, platform::hid::kUsbDeviceInterfaceClass).at(0);
}

std::string narrow(const std::wstring& text) { return krv::wideToUtf8(text); }

// --- recording callbacks -------------------------------------------------

void RecordingCallback::onDeviceAdded(IDevice* device, const wchar_t* devicePath, const wchar_t* deviceId)
{
    // Zeroed first, so a device that refuses to give its name and leaves the buffer alone is
    // recorded with an empty name.
    wchar_t name[256] = {};
    device->getDeviceName(name, 256);
    // The hook runs before the event is logged. A test woken by waitForCount can therefore rely on
    // the hook having finished for that event.
    if (onAdded)
        onAdded(device, deviceId);
    log.add({ManagerEvent::Added, devicePath, deviceId, name, std::this_thread::get_id()});
    // The reference passed to the callback is given up last, after the name query and the hook
    // have used the device. A hook that wants to keep the pointer must take its own reference with
    // addRef.
    device->Release();
}

void RecordingCallback::onDeviceRemoved(const wchar_t* devicePath, const wchar_t* deviceId)
{
    if (onRemoved)
        onRemoved(deviceId);
    log.add({ManagerEvent::Removed, devicePath, deviceId, L"", std::this_thread::get_id()});
}

void RecordingCallback::onSystemSuspending()
{
    log.add({ManagerEvent::Suspending, L"", L"", L"", std::this_thread::get_id()});
}

void RecordingCallback::onSystemResuming()
{
    log.add({ManagerEvent::Resuming, L"", L"", L"", std::this_thread::get_id()});
}

namespace {
// Shared by both recorders; an empty id matches any id. With Added "a", Added "b" and Removed "a"
// in the log, asking for Added with an empty id gives 2, and Added with "a" gives 1.
template <class Event, class Kind>
size_t countOf(const std::vector<Event>& events, Kind kind, const std::wstring& id)
{
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const Event& e) {
        return e.kind == kind && (id.empty() || e.id == id);
    }));
}
} // namespace

// Counts over a copy of the log, so the result may already be out of date if the manager is still
// reporting. Use waitForCount or a flush first when the number matters.
size_t RecordingCallback::count(ManagerEvent::Kind kind, const std::wstring& id) const
{
    return countOf(log.snapshot(), kind, id);
}

bool RecordingCallback::waitForCount(ManagerEvent::Kind kind, const std::wstring& id, size_t count) const
{
    // The predicate runs with the log's mutex held, so it must use countOf on the vector it is
    // given; calling count() here would lock the same non-recursive mutex again. Events logged
    // before the wait count too, so waiting for a second removal of the same id means asking for
    // 2, not 1.
    return log.waitFor([&](const std::vector<ManagerEvent>& e) { return countOf(e, kind, id) >= count; },
                       "a device manager callback");
}

void RecordingGenericCallback::onGenericDeviceAdded(void* reserved, const wchar_t* deviceId)
{
    log.add({GenericEvent::Added, deviceId, reserved});
}
void RecordingGenericCallback::onGenericDeviceRemoved(const wchar_t* deviceId)
{
    log.add({GenericEvent::Removed, deviceId});
}
void RecordingGenericCallback::onSystemSuspending() { log.add({GenericEvent::Suspending, L""}); }
void RecordingGenericCallback::onSystemResuming() { log.add({GenericEvent::Resuming, L""}); }
void RecordingGenericCallback::onNonKrvDeviceAdded(const wchar_t* deviceId)
{
    // Logged under its own kind, so these devices do not show up in a count of Added.
    log.add({GenericEvent::NonKrv, deviceId});
}

size_t RecordingGenericCallback::count(GenericEvent::Kind kind, const std::wstring& id) const
{
    return countOf(log.snapshot(), kind, id);
}

bool RecordingGenericCallback::waitForCount(GenericEvent::Kind kind, const std::wstring& id, size_t count) const
{
    return log.waitFor([&](const std::vector<GenericEvent>& e) { return countOf(e, kind, id) >= count; },
                       "a generic device callback");
}

// --- counting handler objects ---------------------------------------------

namespace {

// Lives on the heap and ends itself in Release, so it must be made with new and not be touched
// afterwards. It holds only a reference to the counters, which have to outlive it.
class CountingHostCommand final : public IHostCommandDisposable {
public:
    explicit CountingHostCommand(HandlerCounts& counts) : counts_(counts) { ++counts_.hostCommands; }
    void Release() override
    {
        // Counted before the delete, because counts_ is a member and is gone once the object is
        // destroyed.
        ++counts_.released;
        delete this;
    }
    IHostCommandQuery* getInterfaceQuery() override { return nullptr; }
    DMResult setRing(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioState(int32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setAudioState(int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getMute(bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult registerCommand(int32_t) override { return DM_RESULT_SUCCESS; }
    DMResult getVersion(int32_t, wchar_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    bool isSupported(int32_t) override { return false; }

private:
    HandlerCounts& counts_;
};

// Its creation is not counted; only its release shows, in the total shared by the three handler
// types. One handler of each type, created and released, leaves hostCommands 1, listeners 1 and
// released 3.
class CountingEvents final : public IDeviceEventsDisposable {
public:
    explicit CountingEvents(HandlerCounts& counts) : counts_(counts) {}
    void Release() override
    {
        ++counts_.released;
        delete this;
    }
    IDeviceEventsQuery* getInterfaceQuery() override { return nullptr; }
    DMResult regCbDeviceEvents(IDeviceEventsCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult unregCbDeviceEvents(IDeviceEventsCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setInputReport(const uint8_t*, int32_t) override { return DM_RESULT_ERROR; }

private:
    HandlerCounts& counts_;
};

class CountingListener final : public IDeviceListenerDisposable {
public:
    explicit CountingListener(HandlerCounts& counts) : counts_(counts) { ++counts_.listeners; }
    void Release() override
    {
        ++counts_.released;
        delete this;
    }
    IDeviceListenerQuery* getInterfaceQuery() override { return nullptr; }
    DMResult ring(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioState(int32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setAudioState(int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getMute(bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setMute(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getDocksense(bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setDocksense(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioMixerState(uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setAudioMixerState(uint32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getDefaultLine(uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setDefaultLine(uint32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult inCall(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setActiveLink(uint32_t, bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult isLineActive(uint32_t, bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult hold(uint32_t, bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getHoldState(uint32_t, bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioLinkState(uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioLocation(uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult registerCallback(IDeviceListenerCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult unregisterCallback(IDeviceListenerCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    // Succeeds although registerCallback refuses, so what a test can observe is the number of
    // calls and not any callback being dropped.
    DMResult unregisterAllCallbacks() override
    {
        ++counts_.unregisterAll;
        return DM_RESULT_SUCCESS;
    }

private:
    HandlerCounts& counts_;
};

// The size is in characters and must include the terminator: L"fake-id" has 7 characters, so a
// size of 8 succeeds and 7 is reported as too small. A null buffer gets the same answer, and on
// failure nothing is written.
DMResult copyText(const std::wstring& text, wchar_t* buffer, int size)
{
    if (!buffer || size < static_cast<int>(text.size()) + 1)
        return DM_RESULT_BUFFER_TOO_SMALL;
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return DM_RESULT_SUCCESS;
}

} // namespace

// The caller receives an owning raw pointer and must end it with Release.
IHostCommandDisposable* newCountingHostCommand(HandlerCounts& counts) { return new CountingHostCommand(counts); }
IDeviceEventsDisposable* newCountingEvents(HandlerCounts& counts) { return new CountingEvents(counts); }
IDeviceListenerDisposable* newCountingListener(HandlerCounts& counts) { return new CountingListener(counts); }

// --- fakes ------------------------------------------------------------------

FakeAttributes FakeAttributes::newer()
{
    FakeAttributes a;
    a.caps.usagePage = 0xFFA2;
    // The third element is the report type, 0 here against 1 for the output button in older(). The
    // page is part of the key, so HasFFA0BtnUsage(0x8F, 0) stays false for this object.
    a.buttons.insert({0xFFA2, 0x8F, 0});
    return a;
}

FakeAttributes FakeAttributes::older()
{
    FakeAttributes a;
    a.caps.usagePage = 0xFFA0;
    a.buttons.insert({0xFFA0, 0x8D, 1});
    return a;
}

bool FakeAttributes::hasUsage(uint16_t page, uint16_t usage)
{
    for (int type = 0; type < 3; ++type)
        if (buttons.count({page, usage, type}) || values.count({page, usage, type}))
            return true;
    return false;
}

DMResult FakeSerialCommand::getSerialNumber(uint32_t, uint8_t* buffer, uint32_t* size)
{
    // The poll number picks the answer and is clamped to the last one. With answers {error,
    // success}, poll 0 fails, poll 1 succeeds, and poll 2 uses index min(2, 1) = 1 and succeeds
    // again. The empty case is tested first because size() - 1 would wrap around.
    const DMResult result = answers.empty() ? DM_RESULT_SUCCESS
                                            : answers[std::min<size_t>(static_cast<size_t>(polls), answers.size() - 1)];
    ++polls;
    if (result == DM_RESULT_SUCCESS)
        std::copy_n(serial.begin(), std::min<size_t>(*size, serial.size()), buffer);
    else
        *size = 0; // nothing arrived: a caller that asks again must say its room again
    return result;
}

DMResult FakeDevice::getDevicePath(wchar_t* buffer, int size)
{
    // The copy is made whatever pathResult says, so a scripted failure can come back with the
    // buffer already filled. With pathResult at success, the copy's own result is returned,
    // including a buffer that is too small.
    const DMResult copied = copyText(path, buffer, size);
    return pathResult == DM_RESULT_SUCCESS ? copied : pathResult;
}

DMResult FakeDevice::getDeviceID(wchar_t* buffer, int size) { return copyText(id, buffer, size); }

DMResult FakeDevice::getDeviceAttributes(IDeviceAttributes** out)
{
    *out = attributes;
    return attributes ? DM_RESULT_SUCCESS : DM_RESULT_ERROR;
}

DMResult FakeDevice::getHostCommand(IHostCommand** out)
{
    *out = hostCommand;
    // The result is independent of the pointer: by default the call reports success and hands out
    // null, and a test can script any other pairing.
    return hostCommandResult;
}

// --- the manager fixture ----------------------------------------------------

ManagerTest::ManagerTest()
{
    // The members are already constructed here, so the temporary folder exists before its path is
    // used.
    platform::sysinfo::overrideFoldersForTests(std::nullopt, folder.path().string());
    writeDeviceTable("[]");
}

ManagerTest::~ManagerTest()
{
    // Must come first: the manager is a raw pointer, and the callbacks, counters and bus it uses
    // are destroyed only after this body ends. The two calls below then undo process-wide
    // settings, so they do not leak into the next test.
    releaseManager();
    KRVDeviceCore::DeviceManager::setNotifierReadyTimeoutForTests(KRVHID::DeviceNotification::kReadyTimeout);
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
}

// The entries must include the array brackets: "[]" produces { "devices": [] }. The same text goes
// to both config locations, so they cannot disagree.
void ManagerTest::writeDeviceTable(const std::string& entries)
{
    const std::string text = "{ \"devices\": " + entries + " }";
    for (const char* config : {"Korvane/Calder/Config/Devices.config", "Korvane/Calder SDK/Config/Devices.config"})
        krvtest::writeFile(folder / config, text);
}

std::vector<krvtest::CapturedRecord> ManagerTest::coreLines(std::initializer_list<std::string_view> prefixes) const
{
    std::vector<krvtest::CapturedRecord> lines;
    for (auto& line : log.componentLinesOfThisThread())
        for (std::string_view prefix : prefixes)
            if (line.logger == "DeviceManager" && line.text.starts_with(prefix)) {
                lines.push_back(line);
                // Leaves only the prefix loop, so a line that matches two prefixes, such as "get"
                // and "getDevices", is listed once.
                break;
            }
    return lines;
}

// A failed ASSERT returns from this function only, and the calling test goes on unless it checks
// for a fatal failure. A manager obtained before the failure stays in the member and is released
// by the destructor.
void ManagerTest::startManager()
{
    ASSERT_EQ(0, getDeviceManager(&manager));
    ASSERT_NE(nullptr, manager);
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&events));
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&generic));
}

void ManagerTest::releaseManager()
{
    if (manager)
        manager->Release();
    // Cleared so that the destructor's later call does nothing after a test has released the
    // manager itself.
    manager = nullptr;
}

// Plugs and unplugs a marker device and waits for its removal, the last event it causes. Pass
// false while call control is off, or the second wait runs until the watchdog fails the test. The
// marker stays in the log, so a count of Removed without an id includes it.
void ManagerTest::flushNotifications(bool rawUsbToo)
{
    // The counter is shared with flushWorker and never reset, so an id is not reused within a test
    // and an older marker cannot satisfy a new wait.
    const std::string id = "flush-" + std::to_string(++flushes_);
    auto marker = bus->plug(device(id, 0xF1A5, kConsumerOnly, 0, L"", 0x1209));
    const sim::DeviceConfig config = marker->config();
    bus->unplug(marker);
    // A HID removal reaches the callbacks whatever the switches; the raw USB
    // removal only while call control is on.
    events.waitForCount(ManagerEvent::Removed, KRVDeviceCore::makeDeviceId(hidPath(config)), 1);
    if (rawUsbToo)
        generic.waitForCount(GenericEvent::Removed, KRVDeviceCore::makeDeviceId(usbPath(config)), 1);
}

// Hands the removal straight to the manager with a made-up id and an empty path, so the bus and
// the notifiers are not involved. The manager must be started, since the wait relies on events
// being registered.
void ManagerTest::flushWorker()
{
    const std::wstring id = L"flush-worker-" + std::to_wstring(++flushes_);
    impl().notifyDeviceRemoved(L"", id.c_str());
    events.waitForCount(ManagerEvent::Removed, id, 1);
}

// A failed getDevices also gives an empty list, so an empty result alone does not prove that the
// call succeeded.
std::vector<std::wstring> ManagerTest::listedIds()
{
    std::vector<std::wstring> ids;
    IDeviceGroup* group = nullptr;
    if (manager->getDevices(&group) != DM_RESULT_SUCCESS)
        return ids;
    while (IDevice* device = group->next()) {
        // The temporary decorator is destroyed at the end of this statement, before the device's
        // reference is released.
        ids.push_back(KRVDeviceCore::DeviceDecorator(device).getDeviceID());
        device->Release();
    }
    group->Release();
    return ids;
}

std::vector<std::wstring> ManagerTest::listedNames()
{
    std::vector<std::wstring> names;
    IDeviceGroup* group = nullptr;
    if (manager->getDevices(&group) != DM_RESULT_SUCCESS)
        return names;
    while (IDevice* device = group->next()) {
        // Declared inside the loop so that a device without a name adds an empty entry instead of
        // repeating the previous device's name.
        wchar_t name[256] = {};
        device->getDeviceName(name, 256);
        names.push_back(name);
        device->Release();
    }
    group->Release();
    return names;
}

} // namespace krvtest::manager
