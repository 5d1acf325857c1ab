// The base's Wirepath step: segments joined into messages, devices connected
// behind the base made and dropped on its connection events, and their
// messages handed to them; and the connected device itself.

#include "devicecore/events/base_device_events2.h"
#include "devicecore/manager/connected_device.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "devicecore/manager/device_id.h"
#include "devicecore/manager/device_manager_internal.h"
#include "devicecore/manager/testing/sim_interface.h"
#include "krvdevicecore/input_report_record.h"
#include "krvdevicecore/wirepath/wp_type1_address.h"
#include "sim/wirepath/wirepath_responder.h"
#include "testsupport/log_capture.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using KRVDeviceCore::ConnectedDevice;
using KRVDeviceCore::Device;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kWirepathReportId = 2; // the base's; a connected device's is 7

// Reads hex pairs separated by spaces: "10 07" gives the bytes 0x10 and 0x07, and an empty text
// gives no bytes. Text that is not hex makes std::stoul throw, which fails the test.
Bytes hex(const std::string& text)
{
    Bytes bytes;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair)
        bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
    return bytes;
}

// Gives the route as spaced hex pairs, such as "20 00 00 00", the form the expected notes use, or
// "?" when the device refuses.
std::string routeOf(IDevice* device)
{
    uint8_t route[8] = {};
    int32_t size = sizeof(route);
    if (device->getWirepathAddress(route, &size) != DM_RESULT_SUCCESS)
        return "?";
    std::string text;
    // Room for a space, two digits and the terminating zero; the first byte goes without the
    // space.
    char part[4];
    for (int32_t i = 0; i < size; ++i) {
        std::snprintf(part, sizeof(part), i ? " %02X" : "%02X", route[i]);
        text += part;
    }
    return text;
}

// The manager as a base sees it: arrivals and removals of connected devices,
// noted as "+<route>" and "-<id>"; it keeps the reference an arrival hands over.
class FakeManager : public IDeviceManagerInternal {
public:
    // Usually finds nothing left, as BaseRig has already released the devices by then; a repeated
    // call is harmless because the list is emptied.
    ~FakeManager() override { releaseAll(); }
    int getNonOperDeviceInfo(void*, void*, void*) override { return 1; }
    int issueAPB(uint32_t, const wchar_t*) override { return 1; }
    int cancelAPB(uint32_t, const wchar_t*) override { return 1; }
    int dropDevice(void*, const wchar_t*) override { return 1; }
    void notifyDeviceAdded(IDevice*, const wchar_t*, const wchar_t*) override {}
    void notifyDeviceRemoved(const wchar_t*, const wchar_t*) override {}
    // Kind 0 with a device is an arrival; every other call is noted as a removal by id.
    void HandleWPDeviceNotification(int kind, IDevice* device, const wchar_t* deviceId) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kind == 0 && device) {
            // Stored without addRef(), because the arrival's reference now belongs to this list.
            held_.push_back(device);
            ids_.push_back(deviceId);
            notes_.push_back("+" + routeOf(device));
        } else {
            // Narrows the id one character at a time, which is enough for ids in plain ASCII.
            notes_.push_back("-" + std::string(deviceId, deviceId + std::wcslen(deviceId)));
        }
    }
    std::vector<std::string> notes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return notes_;
    }
    std::vector<IDevice*> held()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    // The ids stay in order of arrival and match held() by index until releaseAll(), which empties
    // only the device list.
    std::vector<std::wstring> ids()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ids_;
    }
    // Takes the list out under the lock and releases outside it, since a release may be the last
    // one and run a device's whole teardown.
    void releaseAll()
    {
        std::vector<IDevice*> devices;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            devices.swap(held_);
        }
        for (IDevice* device : devices)
            device->Release();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> notes_;
    std::vector<IDevice*> held_;
    std::vector<std::wstring> ids_;
};

