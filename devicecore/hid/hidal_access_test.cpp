/*
 * Runs the access layer against a simulated HID bus and checks three things: the results, the
 * bytes that reach the device model and the log lines. A test plugs in a model, opens it by path
 * through hidal_open, acts on it, then compares the model's records and the captured log. The
 * HidalAccess fixture holds the bus, the log capture and a recorder that stands in for the retry
 * pause; HidalReports adds a headset already plugged in and open. Message texts are compared
 * literally, so rewording one in the layer fails tests here.
 */
#include "devicecore/hid/hidal_access.h"

#include "devicecore/hid/hidal_device.h"
#include "devicecore/hid/hidal_parser.h"
#include "devicecore/manager/device_attributes.h"
#include "devicecore/runtime/text_convert.h"
#include "krvdevicecore/idevice_usage.h"
#include "platform/hid/sim_backend.h"
#include "platform/notify/device_monitor.h"
#include "sim/descriptors.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <functional>
#include <memory>

namespace {

using namespace KRVHID;
using sim::Operation;
using sim::StringKind;

// The baseline device; tests that need another vendor id, descriptor or set of strings change
// their own copy. Expected values throughout, such as "SN123", the 64-byte output report and the
// 20-byte feature report, follow from this configuration.
sim::DeviceConfig headset()
{
    sim::DeviceConfig c;
    c.vendorId = 0x047F;
    c.productId = 0xC056;
    c.version = 0x0123;
    c.product = L"Tova 60";
    c.manufacturer = L"Korvane Corp";
    c.serial = L"SN123";
    c.interfaceNumber = 3;
    c.descriptor = sim::descriptors::kVendorHeadset;
    return c;
}

// Asks the simulated backend for the paths this configuration gets instead of spelling them out.
// The index chooses among the device's collections, and at() throws if there is no such
// collection.
std::wstring pathOf(const std::shared_ptr<sim::DeviceModel>& device, size_t collection = 0)
{
    return platform::hid::SimBackend::interfacePaths(device->config(), platform::hid::kHidInterfaceClass)
        .at(collection);
}

// Sends the unique_ptr's deletion through hidal_close, so tests release a device the way a client
// does and the close trace appears in the log.
struct DeviceCloser {
    void operator()(HIDAL_Device* device) const { hidal_close(device); }
};
using DevicePtr = std::unique_ptr<HIDAL_Device, DeviceCloser>;

// Shared set-up for tests that need a bus. The hook, the bus and the log capture act beyond the
// fixture object, so each test gets fresh ones and gives them up at its end.
class HidalAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Records each pause instead of sleeping, which keeps the retry tests fast and lets them
        // check the delay. The lambda holds this, so TearDown has to remove it before the fixture
        // is destroyed; a later retry would otherwise call into a dead object.
        KRVHID::testhooks::setRetrySleep([this](std::chrono::milliseconds d) { sleeps.push_back(d); });
    }
    void TearDown() override { KRVHID::testhooks::setRetrySleep({}); }

    // Uses EXPECT because a googletest ASSERT cannot be used in a function that returns a value.
    // After a failed open the test goes on with a null pointer, so it has to check before using it
    // if it wants a clean stop.
    DevicePtr open(const std::shared_ptr<sim::DeviceModel>& device)
    {
        DevicePtr d(hidal_open(pathOf(device).c_str()));
        EXPECT_NE(d, nullptr);
        return d;
    }

    // Declared before the other members and so destroyed after them.
    platform::hid::testhooks::ScopedSimBus bus;
    krvtest::LogCapture log;
    // One entry for each retry pause since the last clear.
    std::vector<std::chrono::milliseconds> sleeps;
};

TEST(HidalResults, toHIDAL_resMapsEveryListedCodeAndNothingElse)
{
    // The results are written as plain numbers, not enumerators, so renumbering HIDAL_res fails
    // here too.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x00110000, 0},  {0xC0110001, 2},  {0xC0110003, 3},  {0xC011000A, 4},  {0xC0110007, 5},
        {0xC0110004, 6},  {0xC0110005, 7},  {0xC011000F, 8},  {0x80110001, 9},  {0xC0110006, 10},
        {0xC0110008, 11}, {0xC011000B, 12}, {0xC011000C, 13}, {0xC011000D, 14}, {0xC011000E, 15},
        {0xC0110010, 16}, {0xC0110020, 17}, {23, 20},         {1784, 21},       {998, 22},
        {1167, 23},       {87, 24},         {31, 25},
        // Not in the table: the two statuses the layer leaves out, success of a
        // Windows call (0 is never passed here) and an arbitrary error.
        {0xC0110002, 1},  {0xC0110009, 1},  {0, 1},           {5, 1},
    };
    for (auto [code, expected] : cases)
        EXPECT_EQ(toHIDAL_res(code), expected) << std::hex << code;
}

TEST(HidalResults, toWinTreatsAnUnknownTypeAsFeatureAndLogsIt)
{
    krvtest::LogCapture log;
    EXPECT_EQ(toWin(HIDAL_REPORT_INPUT), platform::hid::ReportType::Input);
    EXPECT_EQ(toWin(HIDAL_REPORT_OUTPUT), platform::hid::ReportType::Output);
    EXPECT_EQ(toWin(HIDAL_REPORT_FEATURE), platform::hid::ReportType::Feature);
    // Checked before the invalid value is tried, to show that the three valid types log nothing.
    EXPECT_FALSE(log.contains("Invalid Report type"));
    // 3 is not one of the layer's report types; the cast gets it past the compiler and into the
    // path behind the switch.
    EXPECT_EQ(toWin(static_cast<HIDAL_ReportType>(3)), platform::hid::ReportType::Feature);
    EXPECT_TRUE(log.contains("KRVHID::toWin - Invalid Report type"));
}

