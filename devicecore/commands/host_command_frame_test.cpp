// The operation frame: trace lines around every operation, and barriers that
// turn what a body throws into a result, both on their own and around the
// operations of the newer command.

#include "devicecore/commands/host_command_frame.h"

#include "devicecore/commands/base_host_command2.h"
#include "devicecore/commands/host_command_test_fakes.h"
#include "devicecore/runtime/dev_mgr_exc.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KRVDeviceCore::BaseHostCommand2;
using krvtest::hostcommand::FakeAttributes;
using krvtest::hostcommand::FakeDevice;

// Position of the first record equal to `text`, or -1.
long indexOf(const std::vector<std::string>& texts, const std::string& text)
{
    // The whole text must match, so the trailing space of "exit " counts; a repeated line gives
    // its first place.
    auto it = std::find(texts.begin(), texts.end(), text);
    return it == texts.end() ? -1 : static_cast<long>(it - texts.begin());
}

// One kind of exception and what the barrier makes of it. The thrower takes no arguments, so the
// same row can run inside a frame's body or be hung into the fake attributes as a hook.
struct BarrierCase {
    const char* name;
    std::function<void()> thrower;
    DMResult result;
    const char* line; // the barrier's debug line
};

// The rows cover a DevMgrExc, a standard exception and a thrown int. Codes 4 and 17 show that a
// DevMgrExc's own number becomes the result, while the other two kinds fall to DM_RESULT_ERROR.
const BarrierCase kBarrierCases[] = {
    {"device manager exception", [] { throw DevMgrExc(4, "no usage 0xC0"); }, DM_RESULT_NOT_FOUND,
     "DM_xcptnet - DM exception 4: no usage 0xC0"},
    {"its own code passes through", [] { throw DevMgrExc(17, "seventeen"); }, static_cast<DMResult>(17),
     "DM_xcptnet - DM exception 17: seventeen"},
    {"standard exception", [] { throw std::runtime_error("report buffer lost"); }, DM_RESULT_ERROR,
     "DM_xcptnet - std:: exception: report buffer lost"},
    {"anything else", [] { throw 42; }, DM_RESULT_ERROR, "DM_xcptnet - ... exception"},
};

TEST(HostCommandFrame, BarrierLineFallsBetweenEntryAndExit)
{
    for (const auto& c : kBarrierCases) {
        SCOPED_TRACE(c.name);
        krvtest::LogCapture log;
        const DMResult result = KRVDeviceCore::hostcommand::tracedResult("Frame::op", [&]() -> DMResult {
            c.thrower();
            // Not reached, because each row throws; it only completes a lambda declared to return
            // DMResult.
            return DM_RESULT_SUCCESS;
        });
        EXPECT_EQ(result, c.result);
        const auto texts = log.texts();
        const long entry = indexOf(texts, "Frame::op - entry");
        const long caught = indexOf(texts, c.line);
        const long exit = indexOf(texts, "Frame::op - exit ");
        // A missing line has position -1. Once entry is known to be at 0 or later, the two order
        // checks also prove presence: an absent barrier line fails as 0 < -1, an absent exit line
        // as caught < -1.
        ASSERT_GE(entry, 0);
        EXPECT_LT(entry, caught);
        EXPECT_LT(caught, exit);
        const auto& records = log.records();
        EXPECT_EQ(records.at(static_cast<size_t>(caught)).level, 10000) << "logged at debug level";
    }
}

TEST(HostCommandFrame, BoolBarrierAnswersFalseAndBodyResultsPassThrough)
{
    krvtest::LogCapture log;
    // The return type is spelled out because a body that only throws would be deduced as void.
    EXPECT_FALSE(KRVDeviceCore::hostcommand::tracedBool("Frame::ask", []() -> bool {
        throw std::logic_error("no table");
    }));
    EXPECT_TRUE(log.contains("xcptnet - std:: exception: no table"));
    // A barrier that answered false every time would pass the check above; this one and the next
    // need the body's own result to come through.
    EXPECT_TRUE(KRVDeviceCore::hostcommand::tracedBool("Frame::ask", [] { return true; }));
    EXPECT_EQ(KRVDeviceCore::hostcommand::tracedResult("Frame::op", [] { return DM_RESULT_NO_RESPONSE; }),
              DM_RESULT_NO_RESPONSE);
}

