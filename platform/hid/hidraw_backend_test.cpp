// The Linux backend against hidraw devices that umockdev makes up: sysfs and
// udev from a test bed, the device nodes' ioctls answered by the test, input
// reports written into the node and output reports read back from it.
//
// umockdev works by preloading its library; this program runs itself again
// under it when it was not started that way (testsupport/umockdev_preload.h).

#include "platform/hid/hidraw_backend.h"
#include "platform/hid/hidraw_enumeration.h"

#include "devicecore/hid/device_notification.h"
#include "devicecore/hid/device_paths.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/hid/hidal_device.h"
#include "devicecore/hid/report_reader.h"
#include "platform/hid/interface_path.h"
#include "sim/descriptors.h"
#include "testsupport/log_capture.h"
#include "testsupport/umockdev_preload.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <libudev.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Writes each byte as two lowercase digits, high half first and with no separator, the form an H:
// line of a record takes: {0x05, 0x0C} becomes "050c". An empty descriptor gives an empty string.
std::string hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

// The device side of the nodes' ioctls.
struct FakeHidraw {
    // Guards every field below. handleIoctl holds it for the whole of a request, so a test must
    // let go of it before it calls into the backend: a request made with the lock held would wait
    // for an answer that waits for the lock.
    std::mutex mutex;
    std::map<std::string, std::vector<uint8_t>> descriptors;  // by device node
    // Vendor first, then product, by device node like the descriptors.
    std::map<std::string, std::pair<uint16_t, uint16_t>> ids;
    // Whole buffers as the caller passed them, the report id in byte 0; outputsSet is alike. Plain
    // writes to the node do not land here, they come out of its master descriptor.
    std::vector<std::vector<uint8_t>> featuresSet;
    std::vector<std::vector<uint8_t>> outputsSet;
    // The key is the report id, which the caller puts into byte 0 of its buffer. An id without an
    // entry fails the request with EPIPE.
    std::map<uint8_t, std::vector<uint8_t>> featureAnswers;
    std::map<uint8_t, std::vector<uint8_t>> inputAnswers;
    bool removed = false; // the report requests fail as a removed device's (ENODEV)
};

