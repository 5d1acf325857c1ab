/*
 * Checks the usage object of one report type against a simulated HID interface, from listing
 * usages to the bytes that reach the device model and the lines that reach the log. Each test
 * opens a descriptor, gets its objects from the interface's attributes, sets or reads usages
 * through the object's own buffer or a caller's, and then compares results, recorded writes and
 * entry values. The first listed usage decides which report the buffer is prepared for, so
 * AddUsage comes before the call that first needs the buffer. The closing table test runs the
 * operations one by one, each on a fresh object, and compares the exact sequence of log lines.
 */
#include "devicecore/hid/device_usage.h"

#include "devicecore/hid/hidal_access.h"
#include "devicecore/manager/device_attributes.h"
#include "devicecore/manager/testing/sim_interface.h"
#include "testdata/hid/descriptors.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace {

using KRVDeviceCore::DeviceAttributes;
using Bytes = std::vector<uint8_t>;
namespace shared = krvtest::descriptors;
namespace own = krvtest::device_descriptors;

// Report types as GetDeviceUsage takes them. Tests also pass 3 and 5, which lie outside this
// range, to reach the behaviour for an unknown type.
constexpr int kInput = 0, kOutput = 1, kFeature = 2;
// The answer when the first listed usage is not in the descriptor. GetReport and ReadFeature pass
// it on, while SetUsage, WriteReport and WriteReportWithDelay answer DM_RESULT_ERROR for the same
// cause.
constexpr DMResult kFirstUsageUnknown = static_cast<DMResult>(8);

// A usage object is ended by Release and not by delete, so the smart pointer needs its own
// deleter.
struct UsageDeleter {
    void operator()(IDeviceUsage* usage) const { usage->Release(); }
};
using UsagePtr = std::unique_ptr<IDeviceUsage, UsageDeleter>;

// One simulated interface, opened, with its attributes.
class DeviceUsageTest : public ::testing::Test {
protected:
    // The order is fixed: the simulated interface gives the device handle, and the attributes are
    // built on that handle, so it is checked for null first.
    void open(std::span<const uint8_t> descriptor)
    {
        sim_ = std::make_unique<krvtest::SimInterface>(descriptor);
        device_ = sim_->open();
        ASSERT_NE(device_, nullptr);
        attributes_ = std::make_unique<DeviceAttributes>(device_);
    }

    // Locals of the test body, usage objects included, are gone before this runs, so they are
    // released while their attributes still exist. The attributes go next and the device handle
    // last. The sleep replacement is reset because it is set through a free function and would
    // otherwise outlast the test, together with its reference to a local vector.
    void TearDown() override
    {
        KRVDeviceCore::testing::setUsageDelaySleep(nullptr);
        attributes_.reset();
        KRVHID::hidal_close(device_);
    }

    // Makes a new object on each call, with its own list and buffer. Used as a temporary, it is
    // released at the end of the full expression.
    UsagePtr usage(int reportType) { return UsagePtr(attributes_->GetDeviceUsage(reportType)); }
    sim::DeviceModel& model() { return *sim_->model; }
    // Answers an empty vector when nothing was written, so a missing write shows as a failed
    // comparison and back() is not called on an empty list.
    Bytes lastWrite() { return model().writes().empty() ? Bytes() : model().writes().back().bytes; }

    std::unique_ptr<krvtest::SimInterface> sim_;
    // A plain handle that TearDown closes. A test that closes it earlier sets it to null.
    KRVHID::HIDAL_Device* device_ = nullptr;
    std::unique_ptr<DeviceAttributes> attributes_;
};

TEST_F(DeviceUsageTest, ButtonsAreSetAndClearedInTheOutputReport)
{
    open(shared::kVendorFfa0);
    auto out = usage(kOutput);
    out->AddUsage(0xFFA0, 0x8D, 1);
    EXPECT_EQ(out->SetUsage(), DM_RESULT_SUCCESS);
    EXPECT_EQ(out->WriteReport(), DM_RESULT_SUCCESS);
    // Byte 0 is report id 2, put there because 0x8D belongs to that report; bit 0 of byte 1 is the
    // button.
    EXPECT_EQ(lastWrite(), (Bytes{0x02, 0x01}));

    // An entry added without a value clears its button; clearing a button that
    // is not set is no failure.
    auto clear = usage(kOutput);
    clear->AddUsage(0xFFA0, 0x8D);
    EXPECT_EQ(clear->SetUsage(), DM_RESULT_SUCCESS);
    // The second call finds the button already off and must still succeed.
    EXPECT_EQ(clear->SetUsage(), DM_RESULT_SUCCESS);
    EXPECT_EQ(clear->WriteReport(), DM_RESULT_SUCCESS);
    EXPECT_EQ(lastWrite(), (Bytes{0x02, 0x00}));
}