// A base over a simulated interface whose input and output report 2 (21
// bytes) carries usage 0xBE of page 0xFFA2; reports are handed to it directly.
class BaseRig {
public:
    BaseRig() : sim(sim::wirepath::wirepathDescriptor(kWirepathReportId, 21))
    {
        KRVHID::HIDAL_Device* hid = sim.open();
        KRVHID::HIDAL_Attributes attributes;
        KRVHID::HIDAL_ProductInfo info;
        KRVHID::hidal_get_attributes(hid, attributes);
        KRVHID::hidal_get_product_info(hid, info);
        // The base gets the fake as its manager, which is how the connection events delivered
        // below end up as notes.
        base = new Device(hid, attributes, info, &manager);
        base->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(hid));
    }
    ~BaseRig()
    {
        // The order matters: each connected device has one reference here and one in the base's
        // child table, and holds one on the base. Dropping the first two ends the devices and
        // frees their hold, so the last Release() can end the base.
        manager.releaseAll();
        base->clearConnectedDevices();
        base->Release();
    }

    // One report as the reader delivers it: exactly these bytes.
    void deliver(const Bytes& report)
    {
        InputReportRecord record{};
        // The length is the exact number of bytes given, without padding to the 21 bytes of the
        // descriptor, so tests can send reports that are too short. The bytes must fit in
        // record.data.
        record.length = static_cast<uint32_t>(report.size());
        std::memcpy(record.data, report.data(), report.size());
        base->OnReportDataReceived(&record);
    }
    // A message cut into `count` reports of the Wirepath report id.
    void deliverSegments(const Bytes& message, const std::vector<int>& order, int count)
    {
        // Sends the whole message as one report that claims to be the last of several: order {4}
        // gives the header 02 04 04.
        if (count == 0) {
            Bytes report = {kWirepathReportId, static_cast<uint8_t>(order[0]), static_cast<uint8_t>(order[0])};
            report.insert(report.end(), message.begin(), message.end());
            deliver(report);
            return;
        }
        // Rounded up so that no byte is left over: 9 bytes in 3 segments give 3 each, in 2
        // segments 5 and then 4.
        const size_t chunk = (message.size() + count - 1) / count;
        // Segments are numbered from 1 and sent exactly as listed, so a test can leave one out,
        // repeat one or start in the middle.
        for (int segment : order) {
            Bytes report = {kWirepathReportId, static_cast<uint8_t>(segment), static_cast<uint8_t>(count)};
            // Segment 2 of 3 of a 9-byte message starts at byte 3 and takes bytes 3 to 5. The
            // bound in the loop lets the last segment be shorter.
            const size_t from = (segment - 1) * chunk;
            for (size_t i = from; i < std::min(message.size(), from + chunk); ++i)
                report.push_back(message[i]);
            deliver(report);
        }
    }
    std::wstring baseId()
    {
        wchar_t id[64] = {};
        base->getDeviceID(id, 64);
        return id;
    }

    // The simulated interface and the manager are members, so they outlive the base, which the
    // destructor body has already released.
    krvtest::SimInterface sim;
    FakeManager manager;
    Device* base = nullptr;
};

// Event 0x0C00 / 0x0C02 (message type 10) from route 00 00 00 00, port 2.
const std::string kConnectPort2 = "10 07 00 00 00 0A 0C 00 02";
// The second byte counts the bytes after it, 07 here; the variants without a port carry 06. The
// last byte is the port.
const std::string kConnectPort1 = "10 07 00 00 00 0A 0C 00 01";
const std::string kConnectPort3 = "10 07 00 00 00 0A 0C 00 03";
// The same layout as a connect, but with event 0C 02.
const std::string kDisconnectPort2 = "10 07 00 00 00 0A 0C 02 02";

struct ReassemblyCase {
    const char* name;
    // Each step: a message, the segments to send in order, the segment count.
    struct Step {
        std::string message;
        std::vector<int> order;
        int count; // 0: one report, segment order[0] of order[0], with the whole message
    };
    // The steps run in order on one rig, so a later step meets whatever the earlier ones left
    // behind, such as a half-joined message.
    std::vector<Step> steps;
    // The complete list expected after all steps; an empty list means that no device was made or
    // dropped.
    std::vector<std::string> notes;
};