// Answers the backend's requests from the FakeHidraw passed as `data`. Each path completes the
// client exactly once and returns TRUE, which tells umockdev that the request has been dealt with;
// a path that completed nothing would leave the caller waiting in its ioctl.
gboolean handleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
{
    auto& fake = *static_cast<FakeHidraw*>(data);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    const std::string node = umockdev_ioctl_client_get_devnode(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> lock(fake.mutex);
    // Indexing makes an empty entry for a node nobody registered. Its size is then reported as 0,
    // which loadDescriptor does not take, and the connection falls back to the descriptor found at
    // enumeration.
    const auto& descriptor = fake.descriptors[node];
    // Maps the first `size` bytes behind the caller's pointer. What is put into the result's data
    // is what the caller finds in its own buffer once the request completes.
    auto resolve = [&](size_t size) { return umockdev_ioctl_data_resolve(arg, 0, size, nullptr); };
    if (request == HIDIOCGRDESCSIZE) {
        const int size = static_cast<int>(descriptor.size());
        std::memcpy(resolve(sizeof size)->data, &size, sizeof size);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    if (request == HIDIOCGRDESC) {
        // Zeroed first, as the whole struct goes back and not just the bytes in use. A test's
        // descriptor has to fit `value`, which holds HID_MAX_DESCRIPTOR_SIZE bytes.
        hidraw_report_descriptor d{};
        d.size = static_cast<uint32_t>(descriptor.size());
        std::memcpy(d.value, descriptor.data(), descriptor.size());
        std::memcpy(resolve(sizeof d)->data, &d, sizeof d);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    if (request == HIDIOCGRAWINFO) {
        hidraw_devinfo info{};
        info.bustype = 3;
        // The kernel's struct holds the ids as signed 16-bit numbers, so 0xC056 travels as -16298.
        // getAttributes casts it back to uint16_t and has 0xC056 again.
        info.vendor = static_cast<int16_t>(fake.ids[node].first);
        info.product = static_cast<int16_t>(fake.ids[node].second);
        std::memcpy(resolve(sizeof info)->data, &info, sizeof info);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    // Stands after the descriptor and id requests, so a removed device still answers those and
    // only report requests fail. ENODEV is one of the errors that make the connection's failed()
    // mark its handle gone.
    if (_IOC_TYPE(request) == 'H' && fake.removed) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    if (_IOC_TYPE(request) == 'H') {
        // Report requests carry the buffer's length inside the request number, so they cannot be
        // compared with one constant as above. HIDIOCSFEATURE(2) and HIDIOCSFEATURE(8) differ as
        // numbers but share type 'H' and number 0x06, hence the switch on _IOC_NR.
        const size_t size = _IOC_SIZE(request);
        UMockdevIoctlData* buffer = resolve(size);
        std::vector<uint8_t> bytes(buffer->data, buffer->data + size);
        // Serves both get requests. The id is read from the caller's byte 0, so the buffer must
        // hold at least one byte; the backend turns empty ones away before it asks. The result is
        // the count copied: a 3-byte answer to an 8-byte buffer returns 3, and the backend zeroes
        // bytes 3 to 7 itself.
        auto answer = [&](std::map<uint8_t, std::vector<uint8_t>>& answers) {
            auto it = answers.find(bytes.at(0));
            if (it == answers.end())
                return umockdev_ioctl_client_complete(client, -1, EPIPE);
            const size_t n = std::min(size, it->second.size());
            std::memcpy(buffer->data, it->second.data(), n);
            umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
        };
        switch (_IOC_NR(request)) {
        case 0x06: // set feature
            fake.featuresSet.push_back(bytes);
            umockdev_ioctl_client_complete(client, static_cast<glong>(size), 0);
            return TRUE;
        case 0x07: // get feature
            answer(fake.featureAnswers);
            return TRUE;
        case 0x0A: // get input
            answer(fake.inputAnswers);
            return TRUE;
        case 0x0B: // set output
            fake.outputsSet.push_back(bytes);
            umockdev_ioctl_client_complete(client, static_cast<glong>(size), 0);
            return TRUE;
        }
    }
    // Also reached by an 'H' request whose number the switch does not list. ENOTTY is what a
    // kernel says to a request it does not know; for an output report it would send the backend to
    // its plain write instead.
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return TRUE;
}

// A global, because onDeviceEvent is a plain function that is handed no context pointer. It
// outlives a single test, so a test that looks at it empties it first.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, std::wstring>> events;
} heard;

// Copies the path into the event, so the caller's pointer need only last for the call. The kind is
// kept as it came; the test below expects 0 for an arrival and 1 for a removal.
extern "C" void onDeviceEvent(int kind, const wchar_t* path)
{
    std::lock_guard<std::mutex> lock(heard.mutex);
    heard.events.emplace_back(kind, path);
    heard.changed.notify_all();
}

// A reader's callback that keeps a copy of each report in order of arrival. Tests either wait
// through waitFor or lock the mutex and use the condition variable themselves.
class Recorder : public IReportReaderCallback {
public:
    int OnReportDataReceived(InputReportRecord* record) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Copies exactly `length` bytes, so the records stay valid when the reader uses its buffer
        // again, and a test can check padding as well as content.
        records.emplace_back(record->data, record->data + record->length);
        changed.notify_all();
        return 0;
    }
    // True once at least n reports are there, counting those that came before the call, since the
    // condition is tested before the first wait. False when kHangBound runs out.
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, krvtest::kHangBound, [&] { return records.size() >= n; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> records;
};

// Without the leading "/sys", as the P: lines of umockdev's records want it. Tests put "/sys" in
// front wherever they compare with a path that udev or the backend gives.
const char* const kUsb = "/devices/pci0000:00/0000:00:14.0/usb1";

// The records of one USB HID device from the USB device down to its node, each folder inside the
// one before. Port "1-2", interface 3 and node 0 end in
// "1-2/1-2:1.3/0003:047F:C056.0001/hidraw/hidraw0". A null serial leaves the attribute out
// altogether, which is not the same as an empty one.
std::string usbHidDevice(const std::string& port, int interface, const std::string& hidName, int node,
                         const std::vector<uint8_t>& descriptor, const char* serial)
{
    const std::string usb = std::string(kUsb) + "/" + port;
    const std::string intf = usb + "/" + port + ":1." + std::to_string(interface);
    const std::string hid = intf + "/" + hidName;
    const std::string raw = "hidraw" + std::to_string(node);
    // The doubled backslash leaves umockdev's own escape in the text, so the attribute's value
    // ends in a newline as real sysfs files do; the single one ends the record's line. PRODUCT
    // writes its numbers without leading zeros, the attributes with them: "123" and "0123" are the
    // same version.
    std::string s = "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: PRODUCT=47f/c056/123\n"
                    "A: idVendor=047f\nA: idProduct=c056\nA: bcdDevice=0123\nA: manufacturer=Korvane\\n\n"
                    "A: product=Tova 60\\n\n";
    if (serial)
        s += std::string("A: serial=") + serial + "\\n\n";
    // The newline in front makes the blank line that parts two records, whether or not a serial
    // line came before. The number is a literal 0 and one digit, "03" for interface 3, so this
    // helper is for interfaces 0 to 9; usbRecords formats larger ones.
    s += "\nP: " + intf + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=0" +
         std::to_string(interface) + "\n\n";
    s += "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:0000047F:0000C056\nE: HID_NAME=Korvane Tova 60\n" +
         "H: report_descriptor=" + hex(descriptor) + "\n\n";
    // The N: line gives the record a device node that can be opened. hidRecords writes none, so
    // its devices can be enumerated and described but a test cannot do I/O on them.
    s += "P: " + hid + "/hidraw/" + raw + "\nN: " + raw + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + raw +
         "\nA: dev=241:" + std::to_string(node) + "\n";
    return s;
}

// Each test starts with one device on port 1-2: interface 3, node hidraw0, two collections, so two
// interface paths. The code under test reaches the test bed through a real HidrawBackend set as
// the active one.
class HidrawUnderUmockdev : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip ends SetUp here, and the test body does not run, but TearDown still does. That is
        // why it checks both pointers for null.
        if (!krvtest::underUmockdevPreload())
            GTEST_SKIP() << "umockdev's preload library (" << krvtest::kUmockdevPreload << ") could not be loaded "
                         << "(install the umockdev package); the Linux backend is not exercised";
        testbed_ = umockdev_testbed_new();
        addDevice("1-2", 3, "0003:047F:C056.0001", 0, sim::descriptors::kTwoCollections, "SN-0042");
        platform::hid::testhooks::setBackend(std::make_shared<platform::hid::HidrawBackend>());
    }

    void TearDown() override
    {
        // The backend is taken out before the handler and the test bed go, so that later calls do
        // not reach a backend whose devices are gone.
        platform::hid::testhooks::setBackend(nullptr);
        if (handler_)
            g_object_unref(handler_);
        if (testbed_)
            g_object_unref(testbed_);
    }

    // Adds a device and makes its node ready for I/O; masters_ grows by one for each call. The
    // assertions return from this helper alone, so a failure is recorded but the calling test goes
    // on.
    void addDevice(const std::string& port, int interface, const std::string& hidName, int node,
                   const std::vector<uint8_t>& descriptor, const char* serial)
    {
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(
            testbed_, usbHidDevice(port, interface, hidName, node, descriptor, serial).c_str(), &error))
            << (error ? error->message : "");
        const std::string devnode = "/dev/hidraw" + std::to_string(node);
        {
            // The handler looks both up by device node when a connection opens, so they have to be
            // in place before a test opens the new path.
            std::lock_guard<std::mutex> lock(fake_.mutex);
            fake_.descriptors[devnode] = descriptor;
            fake_.ids[devnode] = {0x047F, 0xC056};
        }
        // One handler serves all nodes and tells them apart by their device node. It keeps the
        // address of fake_, a member of the fixture, which is still there when TearDown lets the
        // handler go.
        if (!handler_) {
            handler_ = umockdev_ioctl_base_new();
            g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(handleIoctl), &fake_);
        }
        ASSERT_TRUE(umockdev_testbed_attach_ioctl(testbed_, devnode.c_str(), handler_, &error))
            << (error ? error->message : "");
        // The far end of the node: what a test writes here the backend reads as an input report,
        // and what the backend writes can be read here.
        const int master = umockdev_testbed_get_dev_fd(testbed_, devnode.c_str());
        ASSERT_GE(master, 0);
        termios raw{};
        ASSERT_EQ(tcgetattr(master, &raw), 0);
        // In a terminal's usual mode bytes are held back until a line ends, echoed, and some acted
        // upon: 0x03, the report id the tests use, is the interrupt character. Raw mode passes
        // each byte through as it is.
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(master, TCSANOW, &raw), 0);
        masters_.push_back(master);
    }

    // What the device receives through the node (plain writes).
    std::vector<uint8_t> readFromNode(int master, size_t length)
    {
        std::vector<uint8_t> bytes(length);
        size_t got = 0;
        // One read may return only part of a report, so it goes on until `length` bytes are in. On
        // an error or end of file it stops and returns what it has, and the caller's comparison
        // then fails on the shorter vector.
        while (got < length) {
            const ssize_t n = ::read(master, bytes.data() + got, length - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }

    UMockdevTestbed* testbed_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;
    FakeHidraw fake_;
    // In the order of the addDevice calls: index 0 is the device from SetUp, index 1 the first one
    // a test adds.
    std::vector<int> masters_;
    krvtest::LogCapture log;
};

TEST_F(HidrawUnderUmockdev, EnumeratesOneInterfacePerCollectionWithTheDevicesIds)
{
    const auto interfaces = platform::hid::activeBackend()->enumerate(platform::hid::kHidInterfaceClass);
    ASSERT_EQ(interfaces.size(), 2u);
    const std::string usbPath = std::string("/sys") + kUsb + "/1-2";
    const std::string key = platform::hid::hardwareKeyOf(usbPath);
    const std::wstring wkey(key.begin(), key.end());
    // The collection shows twice, counted differently: "col01" counts from 1, the "0000" near the
    // end from 0. The key is worked out from the USB device's folder, so both interfaces carry the
    // same one.
    EXPECT_EQ(interfaces[0].path,
              L"\\\\?\\hid#vid_047f&pid_c056&mi_03&col01#7&" + wkey + L"&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    EXPECT_EQ(interfaces[1].path,
              L"\\\\?\\hid#vid_047f&pid_c056&mi_03&col02#7&" + wkey + L"&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    EXPECT_EQ(interfaces[0].installState, 0u);
    // The product id is in the upper 16 bits and the vendor id in the lower: 0xC056 and 0x047F
    // give 0xC056047F.
    EXPECT_EQ(KRVHID::hidal_parse_vid_pid(interfaces[0].path), 0xC056047Fu);

    // In the USB class the device counts once, however many collections its HID interface has.
    // Only the path's beginning is compared, up to the shared hardware key.
    const auto usb = platform::hid::activeBackend()->enumerate(platform::hid::kUsbDeviceInterfaceClass);
    ASSERT_EQ(usb.size(), 1u);
    EXPECT_TRUE(usb[0].path.starts_with(L"\\\\?\\usb#vid_047f&pid_c056#6&" + wkey + L"&"));
}

TEST_F(HidrawUnderUmockdev, OpensWithDescriptorCapsAndTheDevicesIdentity)
{
    const auto paths = KRVHID::hidal_get_all_paths();
    ASSERT_EQ(paths.size(), 2u);
    // Both paths lead to the same node, opened once for each handle. What differs is the
    // collection index, which picks the parsed descriptor part that the caps come from.
    KRVHID::HIDAL_Device* consumer = KRVHID::hidal_open(paths[0].c_str());
    KRVHID::HIDAL_Device* vendor = KRVHID::hidal_open(paths[1].c_str());
    ASSERT_TRUE(consumer && vendor);
    EXPECT_EQ(consumer->caps.usagePage, 0x000C);
    // Report lengths count the id byte: 2 is the id and one byte of data, the 8 of the vendor
    // collection the id and seven.
    EXPECT_EQ(consumer->caps.inputReportByteLength, 2);
    EXPECT_EQ(vendor->caps.usagePage, 0xFFA0);
    EXPECT_EQ(vendor->caps.inputReportByteLength, 8);
    EXPECT_EQ(vendor->caps.outputReportByteLength, 8);

    KRVHID::HIDAL_Attributes attributes;
    ASSERT_EQ(KRVHID::hidal_get_attributes(vendor, attributes), 0);
    EXPECT_EQ(attributes.vendorId, 0x047F);
    EXPECT_EQ(attributes.productId, 0xC056);
    // The version does not come from the node's ioctl, which carries only vendor and product, but
    // from the bcdDevice attribute read when the node was described.
    EXPECT_EQ(attributes.versionNumber, 0x0123);
    KRVHID::HIDAL_ProductInfo info;
    ASSERT_EQ(KRVHID::hidal_get_product_info(vendor, info), 0);
    // The attributes in the record end in a newline, the strings handed out must not.
    EXPECT_EQ(info.manufacturerName, L"Korvane");
    EXPECT_EQ(info.productName, L"Tova 60");
    EXPECT_EQ(info.serialNumber, L"SN-0042");
    KRVHID::hidal_close(consumer);
    KRVHID::hidal_close(vendor);
}

TEST_F(HidrawUnderUmockdev, FeatureAndOutputReportsGoThroughTheNode)
{
    const auto paths = KRVHID::hidal_get_all_paths();
    ASSERT_EQ(paths.size(), 2u);
    KRVHID::HIDAL_Device* vendor = KRVHID::hidal_open(paths[1].c_str());
    ASSERT_TRUE(vendor);
    {
        std::lock_guard<std::mutex> lock(fake_.mutex);
        // Shorter than the 8 bytes asked for below, so that the filling of the rest can be seen.
        fake_.featureAnswers[0x03] = {0x03, 0x10, 0x20};
    }
    const uint8_t feature[] = {0x03, 0xAB};
    EXPECT_EQ(KRVHID::hidal_set_feature(vendor, feature, 2), KRVHID::HIDAL_OK);
    // The 0xEE bytes are there to be overwritten: bytes 1 and 2 by the answer, byte 3 by the zeros
    // that getReport puts after the 3 bytes the ioctl returned. A leftover 0xEE would mean stale
    // data reached the caller.
    uint8_t answer[8] = {0x03, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(KRVHID::hidal_get_feature(vendor, answer, sizeof answer), KRVHID::HIDAL_OK);
    EXPECT_EQ(std::vector<uint8_t>(answer, answer + 4), (std::vector<uint8_t>{0x03, 0x10, 0x20, 0x00}));
    // No answer is registered for id 0x09, so the fake fails with EPIPE, which winErrorFromErrno
    // turns into the general failure.
    uint8_t unknown[8] = {0x09};
    EXPECT_EQ(KRVHID::hidal_get_feature(vendor, unknown, sizeof unknown), KRVHID::HIDAL_DEVICE_NOT_FUNCTIONING);
    {
        std::lock_guard<std::mutex> lock(fake_.mutex);
        ASSERT_EQ(fake_.featuresSet.size(), 1u);
        EXPECT_EQ(fake_.featuresSet[0], (std::vector<uint8_t>{0x03, 0xAB}));
    }

    const uint8_t output[] = {0x03, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(KRVHID::hidal_write_output(vendor, output, sizeof output), KRVHID::HIDAL_OK);
    // This output went through write, so it comes out of the master. The control transfer below
    // goes through the HIDIOCSOUTPUT ioctl and is found in outputsSet, cut to the 3 bytes passed.
    EXPECT_EQ(readFromNode(masters_.at(0), sizeof output), std::vector<uint8_t>(output, output + sizeof output));
    EXPECT_EQ(KRVHID::hidal_write_output_control_transfer(vendor, output, 3), KRVHID::HIDAL_OK);
    {
        std::lock_guard<std::mutex> lock(fake_.mutex);
        ASSERT_EQ(fake_.outputsSet.size(), 1u);
        EXPECT_EQ(fake_.outputsSet[0], (std::vector<uint8_t>{0x03, 1, 2}));
    }
    KRVHID::hidal_close(vendor);
}

// A handle is gone once a request has failed as a removed device's: the
// device manager hands out no device over it from then on.
TEST_F(HidrawUnderUmockdev, AHandleIsGoneOnceARequestFailsAsARemovedDevices)
{
    const auto paths = KRVHID::hidal_get_all_paths();
    ASSERT_EQ(paths.size(), 2u);
    KRVHID::HIDAL_Device* vendor = KRVHID::hidal_open(paths[1].c_str());
    ASSERT_TRUE(vendor);
    const uint8_t feature[] = {0x03, 0xAB};
    // The same request succeeds first, so the later failure can only come from the removal.
    EXPECT_EQ(KRVHID::hidal_set_feature(vendor, feature, 2), KRVHID::HIDAL_OK);
    EXPECT_FALSE(KRVHID::hidal_is_gone(vendor));
    {
        std::lock_guard<std::mutex> lock(fake_.mutex);
        fake_.removed = true;
    }
    EXPECT_NE(KRVHID::hidal_set_feature(vendor, feature, 2), KRVHID::HIDAL_OK);
    // Nothing has read from the node and its far end is still open, so no hang-up shows it: the
    // answer rests on the flag that the failed request set.
    EXPECT_TRUE(KRVHID::hidal_is_gone(vendor));
    KRVHID::hidal_close(vendor);
}

TEST_F(HidrawUnderUmockdev, InputReportsReachTheReaderOfTheirCollection)
{
    const auto paths = KRVHID::hidal_get_all_paths();
    ASSERT_EQ(paths.size(), 2u);
    Recorder recorder;
    ReportReader reader(paths[1], 8);
    ASSERT_EQ(reader.Start(&recorder), 0u);
    // A report of the other collection is not this reader's; a short one is padded.
    const uint8_t consumer[] = {0x02, 0x01};
    ASSERT_EQ(::write(masters_.at(0), consumer, sizeof consumer), 2);
    // The test bed's node is a terminal, which may hand two reports written
    // close together to one read; send ours until one arrives on its own.
    const uint8_t vendor[] = {0x03, 9, 8, 7};
    // If both reports came in one read, the bytes 02 01 03 09 08 07 would count as a single report
    // with id 0x02 and be dropped whole. The short sleep gives the reader time to take the first
    // one; each try then waits up to a second, and the loop ends with the first record.
    for (int attempt = 0; attempt < 20 && recorder.records.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(::write(masters_.at(0), vendor, sizeof vendor), 4);
        std::unique_lock<std::mutex> lock(recorder.mutex);
        recorder.changed.wait_for(lock, std::chrono::seconds(1), [&] { return !recorder.records.empty(); });
    }
    // The reader is stopped before the lock is taken, because its callback needs the same mutex.
    reader.Stop();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_FALSE(recorder.records.empty());
    for (auto& record : recorder.records)
        EXPECT_EQ(record, (std::vector<uint8_t>{0x03, 9, 8, 7, 0, 0, 0, 0}));
}

TEST_F(HidrawUnderUmockdev, UnnumberedReportsGetTheZeroReportIdFirst)
{
    // Interface 0 sets this device apart from the one in SetUp, which is interface 3, so "mi_00"
    // is enough to find its path.
    addDevice("1-3", 0, "0003:047F:C056.0002", 1, sim::descriptors::kUnnumbered, nullptr);
    std::wstring path;
    for (auto& p : KRVHID::hidal_get_all_paths())
        if (p.find(L"mi_00") != std::wstring::npos)
            path = p;
    ASSERT_FALSE(path.empty());
    KRVHID::HIDAL_Device* device = KRVHID::hidal_open(path.c_str());
    ASSERT_TRUE(device);
    // Eight bytes of data and the id byte in front, which is counted although the device does not
    // send it.
    EXPECT_EQ(device->caps.inputReportByteLength, 9);
    // No serial number string on this device.
    EXPECT_EQ(KRVHID::hidal_get_serial_number(device), L"");
    // 31 is ERROR_GEN_FAILURE, what getString returns when the serial attribute cannot be read.
    EXPECT_TRUE(log.contains("FAILED FOR DEVICE HID S/N TO SHOW UP. Win32 Error: 31"));
    KRVHID::hidal_close(device);

    Recorder recorder;
    ReportReader reader(path, 9);
    ASSERT_EQ(reader.Start(&recorder), 0u);
    const uint8_t report[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight bytes go in without an id. readReport reads them to offset 1 of its buffer and sets
    // byte 0 to zero, so nine come out.
    ASSERT_EQ(::write(masters_.at(1), report, sizeof report), 8);
    ASSERT_TRUE(recorder.waitFor(1));
    reader.Stop();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.records.at(0), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// A wait for input that itself fails (here poll, refused for more
// descriptors than the process may have) says nothing about the device: the
// reader is told and the handle reads on once the wait works again.
TEST_F(HidrawUnderUmockdev, AFailedWaitForInputIsToldAndTriedAgain)
{
    const auto paths = KRVHID::hidal_get_all_paths();
    ASSERT_EQ(paths.size(), 2u);
    uint32_t error = 0;
    auto connection = platform::hid::activeBackend()->open(paths[1], error);
    ASSERT_TRUE(connection);
    // Must come before the limit is lowered: armRead makes the eventfd that cancels a read, and no
    // new descriptor could be had afterwards.
    ASSERT_EQ(connection->armRead(), 0u);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit one = saved;
    // Descriptors already open stay usable, but poll refuses with EINVAL to watch more entries
    // than the limit allows, and readReport passes it two. The old limit is put back right after
    // the read, before any check can end the test.
    one.rlim_cur = 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &one), 0);
    std::vector<uint8_t> buffer(8);
    const auto first = connection->readReport(buffer);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(first.status, platform::hid::ReadResult::Status::CompletionFailed);
    EXPECT_EQ(first.error, 87u); // ERROR_INVALID_PARAMETER, for EINVAL
    EXPECT_FALSE(connection->gone());

    const uint8_t report[] = {0x03, 9, 8, 7};
    ASSERT_EQ(::write(masters_.at(0), report, sizeof report), 4);
    // This read first pauses 10 ms because one wait has failed, then polls normally. The wait that
    // works sets the count of failures back to 0.
    const auto second = connection->readReport(buffer);
    EXPECT_EQ(second.status, platform::hid::ReadResult::Status::Report);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x03, 9, 8, 7, 0, 0, 0, 0}));
}

// Waits that keep failing end the handle's reads at the bound (five in a
// row), each told first; the handle is gone from then on.
TEST_F(HidrawUnderUmockdev, WaitsThatKeepFailingEndTheHandlesReadsAtTheBound)
{
    const auto paths = KRVHID::hidal_get_all_paths();
    ASSERT_EQ(paths.size(), 2u);
    uint32_t error = 0;
    auto connection = platform::hid::activeBackend()->open(paths[1], error);
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->armRead(), 0u);
    // Fails each wait before poll is reached, so the results do not depend on the device.
    platform::hid::hidraw::testhooks::setBeforeWait([](int& failure) { failure = ENOMEM; });
    std::vector<uint8_t> buffer(8);
    std::vector<std::pair<platform::hid::ReadResult::Status, uint32_t>> results;
    // Reads 2 to 5 pause 10, 20, 40 and 80 ms first, 150 ms in all. The fifth failure marks the
    // handle gone, so the sixth read returns at once with StartFailed and 1167,
    // ERROR_DEVICE_NOT_CONNECTED, without waiting.
    for (int i = 0; i < 6; ++i) {
        const auto result = connection->readReport(buffer);
        results.emplace_back(result.status, result.error);
    }
    // The hook belongs to the process and not to the connection, so it must be cleared or it would
    // fail the waits of later tests too.
    platform::hid::hidraw::testhooks::setBeforeWait(nullptr);
    using Status = platform::hid::ReadResult::Status;
    const std::pair<Status, uint32_t> failed{Status::CompletionFailed, 8}; // ERROR_NOT_ENOUGH_MEMORY
    EXPECT_EQ(results, (std::vector<std::pair<Status, uint32_t>>{failed, failed, failed, failed, failed,
                                                                  {Status::StartFailed, 1167}}));
    EXPECT_TRUE(connection->gone());
}