TEST_F(DeviceUsageTest, SetUsageAppliesEveryEntryAndAnswersTheFirstFailure)
{
    open(shared::kVendorFfa0);
    auto empty = usage(kOutput);
    // With no entry to apply, the answer is an error and not an empty success.
    EXPECT_EQ(empty->SetUsage(), DM_RESULT_ERROR);

    // 0x30 is an input usage: setting it in the output report fails, and a
    // later entry that succeeds does not hide that; the entries around it
    // are still applied.
    auto lastGood = usage(kOutput);
    // The three entries are clear, fail, set. The written byte 0x01 can only come from the third
    // one, so it proves that the loop goes on after the failure in the middle.
    lastGood->AddUsage(0xFFA0, 0x8D, 0);
    lastGood->AddUsage(0xFFA0, 0x30, 1);
    lastGood->AddUsage(0xFFA0, 0x8D, 1);
    EXPECT_NE(lastGood->SetUsage(), DM_RESULT_SUCCESS);
    EXPECT_EQ(lastGood->WriteReport(), DM_RESULT_SUCCESS);
    EXPECT_EQ(lastWrite(), (Bytes{0x02, 0x01}));

    // The reverse order: the good entry comes first, and the failure after it must still be the
    // answer.
    auto lastBad = usage(kOutput);
    lastBad->AddUsage(0xFFA0, 0x8D, 1);
    lastBad->AddUsage(0xFFA0, 0x30, 1);
    EXPECT_NE(lastBad->SetUsage(), DM_RESULT_SUCCESS);
}

TEST_F(DeviceUsageTest, FindUsageComparesTheUsageOnly)
{
    open(shared::kVendorFfa0);
    auto out = usage(kOutput);
    // The entry is listed under a page other than the 0xFFA0 used elsewhere, yet it is found by
    // 0x8D alone, with its page and value kept.
    out->AddUsage(0x000C, 0x8D, 7);
    UsageEntry* entry = out->FindUsage(0x8D);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->usagePage, 0x000C);
    EXPECT_EQ(entry->value, 7u);
    EXPECT_EQ(out->FindUsage(0x8E), nullptr);
}

TEST_F(DeviceUsageTest, TheBufferIsPreparedForTheFirstListedUsage)
{
    open(shared::kVendorFfa0);
    uint8_t* buffer = nullptr;
    uint32_t length = 0;

    // With an empty list the zero-filled buffer is handed out unprepared.
    auto empty = usage(kFeature);
    // Two bytes is the feature report length of this descriptor. Byte 0 stays 0 because no listed
    // usage names a report.
    ASSERT_EQ(empty->GetReport(&buffer, &length), DM_RESULT_SUCCESS);
    EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{0x00, 0x00}));

    auto feature = usage(kFeature);
    feature->AddUsage(0xFFA0, 0x08);
    ASSERT_EQ(feature->GetReport(&buffer, &length), DM_RESULT_SUCCESS);
    // Listing 0x08 alone is enough to put report id 3 in byte 0; the button bit stays 0 until
    // SetUsage or a read changes it.
    EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{0x03, 0x00}));

    // A first usage that the descriptor does not have.
    krvtest::LogCapture cap;
    auto unknown = usage(kFeature);
    unknown->AddUsage(0xFFA0, 0x77, 1);
    // The five calls below meet the same failed preparation. The first two keep the special
    // result, the other three reduce it to the general error, and nothing reaches the device.
    EXPECT_EQ(unknown->GetReport(&buffer, &length), kFirstUsageUnknown);
    EXPECT_EQ(unknown->ReadFeature(), kFirstUsageUnknown);
    EXPECT_EQ(unknown->WriteReport(), DM_RESULT_ERROR);
    EXPECT_EQ(unknown->WriteReportWithDelay(), DM_RESULT_ERROR);
    EXPECT_EQ(unknown->SetUsage(), DM_RESULT_ERROR);
    EXPECT_TRUE(cap.contains("KRVDeviceCore::DeviceUsage::SetUsage - GetReport failed"));
    EXPECT_TRUE(model().writes().empty());
}