// Bytes come out as two lower-case hex digits and a space, with a full stop at the end: 02 A0
// gives "02 a0 .", and a length of 0 leaves the full stop alone.
TEST(HidalResults, LogWriteReportRendersTheBytes)
{
    krvtest::LogCapture log;
    const uint8_t bytes[] = {0x02, 0xA0};
    LogWriteReport(bytes, 2);
    LogWriteReport(bytes, 0);
    EXPECT_TRUE(log.contains("KRVHID::LogWriteReport - Wrt(->): 02 a0 ."));
    EXPECT_TRUE(log.contains("KRVHID::LogWriteReport - Wrt(->): ."));
}

// Null data with a length is a caller's mistake: refused as an invalid
// argument before anything is logged or written.
TEST_F(HidalAccess, WritesOfNullDataWithALengthAreRefused)
{
    auto model = bus->plug(headset());
    auto device = open(model);
    ASSERT_TRUE(device);
    EXPECT_EQ(hidal_write_output(device.get(), nullptr, 2), HIDAL_INVALID_PARAMETER);
    EXPECT_EQ(hidal_write_raw_output(device.get(), nullptr, 2), HIDAL_INVALID_PARAMETER);
    EXPECT_EQ(hidal_write_output_control_transfer(device.get(), nullptr, 2), HIDAL_INVALID_PARAMETER);
    EXPECT_EQ(hidal_write_feature(device.get(), nullptr, 2), HIDAL_INVALID_PARAMETER);

    // The same mistake made one level up, through the usage object for output reports, has to come
    // back as that interface's own invalid-argument result.
    KRVDeviceCore::DeviceAttributes attributes(device.get());
    std::unique_ptr<IDeviceUsage, IDisposableDeleter> output(attributes.GetDeviceUsage(HIDAL_REPORT_OUTPUT));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->WriteRawOutput(nullptr, 2), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(output->WriteOutputControlTransfer(nullptr, 2), DM_RESULT_INVALID_ARGUMENT);
    // Covers the four layer calls and the two interface calls above: none of them reached the
    // device.
    EXPECT_TRUE(model->writes().empty());

    // The logger itself does not refuse null data; it renders the report as empty.
    LogWriteReport(nullptr, 2);
    EXPECT_TRUE(log.contains("KRVHID::LogWriteReport - Wrt(->): ."));
}

TEST_F(HidalAccess, OpenCopiesTheCollectionCapsAndCloseLogsTheHandle)
{
    auto model = bus->plug(headset());
    // A raw pointer, because the test closes the device itself and then looks for the closing
    // line.
    HIDAL_Device* device = hidal_open(pathOf(model).c_str());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->devicePath, pathOf(model));
    const HIDAL_DeviceCaps& c = device->caps;
    // These values come from the descriptor chosen in headset(). The lengths 64 and 20 are the
    // limits that the refusal test for long reports steps over by one.
    EXPECT_EQ(c.usagePage, 0xFFA2);
    EXPECT_EQ(c.usage, 0x01);
    EXPECT_EQ(c.inputReportByteLength, 64);
    EXPECT_EQ(c.outputReportByteLength, 64);
    EXPECT_EQ(c.featureReportByteLength, 20);
    EXPECT_EQ(c.numberInputValueCaps, 1);
    EXPECT_EQ(c.numberOutputValueCaps, 1);
    EXPECT_EQ(c.numberFeatureValueCaps, 1);
    EXPECT_TRUE(log.contains("KRVHID::HIDAL_Device::HIDAL_Device - Opened handle: 0x"));
    hidal_close(device);
    EXPECT_TRUE(log.contains("KRVHID::HIDAL_Device::~HIDAL_Device - Closing handle: 0x"));
    // Closing null must be accepted, as hidal_open returns null on failure.
    hidal_close(nullptr);
}

TEST_F(HidalAccess, OpenOfAPathThatIsNotThereLogsTheInvalidHandleAndReturnsNull)
{
    // Nothing is plugged into this bus, so the path finds no device.
    EXPECT_EQ(hidal_open(L"\\\\?\\hid#vid_047f&pid_0001#7&00000000&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"),
              nullptr);
    EXPECT_TRUE(log.contains("Opened handle: 0xffffffffffffffff for device path: \\\\?\\hid#vid_047f&pid_0001"));
    // The device object existed for a moment, but its destructor logs a closing line only for a
    // handle that was opened.
    EXPECT_FALSE(log.contains("Closing handle"));
}

// A backend whose one device this user may not open, as a hidraw node without
// the udev rule answers.
class RefusingBackend : public platform::hid::Backend {
public:
    // The test does not enumerate through this backend; it calls hidal_open with a path directly.
    std::vector<platform::hid::InterfaceInfo> enumerate(const platform::hid::Guid&) override { return {}; }
    std::unique_ptr<platform::hid::Connection> open(const std::wstring&, uint32_t& error) override
    {
        // Null together with this error is the pair the device's constructor turns into a warning.
        error = platform::hid::WinError::kAccessDenied;
        return nullptr;
    }
    std::unique_ptr<platform::notify::DeviceMonitor> openMonitor(const platform::hid::Guid&, uint32_t& error) override
    {
        error = platform::hid::WinError::kNotSupported;
        return nullptr;
    }
};

// Does without the fixture, since it first needs a backend of its own and brings up the simulated
// bus later, in its second half.
TEST(HidalOpen, AnOpenRefusedForAccessIsAWarningOthersStayDebug)
{
    const wchar_t* path = L"\\\\?\\hid#vid_047f&pid_c056#7&00000000&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    krvtest::LogCapture log;
    {
        platform::hid::testhooks::setBackend(std::make_shared<RefusingBackend>());
        EXPECT_EQ(hidal_open(path), nullptr);
        // Removes the refusing backend before the checks, so it does not stay active if the test
        // ends later on.
        platform::hid::testhooks::setBackend(nullptr);
    }
    // Counted as well as matched, so that a second warning or none at all fails, not just a wrong
    // text.
    size_t warnings = 0;
    for (const auto& r : log.records())
        if (r.level == log4cplus::WARN_LOG_LEVEL) {
            ++warnings;
            EXPECT_NE(r.text.find("Access denied to device path: \\\\?\\hid#vid_047f&pid_c056"), std::string::npos)
                << r.text;
            EXPECT_NE(r.text.find("70-korvane-hid.rules"), std::string::npos) << r.text;
        }
    EXPECT_EQ(warnings, 1u);

    // A path that is simply not there is no warning.
    log.clear();
    // The same path is now answered by an empty simulated bus. That open fails for another reason
    // than access, so just the usual debug line may appear.
    platform::hid::testhooks::ScopedSimBus bus;
    EXPECT_EQ(hidal_open(path), nullptr);
    for (const auto& r : log.records())
        EXPECT_NE(r.level, log4cplus::WARN_LOG_LEVEL) << r.text;
}