// One failed wait (out of memory) does not deafen a device's reader: it
// writes the error and hears the device's next report.
TEST_F(HidrawUnderUmockdev, AReaderHearsOnAfterOneFailedWait)
{
    const auto paths = KRVHID::hidal_get_all_paths();
    ASSERT_EQ(paths.size(), 2u);
    // Atomic, as the hook runs on the reader's thread. fetch_sub returns the value before the
    // subtraction: the first wait sees 1 and fails, later ones see 0 or less and go through.
    std::atomic<int> failures{1};
    platform::hid::hidraw::testhooks::setBeforeWait([&](int& failure) {
        if (failures.fetch_sub(1) > 0)
            failure = ENOMEM;
    });
    Recorder recorder;
    ReportReader reader(paths[1], 8);
    ASSERT_EQ(reader.Start(&recorder), 0u);
    const uint8_t report[] = {0x03, 9, 8, 7};
    ASSERT_EQ(::write(masters_.at(0), report, sizeof report), 4);
    // The outcome is kept and asserted only after the reader has stopped and the hook is cleared.
    // An assertion here would leave the test with a hook that refers to a local variable.
    const bool heard = recorder.waitFor(1);
    reader.Stop();
    platform::hid::hidraw::testhooks::setBeforeWait(nullptr);
    ASSERT_TRUE(heard);
    EXPECT_EQ(recorder.records.at(0), (std::vector<uint8_t>{0x03, 9, 8, 7, 0, 0, 0, 0}));
    EXPECT_FALSE(reader.gaveUp());
    EXPECT_TRUE(log.contains("GetOverlappedResult returned error. Code: 8"));
}

