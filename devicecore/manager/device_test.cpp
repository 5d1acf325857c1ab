/*
 * Drives a Device over a simulated HID interface and checks its identity answers, attach and
 * detach, report routing, callbacks and release. Fakes behind the device write what reaches them
 * into one shared, locked Journal, so a test can compare the order of calls made on the test
 * thread and on the reader thread. Input runs from the simulated model through the reader thread
 * to the routing step, then to the events object and the subscribers. A test that pushes input
 * first attaches, then waits for the open reader, then waits on a journal entry before it checks
 * the outcome.
 */
#include "devicecore/manager/device.h"

#include "devicecore/events/secret_input_reports.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/hid/hidal_device.h"
#include "devicecore/manager/device_attributes.h"
#include "devicecore/manager/testing/sim_interface.h"
#include "testdata/hid/descriptors.h"
#include "testsupport/log_capture.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using KRVDeviceCore::Device;
using Bytes = std::vector<uint8_t>;

// What the handler objects saw, in order, from whichever thread.
class Journal {
public:
    // Callable from the test thread and the reader thread alike; each new entry wakes the waiters
    // so that they search the list again.
    void add(std::string entry)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }
    // Hands out a copy taken under the lock, so a test can walk it while the reader thread goes on
    // adding entries.
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    // Waits (with a generous safety deadline) until the entry shows up.
    bool waitFor(const std::string& entry)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate runs before the first sleep and searches the whole list, so an entry added
        // before the call counts too. The result is false only if the entry is still absent when
        // the bound runs out.
        return changed_.wait_for(lock, krvtest::kHangBound, [&] {
            return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// Host command that journals the calls whose order matters and refuses most others. It keeps only
// a reference to the journal, so the journal has to outlive the device that holds this object.
class FakeHostCommand : public IHostCommandDisposable, public IHostCommandInit {
public:
    FakeHostCommand(Journal& journal, bool bluetoothUpdate = false, bool wireless = false)
        : journal_(journal), bluetoothUpdate_(bluetoothUpdate), wireless_(wireless)
    {
    }
    void Release() override
    {
        // The entry comes before the delete because journal_ is a member of the object being
        // destroyed.
        journal_.add("host command released");
        delete this;
    }
    IHostCommandQuery* getInterfaceQuery() override { return nullptr; }
    DMResult setRing(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioState(int32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setAudioState(int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getMute(bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult registerCommand(int32_t state) override
    {
        // The number tells the two uses apart in the journal: attach sends 13 and detach sends 2.
        journal_.add("registerCommand " + std::to_string(state));
        return DM_RESULT_SUCCESS;
    }
    DMResult getVersion(int32_t, wchar_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    bool isSupported(int32_t feature) override
    {
        // These two features drive getFeatureKinds in FeatureKindsFollowTheHostCommand: feature 15
        // yields kind 0 and feature 6 yields kind 2.
        return (feature == 15 && bluetoothUpdate_) || (feature == 6 && wireless_);
    }
    void init() override { journal_.add("init"); }

private:
    Journal& journal_;
    bool bluetoothUpdate_, wireless_;
};

// Reports of id 1 whose first value is 0xD1 stand for dial-pad values here: secret.
class FakeEvents : public IDeviceEventsDisposable, public KRVDeviceCore::SecretInputReports {
public:
    // The length test comes first so that the second byte is read only when there is one; a
    // one-byte report counts as not secret.
    bool isSecretInputReport(const uint8_t* report, int32_t length) const override
    {
        return length > 1 && report[1] == 0xD1;
    }
    explicit FakeEvents(Journal& journal) : journal_(journal) {}
    void Release() override { delete this; }
    IDeviceEventsQuery* getInterfaceQuery() override { return nullptr; }
    DMResult regCbDeviceEvents(IDeviceEventsCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult unregCbDeviceEvents(IDeviceEventsCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setInputReport(const uint8_t* report, int32_t length) override
    {
        // Journals the bytes unmasked, so {0x01, 0xD1} becomes "events 01d1" and a test can tell
        // that masking touched the log alone.
        journal_.add("events " + hex(report, length));
        return DM_RESULT_SUCCESS;
    }
    // Two lower-case digits per byte with no separator, so 0x01 0x5E gives "015e". Static because
    // Subscriber formats its entries with it as well; a length of zero gives an empty text.
    static std::string hex(const uint8_t* bytes, int32_t length)
    {
        std::string text;
        for (int32_t i = 0; i < length; ++i) {
            char pair[4];
            std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
            text += pair;
        }
        return text;
    }

private:
    Journal& journal_;
};

// A raw-report subscriber that notes every report and may act on it.
class Subscriber : public IDeviceCallback {
public:
    Subscriber(std::string name, Journal& journal) : name_(std::move(name)), journal_(journal) {}
    // Runs on the thread that delivers the report. The entry is written before the action, so
    // whatever the action journals comes after it.
    void onDataReceived(const InputReportRecord& record) override
    {
        journal_.add(name_ + " " + FakeEvents::hex(record.data, static_cast<int32_t>(record.length)));
        // Calling an empty std::function throws, and most subscribers here have no action.
        if (action)
            action();
    }
    // No lock guards this, so tests set it before they attach and the reader thread starts to
    // deliver.
    std::function<void()> action;

private:
    std::string name_;
    Journal& journal_;
};

// The Wirepath step of routing, answered by the report's second byte:
// 0xC0 consumed by a connected device, 0x5E a virtual device, else nothing.
class RoutedDevice : public Device {
public:
    using Device::Device;

protected:
    // Replaces the real step so that routing can be tested without Wirepath messages. The second
    // byte is read without a length check, which holds because the tests push reports of two
    // bytes. With 1 the report goes on to the events object; with 0 or 5 it does not, and 5 also
    // logs the virtual device line. Subscribers get the report in all three cases.
    int OnWirepathReportData(const InputReportRecord& record) override
    {
        if (record.data[1] == 0xC0)
            return 0;
        if (record.data[1] == 0x5E)
            return 5;
        return 1;
    }
};

// Shares the simulated interface, the log capture and the journal among the tests. The device is
// not a member: each test releases its own, and does so while the journal and its subscribers
// still exist.
class DeviceTest : public ::testing::Test {
protected:
    // A device over the simulated interface (input report 1 of 2 bytes), with
    // its attributes, a host command and an events object.
    RoutedDevice* makeDevice(bool handlers = true)
    {
        // The device and its attributes object are built on this same opened interface.
        KRVHID::HIDAL_Device* hid = sim.open();
        KRVHID::HIDAL_Attributes attributes;
        KRVHID::HIDAL_ProductInfo info;
        KRVHID::hidal_get_attributes(hid, attributes);
        KRVHID::hidal_get_product_info(hid, info);
        // With null as the last argument the device has neither parent nor manager, as
        // IdentityAndTheTextBufferRule checks.
        auto* device = new RoutedDevice(hid, attributes, info, nullptr);
        EXPECT_EQ(device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(hid)), DM_RESULT_SUCCESS);
        if (handlers) {
            // The deleter ends the object through Release(), which is what puts "host command
            // released" into the journal when the device lets go of it.
            device->setHostCommand(
                std::shared_ptr<IHostCommandDisposable>(new FakeHostCommand(journal), IDisposableDeleter()));
            device->setDeviceEvents(
                std::shared_ptr<IDeviceEventsDisposable>(new FakeEvents(journal), IDisposableDeleter()));
        }
        return device;
    }

    void waitForReaders(size_t count)
    {
        // The reader opens and closes on its own thread, so the count is polled. The assertion
        // after it turns a timeout into a failure that shows the count; being inside a helper, it
        // leaves only the helper and not the calling test.
        krvtest::eventually([&] { return sim.model->openReaders() == count; });
        ASSERT_EQ(sim.model->openReaders(), count);
    }

    // Declared first, so it is built before the interface and the journal and destroyed after
    // them.
    krvtest::LogCapture log;
    krvtest::SimInterface sim{krvtest::descriptors::kVendorFfa0};
    Journal journal;
};

TEST_F(DeviceTest, IdentityAndTheTextBufferRule)
{
    Device* device = makeDevice(false);
    EXPECT_TRUE(log.contains("KRVDeviceCore::Device::Device - entry"));
    EXPECT_EQ(device->getVendorID(), 0x047F);
    EXPECT_EQ(device->getProductID(), 0xAF0A);
    EXPECT_EQ(device->getVersionNumber(), 0x0215);
    EXPECT_EQ(device->getParent(), nullptr);
    EXPECT_EQ(device->getManager(), nullptr);

    using Getter = DMResult (IDevice::*)(wchar_t*, int);
    // Pairs each getter with the text it should give, so one loop can hold all of them to the same
    // buffer rule.
    const struct {
        Getter get;
        std::wstring text;
    } getters[] = {
        {&IDevice::getDevicePath, sim.path},
        {&IDevice::getProductName, L"Tova 40"},
        {&IDevice::getManufacturerName, L"Korvane"},
        {&IDevice::getSerialNumber, L"SN0042"},
        {&IDevice::getDeviceName, L""},
    };
    // The size counts the terminator. "Tova 40" has 7 characters, so a size of 7 is too small and
    // 8 is enough. A negative size is an invalid argument, while a null buffer with a sufficient
    // size gives the general error.
    for (const auto& g : getters) {
        const int length = static_cast<int>(g.text.size());
        std::vector<wchar_t> buffer(length + 2, L'#');
        EXPECT_EQ((device->*g.get)(buffer.data(), -1), DM_RESULT_INVALID_ARGUMENT);
        EXPECT_EQ((device->*g.get)(nullptr, length + 1), DM_RESULT_ERROR);
        EXPECT_EQ((device->*g.get)(buffer.data(), length), DM_RESULT_BUFFER_TOO_SMALL);
        EXPECT_EQ(buffer[0], L'#'); // nothing written on a failure
        ASSERT_EQ((device->*g.get)(buffer.data(), length + 1), DM_RESULT_SUCCESS);
        EXPECT_EQ(std::wstring(buffer.data()), g.text);
    }
    // Set only after the loop, which expects the name a new device starts with.
    device->setDeviceName(L"BaseDevice2");
    wchar_t name[16];
    ASSERT_EQ(device->getDeviceName(name, 16), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(name), L"BaseDevice2");
    device->Release();
}

TEST_F(DeviceTest, DeviceIdIsTheHashOfThePathsUtf16Bytes)
{
    const struct {
        const wchar_t* path;
        const wchar_t* id;
    } cases[] = {{L"abc", L"2921240957"}, {L"", L"2166136261"}};
    for (const auto& c : cases) {
        for (int run = 0; run < 2; ++run) { // the same path gives the same id
            // Built straight from a path, without the simulated interface, because the id depends
            // on the path alone; the second run makes a new device to show that no other state
            // enters it.
            auto* device = new Device(new KRVHID::HIDAL_Device(c.path), {}, {}, nullptr);
            wchar_t id[16];
            ASSERT_EQ(device->getDeviceID(id, 16), DM_RESULT_SUCCESS);
            EXPECT_EQ(std::wstring(id), c.id);
            // Both ids have ten digits, so ten characters leave no room for the terminator and
            // eleven would be the least that fits.
            EXPECT_EQ(device->getDeviceID(id, 10), DM_RESULT_BUFFER_TOO_SMALL);
            device->Release();
        }
    }
}

TEST_F(DeviceTest, AttachStartsTheReaderOnceAndRegistersTheHostCommand)
{
    Device* device = makeDevice();
    EXPECT_FALSE(device->isAttached());
    ASSERT_TRUE(device->attach());
    EXPECT_TRUE(device->isAttached());
    waitForReaders(1);
    // Attaching registers the host command with 13 first and calls init after it; the whole list
    // is compared, so an extra call would fail too.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"registerCommand 13", "init"}));
    EXPECT_TRUE(log.contains("KRVDeviceCore::Device::attach - Creating report reader"));
    EXPECT_TRUE(log.contains("KRVDeviceCore::Device::attach - ReportReader created."));
    EXPECT_TRUE(log.contains("KRVDeviceCore::Device::attach - Device attached"));

    // A second attach is refused and leaves the host command alone; the full journal compared
    // further down would show a repeated registration.
    EXPECT_FALSE(device->attach());
    EXPECT_TRUE(log.contains("KRVDeviceCore::Device::attach - Device already attached"));

    ASSERT_TRUE(device->detach());
    EXPECT_FALSE(device->isAttached());
    waitForReaders(0);
    ASSERT_TRUE(device->attach());
    waitForReaders(1);
    // The count is still one after two successful attaches: detach stops the reader but keeps the
    // object, and the next attach starts it again.
    EXPECT_EQ(log.count("Creating report reader"), 1u);
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"registerCommand 13", "init", "registerCommand 2",
                                                           "registerCommand 13", "init"}));
    // Released while attached, so the destruction has to stop the reader itself; the wait for zero
    // open readers proves it.
    device->Release();
    waitForReaders(0);
}

TEST_F(DeviceTest, AttachFailsWhenTheReaderCannotStart)
{
    Device* device = makeDevice();
    // Unplugged only after makeDevice has opened the interface and read its attributes, so that
    // starting the reader is the step that fails.
    sim.bus->unplug(sim.model);
    EXPECT_FALSE(device->attach());
    EXPECT_FALSE(device->isAttached());
    EXPECT_TRUE(log.contains("KRVDeviceCore::Device::attach - Failed to attach"));
    EXPECT_TRUE(journal.entries().empty()); // the host command is not registered

    sim.bus->plug(sim.model);
    EXPECT_TRUE(device->attach()); // the same reader, started again
    // The failed attach already created the reader, so the retry adds no second creation line.
    EXPECT_EQ(log.count("Creating report reader"), 1u);
    device->Release();
}

TEST_F(DeviceTest, DetachOfAnUnattachedDeviceStillUnregistersTheHostCommand)
{
    Device* device = makeDevice();
    EXPECT_TRUE(device->detach());
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"registerCommand 2"}));
    device->Release();
    // Only the last entry is compared, so anything the destruction journals before it lets go of
    // the host command does not matter.
    EXPECT_EQ(journal.entries().back(), "host command released");
}

// A report the events object calls secret shows only its report id in the
// receive log; the others, and the report handed on, stay whole.
TEST_F(DeviceTest, ReceiveLogMasksReportsTheEventsObjectCallsSecret)
{
    Device* device = makeDevice();
    ASSERT_TRUE(device->attach());
    waitForReaders(1);
    sim.model->pushInput({0x01, 0xD1});
    sim.model->pushInput({0x01, 0x01});
    // Reports are handled in the order they were pushed, so once the second one is in the journal
    // the first has been logged and handed on as well.
    ASSERT_TRUE(journal.waitFor("events 0101"));
    EXPECT_TRUE(log.contains("KRVDeviceCore::Device::OnReportDataReceived - Rcv(<-): 01 ** ."));
    EXPECT_TRUE(log.contains("KRVDeviceCore::Device::OnReportDataReceived - Rcv(<-): 01 01 ."));
    // The log writes bytes as lower-case pairs with a space between, so an unmasked secret report
    // would show up in exactly this form.
    EXPECT_FALSE(log.contains("01 d1"));
    EXPECT_TRUE(journal.waitFor("events 01d1")) << "the events object gets the report whole";
    device->Release();
}

TEST_F(DeviceTest, ReportsGoToTheEventsObjectAndToEverySubscriber)
{
    Device* device = makeDevice();
    Subscriber first("first", journal), second("second", journal);
    EXPECT_EQ(device->registerCallback(&first), DM_RESULT_SUCCESS);
    EXPECT_EQ(device->registerCallback(&second), DM_RESULT_SUCCESS);
    ASSERT_TRUE(device->attach());
    waitForReaders(1);

    sim.model->pushInput({0x01, 0x01}); // nobody behind the device takes it
    sim.model->pushInput({0x01, 0xC0}); // consumed by a connected device
    sim.model->pushInput({0x01, 0x5E}); // announces a virtual device
    // This is the last entry of the last report, so the list is complete when it is compared.
    // Subscribers are called in the order they registered, after the events object, and the events
    // object sees only 0101 because the other two were answered by the routing step.
    ASSERT_TRUE(journal.waitFor("second 015e"));
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"registerCommand 13", "init", "events 0101", "first 0101", "second 0101",
                                        "first 01c0", "second 01c0", "first 015e", "second 015e"}));
    EXPECT_TRUE(log.contains("KRVDeviceCore::Device::OnReportDataReceived - Rcv(<-): 01 01 ."));
    EXPECT_TRUE(log.contains("KRVDeviceCore::Device::OnReportDataReceived - Rcv(<-): 01 c0 ."));
    EXPECT_EQ(log.count("Virtual/unsuported device connected"), 1u);

    // The second subscriber stays registered, so the release also covers a device that still has a
    // callback in its list.
    EXPECT_EQ(device->unregisterCallback(&first), DM_RESULT_SUCCESS);
    device->Release();
    waitForReaders(0);
}