TEST_F(HidalAccess, TheCollectionsOfOneDeviceOpenWithTheirOwnCaps)
{
    auto c = headset();
    // One device whose descriptor holds two collections, and so has two paths to open.
    c.descriptor = sim::descriptors::kTwoCollections;
    auto model = bus->plug(c);
    // Index 0 and index 1 follow the order of the collections. Input lengths of 2 and 8 show that
    // the caps belong to the opened path and are not shared across the device.
    DevicePtr consumer(hidal_open(pathOf(model, 0).c_str()));
    DevicePtr vendor(hidal_open(pathOf(model, 1).c_str()));
    ASSERT_TRUE(consumer && vendor);
    EXPECT_EQ(consumer->caps.usagePage, 0x000C);
    EXPECT_EQ(consumer->caps.inputReportByteLength, 2);
    EXPECT_EQ(vendor->caps.usagePage, 0xFFA0);
    EXPECT_EQ(vendor->caps.inputReportByteLength, 8);
    EXPECT_EQ(vendor->caps.outputReportByteLength, 8);
}

TEST_F(HidalAccess, AttributesComeFromTheDeviceAndFailOnceItIsGone)
{
    auto model = bus->plug(headset());
    auto device = open(model);
    HIDAL_Attributes a;
    ASSERT_EQ(hidal_get_attributes(device.get(), a), 0);
    EXPECT_EQ(a.vendorId, 0x047F);
    EXPECT_EQ(a.productId, 0xC056);
    EXPECT_EQ(a.versionNumber, 0x0123);
    bus->unplug(model);
    // Filled with values the headset does not report, so that a failed read writing to it would be
    // noticed.
    HIDAL_Attributes untouched{1, 2, 3};
    EXPECT_EQ(hidal_get_attributes(device.get(), untouched), 1);
    EXPECT_EQ(untouched.vendorId, 1);
}

// One identity string read: what the device does, what comes back, what is logged.
struct IdentityCase {
    // Named by SCOPED_TRACE when a check of this case fails.
    const char* name;
    // Replaces the headset's vendor id, because the manufacturer fallback depends on it.
    uint16_t vendorId;
    // Applied to the plugged model before the device is opened.
    std::function<void(sim::DeviceModel&)> arrange;
    std::function<std::wstring(HIDAL_Device*)> read;
    std::wstring expected;
    std::vector<std::string> logged;     // "function - message" fragments that must appear
    // Fragments that must be absent, which shows that another branch was not taken.
    std::vector<std::string> notLogged;
    size_t retries;                      // 20 ms pauses taken
};

// These three give the readers short names for the table's read column.
std::wstring product(HIDAL_Device* d) { return hidal_get_product_name(d); }
std::wstring manufacturer(HIDAL_Device* d) { return hidal_get_manufacturer_name(d); }
std::wstring serial(HIDAL_Device* d) { return hidal_get_serial_number(d); }