// One sysfs record for umockdev: a device folder with its properties (E),
// attributes (A) and a hex report descriptor (H).
std::string record(const std::string& path, const std::vector<std::string>& lines)
{
    std::string s = "P: " + path + "\n";
    for (const auto& line : lines)
        s += line + "\n";
    // The blank line ends the record, so the results can simply be joined with +.
    return s + "\n";
}

std::string hidRecords(const std::string& parent, const std::string& hidName, int node,
                       const std::vector<uint8_t>& descriptor, const std::string& name)
{
    const std::string hid = parent + "/" + hidName;
    const std::string raw = "hidraw" + std::to_string(node);
    // The first four characters of the HID name are the bus: "0003:..." gives a USB id, "0005:..."
    // a Bluetooth one. A name passed in must therefore begin with its four-digit bus number.
    return record(hid, {"E: SUBSYSTEM=hid", "E: HID_ID=" + hidName.substr(0, 4) + ":0000047F:0000C056",
                        "E: HID_NAME=" + name, "H: report_descriptor=" + hex(descriptor)}) +
           record(hid + "/hidraw/" + raw, {"E: SUBSYSTEM=hidraw", "E: DEVNAME=/dev/" + raw});
}

// A USB device and its interface `interface`, whose attributes read `bcd` and
// `number` as given (umockdev's escapes, such as "\\n", allowed).
std::string usbRecords(const std::string& device, const std::string& bcd, int interface, const std::string& number)
{
    // The last part of the path names the interface folder: ".../usb1/1-9" with interface 0 gives
    // "1-9:1.0". The product string "USB side" differs from the HID names in use, so a string
    // taken from the wrong side shows.
    const std::string port = device.substr(device.rfind('/') + 1);
    return record(device, {"E: SUBSYSTEM=usb", "E: DEVTYPE=usb_device", "A: idVendor=047f", "A: idProduct=c056",
                           "A: bcdDevice=" + bcd, "A: product=USB side\\n"}) +
           record(device + "/" + port + ":1." + std::to_string(interface),
                  {"E: SUBSYSTEM=usb", "E: DEVTYPE=usb_interface", "A: bInterfaceNumber=" + number});
}

