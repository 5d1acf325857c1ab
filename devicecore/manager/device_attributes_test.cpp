/*
 * Checks DeviceAttributes against simulated HID interfaces, each built from a report descriptor.
 * Opened holds the interface, the device and the attributes of one test and takes them down in the
 * order they need. Table-driven tests ask usage questions per descriptor, and others cover
 * constant items, the agreement of lists and summary, and the usage objects. The last test
 * compares results and complete log output for a series of calls on one shared object, so the
 * order of its table matters.
 */
#include "devicecore/manager/device_attributes.h"

#include "devicecore/hid/hidal_access.h"
#include "devicecore/manager/testing/sim_interface.h"
#include "krvdevicecore/idevice_usage.h"
#include "testdata/hid/descriptors.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using KRVDeviceCore::DeviceAttributes;
namespace shared = krvtest::descriptors;
namespace own = krvtest::device_descriptors;

// These go straight into the reportType parameters, so they have to equal the input, output and
// feature values of HIDAL_ReportType.
constexpr int kInput = 0, kOutput = 1, kFeature = 2;

// The attributes of one simulated interface; closes the device afterwards.
struct Opened {
    // Members are initialised in declaration order, and each initialiser here uses the one before
    // it: the device comes from sim and the attributes from the device. Moving a field would break
    // that chain.
    explicit Opened(std::span<const uint8_t> descriptor)
        : sim(descriptor), device(sim.open()), attributes(std::make_unique<DeviceAttributes>(device))
    {
    }
    ~Opened()
    {
        // The attributes keep the raw device pointer and a share of the parser, so they go first.
        // Left to the member's own destructor, they would outlive the hidal_close call below.
        attributes.reset();
        KRVHID::hidal_close(device);
    }
    // Declared first, therefore destroyed last, after the device opened from it has been closed.
    krvtest::SimInterface sim;
    KRVHID::HIDAL_Device* device;
    std::unique_ptr<DeviceAttributes> attributes;
};