// Goes through the outcomes of an identity read. Failing one read leaves the second attempt to
// succeed; failing two uses up both attempts. The third argument of failStringReads is the error
// number, and the case with another vendor id shows that 31 is reported when it is left out. No
// case pauses more than once.
TEST_F(HidalAccess, IdentityStringsRetryOnceAfter20Milliseconds)
{
    // The language-id and NUL cases read successfully at once, so they expect no pause. The NUL
    // case builds its string with an explicit length of 9, four characters, the NUL and four more;
    // a string made from the pointer alone would already end at "Tova" and test nothing.
    const IdentityCase cases[] = {
        {"product read at once", 0x047F, [](sim::DeviceModel&) {}, product, L"Tova 60", {}, {"second attempt"}, 0},
        {"product at the second attempt", 0x047F, [](sim::DeviceModel& m) { m.failStringReads(StringKind::Product, 1); }, product, L"Tova 60",
         {"KRVHID::hidal_get_product_name - Product name reading succeeded in second attempt."}, {}, 1},
        {"product never", 0x047F, [](sim::DeviceModel& m) { m.failStringReads(StringKind::Product, 2, 1167); }, product, L"",
         {"KRVHID::hidal_get_product_name - FAILED GETTING HID DEVICE PRODUCT NAME. Win32 Error: 1167"}, {}, 1},
        {"manufacturer at the second attempt", 0x047F, [](sim::DeviceModel& m) { m.failStringReads(StringKind::Manufacturer, 1); }, manufacturer,
         L"Korvane Corp",
         {"KRVHID::hidal_get_manufacturer_name - Manufacturer reading succeeded in second attempt."}, {}, 1},
        {"manufacturer never, maker's vendor id", 0x047F, [](sim::DeviceModel& m) { m.failStringReads(StringKind::Manufacturer, 2); }, manufacturer,
         L"Korvane",
         {"KRVHID::hidal_get_manufacturer_name - Entering fail-safe fallback mode, check the vendor ID...",
          "KRVHID::hidal_get_manufacturer_name - Vendor ID indicates we have a Korvane device, returning default "
          "name."},
         {"FAILED GETTING HID DEVICE MANUFACTURER"}, 1},
        {"manufacturer never, other vendor id", 0x1234, [](sim::DeviceModel& m) { m.failStringReads(StringKind::Manufacturer, 2); }, manufacturer,
         L"",
         {"Entering fail-safe fallback mode",
          "KRVHID::hidal_get_manufacturer_name - FAILED GETTING HID DEVICE MANUFACTURER. Win32 Error: 31"},
         {"returning default name"}, 1},
        {"serial at the second attempt, silently", 0x047F, [](sim::DeviceModel& m) { m.failStringReads(StringKind::Serial, 1); }, serial, L"SN123", {},
         {"second attempt"}, 1},
        {"serial never", 0x047F, [](sim::DeviceModel& m) { m.failStringReads(StringKind::Serial, 2, 87); }, serial, L"",
         {"KRVHID::hidal_get_serial_number - FAILED FOR DEVICE HID S/N TO SHOW UP. Win32 Error: 87"}, {}, 1},
        {"serial answered with the language ids", 0x047F, [](sim::DeviceModel& m) { m.setSerialAsLanguageList(true); }, serial, L"",
         {"KRVHID::hidal_get_serial_number - DEVICE HID S/N NOT SUPPORTED."}, {}, 0},
        {"a string stops at its NUL", 0x047F, [](sim::DeviceModel& m) { m.setStrings(std::wstring(L"Tova\0junk", 9), L"K", L"S"); }, product,
         L"Tova", {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = headset();
        config.vendorId = c.vendorId;
        auto model = bus->plug(config);
        c.arrange(*model);
        auto device = open(model);
        // Cleared after the open, so the checks below see just the lines and pauses of the one
        // read.
        log.clear();
        sleeps.clear();
        EXPECT_EQ(c.read(device.get()), c.expected);
        for (auto& text : c.logged)
            EXPECT_TRUE(log.contains(text)) << text;
        for (auto& text : c.notLogged)
            EXPECT_FALSE(log.contains(text)) << text;
        EXPECT_EQ(sleeps.size(), c.retries);
        for (auto d : sleeps)
            EXPECT_EQ(d, std::chrono::milliseconds(20));
        // The device is closed and the model unplugged before the next round, which plugs in a
        // headset from the same base configuration.
        device.reset();
        bus->unplug(model);
    }
}

TEST_F(HidalAccess, ProductInfoFailsOnlyWhenAllThreeStringsAreEmpty)
{
    auto config = headset();
    config.vendorId = 0x1234; // no manufacturer fallback
    // Product and manufacturer are taken away, not set to empty text; the layer then has to return
    // empty strings for them.
    config.product.reset();
    config.manufacturer.reset();
    // With just a serial number left, one string out of three is enough for success.
    auto onlySerial = bus->plug(config);
    auto device = open(onlySerial);
    HIDAL_ProductInfo info;
    EXPECT_EQ(hidal_get_product_info(device.get(), info), 0);
    EXPECT_EQ(info.serialNumber, L"SN123");
    EXPECT_EQ(info.productName, L"");
    EXPECT_EQ(info.manufacturerName, L"");

    // A separate id, because the first headset is still plugged in and open beside this one.
    config.id = "nothing";
    config.serial.reset();
    auto nothing = bus->plug(config);
    auto bare = open(nothing);
    // info still holds "SN123" from the first device. The result 1 therefore also shows that the
    // fields are overwritten before they are tested for being empty.
    EXPECT_EQ(hidal_get_product_info(bare.get(), info), 1);
    EXPECT_TRUE(log.contains("KRVHID::hidal_get_product_info - hidal_get_product_info failed. Cannot get device HID "
                             "descriptor information."));
}

TEST_F(HidalAccess, ProductInfoReadsManufacturerThenProductThenSerial)
{
    auto device = open(bus->plug(headset()));
    HIDAL_ProductInfo info;
    // Drops the lines of the open, so the order below is built from this one call.
    log.clear();
    ASSERT_EQ(hidal_get_product_info(device.get(), info), 0);
    EXPECT_EQ(info.manufacturerName, L"Korvane Corp");
    EXPECT_EQ(info.productName, L"Tova 60");
    EXPECT_EQ(info.serialNumber, L"SN123");
    std::vector<std::string> order;
    // The order of the reads is taken from their entry lines. The outer function's name also
    // contains "hidal_get_", so it is filtered out by "product_info", which the three readers'
    // names do not contain.
    for (auto& text : log.texts())
        if (text.find(" - entry") != std::string::npos && text.find("hidal_get_") != std::string::npos &&
            text.find("product_info") == std::string::npos)
            order.push_back(text);
    EXPECT_EQ(order, (std::vector<std::string>{"KRVHID::hidal_get_manufacturer_name - entry",
                                               "KRVHID::hidal_get_product_name - entry",
                                               "KRVHID::hidal_get_serial_number - entry"}));
}

TEST_F(HidalAccess, ParsersShareTheDeviceCapsAndOutliveTheDevice)
{
    auto model = bus->plug(headset());
    // Held as a raw pointer because the device has to be closed halfway, while the parser lives
    // on.
    HIDAL_Device* device = hidal_open(pathOf(model).c_str());
    ASSERT_NE(device, nullptr);
    auto parser = hidal_get_parser(device);
    ASSERT_TRUE(parser);
    ASSERT_TRUE(parser->preparsed);
    EXPECT_EQ(parser->device, device);
    // The device's list must know the parser, as that is how closing the device reaches it.
    ASSERT_EQ(device->parsers.size(), 1u);
    HIDAL_DeviceCaps caps;
    EXPECT_EQ(hidal_get_device_capabilities(*parser, caps), HIDAL_OK);
    EXPECT_EQ(caps.featureReportByteLength, 20);
    EXPECT_EQ(caps.usagePage, 0xFFA2);
    hidal_close(device);
    // Closing takes away the back pointer and nothing else: the parser owns a share of the
    // preparsed data and keeps it.
    EXPECT_EQ(parser->device, nullptr);
    EXPECT_TRUE(parser->preparsed);
}

TEST_F(HidalAccess, ParserOfADeviceThatWentAwayIsEmpty)
{
    auto model = bus->plug(headset());
    auto device = open(model);
    bus->unplug(model);
    // The device is still open as an object, but its connection no longer delivers the descriptor
    // data.
    EXPECT_FALSE(hidal_get_parser(device.get()));
    EXPECT_TRUE(log.contains("KRVHID::hidal_get_parser - HidD_GetPreparsedData() failed"));
    // A parser that could not be filled must not stay registered with the device.
    EXPECT_TRUE(device->parsers.empty());
}

// For tests of whole reports: each starts with an open headset, an empty log and no recorded
// writes.
class HidalReports : public HidalAccess {
protected:
    void SetUp() override
    {
        // The base has to run first, as it installs the pause recorder.
        HidalAccess::SetUp();
        model = bus->plug(headset());
        device = open(model);
        // Drops the opening lines, so that tests can count log lines from zero.
        log.clear();
    }
    // Returns a copy, so a list already taken does not change with later writes.
    std::vector<sim::WriteRecord> writes() const { return model->writes(); }

    std::shared_ptr<sim::DeviceModel> model;
    // As a member of the derived class it is destroyed before the bus and the log capture of the
    // base, so the device closes while both still exist.
    DevicePtr device;
};

// Output reports are not padded: 3 bytes reach the device as 3, although the report length is 64.
TEST_F(HidalReports, OutputReportsLeaveAtTheCallersLength)
{
    const uint8_t report[] = {0x01, 0x02, 0x03};
    EXPECT_EQ(hidal_write_output(device.get(), report, 3), HIDAL_OK);
    EXPECT_EQ(hidal_write_raw_output(device.get(), report, 3), HIDAL_OK);
    EXPECT_EQ(hidal_write_output_control_transfer(device.get(), report, 3), HIDAL_OK);
    // Asks for two of the three bytes, to show that the given length counts and not the size of
    // the array.
    EXPECT_EQ(hidal_set_output_report(device.get(), report, 2), HIDAL_OK);
    const std::vector<uint8_t> sent = {0x01, 0x02, 0x03};
    // The records are in call order, so w[0] and w[1] are the two plain writes and w[2] the
    // control transfer.
    auto w = writes();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].operation, Operation::Write);
    EXPECT_EQ(w[0].bytes, sent);
    EXPECT_EQ(w[1].operation, Operation::Write);
    EXPECT_EQ(w[1].bytes, sent);
    EXPECT_EQ(w[2].operation, Operation::SetOutputReport);
    EXPECT_EQ(w[2].bytes, sent);
    EXPECT_EQ(w[3].bytes, (std::vector<uint8_t>{0x01, 0x02}));
    // The three writes log their bytes; the plain set does not.
    EXPECT_EQ(log.count("KRVHID::LogWriteReport - Wrt(->): 01 02 03 ."), 3u);
    // The total equals the count above, so hidal_set_output_report added no line of bytes.
    EXPECT_EQ(log.count("Wrt(->)"), 3u);
    EXPECT_TRUE(log.contains("KRVHID::hidal_set_output_report - entry"));
}