TEST(BaseWirepathRouting, ReassemblyAndConnectionEvents)
{
    // The expected routes show how a port extends the sender's route: it takes the next free hex
    // digit. Port 2 of 00 00 00 00 gives 20 00 00 00, and port 2 of 10 00 00 00 gives 12 00 00 00.
    const ReassemblyCase cases[] = {
        {"single segment", {{kConnectPort2, {1}, 1}}, {"+20 00 00 00"}},
        {"segments 1, 2, 3", {{kConnectPort2, {1, 2, 3}, 3}}, {"+20 00 00 00"}},
        {"1, 3, then 2, 3: the gap is filled", {{kConnectPort2, {1, 3, 2, 3}, 3}}, {"+20 00 00 00"}},
        {"a first report with segment 2", {{kConnectPort2, {2}, 2}}, {}},
        {"segment 4 after a completed message starts nothing",
         {{kConnectPort1, {1, 2, 3}, 3}, {kConnectPort3, {4}, 0}},
         {"+10 00 00 00"}},
        {"a segment 1 always starts afresh", {{kConnectPort1, {1, 2}, 3}, {kConnectPort3, {1}, 1}}, {"+30 00 00 00"}},
        {"port 2 behind 10 00 00 00", {{"10 07 10 00 00 0A 0C 00 02", {1}, 1}}, {"+12 00 00 00"}},
        {"a connection event without its port", {{"10 06 00 00 00 0A 0C 00", {1}, 1}}, {}},
        {"a disconnect for a route not in the table", {{kDisconnectPort2, {1}, 1}}, {}},
        {"a message that does not parse", {{"70 07 00 00 00 0A 0C 00 02", {1}, 1}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh base for each case, so segments left over from one cannot complete a message in
        // the next.
        BaseRig rig;
        for (const auto& step : c.steps)
            rig.deliverSegments(hex(step.message), step.order, step.count);
        EXPECT_EQ(rig.manager.notes(), c.notes);
    }
}

TEST(BaseWirepathRouting, RefusedReportsAreLogged)
{
    krvtest::LogCapture log;
    BaseRig rig;
    // Segment 2 is skipped, so segment 3 does not follow on from segment 1 and the message is
    // refused.
    rig.deliverSegments(hex(kConnectPort2), {1, 3}, 3);
    EXPECT_TRUE(log.contains("incomplete message, missing segment!"));
    // Only the report id and the segment number: the segment count is missing, so there is no full
    // header to read.
    rig.deliver({kWirepathReportId, 1});
    EXPECT_TRUE(log.contains("Wirepath report of 2 bytes dropped"));
    // The length byte is 06 and the message ends after the event number, where the port would be.
    rig.deliverSegments(hex("10 06 00 00 00 0A 0C 00"), {1}, 1);
    EXPECT_TRUE(log.contains("Wirepath connection event 0xc00 dropped: its payload has no port"));
    EXPECT_TRUE(rig.manager.notes().empty());
}

TEST(BaseWirepathRouting, ReservedRouteMakesNothing)
{
    krvtest::LogCapture log;
    BaseRig rig;
    // Port 1 of the sender 20 00 00 00 is 21 00 00 00.
    rig.deliverSegments(hex("10 07 20 00 00 0A 0C 00 01"), {1}, 1);
    // Unlike 12 00 00 00 in the cases above, the route 21 00 00 00 gets no device, only a log
    // line.
    EXPECT_TRUE(rig.manager.notes().empty());
    EXPECT_TRUE(log.contains("Virtual/unsuported device connected"));
}

TEST(BaseWirepathRouting, RepeatedConnectReplacesTheChildAndDisconnectRemovesIt)
{
    BaseRig rig;
    rig.deliverSegments(hex(kConnectPort2), {1}, 1);
    rig.deliverSegments(hex(kConnectPort2), {1}, 1);
    const auto ids = rig.manager.ids();
    ASSERT_EQ(ids.size(), 2u);
    // The id depends only on the base's id and the route, so the second device repeats it although
    // it is a new object.
    EXPECT_EQ(ids[0], ids[1]);
    ASSERT_EQ(rig.manager.held().size(), 2u);
    // The fake still holds both, so the first one's address cannot have been reused and differing
    // pointers prove two objects.
    EXPECT_NE(rig.manager.held()[0], rig.manager.held()[1]);
    rig.deliverSegments(hex(kDisconnectPort2), {1}, 1);
    rig.deliverSegments(hex(kDisconnectPort2), {1}, 1); // no longer known
    const std::string id(ids[0].begin(), ids[0].end());
    // No removal is noted between the two arrivals, and the second disconnect adds nothing: a
    // replacement is announced as an arrival alone.
    EXPECT_EQ(rig.manager.notes(), (std::vector<std::string>{"+20 00 00 00", "+20 00 00 00", "-" + id}));
}

// Quillon deliveries of a connected device's events object.
class QuillonRecorder : public IQuillonEventsCallback {
public:
    void onQuillonReceived(const QuillonEventArgs& args) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copies the bytes out, so nothing refers to `args` after the callback returns.
        received_.emplace_back(args.data, args.data + args.length);
        changed_.notify_all();
    }
    // Returns whatever has arrived when the count is reached or kHangBound runs out, so a lost
    // delivery shows up as a failed comparison and not as a hang.
    std::vector<Bytes> waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, krvtest::kHangBound, [&] { return received_.size() >= count; });
        return received_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> received_;
};