TEST_F(DeviceUsageTest, ReportIdsComeFromTheCapabilities)
{
    open(shared::kVendorFfa0);
    auto input = usage(kInput);
    uint8_t id = 0;
    EXPECT_EQ(input->GetReportID(0x71, &id), DM_RESULT_SUCCESS); // page 0xFFA0 by default
    EXPECT_EQ(id, 1);
    // The lookup is limited to the object's own report type: 0x8D is not found through the input
    // object but is found through the output object below, with id 2.
    EXPECT_EQ(input->GetReportID(0xFFA0, 0x8D, &id), DM_RESULT_NOT_FOUND); // an output usage
    EXPECT_EQ(usage(kOutput)->GetReportID(0xFFA0, 0x8D, &id), DM_RESULT_SUCCESS);
    EXPECT_EQ(id, 2);
    // 3 is one past kFeature, so no capabilities belong to it and even an existing usage is not
    // found.
    EXPECT_EQ(usage(3)->GetReportID(0xFFA0, 0x8D, &id), DM_RESULT_NOT_FOUND);
    // The input buttons 0x30, 0x31 and 0x71 can all be on at once, which gives 3.
    EXPECT_EQ(input->GetMaxUsageListLength(0xFFA0), 3u);
}

TEST_F(DeviceUsageTest, FeatureReadMarksTheListedButtons)
{
    open(shared::kVendorFfa0);
    auto feature = usage(kFeature);
    feature->AddUsage(0xFFA0, 0x08);
    model().setFeatureReport({0x03, 0x01});
    ASSERT_EQ(feature->ReadFeature(), DM_RESULT_SUCCESS);
    // ReadFeature only fills the object's buffer. GetUsage then carries the button states over
    // into the listed entries, here bit 0 of 0x01 into the value of 0x08.
    ASSERT_EQ(feature->GetUsage(), DM_RESULT_SUCCESS);
    EXPECT_EQ(feature->FindUsage(0x08)->value, 1u);

    model().setFeatureReport({0x03, 0x00});
    ASSERT_EQ(feature->ReadFeature(), DM_RESULT_SUCCESS);
    feature->GetUsage();
    // The entry held 1 from the first read. GetUsage must also write 0 for a button that is off,
    // or the old state would stay.
    EXPECT_EQ(feature->FindUsage(0x08)->value, 0u);

    model().failOperation(sim::Operation::GetFeature, 1167, 1);
    EXPECT_EQ(feature->ReadFeature(), DM_RESULT_ERROR);
}

TEST_F(DeviceUsageTest, UsagesOfACallersReportAndListDifferences)
{
    open(shared::kVendorFfa0);
    auto input = usage(kInput);
    // Byte 0 is report id 1. The second byte is 101 in binary, so the first and third buttons are
    // on and 0x31 between them is off.
    const Bytes report{0x01, 0x05}; // 0x30 and 0x71 on
    USAGE list[8] = {};
    // Goes in as the room in the list, 8, and comes back as the number of usages found, 2.
    uint32_t count = 8;
    ASSERT_EQ(input->GetUsages(0xFFA0, list, &count, report.data(), 2), DM_RESULT_SUCCESS);
    // The usages are narrowed to bytes, which loses nothing as both are below 0x100. They are
    // sorted so that the test does not depend on the order in which they are returned.
    Bytes set(list, list + count);
    std::sort(set.begin(), set.end());
    EXPECT_EQ(set, (Bytes{0x30, 0x71}));

    // 0 fills the unused slot of each list. 0x31 is in both lists and so in neither difference;
    // 0x71 is new and becomes the make, 0x30 is gone and becomes the break.
    USAGE previous[3] = {0x30, 0x31, 0};
    USAGE current[3] = {0x31, 0x71, 0};
    USAGE make[3] = {}, brk[3] = {};
    ASSERT_EQ(input->GetMakeBreakList(previous, current, make, brk, 3), DM_RESULT_SUCCESS);
    EXPECT_EQ(make[0], 0x71);
    EXPECT_EQ(brk[0], 0x30);
    USAGE onlyMake[3] = {}, onlyBreak[3] = {};
    EXPECT_EQ(input->GetMakeList(previous, current, onlyMake, 3), DM_RESULT_SUCCESS);
    EXPECT_EQ(input->GetBreakList(previous, current, onlyBreak, 3), DM_RESULT_SUCCESS);
    EXPECT_EQ(onlyMake[0], 0x71);
    EXPECT_EQ(onlyBreak[0], 0x30);
}