// A report written as secret (a password, dialled digits) reaches the device
// whole but the write log shows only its report id; other writes log as before.
TEST_F(HidalReports, SecretWritesLogNoByteButTheReportId)
{
    // The first byte is the report id, which may be shown; the four after it are the secret.
    const uint8_t password[] = {0x07, 0x31, 0x32, 0x33, 0x34};
    EXPECT_EQ(hidal_write_output(device.get(), password, 5, ReportSecrecy::Secret), HIDAL_OK);
    EXPECT_EQ(hidal_write_raw_output(device.get(), password, 5, ReportSecrecy::Secret), HIDAL_OK);
    EXPECT_EQ(hidal_write_output_control_transfer(device.get(), password, 5, ReportSecrecy::Secret), HIDAL_OK);
    EXPECT_EQ(hidal_write_feature(device.get(), password, 5, ReportSecrecy::Secret), HIDAL_OK);
    const uint8_t plain[] = {0x07, 0x31, 0x32};
    EXPECT_EQ(hidal_write_output(device.get(), plain, 3), HIDAL_OK);

    const auto w = writes();
    ASSERT_EQ(w.size(), 5u);
    // Stops at the first three writes, because the fourth is a feature report and arrives padded
    // to 20 bytes.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(w[i].bytes, (std::vector<uint8_t>{0x07, 0x31, 0x32, 0x33, 0x34})) << i;
    // Five bytes show as the id and four "**", once for each of the four secret writes.
    EXPECT_EQ(log.count("KRVHID::LogWriteReport - Wrt(->): 07 ** ** ** ** ."), 4u);
    // Searches the whole log, so the secret turning up in some other line would fail as well.
    EXPECT_EQ(log.count("31 32 33 34"), 0u);
    EXPECT_EQ(log.count("KRVHID::LogWriteReport - Wrt(->): 07 31 32 ."), 1u);
    // Four masked lines and one plain line.
    EXPECT_EQ(log.count("Wrt(->)"), 5u);
}

TEST_F(HidalReports, FeatureReportsLeaveAtTheFullFeatureLength)
{
    const uint8_t report[] = {0x05, 0xAA, 0xBB};
    EXPECT_EQ(hidal_write_feature(device.get(), report, 3), HIDAL_OK);
    auto w = writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].operation, Operation::SetFeature);
    // The 3 bytes given are followed by 17 zeros to make up the feature length of 20.
    std::vector<uint8_t> expected(20, 0);
    expected[0] = 0x05, expected[1] = 0xAA, expected[2] = 0xBB;
    EXPECT_EQ(w[0].bytes, expected);
    // The log shows the 3 bytes of the caller, without the padding.
    EXPECT_TRUE(log.contains("Wrt(->): 05 aa bb ."));
    EXPECT_EQ(log.count("Wrt(->)"), 1u);

    model->clearWrites();
    // The direct call does not pad: 3 bytes leave as 3, and the count of logged reports stays at
    // 1.
    EXPECT_EQ(hidal_set_feature(device.get(), report, 3), HIDAL_OK);
    EXPECT_EQ(writes().at(0).bytes, (std::vector<uint8_t>{0x05, 0xAA, 0xBB}));
    EXPECT_EQ(log.count("Wrt(->)"), 1u);
}