TEST(BaseWirepathRouting, AChildsMessageReachesItsEventsObjectOnReport7)
{
    BaseRig rig;
    rig.deliverSegments(hex(kConnectPort2), {1}, 1);
    ASSERT_EQ(rig.manager.held().size(), 1u);
    // Borrowed from the fake manager, whose reference keeps the device alive until the rig ends.
    IDevice* child = rig.manager.held()[0];
    IDeviceEvents* events = nullptr;
    ASSERT_EQ(child->getDeviceEvents(&events), DM_RESULT_SUCCESS);
    auto* quillon = dynamic_cast<IQuillonEvents*>(events);
    ASSERT_NE(quillon, nullptr);
    QuillonRecorder recorder;
    quillon->regCbQuillonEvents(&recorder);
    // A setting success (type 3) for 0x0A02 from the child's route, in two
    // segments on the base's report 2.
    const Bytes reply = hex("10 08 20 00 00 03 0A 02 C0 57");
    // Ten bytes in two segments, five in each. The base has to join them before passing the
    // message on.
    rig.deliverSegments(reply, {1, 2}, 2);
    // A message from a known route is passed to its device and causes no further arrival or
    // removal.
    EXPECT_EQ(rig.manager.notes(), std::vector<std::string>{"+20 00 00 00"});
    // The recorder sees the joined message alone, without the report id and segment bytes, and
    // waits for it because the delivery may come on another thread.
    EXPECT_EQ(recorder.waitFor(1), std::vector<Bytes>{reply});
    // The recorder ends before the rig does, so the events object must not keep a pointer to it.
    quillon->unregCbQuillonEvents(&recorder);
}