TEST_F(DeviceTest, ReleaseFromASubscriberOnTheReaderThread)
{
    Device* device = makeDevice();
    Subscriber releasing("releasing", journal), after("after", journal);
    // The test thread must not touch the device once the report is pushed, since the pointer dies
    // on the reader thread; from there on it looks only at the journal, the log and the simulated
    // model.
    releasing.action = [&] {
        releasing.action = nullptr;
        device->Release(); // the last reference, on the device's own reader thread
    };
    device->registerCallback(&releasing);
    device->registerCallback(&after);
    ASSERT_TRUE(device->attach());
    waitForReaders(1);

    sim.model->pushInput({0x01, 0x02});
    ASSERT_TRUE(journal.waitFor("host command released"));
    // The delivery in progress ran to its end before the device went; the
    // detach of the destruction may overlap it, as a detach from another
    // thread does.
    const auto entries = journal.entries();
    // An absent entry gets the index one past the end, so it fails any check where it should come
    // first. "after 0102" is on the left of the second check, which catches its absence there.
    auto at = [&](const std::string& e) { return std::find(entries.begin(), entries.end(), e) - entries.begin(); };
    EXPECT_LT(at("releasing 0102"), at("after 0102"));
    EXPECT_LT(at("after 0102"), at("host command released"));
    EXPECT_LT(at("registerCommand 2"), at("host command released"));
    EXPECT_EQ(entries.back(), "host command released");
    // The host command is released while the destructor is still running, so its exit line may
    // come later than the journal entry waited for above.
    krvtest::eventually([&] { return log.contains("KRVDeviceCore::Device::~Device - exit"); });
    EXPECT_TRUE(log.contains("KRVDeviceCore::Device::~Device - exit"));
    waitForReaders(0);
}