std::string usbRecords(const std::string& device, const char* bcd, int interface)
{
    char number[8];
    // The attribute is hexadecimal while the folder name is decimal: interface 12 has the folder
    // "1-6:1.12" but the number "0c".
    std::snprintf(number, sizeof number, "%02x", interface);
    return usbRecords(device, bcd, interface, number);
}

// What one hidraw node must come out as.
struct NodeExpectation {
    std::string node;      // its sysfs folder, below /sys
    std::string physical;  // the folder that stands for the physical device, below /sys
    int interfaceNumber;   // -1: no "&mi_"
    uint16_t version;
    size_t collections;
    std::string productString;  // off USB the HID name, on USB the device's product string
};

// `what` only labels a failure. `nodes` lists just the hidraw nodes to check, while `records` also
// holds the parents they need.
struct SysfsLayout {
    const char* what;
    std::string records;
    std::vector<NodeExpectation> nodes;
};

// Builds the path independently of the backend's own code, apart from the hardware key. For the
// second collection of two on interface 12 the middle reads "&mi_0c&col02#7&", then the key and
// "&0&0001". The "&col" part is left out when the node has a single collection.
std::wstring expectedPath(const NodeExpectation& node, size_t collection)
{
    char text[200];
    int n = std::snprintf(text, sizeof text, "\\\\?\\hid#vid_047f&pid_c056");
    if (node.interfaceNumber >= 0)
        n += std::snprintf(text + n, sizeof text - n, "&mi_%02x", node.interfaceNumber);
    if (node.collections > 1)
        n += std::snprintf(text + n, sizeof text - n, "&col%02zu", collection + 1);
    std::snprintf(text + n, sizeof text - n, "#7&%s&0&%04zx#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                  platform::hid::hardwareKeyOf("/sys" + node.physical).c_str(), collection);
    // Widening byte by byte is enough, since the path is plain ASCII.
    return std::wstring(text, text + std::strlen(text));
}

// Node numbers and HID names differ across all layouts, because the test adds them to one test bed
// without removing the earlier ones.
std::vector<SysfsLayout> sysfsLayouts()
{
    const std::string usb = std::string(kUsb);
    const std::string controller = usb + "/1-9";
    const std::string hci = controller + "/1-9:1.0/bluetooth/hci0";
    const std::string uhid = "/devices/virtual/misc/uhid";
    return {
        {"a USB device's interface 2",
         usbRecords(usb + "/1-5", "0123", 2) +
             hidRecords(usb + "/1-5/1-5:1.2", "0003:047F:C056.0011", 10, sim::descriptors::kVendorHeadset, "Tova"),
         {{usb + "/1-5/1-5:1.2/0003:047F:C056.0011/hidraw/hidraw10", usb + "/1-5", 2, 0x0123, 1, "USB side"}}},
        {"a USB device's interface 12, two collections",
         usbRecords(usb + "/1-6", "0200", 12) +
             hidRecords(usb + "/1-6/1-6:1.12", "0003:047F:C056.0015", 14, sim::descriptors::kTwoCollections, "Tova"),
         {{usb + "/1-6/1-6:1.12/0003:047F:C056.0015/hidraw/hidraw14", usb + "/1-6", 12, 0x0200, 2, "USB side"}}},
        // Two headsets of one product on a Bluetooth controller that sits on USB:
        // the controller's USB interface, version and strings are not theirs.
        {"two Bluetooth devices behind a USB controller",
         usbRecords(controller, "0001", 0) + record(hci, {"E: SUBSYSTEM=bluetooth", "E: DEVTYPE=host"}) +
             record(hci + "/hci0:256", {"E: SUBSYSTEM=bluetooth", "E: DEVTYPE=link"}) +
             record(hci + "/hci0:512", {"E: SUBSYSTEM=bluetooth", "E: DEVTYPE=link"}) +
             hidRecords(hci + "/hci0:256", "0005:047F:C056.0012", 11, sim::descriptors::kTwoCollections, "Tova BT") +
             hidRecords(hci + "/hci0:512", "0005:047F:C056.0013", 12, sim::descriptors::kVendorHeadset, "Tova BT"),
         {{hci + "/hci0:256/0005:047F:C056.0012/hidraw/hidraw11", hci + "/hci0:256", -1, 0, 2, "Tova BT"},
          {hci + "/hci0:512/0005:047F:C056.0013/hidraw/hidraw12", hci + "/hci0:512", -1, 0, 1, "Tova BT"}}},
        // Bluetooth LE devices come through uhid, one virtual parent for all.
        {"two Bluetooth LE devices over uhid",
         record(uhid, {"E: SUBSYSTEM=misc"}) +
             hidRecords(uhid, "0005:047F:C056.0016", 15, sim::descriptors::kVendorHeadset, "Tova LE") +
             hidRecords(uhid, "0005:047F:C056.0017", 16, sim::descriptors::kVendorHeadset, "Tova LE"),
         {{uhid + "/0005:047F:C056.0016/hidraw/hidraw15", uhid + "/0005:047F:C056.0016", -1, 0, 1, "Tova LE"},
          {uhid + "/0005:047F:C056.0017/hidraw/hidraw16", uhid + "/0005:047F:C056.0017", -1, 0, 1, "Tova LE"}}},
    };
}

// Enumeration and the removal of a node whose "add" the monitor missed name
// the same interfaces, whatever bus the HID device is on; the USB side is
// taken only for a USB HID device.
TEST_F(HidrawUnderUmockdev, EachSysfsLayoutNamesItsOwnDeviceAndItsRemovalNamesTheSame)
{
    udev* context = udev_new();
    ASSERT_TRUE(context);
    std::vector<std::wstring> allPaths;
    for (const SysfsLayout& layout : sysfsLayouts()) {
        SCOPED_TRACE(layout.what);
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, layout.records.c_str(), &error))
            << (error ? error->message : "");
        // Holds the device from SetUp and the layouts added so far as well, so the expected paths
        // are looked up in it and the whole list is not compared.
        const auto enumerated = platform::hid::activeBackend()->enumerate(platform::hid::kHidInterfaceClass);
        for (const NodeExpectation& expected : layout.nodes) {
            SCOPED_TRACE(expected.node);
            const std::string syspath = "/sys" + expected.node;
            udev_device* device = udev_device_new_from_syspath(context, syspath.c_str());
            ASSERT_TRUE(device);
            // describeNode's result does not need the udev device any longer, so the device is
            // released before the assertion that may leave the test.
            const auto info = platform::hid::hidraw::describeNode(device);
            udev_device_unref(device);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->physicalId, "/sys" + expected.physical);
            EXPECT_EQ(info->interfaceNumber, expected.interfaceNumber);
            EXPECT_EQ(info->version, expected.version);
            // In these layouts a USB folder and an interface number come together or not at all.
            // For a device behind the Bluetooth controller a non-empty folder would mean that the
            // controller's was taken.
            EXPECT_EQ(info->usbDevicePath.empty(), expected.interfaceNumber < 0);
            if (expected.interfaceNumber < 0)
                EXPECT_EQ(info->hidName, expected.productString);
            else
                EXPECT_EQ(platform::hid::hidraw::readSysfsText(info->usbDevicePath + "/product"),
                          expected.productString);
            std::vector<std::wstring> paths;
            for (size_t k = 0; k < expected.collections; ++k)
                paths.push_back(expectedPath(expected, k));
            EXPECT_EQ(platform::hid::hidraw::nodePaths(*info), paths);
            for (const auto& path : paths)
                EXPECT_TRUE(std::any_of(enumerated.begin(), enumerated.end(),
                                        [&](const auto& interface) { return interface.path == path; }))
                    << "not enumerated: " << std::string(path.begin(), path.end());
            // The node is gone and its removal is all the monitor hears of it.
            EXPECT_EQ(platform::hid::HidrawBackend::pathsFromSyspath(syspath, nullptr,
                                                                     platform::hid::kHidInterfaceClass),
                      paths);
            allPaths.insert(allPaths.end(), paths.begin(), paths.end());
        }
    }
    udev_unref(context);
    // adjacent_find sees only neighbours, so equal paths have to be sorted together first.
    std::sort(allPaths.begin(), allPaths.end());
    EXPECT_EQ(std::adjacent_find(allPaths.begin(), allPaths.end()), allPaths.end()) << "two devices share a path";
}