TEST(DeviceAttributesTest, UsageQuestionsOnTheVendorDescriptors)
{
    // The text in what appears in the failure message, since a lambda can't be printed.
    struct Question {
        const char* what;
        std::function<bool(DeviceAttributes&)> ask;
        bool expected;
    };
    struct Case {
        const char* descriptor;
        std::span<const uint8_t> bytes;
        // The page expected in the summary, which hasOwnPageUsage compares with its two accepted
        // pages.
        uint16_t usagePage;
        std::vector<Question> questions;
    };
    // Positive answers are paired with near misses that change one thing: the report type, the
    // page, or button against value. A lookup that ignored one of its arguments would pass the
    // positive questions but fail its partner.
    const Case cases[] = {
        {"kVendorFfa0", shared::kVendorFfa0, 0xFFA0, {
             {"output button 0x8D", [](auto& a) { return a.HasFFA0BtnUsage(0x8D, kOutput); }, true},
             {"0x8D is no input", [](auto& a) { return a.HasFFA0BtnUsage(0x8D, kInput); }, false},
             {"feature button 0x08", [](auto& a) { return a.HasBtnUsage(0xFFA0, 0x08, kFeature); }, true},
             {"report type 3", [](auto& a) { return a.HasBtnUsage(0xFFA0, 0x08, 3); }, false},
             {"0x30 on another page", [](auto& a) { return a.HasBtnUsage(0xFFA2, 0x30, kInput); }, false},
             {"own page 0x71", [](auto& a) { return a.hasOwnPageUsage(0x71); }, true},
             {"own page unknown", [](auto& a) { return a.hasOwnPageUsage(0x72); }, false},
             {"buttons are no values", [](auto& a) { return a.hasFFA0ValueUsage(0x30, kInput); }, false},
             {"HID1", [](auto& a) { return DeviceAttributes::isKrvHid1UsagePageSupportedDevice(&a); }, true},
             {"HID2", [](auto& a) { return DeviceAttributes::isKrvHid2UsagePageSupportedDevice(&a); }, false},
         }},
        {"kVendorFfa2", shared::kVendorFfa2, 0xFFA2, {
             {"value 0xBE in and out", [](auto& a) {
                  // Both directions must hold, because the same usage is recorded separately for
                  // input and output reports.
                  return a.hasValueUsage(0xFFA2, 0xBE, kInput) && a.hasValueUsage(0xFFA2, 0xBE, kOutput);
              }, true},
             {"0xBE is no button", [](auto& a) { return a.HasBtnUsage(0xFFA2, 0xBE, kOutput); }, false},
             {"hasUsage of a value", [](auto& a) { return a.hasUsage(0xFFA2, 0xBE); }, true},
             {"own page 0x98", [](auto& a) { return a.hasOwnPageUsage(0x98); }, true},
             {"HID1", [](auto& a) { return DeviceAttributes::isKrvHid1UsagePageSupportedDevice(&a); }, false},
             {"HID2 by output button 0x98", [](auto& a) {
                  return DeviceAttributes::isKrvHid2UsagePageSupportedDevice(&a);
              }, true},
         }},
        {"kFfa2SignOn", own::kFfa2SignOn, 0xFFA2, {
             {"HID2 by 0x8F in any report", [](auto& a) {
                  return DeviceAttributes::isKrvHid2UsagePageSupportedDevice(&a);
              }, true},
         }},
        {"kOnlyOutput8D", own::kOnlyOutput8D, 0xFFA0, {
             {"HID1 by 0x8D alone", [](auto& a) { return DeviceAttributes::isKrvHid1UsagePageSupportedDevice(&a); },
              true},
         }},
        {"kValues", shared::kValues, 0xFFA0, {
             {"a value is no button", [](auto& a) { return a.HasFFA0BtnUsage(0x40, kInput); }, false},
             {"but a value", [](auto& a) { return a.hasFFA0ValueUsage(0x40, kInput); }, true},
             {"and a usage", [](auto& a) { return a.hasUsage(0xFFA0, 0x40); }, true},
         }},
        {"kConsumerWithVendorUsage", own::kConsumerWithVendorUsage, 0x000C, {
             {"the vendor button exists", [](auto& a) { return a.HasFFA0BtnUsage(0x8D, kOutput); }, true},
             {"but no own page on the consumer page", [](auto& a) { return a.hasOwnPageUsage(0x8D); }, false},
             {"nor its consumer usages", [](auto& a) { return a.hasOwnPageUsage(0xE9); }, false},
         }},
    };
    for (const auto& c : cases) {
        // A new interface for each descriptor, closed at the end of the round, so no answers carry
        // over from the one before.
        Opened opened(c.bytes);
        EXPECT_EQ(opened.attributes->GetDeviceCaps()->usagePage, c.usagePage) << c.descriptor;
        for (const auto& q : c.questions)
            EXPECT_EQ(q.ask(*opened.attributes), q.expected) << c.descriptor << ": " << q.what;
    }
    // Null needs no interface: both rules return before they ask anything.
    EXPECT_FALSE(DeviceAttributes::isKrvHid1UsagePageSupportedDevice(nullptr));
    EXPECT_FALSE(DeviceAttributes::isKrvHid2UsagePageSupportedDevice(nullptr));
}

TEST(DeviceAttributesTest, IsConstantLooksOnlyAtFeatureUsagesOfFfa0)
{
    // Here 0x08 is found but has its constant bit clear, while 0x30 isn't looked for among the
    // inputs at all. Both end as false by different paths.
    Opened vendor(shared::kVendorFfa0);
    EXPECT_FALSE(vendor.attributes->IsConstant(0x08)); // a data feature button
    EXPECT_FALSE(vendor.attributes->IsConstant(0x30)); // an input only
    EXPECT_FALSE(vendor.attributes->IsConstant(0x99));

    // This descriptor reaches both lookups of IsConstant: 0x20 is answered by the button list,
    // 0x21 by the value list after no button was found.
    Opened opened(own::kConstants);
    auto& a = *opened.attributes;
    EXPECT_FALSE(a.IsConstant(0x22)); // data feature button
    EXPECT_FALSE(a.IsConstant(0x23)); // constant, but an input
    EXPECT_TRUE(a.IsConstant(0x20)); // constant feature button
    EXPECT_TRUE(a.IsConstant(0x21)); // constant feature value

    // Constant arrays and constant items of usage 0 leave no capability.
    Opened items(shared::kConstantItems);
    // A usage without a feature capability falls through both lookups to the final false, which is
    // also the answer for 0x00.
    const std::pair<uint16_t, bool> answers[] = {{0x20, true}, {0x21, true}, {0x22, false},
                                                 {0x24, false}, {0x00, false}, {0x23, false}};
    for (const auto& [usage, constant] : answers)
        EXPECT_EQ(items.attributes->IsConstant(usage), constant) << "usage " << usage;
}