// Stopping the reader waits for its thread, so a detach asked on that thread
// is refused with its line; the device stays attached and the host command
// registered until a detach from another thread.
TEST_F(DeviceTest, DetachOnTheReaderThreadIsRefusedWithItsLine)
{
    Device* device = makeDevice();
    Subscriber detaching("detaching", journal);
    bool refused = false; // written on the reader thread before the journal's entry
    detaching.action = [&] {
        refused = !device->detach();
        // The journal's lock also orders the two threads: once waitFor has seen this entry, the
        // value of refused written before it is visible to the test thread.
        journal.add("detach answered");
    };
    device->registerCallback(&detaching);
    ASSERT_TRUE(device->attach());
    waitForReaders(1);

    sim.model->pushInput({0x01, 0x02});
    ASSERT_TRUE(journal.waitFor("detach answered"));
    EXPECT_TRUE(refused);
    EXPECT_TRUE(device->isAttached());
    EXPECT_TRUE(log.contains("Cannot detach from the device's own report reader thread"));
    const auto entries = journal.entries();
    // Counted over the whole journal: the refusal has to come before the host command is told
    // anything, or the device would stay attached with its command unregistered.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "registerCommand 2"), 0);

    EXPECT_TRUE(device->detach());
    EXPECT_FALSE(device->isAttached());
    waitForReaders(0);
    // The subscriber is a local whose action uses the device, so it is taken off the list before
    // the device is released.
    device->unregisterCallback(&detaching);
    device->Release();
}