TEST(ConnectedDeviceTest, IdentityWithoutRequests)
{
    BaseRig rig;
    rig.deliverSegments(hex(kConnectPort2), {1}, 1);
    rig.deliverSegments(hex(kConnectPort1), {1}, 1);
    ASSERT_EQ(rig.manager.held().size(), 2u);
    // Port 2 was connected first, so it comes first in both lists.
    IDevice* port2 = rig.manager.held()[0];
    IDevice* port1 = rig.manager.held()[1];
    const auto ids = rig.manager.ids();
    EXPECT_NE(ids[0], ids[1]);
    // The base's id followed by the route bytes in decimal, hashed.
    EXPECT_EQ(ids[0], KRVDeviceCore::makeDeviceId(rig.baseId() + L"32000"));
    // The first route byte is 0x10, 16 in decimal, followed by three zeros.
    EXPECT_EQ(ids[1], KRVDeviceCore::makeDeviceId(rig.baseId() + L"16000"));
    EXPECT_EQ(port2->getParent(), rig.base);
    EXPECT_EQ(port1->getVendorID(), 0x047F);

    uint8_t route[8] = {};
    // One byte short of the four-byte route. The call must fail and leave the size as it was,
    // which the next check confirms.
    int32_t size = 3;
    EXPECT_EQ(port2->getWirepathAddress(route, &size), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 3);
    size = 8;
    EXPECT_EQ(port2->getWirepathAddress(route, &size), DM_RESULT_SUCCESS);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(Bytes(route, route + 4), hex("20 00 00 00"));

    // Filled with x so that the terminating zero written by the call can be seen.
    wchar_t path[4] = {L'x', L'x', L'x', L'x'};
    // One character is enough for an empty path, as it holds just the terminator; with size 0
    // there is no room even for that.
    EXPECT_EQ(port2->getDevicePath(path, 1), DM_RESULT_SUCCESS);
    EXPECT_EQ(path[0], L'\0');
    EXPECT_EQ(port2->getDevicePath(path, 0), DM_RESULT_BUFFER_TOO_SMALL);

    IDeviceAttributes* attributes = nullptr;
    EXPECT_EQ(port2->getDeviceAttributes(&attributes), DM_RESULT_ERROR);
    // The failed call must leave the caller's pointer null.
    EXPECT_EQ(attributes, nullptr);
    EXPECT_FALSE(port2->isAttached());
    EXPECT_FALSE(port2->detach());
    EXPECT_EQ(port2->registerCallback(nullptr), DM_RESULT_ERROR);
    uint32_t capacity = 4, kinds[4] = {};
    EXPECT_EQ(port2->getFeatureKinds(&capacity, kinds), DM_RESULT_ERROR);
}

// A base that counts its references.
class CountingParent : public IDevice {
public:
    // Starts at 1 for the test's own reference. Release() only counts and never deletes, so the
    // object can live on the stack and be read after the device has gone. It is atomic because the
    // device may release it from another thread.
    std::atomic<int> references{1};
    void Release() override { --references; }
    void addRef() override { ++references; }
    void dispose() override {}
    IDevice* getParent() override { return nullptr; }
    uint16_t getProductID() override { return 0; }
    uint16_t getVendorID() override { return 0x047F; }
    uint16_t getVersionNumber() override { return 0; }
    DMResult getDevicePath(wchar_t*, int) override { return DM_RESULT_ERROR; }
    // Answers the fixed id "7", which needs two characters with its terminator, so a smaller
    // buffer is refused.
    DMResult getDeviceID(wchar_t* buffer, int size) override
    {
        if (!buffer || size < 2)
            return DM_RESULT_ERROR;
        buffer[0] = L'7';
        buffer[1] = L'\0';
        return DM_RESULT_SUCCESS;
    }
    DMResult getDeviceName(wchar_t*, int) override { return DM_RESULT_ERROR; }
    DMResult getProductName(wchar_t*, int) override { return DM_RESULT_ERROR; }
    DMResult getManufacturerName(wchar_t*, int) override { return DM_RESULT_ERROR; }
    DMResult getSerialNumber(wchar_t*, int) override { return DM_RESULT_ERROR; }
    bool isAttached() override { return true; }
    bool attach() override { return true; }
    bool detach() override { return true; }
    bool isSupported(uint16_t) override { return false; }
    DMResult getDeviceAttributes(IDeviceAttributes**) override { return DM_RESULT_ERROR; }
    DMResult getHostCommand(IHostCommand**) override { return DM_RESULT_ERROR; }
    DMResult getDeviceEvents(IDeviceEvents**) override { return DM_RESULT_ERROR; }
    DMResult getDeviceListener(IDeviceListener**) override { return DM_RESULT_ERROR; }
    DMResult reservedQuery(void*, void*) override { return DM_RESULT_ERROR; }
    DMResult reservedRequest(void*, void*, void*, void*) override { return DM_RESULT_ERROR; }
    DMResult registerCallback(IDeviceCallback*) override { return DM_RESULT_ERROR; }
    DMResult unregisterCallback(IDeviceCallback*) override { return DM_RESULT_ERROR; }
    DMResult getFeatureKinds(const uint32_t*, uint32_t*) override { return DM_RESULT_ERROR; }
    DMResult getWirepathAddress(void*, int32_t*) override { return DM_RESULT_ERROR; }
    IDeviceManager* getManager() override { return nullptr; }
};