TEST(DeviceAttributesTest, CapabilityListsFollowTheSummary)
{
    Opened opened(shared::kVendorFfa0);
    auto& a = *opened.attributes;
    const auto* caps = a.GetDeviceCaps();
    // The summary and the record lists come from separate parser calls, so equal counts show that
    // InitCaps stored every record under the right report type.
    EXPECT_EQ(a.getInputCaps()->GetButtonCapsCount(), caps->numberInputButtonCaps);
    EXPECT_EQ(a.getOutputCaps()->GetButtonCapsCount(), caps->numberOutputButtonCaps);
    EXPECT_EQ(a.getFeatureCaps()->GetButtonCapsCount(), caps->numberFeatureButtonCaps);
    // Checking the report id shows that the record itself can be reached through the interface,
    // not merely that the usage exists.
    EXPECT_EQ(a.getFeatureCaps()->FindButtonCaps(0xFFA0, 0x08)->reportId, 3);
}

TEST(DeviceAttributesTest, UsageObjectsTakeTheirBufferAndDelayFromTheAttributes)
{
    krvtest::LogCapture cap;
    Opened opened(shared::kConsumer);
    auto& a = *opened.attributes;
    // Zero comes from the member's initialiser; building the attributes doesn't set a delay.
    EXPECT_EQ(a.getDelayTime(), 0u);
    // Set before any usage object is made, because GetDeviceUsage hands over the delay held at
    // that moment.
    a.SetDelayTime(20);
    EXPECT_EQ(a.getDelayTime(), 20u);
    EXPECT_TRUE(cap.contains("KRVDeviceCore::DeviceAttributes::SetDelayTime - entry"));

    // No output report: an empty buffer that GetReport hands out as it is.
    IDeviceUsage* output = a.GetDeviceUsage(kOutput);
    ASSERT_NE(output, nullptr);
    uint8_t* buffer = nullptr;
    // A value GetReport isn't expected to return, so the zero checked below must have been written
    // by the call.
    uint32_t length = 99;
    EXPECT_EQ(output->GetReport(&buffer, &length), DM_RESULT_SUCCESS);
    EXPECT_EQ(length, 0u);
    // The test owns what GetDeviceUsage returned and has to release it while the device is still
    // open.
    output->Release();

    IDeviceUsage* input = a.GetDeviceUsage(kInput);
    // Stops the test on failure, since buffer and length could still hold the output object's
    // answer.
    ASSERT_EQ(input->GetReport(&buffer, &length), DM_RESULT_SUCCESS);
    // The input buffer takes its size from the summary, not from the records.
    EXPECT_EQ(length, a.GetDeviceCaps()->inputReportByteLength);
    input->Release();
}

} // namespace

namespace {

// Results are reduced to int so that one table can hold them all: a pointer becomes 1 when it
// isn't null, a bool 0 or 1, and the usage page 0xFFA0 becomes 65440.
struct AttributesLinesCase {
    const char* name;
    std::function<int(DeviceAttributes&)> call;
    int result;
    std::vector<const char*> traced; // the operations traced, one after the other
};

} // namespace

