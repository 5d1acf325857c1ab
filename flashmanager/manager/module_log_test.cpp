#include "flashmanager/manager/module_log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace flashmanager {
namespace {

struct Line {
    int level;
    std::string message, function, logger;
};

std::mutex linesLock;
std::vector<Line> firstLines;
std::vector<Line> secondLines;

void first(int level, const char* message, const char* function, const char* logger)
{
    std::lock_guard<std::mutex> lock(linesLock);
    firstLines.push_back({level, message, function, logger});
}

void second(int level, const char* message, const char* function, const char* logger)
{
    std::lock_guard<std::mutex> lock(linesLock);
    secondLines.push_back({level, message, function, logger});
}

void failTraced()
{
    TraceScope trace("FlashManager::StartDFU", kManagerLogger);
    throw std::runtime_error("stop");
}

// The callback is process-wide and never reset, so one test walks its life.
TEST(ModuleLogTest, CallbackLifeTraceAndStream)
{
    // Before any callback (in a fresh process): messages go nowhere and
    // nothing fails. A run repeated in the process starts with the last one.
    moduleLog(kLogInfo, "lost", "f", kManagerLogger);
    { TraceScope trace("FlashManager::Release", kManagerLogger); }

    setModuleLogCallback(&first);
    setModuleLogCallback(nullptr); // a second creation with null keeps the first
    {
        std::lock_guard<std::mutex> lock(linesLock);
        firstLines.clear();
        secondLines.clear();
    }
    {
        TraceScope trace("FlashManager::Release", kManagerLogger);
        std::ostringstream text;
        text << "Components: " << 3;
        LogInfoStream(text, "FlashManager::StartDFU", kManagerLogger);
    }
    EXPECT_THROW(failTraced(), std::runtime_error);

    ASSERT_EQ(firstLines.size(), 5u);
    EXPECT_EQ(firstLines[0].level, 6);
    EXPECT_EQ(firstLines[0].message, "entry");
    EXPECT_EQ(firstLines[0].function, "FlashManager::Release");
    EXPECT_EQ(firstLines[0].logger, "FlashManager");
    EXPECT_EQ(firstLines[1].level, 5);
    EXPECT_EQ(firstLines[1].message, "Components: 3");
    EXPECT_EQ(firstLines[1].function, "FlashManager::StartDFU");
    EXPECT_EQ(firstLines[2].message, "exit ");
    EXPECT_EQ(firstLines[3].message, "entry");
    EXPECT_EQ(firstLines[4].level, 6);
    EXPECT_EQ(firstLines[4].message, "exit on exception");
    EXPECT_EQ(firstLines[4].function, "FlashManager::StartDFU");
    EXPECT_TRUE(secondLines.empty());
    firstLines.clear();

    // A later creation with a callback serves every manager from then on.
    setModuleLogCallback(&second);
    moduleLog(kLogInfo, "now", "f", kClientLogger);
    EXPECT_TRUE(firstLines.empty());
    ASSERT_EQ(secondLines.size(), 1u);
    EXPECT_EQ(secondLines[0].logger, "<>");

    // Whatever callback the host gives, a message reaches it as one line.
    std::ostringstream streamed;
    streamed << "entry notes\nid > /tmp/x #";
    LogInfoStream(streamed, "f", kManagerLogger);
    ASSERT_EQ(secondLines.size(), 2u);
    EXPECT_EQ(secondLines[1].message, "entry notes\\nid > /tmp/x #");
    // Device strings and file names, shown as they read.
    const struct {
        const char* message;
        const char* logged;
    } outside[] = {
        {"\x1b[2J\r\tname\x7f", "\\x1b[2J\\r\\tname\\x7f"},       // C0 controls and DEL
        {"Head\xc2\x85set", "Head\\u0085set"},                      // a C1 control
        {"update\xe2\x80\xaegpj.exe", "update\\u202egpj.exe"},      // right-to-left override
        {"line\xe2\x80\xa8two", "line\\u2028two"},                   // line separator
        {"serial \xff\xfe" "1 \xc3", "serial \\xff\\xfe1 \\xc3"}, // not UTF-8
        {"C:\\Users\\Jürgen\\fw.zip", "C:\\Users\\Jürgen\\fw.zip"},   // kept as it is
    };
    for (const auto& c : outside) {
        SCOPED_TRACE(c.logged);
        moduleLog(kLogInfo, c.message, "f", kManagerLogger);
        ASSERT_EQ(secondLines.size(), 3u);
        EXPECT_EQ(secondLines.back().message, c.logged);
        secondLines.pop_back();
    }
}

} // namespace
} // namespace flashmanager