TEST_F(HidalReports, ReportsLongerThanTheirTypeAreRefusedUntouched)
{
    // Each buffer is one byte over its limit, 64 for output and 20 for feature reports.
    std::vector<uint8_t> tooLongOutput(65, 0x01), tooLongFeature(21, 0x05);
    // The name serves twice, as the trace of a failing case and as the start of the expected error
    // line.
    const std::pair<const char*, std::function<HIDAL_res()>> refusals[] = {
        {"KRVHID::hidal_write_output", [&] { return hidal_write_output(device.get(), tooLongOutput.data(), 65); }},
        {"KRVHID::hidal_write_raw_output",
         [&] { return hidal_write_raw_output(device.get(), tooLongOutput.data(), 65); }},
        {"KRVHID::hidal_write_output_control_transfer",
         [&] { return hidal_write_output_control_transfer(device.get(), tooLongOutput.data(), 65); }},
        {"KRVHID::hidal_write_feature", [&] { return hidal_write_feature(device.get(), tooLongFeature.data(), 21); }},
    };
    for (auto& [function, call] : refusals) {
        SCOPED_TRACE(function);
        log.clear();
        EXPECT_EQ(call(), HIDAL_ERROR);
        EXPECT_TRUE(log.contains(std::string(function) + " - Buffer too big or handle initialization failed"));
        // The refusal has to come before the bytes are logged.
        EXPECT_FALSE(log.contains("Wrt(->)"));
    }
    EXPECT_TRUE(writes().empty());
    // Exactly the report length still goes.
    EXPECT_EQ(hidal_write_output(device.get(), tooLongOutput.data(), 64), HIDAL_OK);
    // The same buffers pass with a length of exactly 64 and 20, so the limit itself is allowed.
    EXPECT_EQ(hidal_write_feature(device.get(), tooLongFeature.data(), 20), HIDAL_OK);
}

TEST_F(HidalReports, ReadsAnswerWithTheDevicesReportForTheId)
{
    model->setFeatureReport({0x05, 0x11, 0x22});
    model->setInputReport({0x01, 0x7F});
    uint8_t feature[20] = {0x05};
    // Fills all but the report id with a value the device does not send, so bytes left unwritten
    // by the read would show.
    std::fill(std::begin(feature) + 1, std::end(feature), 0xEE);
    EXPECT_EQ(hidal_get_feature(device.get(), feature, sizeof feature), HIDAL_OK);
    EXPECT_EQ(feature[0], 0x05);
    EXPECT_EQ(feature[1], 0x11);
    EXPECT_EQ(feature[2], 0x22);
    // The device's report has 3 bytes, yet the last of the 20 must be 0 and no longer 0xEE: the
    // rest of the buffer is zeroed as well.
    EXPECT_EQ(feature[19], 0x00);
    uint8_t input[64] = {0x01};
    EXPECT_EQ(hidal_get_input_report(device.get(), input, sizeof input), HIDAL_OK);
    EXPECT_EQ(input[1], 0x7F);
    // A report id the device does not answer stalls the request.
    uint8_t unknown[20] = {0x09};
    // The device's answer to an unknown id arrives as error 31, which the table maps to this
    // result.
    EXPECT_EQ(hidal_get_feature(device.get(), unknown, sizeof unknown), HIDAL_DEVICE_NOT_FUNCTIONING);
}

// Runs eight calls against seven errors, 56 rounds in all, to show that each call passes its error
// through the same table.
TEST_F(HidalReports, DeviceErrorsMapToTheirResultsInEveryCall)
{
    uint8_t report[20] = {0x05, 0x01};
    // Pairs each call with the device operation it must use. If a call took another route, the
    // prepared failure would not strike it and the expected error would be missing.
    const std::pair<Operation, std::function<HIDAL_res()>> calls[] = {
        {Operation::Write, [&] { return hidal_write_output(device.get(), report, 2); }},
        {Operation::Write, [&] { return hidal_write_raw_output(device.get(), report, 2); }},
        {Operation::SetOutputReport, [&] { return hidal_write_output_control_transfer(device.get(), report, 2); }},
        {Operation::SetOutputReport, [&] { return hidal_set_output_report(device.get(), report, 2); }},
        {Operation::SetFeature, [&] { return hidal_write_feature(device.get(), report, 2); }},
        {Operation::SetFeature, [&] { return hidal_set_feature(device.get(), report, 20); }},
        {Operation::GetFeature, [&] { return hidal_get_feature(device.get(), report, 20); }},
        {Operation::GetInputReport, [&] { return hidal_get_input_report(device.get(), report, 20); }},
    };
    // 5 is not in the layer's table and stands for unlisted errors, which become HIDAL_ERROR.
    const std::pair<uint32_t, HIDAL_res> errors[] = {
        {1167, HIDAL_DEVICE_NOT_CONNECTED}, {87, HIDAL_INVALID_PARAMETER}, {31, HIDAL_DEVICE_NOT_FUNCTIONING},
        {998, HIDAL_INVALID_MEMORY_ACCESS}, {23, HIDAL_CRC_ERROR},         {1784, HIDAL_INVALID_USER_BUFFER},
        {5, HIDAL_ERROR},
    };
    for (size_t i = 0; i < std::size(calls); ++i)
        for (auto [error, expected] : errors) {
            SCOPED_TRACE(::testing::Message() << "call " << i << " error " << error);
            // Prepares one failure, which the next line uses up, so none is left over for the
            // following round.
            model->failOperation(calls[i].first, error, 1);
            EXPECT_EQ(calls[i].second(), expected);
        }
    // A failed operation does not count as a write in the model's records.
    EXPECT_TRUE(writes().empty());
}