// Every operation of the attributes on a simulated interface (vendor page
// 0xFFA0: output 0x8D, feature 0x08): its result and the whole ordered list of
// its lines under "DeviceManager", construction included.
TEST(DeviceAttributesTest, EveryOperationWritesItsLinesInOrder)
{
    krvtest::LogCapture log;
    krvtest::ComponentLoggers loggers({"DeviceManager"});
    // Builds the expected records from bare method names. {"InitCaps"} becomes the scope lines of
    // KRVDeviceCore::DeviceAttributes::InitCaps, and an empty list stands for a call that must
    // write nothing under this component.
    const auto lines = [](const std::vector<const char*>& operations) {
        std::vector<std::vector<krvtest::CapturedRecord>> parts;
        for (const char* operation : operations)
            parts.push_back(
                krvtest::scopeLines("DeviceManager", std::string("KRVDeviceCore::DeviceAttributes::") + operation));
        return krvtest::joinLines(parts);
    };
    // Emptied before construction, so the first comparison covers exactly what building the object
    // writes.
    log.clear();
    Opened o(shared::kVendorFfa0);
    EXPECT_EQ(log.componentLines(), lines({"InitCaps"}));
    // All cases run on the same object from top to bottom. SetDelayTime stores 20 before
    // getDelayTime expects 20; with the two swapped, the second would read the initial 0.
    const AttributesLinesCase cases[] = {
        {"GetDeviceCaps", [](DeviceAttributes& a) { return int(a.GetDeviceCaps()->usagePage); }, 0xFFA0, {}},
        {"getInputCaps", [](DeviceAttributes& a) { return int(a.getInputCaps() != nullptr); }, 1, {}},
        {"getOutputCaps", [](DeviceAttributes& a) { return int(a.getOutputCaps() != nullptr); }, 1, {}},
        {"getFeatureCaps", [](DeviceAttributes& a) { return int(a.getFeatureCaps() != nullptr); }, 1, {}},
        {"SetDelayTime", [](DeviceAttributes& a) { a.SetDelayTime(20); return 0; }, 0, {"SetDelayTime"}},
        {"getDelayTime", [](DeviceAttributes& a) { return int(a.getDelayTime()); }, 20, {}},
        {"hasUsage", [](DeviceAttributes& a) { return int(a.hasUsage(0xFFA0, 0x8D)); }, 1, {}},
        {"hasOwnPageUsage", [](DeviceAttributes& a) { return int(a.hasOwnPageUsage(0x08)); }, 1, {}},
        {"HasBtnUsage", [](DeviceAttributes& a) { return int(a.HasBtnUsage(0xFFA0, 0x8D, kOutput)); }, 1, {}},
        {"HasFFA0BtnUsage", [](DeviceAttributes& a) { return int(a.HasFFA0BtnUsage(0x08, kFeature)); }, 1, {}},
        {"hasValueUsage", [](DeviceAttributes& a) { return int(a.hasValueUsage(0xFFA0, 0x8D, kOutput)); }, 0, {}},
        {"hasFFA0ValueUsage", [](DeviceAttributes& a) { return int(a.hasFFA0ValueUsage(0x8D, kInput)); }, 0, {}},
        {"GetDeviceUsage", [](DeviceAttributes& a) {
             IDeviceUsage* usage = a.GetDeviceUsage(kOutput);
             // Noted before Release, after which the pointer must not be used. The empty list for
             // this case also requires that making and releasing a usage object adds no line under
             // "DeviceManager".
             const bool made = usage != nullptr;
             if (usage)
                 usage->Release();
             return int(made);
         }, 1, {}},
        {"IsConstant", [](DeviceAttributes& a) { return int(a.IsConstant(0x08)); }, 0, {"IsConstant"}},
        {"isKrvHid1UsagePageSupportedDevice",
         [](DeviceAttributes& a) { return int(DeviceAttributes::isKrvHid1UsagePageSupportedDevice(&a)); }, 1,
         {"isKrvHid1UsagePageSupportedDevice"}},
        {"isKrvHid2UsagePageSupportedDevice",
         [](DeviceAttributes& a) { return int(DeviceAttributes::isKrvHid2UsagePageSupportedDevice(&a)); }, 0,
         {"isKrvHid2UsagePageSupportedDevice"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty log, so the comparison catches a missing line, an extra
        // one and a wrong order alike.
        log.clear();
        EXPECT_EQ(c.call(*o.attributes), c.result);
        EXPECT_EQ(log.componentLines(), lines(c.traced));
    }
}