TEST_F(DeviceUsageTest, ValuesArraysAndDataOfAnInputReport)
{
    open(shared::kValues);
    auto input = usage(kInput);
    input->AddUsage(0xFFA0, 0x40);
    // Byte 0 is report id 0. The value has its low byte first: 0x02 * 256 + 0x34 = 0x234. The last
    // three bytes are the array of usage 0x41.
    model().setInputReport({0x00, 0x34, 0x02, 0xA1, 0xB2, 0xC3}); // 0x40 = 0x234
    ASSERT_EQ(input->ReadInput(), DM_RESULT_SUCCESS);
    // The form without arguments takes the first listed usage, 0x40.
    EXPECT_EQ(input->GetValue(), 0x234u);
    uint32_t value = 0;
    EXPECT_EQ(input->GetValue(0xFFA0, 0x40, &value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 0x234u);
    // Reset so that GetData cannot pass on the number left by GetValue.
    value = 0;
    EXPECT_EQ(input->GetData(0xFFA0, 0x40, &value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 0x234u);
    EXPECT_EQ(input->GetData(0xFFA0, 0x77, &value), DM_RESULT_ERROR);

    uint8_t array[3] = {};
    EXPECT_EQ(input->GetValueArray(0xFFA0, 0x41, array, 3), DM_RESULT_SUCCESS);
    EXPECT_EQ(Bytes(array, array + 3), (Bytes{0xA1, 0xB2, 0xC3}));
    EXPECT_EQ(input->GetValueArraySize(0xFFA0, 0x41), 3u);
    // 12 bits are rounded up to whole bytes, which makes 2. An unknown usage, as in the next
    // check, has size 0.
    EXPECT_EQ(input->GetValueArraySize(), 2u); // 0x40: 12 bits
    EXPECT_EQ(input->GetValueArraySize(0xFFA0, 0x77), 0u);

    // A caller's buffer carries its report id.
    Bytes mine(attributes_->GetDeviceCaps()->inputReportByteLength, 0);
    EXPECT_EQ(input->ReadInput(mine.data(), static_cast<uint32_t>(mine.size())), DM_RESULT_SUCCESS);
    EXPECT_EQ(mine, (Bytes{0x00, 0x34, 0x02, 0xA1, 0xB2, 0xC3}));
}

TEST_F(DeviceUsageTest, ThreeTwelveBitValuesTakeFiveBytes)
{
    open(own::kOutputValueAndArray);
    // The bits are summed before rounding: 3 * 12 = 36 bits need 5 bytes. Rounding each value to 2
    // bytes first would give 6.
    EXPECT_EQ(usage(kInput)->GetValueArraySize(0xFFA0, 0x42), 5u);
}

TEST_F(DeviceUsageTest, OutputValuesAndReportIdsGivenByTheCaller)
{
    open(own::kOutputValueAndArray);
    auto out = usage(kOutput);
    out->AddUsage(0xFFA0, 0x50);
    EXPECT_EQ(out->SetOutputValue(0xFFA0, 0x50, 0x2A), DM_RESULT_SUCCESS);
    EXPECT_EQ(out->SetValue(0x2B), DM_RESULT_SUCCESS); // the first listed usage
    EXPECT_EQ(out->WriteReport(), DM_RESULT_SUCCESS);
    // Byte 0 is report id 7, taken from the listed usage 0x50. The second byte is 0x2B because
    // SetValue replaced the 0x2A set before it, and the last byte, which holds 0x51, is untouched.
    EXPECT_EQ(lastWrite(), (Bytes{0x07, 0x2B, 0x00}));

    // Without a list, the caller names the report id of an empty buffer.
    auto bare = usage(kOutput);
    EXPECT_EQ(bare->SetOutputUsage(7, 0xFFA0, 0x51, 1), DM_RESULT_SUCCESS);
    EXPECT_EQ(bare->WriteReport(), DM_RESULT_SUCCESS);
    EXPECT_EQ(lastWrite(), (Bytes{0x07, 0x00, 0x01}));
}

TEST_F(DeviceUsageTest, RawAndControlWritesCheckTheOutputLength)
{
    open(shared::kVendorFfa0); // output report length 2
    auto out = usage(kOutput);
    const Bytes exact{0x02, 0x01}, tooLong{0x02, 0x01, 0x00};
    // One byte more than the output report length is refused by both calls before anything reaches
    // the device.
    EXPECT_EQ(out->WriteRawOutput(tooLong.data(), 3), DM_RESULT_ERROR);
    EXPECT_EQ(out->WriteOutputControlTransfer(tooLong.data(), 3), DM_RESULT_ERROR);
    EXPECT_TRUE(model().writes().empty());
    EXPECT_EQ(out->WriteRawOutput(exact.data(), 2), DM_RESULT_SUCCESS);
    EXPECT_EQ(out->WriteOutputControlTransfer(exact.data(), 2), DM_RESULT_SUCCESS);
    // A copy, so the writes made further down do not change what is checked here.
    const auto writes = model().writes();
    ASSERT_EQ(writes.size(), 2u);
    // The two calls differ in the path they take: the raw write is an ordinary write, the control
    // transfer sets the output report. The bytes are the same.
    EXPECT_EQ(writes[0].operation, sim::Operation::Write);
    EXPECT_EQ(writes[1].operation, sim::Operation::SetOutputReport);
    EXPECT_EQ(writes[1].bytes, exact);

    // A feature usage object sets features, at the caller's length.
    const Bytes feature{0x03, 0x01};
    EXPECT_EQ(usage(kFeature)->WriteRawOutput(feature.data(), 2), DM_RESULT_SUCCESS);
    EXPECT_EQ(model().writes().back().operation, sim::Operation::SetFeature);
    // An input object has no way to send a report, so even bytes of a valid output length are
    // refused.
    EXPECT_EQ(usage(kInput)->WriteRawOutput(exact.data(), 2), DM_RESULT_ERROR);
}

TEST_F(DeviceUsageTest, AnUnknownReportTypeHasNoBufferAndWritesNothing)
{
    open(shared::kVendorFfa0);
    auto odd = usage(5);
    uint8_t* buffer = nullptr;
    // Starts at 1 so that the 0 checked below must come from GetReport, which still succeeds with
    // an empty buffer.
    uint32_t length = 1;
    EXPECT_EQ(odd->GetReport(&buffer, &length), DM_RESULT_SUCCESS);
    EXPECT_EQ(length, 0u);
    const Bytes bytes{0x02, 0x01};
    EXPECT_EQ(odd->WriteReport(bytes.data(), 2), DM_RESULT_ERROR);
    EXPECT_EQ(odd->WriteRawOutput(bytes.data(), 2), DM_RESULT_ERROR);
    EXPECT_EQ(odd->WriteReportWithDelay(), DM_RESULT_ERROR);
    EXPECT_TRUE(model().writes().empty());
}

TEST_F(DeviceUsageTest, WriteWithDelayPausesAfterEveryWrite)
{
    open(shared::kVendorFfa0);
    std::vector<std::chrono::milliseconds> pauses;
    // Records each pause in place of sleeping, so the test takes no time. The lambda refers to the
    // local vector, and TearDown removes it.
    KRVDeviceCore::testing::setUsageDelaySleep([&](std::chrono::milliseconds d) { pauses.push_back(d); });

    auto noDelay = usage(kOutput);
    noDelay->AddUsage(0xFFA0, 0x8D, 1);
    EXPECT_EQ(noDelay->WriteReportWithDelay(), DM_RESULT_SUCCESS);
    EXPECT_TRUE(pauses.empty());

    // The delay is taken when the object is made: this one keeps 50 although the attributes change
    // to 70 right after.
    attributes_->SetDelayTime(50);
    auto delayed = usage(kOutput);
    attributes_->SetDelayTime(70); // does not reach the object made before
    delayed->AddUsage(0xFFA0, 0x8D, 1);
    EXPECT_EQ(delayed->WriteReportWithDelay(), DM_RESULT_SUCCESS);
    // A failed write pauses as well, which is why two pauses of 50 are expected from one good and
    // one failed write.
    model().failOperation(sim::Operation::Write, 31, 1);
    EXPECT_NE(delayed->WriteReportWithDelay(), DM_RESULT_SUCCESS);
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(50),
                                                               std::chrono::milliseconds(50)}));

    auto input = usage(kInput);
    input->AddUsage(0xFFA0, 0x30);
    EXPECT_EQ(input->WriteReportWithDelay(), DM_RESULT_ERROR);
    // The count stays at 2: the call on an input object fails without a pause.
    EXPECT_EQ(pauses.size(), 2u);
}