// The device's version and interface number are read only from an attribute
// that is wholly a hexadecimal number in their range; any other text counts
// as absent (version 0, no "&mi_"), never as part of a number or a number cut
// to fit.
TEST_F(HidrawUnderUmockdev, UsbNumbersAreTakenOnlyWhenWhollyHexAndInRange)
{
    struct Case {
        const char* bcd;
        const char* number;
        uint16_t version;
        int interfaceNumber;
    };
    // Each row tries both attributes with the same kind of text. Length alone does not disqualify:
    // "00000123" is still 0x0123. The value does: 0x12ab7 is above 0xFFFF and 0x102 above 0xFF. A
    // newline at the end is allowed.
    const Case cases[] = {
        {"0123", "02", 0x0123, 2},
        {"ffFF\\n", "fF\\n", 0xFFFF, 0xFF},
        {"00000123", "0002", 0x0123, 2},
        {"12ab7", "102", 0, -1},     // beyond 16 and 8 bits
        {"0x12", "0x2", 0, -1},      // a prefix
        {"-1", "-1", 0, -1},         // a sign
        {"+12", "+2", 0, -1},
        {" 12", " 2", 0, -1},        // a blank first
        {"12zz", "2g", 0, -1},       // bytes after the digits
        {"", "", 0, -1},
    };
    udev* context = udev_new();
    ASSERT_TRUE(context);
    // Counted up before use, so the ten cases take ports 21 to 30. The same number names the node
    // and ends the HID name, clear of the device from SetUp.
    int port = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bcd) + " / " + c.number);
        const std::string device = std::string(kUsb) + "/1-" + std::to_string(++port);
        const std::string hidName = "0003:047F:C056.00" + std::to_string(port);
        GError* error = nullptr;
        // The interface folder is ":1.1" in each case and only the attribute changes, so a number
        // taken from the folder's name would show up as 1.
        const std::string records = usbRecords(device, c.bcd, 1, c.number) +
                                    hidRecords(device + "/1-" + std::to_string(port) + ":1.1", hidName, port,
                                               sim::descriptors::kVendorHeadset, "Tova");
        ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, records.c_str(), &error))
            << (error ? error->message : "");
        const std::string syspath = "/sys" + device + "/1-" + std::to_string(port) + ":1.1/" + hidName +
                                    "/hidraw/hidraw" + std::to_string(port);
        udev_device* node = udev_device_new_from_syspath(context, syspath.c_str());
        ASSERT_TRUE(node);
        const auto info = platform::hid::hidraw::describeNode(node);
        udev_device_unref(node);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->version, c.version);
        EXPECT_EQ(info->interfaceNumber, c.interfaceNumber);
        // The USB device is found even where both numbers count as absent: here -1 means an
        // unreadable attribute, not a device off USB.
        EXPECT_EQ(info->usbDevicePath, "/sys" + device);
    }
    udev_unref(context);
}

