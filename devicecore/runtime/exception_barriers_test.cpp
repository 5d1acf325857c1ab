// The three exception barriers: results, fallbacks and their debug lines.

#include "devicecore/runtime/exception_barriers.h"

#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Logging is reset on both sides of each test, so the loggers a test sets up do not carry over to
// its neighbours.
class BarrierTest : public ::testing::Test {
protected:
    void SetUp() override { krvtest::resetLogging(); }
    void TearDown() override { krvtest::resetLogging(); }
};

// One kind of throw and what each barrier makes of it. The void line needs its own field because
// void_xcptnet has no handler for DevMgrExc: code 7 with text "x" is logged there as a plain std::
// exception, without the 7.
struct ThrowCase {
    const char* name;
    std::function<void()> raise;
    DMResult dmResult;
    const char* dmLine;
    const char* xcptnetLine;
    const char* voidLine;
};

TEST_F(BarrierTest, MapCaughtExceptionsToResultsAndDebugLines)
{
    // The three rows reach the three kinds of handler: the library's exception, another
    // std::exception, and a type outside that hierarchy. Only the first carries a code, so 7 comes
    // back as the result while the others give DM_RESULT_ERROR.
    const ThrowCase cases[] = {
        {"DevMgrExc", [] { throw DevMgrExc(7, "x"); }, static_cast<DMResult>(7), "DM_xcptnet - DM exception 7: x",
         "xcptnet - DM exception 7: x", "void_xcptnet - std:: exception: x"},
        {"runtime_error", [] { throw std::runtime_error("boom"); }, DM_RESULT_ERROR,
         "DM_xcptnet - std:: exception: boom", "xcptnet - std:: exception: boom",
         "void_xcptnet - std:: exception: boom"},
        {"int", [] { throw 42; }, DM_RESULT_ERROR, "DM_xcptnet - ... exception", "xcptnet - ... exception",
         "void_xcptnet - ... exception"},
    };
    krvtest::ComponentLoggers loggers({"DeviceManager", "<>"});
    krvtest::LogCapture cap;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lists below are compared whole, so records left from the previous case would fail
        // this one.
        cap.clear();
        EXPECT_EQ(DM_xcptnet([&]() -> DMResult {
                      c.raise();
                      return DM_RESULT_SUCCESS;
                  }),
                  c.dmResult);
        // The fallback -1 differs from the body's 5, so the result shows which of the two was
        // returned.
        EXPECT_EQ(xcptnet(-1, [&] {
                      c.raise();
                      return 5;
                  }),
                  -1);
        void_xcptnet([&] { c.raise(); });
        // The forms that name the caller's logger (the family commands' "<>").
        EXPECT_EQ(DM_xcptnet("<>", [&]() -> DMResult {
                      c.raise();
                      return DM_RESULT_SUCCESS;
                  }),
                  c.dmResult);
        EXPECT_EQ(xcptnet("<>", -1, [&] {
                      c.raise();
                      return 5;
                  }),
                  -1);
        std::vector<std::string> main;
        std::vector<std::pair<std::string, std::string>> components;
        // Each barrier line is expected twice, once in the main log and once under its component
        // logger; the loop sorts the two apart and keeps their order.
        for (const auto& r : cap.records()) {
            EXPECT_EQ(r.level, log4cplus::DEBUG_LOG_LEVEL);
            if (r.logger == "Calder")
                main.push_back(r.text);
            else
                components.emplace_back(r.logger, r.text);
        }
        // The main log's text does not name the component, so the last two lines equal the first
        // two. Only the component list shows that the "<>" calls used their own logger.
        EXPECT_EQ(main, (std::vector<std::string>{c.dmLine, c.xcptnetLine, c.voidLine, c.dmLine, c.xcptnetLine}));
        EXPECT_EQ(components, (std::vector<std::pair<std::string, std::string>>{{"DeviceManager", c.dmLine},
                                                                                {"DeviceManager", c.xcptnetLine},
                                                                                {"DeviceManager", c.voidLine},
                                                                                {"<>", c.dmLine},
                                                                                {"<>", c.xcptnetLine}}));
    }
}

TEST_F(BarrierTest, NormalReturnsPassThroughWithoutARecord)
{
    krvtest::LogCapture cap;
    // A failure code that the body returns is not an exception, so it passes through unchanged and
    // unlogged.
    EXPECT_EQ(DM_xcptnet([] { return DM_RESULT_NOT_FOUND; }), DM_RESULT_NOT_FOUND);
    EXPECT_EQ(xcptnet(false, [] { return true; }), true);
    int touched = 0;
    void_xcptnet([&] { touched = 1; });
    EXPECT_EQ(touched, 1);
    EXPECT_TRUE(cap.records().empty());
}

TEST_F(BarrierTest, LongTextsAreCutTo1023Characters)
{
    krvtest::LogCapture cap;
    const std::string longText(3000, 'y');
    DM_xcptnet([&]() -> DMResult { throw std::runtime_error(longText); });
    const auto records = cap.records();
    ASSERT_EQ(records.size(), 1u);
    // The limit covers the formatted message, not the barrier name before it. "std:: exception: "
    // takes 17 of the 1023 characters, which leaves 1006 of the 3000 y's.
    EXPECT_EQ(records[0].text, "DM_xcptnet - std:: exception: " + std::string(1023 - 17, 'y'));
}

TEST(DevMgrExc, IsARuntimeErrorThatCopiesItsCodeAndText)
{
    const DevMgrExc original(6, "no answer");
    const DevMgrExc copy = original;
    EXPECT_EQ(copy.code, 6);
    EXPECT_STREQ(copy.what(), "no answer");
    const std::runtime_error& base = copy;
    EXPECT_STREQ(base.what(), "no answer");
    // The constructor swaps a null text for "", since std::runtime_error must not be built from a
    // null pointer.
    EXPECT_STREQ(DevMgrExc(1, nullptr).what(), "");
}

TEST(NotSupported, ReturnsFiveWhateverItIsGiven)
{
    EXPECT_EQ(notSupported(), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(notSupported(1), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(notSupported(nullptr, 2u), DM_RESULT_NOT_SUPPORTED);
}

} // namespace