TEST_F(DeviceUsageTest, AClosedDeviceIsNoLongerWrittenOrRead)
{
    open(shared::kVendorFfa0);
    auto out = usage(kOutput);
    out->AddUsage(0xFFA0, 0x8D, 1);
    KRVHID::hidal_close(device_);
    // Keeps TearDown from passing the closed handle to hidal_close a second time.
    device_ = nullptr;
    // The usage object keeps the parsed descriptor: the buffer still works.
    EXPECT_EQ(out->SetUsage(), DM_RESULT_SUCCESS);
    // Reading and writing need the open device, so both fail now, while SetUsage above needed only
    // the parsed descriptor and the buffer.
    EXPECT_EQ(out->WriteReport(), DM_RESULT_ERROR);
    EXPECT_EQ(out->ReadInput(), DM_RESULT_ERROR);
    EXPECT_TRUE(model().writes().empty());
}

} // namespace

namespace {

using Line = krvtest::CapturedRecord;
constexpr int kDebug = log4cplus::DEBUG_LOG_LEVEL, kErrorLevel = log4cplus::ERROR_LOG_LEVEL;

// The expected lines of one traced method, with `inner` for those written while it runs. Calls
// between traced methods are expressed by nesting.
std::vector<Line> traced(const std::string& operation, std::vector<Line> inner = {})
{
    return krvtest::scopeLines("DeviceManager", "KRVDeviceCore::DeviceUsage::" + operation, std::move(inner));
}
constexpr auto then = krvtest::joinLines;
// The debug line of one converted layer result.
const Line kOk{kDebug, "DeviceManager", "KRVDeviceCore::toDMResult - HIDAL_res: OK"};
Line layerResult(const char* text) { return {kDebug, "DeviceManager", std::string("KRVDeviceCore::toDMResult - HIDAL_res: ") + text}; }
Line usageError(const std::string& operation, const char* text)
{
    return {kErrorLevel, "DeviceManager", "KRVDeviceCore::DeviceUsage::" + operation + " - " + text};
}

// One row of the table. `call` answers an int so that results, counts and a found-or-not flag
// share one column.
struct UsageLinesCase {
    const char* name;
    int reportType;
    std::vector<UsageEntry> listed; // added before the lines are captured
    std::function<int(IDeviceUsage&)> call;
    int result;
    std::vector<Line> lines;
};

} // namespace