TEST_F(HidalReports, AHandleToAnUnpluggedDeviceStaysDeadAfterItComesBack)
{
    const uint8_t report[] = {0x01, 0x02};
    bus->unplug(model);
    EXPECT_EQ(hidal_write_output(device.get(), report, 2), HIDAL_DEVICE_NOT_CONNECTED);
    // The same model returns, but the connection opened before the unplugging must not come back
    // to life.
    bus->plug(model);
    EXPECT_EQ(hidal_write_output(device.get(), report, 2), HIDAL_DEVICE_NOT_CONNECTED);
    // A new open is what reaches the device again.
    auto fresh = open(model);
    EXPECT_EQ(hidal_write_output(fresh.get(), report, 2), HIDAL_OK);
}

// The functions have no other effect to check, so their trace lines stand for them.
TEST_F(HidalAccess, InitAndDeinitOnlyTrace)
{
    EXPECT_EQ(hidal_init(), 0);
    hidal_deinit();
    EXPECT_TRUE(log.contains("KRVHID::hidal_init - entry"));
    EXPECT_TRUE(log.contains("KRVHID::hidal_deinit - exit"));
}

} // namespace

namespace {

using Line = krvtest::CapturedRecord;
// The logging library's own level values, as found in captured records; the layer's constants of
// the same names hold other numbers.
constexpr int kDebug = log4cplus::DEBUG_LOG_LEVEL,
              kInfo = log4cplus::INFO_LOG_LEVEL, kError = log4cplus::ERROR_LOG_LEVEL;

// A line as the capture stores it under the logger "<>", with the function name already part of
// the text.
Line layer(int level, const std::string& text) { return {level, "<>", text}; }
// Puts a function's trace lines around the inner ones. Nesting these calls mirrors nested calls in
// the layer, as when hidal_write_feature calls hidal_set_feature.
std::vector<Line> scoped(const std::string& function, std::vector<Line> inner = {})
{
    return krvtest::scopeLines("<>", function, std::move(inner));
}


// One operation of the layer with everything it logs; unlike IdentityCase, which looks for
// fragments, this compares complete lines.
struct LayerLinesCase {
    const char* name;
    std::function<void(sim::DeviceModel&)> arrange;
    std::function<int(HIDAL_Device*)> call;
    // Calls that do not return a number turn their outcome into one, for example the length of a
    // name.
    int result;
    // The complete list in order, so an extra line fails just as a missing one does.
    std::vector<Line> lines;
};

} // namespace