std::shared_ptr<WPAddress> routeAddress(const Bytes& bytes)
{
    auto address = std::make_shared<WPType1Address>();
    address->setRoute(bytes);
    return address;
}

TEST(ConnectedDeviceTest, TheLastReleaseFreesTheBase)
{
    CountingParent parent;
    // Made with new and never deleted here: the destructor is private, and the device ends itself
    // on its last Release().
    auto* child = new ConnectedDevice(&parent, routeAddress(hex("20 00 00 00")), routeAddress(hex("00 00 00 00")));
    // One reference from the test and one that the new device took.
    EXPECT_EQ(parent.references, 2);
    child->Release();
    // A device starts with two references, so the first Release() leaves it alive and still
    // holding the base.
    EXPECT_EQ(parent.references, 2);
    child->Release();
    // Holds as soon as Release() returns: this thread is not the events worker, so the destruction
    // runs here and not on a separate thread.
    EXPECT_EQ(parent.references, 1);
}

// Releases the device's last reference from inside a delivery of its own
// events object, on that object's worker.
class ReleaseOnBaseEvent : public IBaseEventsCallback {
public:
    explicit ReleaseOnBaseEvent(IDevice* device) : device_(device) {}
    void onBaseEventReceived(const BaseEventArgs&) override
    {
        IDevice* device = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The pointer is taken out under the lock, so a second event finds null and releases
            // nothing.
            device = std::exchange(device_, nullptr);
        }
        if (device) {
            // Two releases for the two references a device starts with; the second is the last and
            // starts the destruction from inside this delivery.
            device->Release();
            device->Release();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        // Notified with the mutex held, so waitDone() cannot return before the notification has
        // been made.
        changed_.notify_all();
    }
    bool waitDone()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // False means that the callback did not get past its releases in time, which is what a
        // worker joining itself would look like.
        return changed_.wait_for(lock, krvtest::kHangBound, [&] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    IDevice* device_;
    bool done_ = false;
};

TEST(ConnectedDeviceTest, TheLastReleaseOnItsOwnEventWorkerDoesNotJoinIt)
{
    CountingParent parent;
    auto* child = new ConnectedDevice(&parent, routeAddress(hex("20 00 00 00")), routeAddress(hex("00 00 00 00")));
    IDeviceEvents* events = nullptr;
    ASSERT_EQ(child->getDeviceEvents(&events), DM_RESULT_SUCCESS);
    ReleaseOnBaseEvent callback(child);
    // Never unregistered, as the events object that holds the pointer is destroyed along with the
    // device.
    dynamic_cast<IBaseEvents*>(events)->regCbBaseEvents(&callback);
    // Event 0x0C00 for the child itself raises base event 35 on the worker.
    const Bytes report = hex("07 01 01 10 07 20 00 00 0A 0C 00 01");
    // The report starts with id 7 and segment 1 of 1, so the message is complete at once and no
    // joining is needed.
    events->setInputReport(report.data(), static_cast<int32_t>(report.size()));
    ASSERT_TRUE(callback.waitDone());
    // The destruction finishes on a thread of its own.
    krvtest::eventually([&] { return parent.references == 1; });
    // The wait above also protects `parent`, which is on this stack: releasing it is the last
    // thing destroy() does, so at 1 the other thread has finished with it.
    EXPECT_EQ(parent.references, 1);
}

} // namespace