// The barriers of the command's own operations: the command stays usable.
TEST(HostCommandFrame, CommandOperationsCatchWhatTheirBodiesThrow)
{
    for (const auto& c : kBarrierCases) {
        SCOPED_TRACE(c.name);
        FakeAttributes attributes;
        // 0x1A2B under usage 0xC0 is the number getVersion(8) turns into the text 1A2B at the end
        // of the loop.
        attributes.value(0xC0, 2, 0x1A2B).value(0xA1, 2, 0x02).value(0x54, 1).value(0xA5, 2).button(0xA0, 0);
        FakeDevice device(&attributes);
        std::unique_ptr<BaseHostCommand2, IDisposableDeleter> command(new BaseHostCommand2(&device, nullptr));
        krvtest::LogCapture log;
        // The hook is set only after construction, so the exception strikes the operations called
        // below and not the constructor.
        attributes.onGetDeviceUsage = c.thrower;

        wchar_t text[16] = L"untouched";
        EXPECT_EQ(command->getVersion(8, text, 16), c.result);
        const auto texts = log.texts();
        const long entry = indexOf(texts, "KRVDeviceCore::BaseHostCommand2::getVersion - entry");
        const long caught = indexOf(texts, c.line);
        const long exit = indexOf(texts, "KRVDeviceCore::BaseHostCommand2::getVersion - exit ");
        ASSERT_GE(entry, 0);
        EXPECT_LT(entry, caught);
        EXPECT_LT(caught, exit);

        EXPECT_EQ(command->setAudioState(2), c.result);
        EXPECT_FALSE(command->isSupported(2)) << "the value barrier answers false";

        // With the hook gone the same command object must work again, so a caught exception may
        // leave no lasting state behind.
        attributes.onGetDeviceUsage = nullptr;
        EXPECT_EQ(command->getVersion(8, text, 16), DM_RESULT_SUCCESS);
        EXPECT_EQ(std::wstring(text), L"1A2B");
        EXPECT_TRUE(command->isSupported(2));
    }
}

TEST(HostCommandFrame, MissingAttributesAreLoggedUnderTheOperation)
{
    FakeDevice device(nullptr);
    std::unique_ptr<BaseHostCommand2, IDisposableDeleter> command(new BaseHostCommand2(&device, nullptr));
    krvtest::LogCapture log;
    // A marker value: the check for 0xEE further down shows that neither failed lookup wrote to
    // the caller's byte.
    uint8_t reportId = 0xEE;
    // The same lack of attributes gives two answers: not found here, plain error from the next
    // call.
    EXPECT_EQ(command->getReportIdForOutputUsage(0xFFA2, 0x9E, &reportId), DM_RESULT_NOT_FOUND);
    EXPECT_EQ(command->getOutputReportIDForUsage(0x9E, &reportId), DM_RESULT_ERROR);
    EXPECT_EQ(reportId, 0xEE);
    EXPECT_EQ(command->setAudioEnabled(true), DM_RESULT_ERROR);
    for (const char* op : {"getReportIdForOutputUsage", "getOutputReportIDForUsage", "setAudioEnabled"}) {
        const std::string line =
            std::string("KRVDeviceCore::BaseHostCommand2::") + op + " - DeviceAttributes are not initialized";
        EXPECT_EQ(log.count(line), 1u) << line;
    }
    // The value and feature primitives answer 1 without a line of their own.
    int32_t value = 0;
    EXPECT_EQ(command->getFeatureValue(0xFFA2, 0xA5, &value), DM_RESULT_ERROR);
    EXPECT_EQ(command->setOutputValue(0xFFA2, 0x54, 1), DM_RESULT_ERROR);
    EXPECT_FALSE(log.contains("getFeatureValue - DeviceAttributes are not initialized"));
}

} // namespace