// Every operation of the layer against the simulated headset: its result and
// the whole sequence of its lines under "<>", in order.
TEST_F(HidalAccess, EveryOperationWritesItsLinesInOrder)
{
    krvtest::ComponentLoggers loggers({"<>"});
    const uint8_t report[] = {0x01, 0x02, 0x03};
    // One byte over the output report length of 64.
    static const uint8_t tooLong[65] = {0x01};
    // The local name open hides the fixture's open helper, which is why the devices below are
    // opened with hidal_open directly.
    const std::string open = "KRVHID::hidal_open", close = "KRVHID::hidal_close";
    const auto wrt = [](const char* bytes) { return layer(kInfo, std::string("KRVHID::LogWriteReport - Wrt(->): ") + bytes); };
    const auto concat = krvtest::joinLines;
    const auto none = [](sim::DeviceModel&) {};
    // The fallback case expects 7, the length of the default manufacturer name, and its lines show
    // the attribute read nested inside the name read. The two control-style writes likewise show
    // the log of the bytes before the nested set call.
    const LayerLinesCase cases[] = {
        {"init", none, [](HIDAL_Device*) { return hidal_init(); }, 0, scoped("KRVHID::hidal_init")},
        {"deinit", none, [](HIDAL_Device*) { hidal_deinit(); return 0; }, 0, scoped("KRVHID::hidal_deinit")},
        {"attributes", none,
         [](HIDAL_Device* d) { HIDAL_Attributes a; return hidal_get_attributes(d, a); }, 0,
         scoped("KRVHID::hidal_get_attributes")},
        {"product info", none,
         [](HIDAL_Device* d) { HIDAL_ProductInfo i; return hidal_get_product_info(d, i); }, 0,
         scoped("KRVHID::hidal_get_product_info",
                concat({scoped("KRVHID::hidal_get_manufacturer_name"), scoped("KRVHID::hidal_get_product_name"),
                        scoped("KRVHID::hidal_get_serial_number")}))},
        {"product info, nothing readable",
         [](sim::DeviceModel& m) {
             // Product and serial fail at both attempts, while the manufacturer is read
             // successfully as an empty string. That matters: with the maker's vendor id a failed
             // manufacturer read would bring the default name, and the result would be 0 instead
             // of 1.
             m.failStringReads(StringKind::Product, 2, 31);
             m.failStringReads(StringKind::Serial, 2, 31);
             m.setStrings(L"", L"", L"");
         },
         [](HIDAL_Device* d) { HIDAL_ProductInfo i; return hidal_get_product_info(d, i); }, 1,
         scoped("KRVHID::hidal_get_product_info",
                concat({scoped("KRVHID::hidal_get_manufacturer_name"),
                        scoped("KRVHID::hidal_get_product_name",
                               {layer(kError, "KRVHID::hidal_get_product_name - FAILED GETTING HID DEVICE PRODUCT "
                                              "NAME. Win32 Error: 31")}),
                        scoped("KRVHID::hidal_get_serial_number",
                               {layer(kError, "KRVHID::hidal_get_serial_number - FAILED FOR DEVICE HID S/N TO SHOW "
                                              "UP. Win32 Error: 31")}),
                        {layer(kError, "KRVHID::hidal_get_product_info - hidal_get_product_info failed. Cannot get "
                                       "device HID descriptor information.")}}))},
        {"manufacturer never, the maker's fallback",
         [](sim::DeviceModel& m) { m.failStringReads(StringKind::Manufacturer, 2); },
         [](HIDAL_Device* d) { return int(hidal_get_manufacturer_name(d).size()); }, 7,
         scoped("KRVHID::hidal_get_manufacturer_name",
                concat({{layer(kDebug, "KRVHID::hidal_get_manufacturer_name - Entering fail-safe fallback mode, "
                                       "check the vendor ID...")},
                        scoped("KRVHID::hidal_get_attributes"),
                        {layer(kDebug, "KRVHID::hidal_get_manufacturer_name - Vendor ID indicates we have a "
                                       "Korvane device, returning default name.")}}))},
        {"parser and capabilities", none,
         [](HIDAL_Device* d) {
             auto parser = hidal_get_parser(d);
             HIDAL_DeviceCaps caps;
             // -1 keeps a missing parser apart from the success value 0.
             return parser ? int(hidal_get_device_capabilities(*parser, caps)) : -1;
         },
         0, concat({scoped("KRVHID::hidal_get_parser"), scoped("KRVHID::hidal_get_device_capabilities")})},
        {"write output", none, [&](HIDAL_Device* d) { return int(hidal_write_output(d, report, 3)); }, 0,
         scoped("KRVHID::hidal_write_output", {wrt("01 02 03 .")})},
        {"write raw output", none, [&](HIDAL_Device* d) { return int(hidal_write_raw_output(d, report, 3)); }, 0,
         scoped("KRVHID::hidal_write_raw_output", {wrt("01 02 03 .")})},
        {"write output by control transfer", none,
         [&](HIDAL_Device* d) { return int(hidal_write_output_control_transfer(d, report, 3)); }, 0,
         scoped("KRVHID::hidal_write_output_control_transfer",
                concat({{wrt("01 02 03 .")}, scoped("KRVHID::hidal_set_output_report")}))},
        {"set output report", none, [&](HIDAL_Device* d) { return int(hidal_set_output_report(d, report, 3)); }, 0,
         scoped("KRVHID::hidal_set_output_report")},
        {"write feature", none, [&](HIDAL_Device* d) { return int(hidal_write_feature(d, report, 3)); }, 0,
         scoped("KRVHID::hidal_write_feature", concat({{wrt("01 02 03 .")}, scoped("KRVHID::hidal_set_feature")}))},
        {"set feature", none, [&](HIDAL_Device* d) { return int(hidal_set_feature(d, report, 3)); }, 0,
         scoped("KRVHID::hidal_set_feature")},
        {"write output too long", none, [&](HIDAL_Device* d) { return int(hidal_write_output(d, tooLong, 65)); }, 1,
         scoped("KRVHID::hidal_write_output",
                {layer(kError, "KRVHID::hidal_write_output - Buffer too big or handle initialization failed")})},
        {"get feature", [](sim::DeviceModel& m) { m.setFeatureReport({0x05, 0x11}); },
         [](HIDAL_Device* d) { uint8_t b[20] = {0x05}; return int(hidal_get_feature(d, b, 20)); }, 0,
         scoped("KRVHID::hidal_get_feature")},
        {"get input report", [](sim::DeviceModel& m) { m.setInputReport({0x01, 0x7F}); },
         [](HIDAL_Device* d) { uint8_t b[64] = {0x01}; return int(hidal_get_input_report(d, b, 64)); }, 0,
         scoped("KRVHID::hidal_get_input_report")},
        {"invalid report type", none, [](HIDAL_Device*) { return int(toWin(HIDAL_ReportType(3))); },
         int(toWin(HIDAL_REPORT_FEATURE)), {layer(kError, "KRVHID::toWin - Invalid Report type")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model in each round, so failures and reports arranged for one case do not carry
        // over.
        auto model = bus->plug(headset());
        c.arrange(*model);
        DevicePtr device(hidal_open(pathOf(model).c_str()));
        ASSERT_NE(device, nullptr);
        // The open's own lines are checked after the loop, not in each case.
        log.clear();
        EXPECT_EQ(c.call(device.get()), c.result);
        EXPECT_EQ(log.componentLines(), c.lines);
        // Close before unplugging; the lines this writes go away with the next round's clear.
        device.reset();
        bus->unplug(model);
    }

    // Open and close, and an open of a path that is not there.
    auto model = bus->plug(headset());
    log.clear();
    // Opens and closes in one statement, giving the first two groups of expected lines.
    hidal_close(hidal_open(pathOf(model).c_str()));
    const std::string missing =
        "\\\\?\\hid#vid_047f&pid_0001#7&00000000&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    EXPECT_EQ(hidal_open(krv::utf8ToWide(missing).c_str()), nullptr);
    // Still writes its trace lines, which are the last, empty group expected below.
    hidal_close(nullptr);
    std::vector<Line> lines;
    // Takes each line by value, because its text is changed before it is stored.
    for (auto line : log.componentLines()) {
        // Handle addresses differ between runs, so the digits after "0x" are replaced by "#". The
        // invalid handle's digits are masked too, which makes both opening lines look alike.
        line.text = krvtest::maskDigitsAfter(line.text, {"Opened handle: 0x", "Closing handle: 0x"});
        lines.push_back(line);
    }
    const std::string opened = krv::wideToUtf8(pathOf(model));
    // The missing path has an opening line but no closing one, and no close group of its own:
    // hidal_open deletes the device itself, without calling hidal_close.
    EXPECT_EQ(lines,
              concat({scoped(open, {layer(kDebug, "KRVHID::HIDAL_Device::HIDAL_Device - Opened handle: 0x# for device "
                                                  "path: " + opened)}),
                      scoped(close, {layer(kDebug, "KRVHID::HIDAL_Device::~HIDAL_Device - Closing handle: 0x# for "
                                                   "device path: " + opened)}),
                      scoped(open, {layer(kDebug, "KRVHID::HIDAL_Device::HIDAL_Device - Opened handle: 0x# for device "
                                                  "path: " + missing)}),
                      scoped(close)}));
}