TEST_F(HidrawUnderUmockdev, UdevEventsBecomeArrivalsAndRemovals)
{
    {
        std::lock_guard<std::mutex> lock(heard.mutex);
        heard.events.clear();
    }
    KRVHID::DeviceNotification notifier(L"HIDWindow", platform::hid::kHidInterfaceClass);
    ASSERT_EQ(notifier.Init(), 0);
    ASSERT_EQ(notifier.Register(onDeviceEvent), 0u);
    const auto before = KRVHID::hidal_get_all_paths();
    // The device from SetUp was there before the notifier and no event announced it, yet it has to
    // count as arrived.
    EXPECT_TRUE(notifier.HasArrived(before.at(0).c_str()));

    // The test sends no "add" event of its own; the arrival awaited below follows from adding the
    // records to the test bed.
    addDevice("1-4", 1, "0003:047F:C056.0003", 2, sim::descriptors::kVendorHeadset, "SN-7");
    std::wstring added;
    // The new path is found by comparing with the list taken before, so the test need not know how
    // it is built.
    for (auto& p : KRVHID::hidal_get_all_paths())
        if (std::find(before.begin(), before.end(), p) == before.end())
            added = p;
    ASSERT_FALSE(added.empty());
    {
        std::unique_lock<std::mutex> lock(heard.mutex);
        ASSERT_TRUE(heard.changed.wait_for(lock, krvtest::kHangBound, [] { return !heard.events.empty(); }));
        // The very first event must be the new device's, so the one already present may not be
        // reported as an arrival.
        EXPECT_EQ(heard.events[0], std::make_pair(0, added));
    }
    const std::string usb = std::string("/sys") + kUsb + "/1-4";
    const std::string node = usb + "/1-4:1.1/0003:047F:C056.0003/hidraw/hidraw2";
    // The event goes out while the node's record is still there; only then are the node and its
    // USB device taken away.
    umockdev_testbed_uevent(testbed_, node.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, node.c_str());
    umockdev_testbed_remove_device(testbed_, usb.c_str());
    {
        std::unique_lock<std::mutex> lock(heard.mutex);
        ASSERT_TRUE(heard.changed.wait_for(lock, krvtest::kHangBound, [&] {
            // Looks through all events rather than at a fixed place, since others may have come in
            // between.
            return std::find(heard.events.begin(), heard.events.end(), std::make_pair(1, added)) != heard.events.end();
        }));
    }
    notifier.Unregister(onDeviceEvent);
}

} // namespace