// The feature kinds and the route are written through the caller's pointers:
// a null one is refused with 3 and nothing is written through the other.
TEST_F(DeviceTest, NullPointersOfTheKindsAndTheRouteAreRefused)
{
    Device* device = makeDevice(false);
    // Both sizes are sufficient for a real answer (the route takes 4 bytes), so the refusals can
    // come only from the null pointers. The 7s and 9s mark memory that must stay untouched.
    uint32_t capacity = 2;
    uint32_t kinds[2] = {7, 7};
    uint8_t route[4] = {9, 9, 9, 9};
    int32_t size = 4;
    EXPECT_EQ(device->getFeatureKinds(nullptr, kinds), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(device->getFeatureKinds(&capacity, nullptr), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(kinds[0], 7u);
    EXPECT_EQ(device->getWirepathAddress(nullptr, &size), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(device->getWirepathAddress(route, nullptr), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(route[0], 9);
    device->Release();
}

TEST_F(DeviceTest, RegistrationAndSmallAnswers)
{
    Device* device = makeDevice(false);
    Subscriber subscriber("s", journal);
    EXPECT_EQ(device->registerCallback(nullptr), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(device->registerCallback(&subscriber), DM_RESULT_SUCCESS);
    // The same pointer is accepted once; a repeat is an error and does not add a second entry,
    // since a single unregister removes it and the next one finds nothing.
    EXPECT_EQ(device->registerCallback(&subscriber), DM_RESULT_ERROR);
    EXPECT_EQ(device->unregisterCallback(&subscriber), DM_RESULT_SUCCESS);
    EXPECT_EQ(device->unregisterCallback(&subscriber), DM_RESULT_NOT_FOUND);
    EXPECT_EQ(device->unregisterCallback(nullptr), DM_RESULT_INVALID_ARGUMENT);

    // A non-null mark that is never dereferenced. It shows that the call writes null itself when
    // there is no host command, so callers must test the pointer even on success.
    IHostCommand* hostCommand = reinterpret_cast<IHostCommand*>(1);
    EXPECT_EQ(device->getHostCommand(nullptr), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(device->getHostCommand(&hostCommand), DM_RESULT_SUCCESS);
    EXPECT_EQ(hostCommand, nullptr);
    EXPECT_EQ(device->setHostCommand(nullptr), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(device->setDeviceAttributes(nullptr), DM_RESULT_INVALID_ARGUMENT);
    IDeviceAttributes* attributes = nullptr;
    EXPECT_EQ(device->getDeviceAttributes(&attributes), DM_RESULT_SUCCESS);
    EXPECT_NE(attributes, nullptr);

    EXPECT_TRUE(device->isSupported(0x71));  // on the device's own vendor page
    EXPECT_FALSE(device->isSupported(0x72));
    EXPECT_EQ(device->reservedQuery(nullptr, nullptr), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(device->reservedRequest(nullptr, nullptr, nullptr, nullptr), DM_RESULT_NOT_SUPPORTED);

    uint8_t route[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // The size goes in as the capacity and comes back as the bytes written: 3 is too small for the
    // four-byte route, while 8 succeeds and returns as 4. The last four bytes keep their 9s.
    int32_t size = 3;
    EXPECT_EQ(device->getWirepathAddress(route, &size), DM_RESULT_BUFFER_TOO_SMALL);
    size = 8;
    EXPECT_EQ(device->getWirepathAddress(route, &size), DM_RESULT_SUCCESS);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(Bytes(route, route + 8), (Bytes{0, 0, 0, 0, 9, 9, 9, 9}));
    device->Release();
}

TEST_F(DeviceTest, FeatureKindsFollowTheHostCommand)
{
    // Kind 0 is written before kind 2, and a kind is written while there is room: with both
    // features and a capacity of 1, entry 0 is filled and the call still reports a buffer too
    // small. Without features, or without a host command, the call succeeds and writes nothing.
    const struct {
        bool bluetoothUpdate, wireless, hostCommand;
        uint32_t capacity;
        DMResult result;
        std::vector<uint32_t> kinds; // after the call; 7 marks untouched entries
    } cases[] = {
        {true, true, true, 2, DM_RESULT_SUCCESS, {0, 2, 7}},
        {true, true, true, 1, DM_RESULT_BUFFER_TOO_SMALL, {0, 7, 7}},
        {true, false, true, 0, DM_RESULT_BUFFER_TOO_SMALL, {7, 7, 7}},
        {false, true, true, 1, DM_RESULT_SUCCESS, {2, 7, 7}},
        {false, true, true, 0, DM_RESULT_BUFFER_TOO_SMALL, {7, 7, 7}},
        {false, false, true, 2, DM_RESULT_SUCCESS, {7, 7, 7}},
        {true, true, false, 2, DM_RESULT_SUCCESS, {7, 7, 7}},
    };
    for (const auto& c : cases) {
        Device* device = makeDevice(false);
        if (c.hostCommand)
            device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(
                new FakeHostCommand(journal, c.bluetoothUpdate, c.wireless), IDisposableDeleter()));
        // One entry more than the largest capacity used, so a write past the capacity would
        // replace a 7.
        std::vector<uint32_t> kinds{7, 7, 7};
        EXPECT_EQ(device->getFeatureKinds(&c.capacity, kinds.data()), c.result);
        EXPECT_EQ(kinds, c.kinds) << c.bluetoothUpdate << c.wireless << c.hostCommand << c.capacity;
        device->Release();
    }
}

} // namespace