// Every operation of IDeviceUsage on the simulated interface (vendor page
// 0xFFA0: input buttons 0x30, 0x31, 0x71 in report 1, output button 0x8D in
// report 2, feature button 0x08 in report 3): its result and the whole
// sequence of its lines under "DeviceManager", in order.
TEST_F(DeviceUsageTest, EveryOperationWritesItsLinesInOrder)
{
    open(shared::kVendorFfa0);
    // Both reports are set once for the whole table: the ReadFeature and ReadInput rows need
    // something to read.
    model().setFeatureReport({0x03, 0x01});
    model().setInputReport({0x01, 0x05});
    krvtest::ComponentLoggers loggers({"DeviceManager"});
    krvtest::LogCapture cap;
    const UsageEntry button{0xFFA0, 0x8D, 0, 1}, feature{0xFFA0, 0x08, 0, 0}, input{0xFFA0, 0x30, 0, 0},
        unknown{0xFFA0, 0x77, 0, 1};
    // Static, as are the arrays below, so that the lambdas in the table can use them without a
    // capture.
    static const uint8_t report[] = {0x02, 0x01};
    static const uint8_t inputReport[] = {0x01, 0x05};
    static USAGE previous[3] = {0x30, 0x31, 0}, current[3] = {0x31, 0x71, 0};
    const auto getReport = traced("GetReport");
    // The nesting records which method calls which. SetOutputValue runs GetReport and then
    // SetValue, WriteReport without arguments goes through the form with data, but
    // WriteReportWithDelay shows no WriteReport lines of its own. 0x8D and 0x30 are buttons, so
    // the value calls on them answer 4, usage not found. SetUsage with an empty list shows a
    // GetReport without an error line and still answers 1.
    const UsageLinesCase cases[] = {
        {"AddUsage (page, usage, value)", kOutput, {}, [](IDeviceUsage& u) { u.AddUsage(0xFFA0, 0x8D, 1); return 0; }, 0,
         traced("AddUsage")},
        {"AddUsage (page, usage)", kOutput, {}, [](IDeviceUsage& u) { u.AddUsage(0xFFA0, 0x8D); return 0; }, 0,
         traced("AddUsage")},
        {"FindUsage", kOutput, {button}, [](IDeviceUsage& u) { return int(u.FindUsage(0x8D) != nullptr); }, 1,
         traced("FindUsage")},
        {"SetUsage", kOutput, {button}, [](IDeviceUsage& u) { return int(u.SetUsage()); }, 0,
         traced("SetUsage", then({getReport, {kOk}}))},
        {"SetUsage, first usage unknown", kOutput, {unknown}, [](IDeviceUsage& u) { return int(u.SetUsage()); }, 1,
         traced("SetUsage", then({getReport, {usageError("SetUsage", "GetReport failed")}}))},
        {"SetUsage, empty list", kOutput, {}, [](IDeviceUsage& u) { return int(u.SetUsage()); }, 1,
         traced("SetUsage", getReport)},
        {"SetOutputUsage (report id, page, usage, value)", kOutput, {},
         [](IDeviceUsage& u) { return int(u.SetOutputUsage(uint8_t(2), 0xFFA0, 0x8D, 1)); }, 0,
         traced("SetOutputUsage", then({getReport, {kOk}}))},
        {"SetOutputUsage (page, usage)", kOutput, {button},
         [](IDeviceUsage& u) { return int(u.SetOutputUsage(uint16_t(0xFFA0), uint16_t(0x8D))); }, 0,
         traced("SetOutputUsage", then({getReport, {kOk}}))},
        {"SetValue (value), no usage of that kind", kOutput, {button},
         [](IDeviceUsage& u) { return int(u.SetValue(uint32_t(1))); }, 4,
         traced("SetValue", {layerResult("Usage not found")})},
        {"SetOutputValue (page, usage, value)", kOutput, {button},
         [](IDeviceUsage& u) { return int(u.SetOutputValue(0xFFA0, 0x8D, 1)); }, 4,
         traced("SetOutputValue", then({getReport, traced("SetValue", {layerResult("Usage not found")})}))},
        {"GetReportID", kOutput, {}, [](IDeviceUsage& u) { uint8_t id = 0; return int(u.GetReportID(0xFFA0, 0x8D, &id)); },
         0, {}},
        {"GetReportID (usage)", kInput, {}, [](IDeviceUsage& u) { uint8_t id = 0; return int(u.GetReportID(0x71, &id)); }, 0,
         {}},
        {"GetMaxUsageListLength", kInput, {}, [](IDeviceUsage& u) { return int(u.GetMaxUsageListLength(0xFFA0)); }, 3,
         {}},
        {"GetUsages of a report", kInput, {},
         [](IDeviceUsage& u) {
             // The caller's report carries id 1, which fits the input buttons, so this succeeds on
             // an object that has no listed usage and has read nothing.
             USAGE list[8] = {};
             uint32_t count = 8;
             return int(u.GetUsages(0xFFA0, list, &count, inputReport, 2));
         },
         0, traced("GetUsages", {kOk})},
        {"GetUsages of the own buffer", kInput, {},
         [](IDeviceUsage& u) {
             // Nothing is listed or read, so the own buffer is still all zero. Its report id 0
             // does not fit the buttons of report 1, and the answer is 3.
             USAGE list[8] = {};
             uint32_t count = 8;
             return int(u.GetUsages(0xFFA0, list, &count));
         },
         3, traced("GetUsages", {layerResult("Incompatible report ID")})},
        {"GetUsage, before a read", kInput, {input}, [](IDeviceUsage& u) { return int(u.GetUsage()); }, 3,
         traced("GetUsage", traced("GetUsages", {layerResult("Incompatible report ID")}))},
        {"GetValue of a report", kInput, {},
         [](IDeviceUsage& u) { uint32_t v = 0; return int(u.GetValue(0xFFA0, 0x30, &v, inputReport, 2)); }, 4,
         traced("GetValue", {layerResult("Usage not found")})},
        {"GetValue of the own buffer", kInput, {},
         [](IDeviceUsage& u) { uint32_t v = 0; return int(u.GetValue(0xFFA0, 0x30, &v)); }, 4,
         traced("GetValue", {layerResult("Usage not found")})},
        {"GetValue ()", kInput, {input}, [](IDeviceUsage& u) { return int(u.GetValue()); }, 0, traced("GetValue")},
        {"GetValueArray", kInput, {},
         [](IDeviceUsage& u) { uint8_t b[2] = {}; return int(u.GetValueArray(0xFFA0, 0x30, b, 2)); }, 4,
         traced("GetValueArray", {layerResult("Usage not found")})},
        {"GetValueArray (bytes, count)", kInput, {input},
         [](IDeviceUsage& u) { uint8_t b[2] = {}; return int(u.GetValueArray(b, 2)); }, 4,
         traced("GetValueArray", traced("GetValueArray", {layerResult("Usage not found")}))},
        {"GetValueArraySize", kInput, {}, [](IDeviceUsage& u) { return int(u.GetValueArraySize(0xFFA0, 0x30)); }, 0,
         traced("GetValueArraySize")},
        {"GetValueArraySize ()", kInput, {input}, [](IDeviceUsage& u) { return int(u.GetValueArraySize()); }, 0,
         traced("GetValueArraySize", traced("GetValueArraySize"))},
        {"GetData of a report", kInput, {},
         [](IDeviceUsage& u) { uint32_t v = 0; return int(u.GetData(0xFFA0, 0x30, inputReport, 2, &v)); }, 0,
         traced("GetData", {kOk})},
        {"GetData of the own buffer", kInput, {},
         [](IDeviceUsage& u) { uint32_t v = 0; return int(u.GetData(0xFFA0, 0x30, &v)); }, 4,
         traced("GetData", {layerResult("Report does not exist")})},
        {"GetMakeList", kInput, {},
         [](IDeviceUsage& u) { USAGE l[3] = {}; return int(u.GetMakeList(previous, current, l, 3)); }, 0,
         traced("GetMakeList", {kOk})},
        {"GetBreakList", kInput, {},
         [](IDeviceUsage& u) { USAGE l[3] = {}; return int(u.GetBreakList(previous, current, l, 3)); }, 0,
         traced("GetBreakList", {kOk})},
        {"GetMakeBreakList", kInput, {},
         [](IDeviceUsage& u) {
             USAGE m[3] = {}, b[3] = {};
             return int(u.GetMakeBreakList(previous, current, m, b, 3));
         },
         0, traced("GetMakeBreakList", {kOk})},
        {"WriteReport (data)", kOutput, {}, [](IDeviceUsage& u) { return int(u.WriteReport(report, 2)); }, 0,
         traced("WriteReport", {kOk})},
        {"WriteReport ()", kOutput, {button}, [](IDeviceUsage& u) { return int(u.WriteReport()); }, 0,
         traced("WriteReport", traced("WriteReport", {kOk}))},
        {"WriteRawOutput", kOutput, {}, [](IDeviceUsage& u) { return int(u.WriteRawOutput(report, 2)); }, 0, {kOk}},
        {"WriteOutputControlTransfer", kOutput, {},
         [](IDeviceUsage& u) { return int(u.WriteOutputControlTransfer(report, 2)); }, 0, {kOk}},
        {"WriteReportWithDelay", kOutput, {button}, [](IDeviceUsage& u) { return int(u.WriteReportWithDelay()); }, 0,
         traced("WriteReportWithDelay", {kOk})},
        {"GetReport", kFeature, {feature},
         [](IDeviceUsage& u) {
             uint8_t* b = nullptr;
             uint32_t n = 0;
             return int(u.GetReport(&b, &n));
         },
         0, getReport},
        {"ReadFeature ()", kFeature, {feature}, [](IDeviceUsage& u) { return int(u.ReadFeature()); }, 0,
         traced("ReadFeature", {kOk})},
        {"ReadInput ()", kInput, {input}, [](IDeviceUsage& u) { return int(u.ReadInput()); }, 0,
         traced("ReadInput", {kOk})},
        {"Release", kOutput, {}, [](IDeviceUsage&) { return 0; }, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object per row, so no list, prepared buffer or read data carries over to the
        // next one.
        auto u = usage(c.reportType);
        for (const auto& entry : c.listed)
            u->AddUsage(entry);
        // Drops the lines written while making the object and adding its entries, so only those of
        // the call are compared.
        cap.clear();
        EXPECT_EQ(c.call(*u), c.result);
        EXPECT_EQ(cap.componentLines(), c.lines);
        // Cleared again so that the last check sees the lines of Release alone. This is also the
        // real check of the "Release" row, whose call does nothing.
        cap.clear();
        u.reset();
        EXPECT_TRUE(cap.componentLines().empty()); // Release writes no line
    }
}
