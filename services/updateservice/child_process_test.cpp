#include "services/updateservice/child_process.h"
#include "services/updateservice/update_test_kit.h"
#include "services/updateservice/vexa_upgrade.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace updateservice {
namespace {

using updatetest::ServiceFolders;

TEST(ChildProcess, ArgumentsStayWholeAndTheWorkingFolderIsTheChildsAlone)
{
    ServiceFolders dir;
    dir.fake("echoer", "out\\n", "echo err >&2\nread line && echo \"stdin gave $line\"\npwd");
    const std::string before = std::filesystem::current_path().string();
    ChildRun run;
    run.argv = {(dir / "bin/echoer").string(), "a b", "$(touch /tmp/x)", "\"q\";ls"};
    run.workingFolder = (dir / "services/Walrin").string();
    const ChildOutput out = runChild(run);
    EXPECT_TRUE(out.started);
    EXPECT_FALSE(out.killed);
    // stdout and stderr in one pipe, stdin empty, the child's own folder.
    EXPECT_EQ(out.text, "out\nerr\n" + (dir / "services/Walrin").string() + "\n");
    EXPECT_EQ(dir.record("echoer"), (dir / "bin/echoer").string() + "\na b\n$(touch /tmp/x)\n\"q\";ls\n----\n");
    EXPECT_EQ(std::filesystem::current_path().string(), before);
}

TEST(ChildProcess, OnlyAbsoluteProgramPathsStart)
{
    for (const std::string program : {"sh", "bin/sh", "", "/nonexistent/program"}) {
        ChildRun run;
        run.argv = {program, "-c", "echo started"};
        const ChildOutput out = runChild(run);
        EXPECT_FALSE(out.started) << program;
        EXPECT_EQ(out.text, "") << program;
    }
}

TEST(ChildProcess, AChildThatNeverClosesItsOutputIsKilledAndItsOutputKept)
{
    ServiceFolders dir;
    // The grandchild keeps the pipe open long after the script ended.
    dir.fake("hang", "095d:9160 partial\\n", "sleep 600 &\nsleep 600");
    auto time = std::make_shared<updatetest::VirtualTime>(std::chrono::milliseconds(250));
    setServiceTimeForTests(time);
    ChildRun run;
    run.argv = {(dir / "bin/hang").string()};
    run.limit = std::chrono::seconds(1);
    const ChildOutput out = runChild(run);
    setServiceTimeForTests(nullptr);
    EXPECT_TRUE(out.started);
    EXPECT_TRUE(out.killed);
    EXPECT_EQ(out.text, "095d:9160 partial\n");
}

// A child that closes its output and runs on is ended (SIGTERM, or SIGKILL
// when it ignores that) and reaped by its limit, not left to its own end.
TEST(ChildProcess, AChildThatClosesItsOutputAndRunsOnIsEndedAtItsLimit)
{
    ServiceFolders dir;
    struct Case {
        const char* name;
        const char* script;
    } cases[] = {
        {"sleeper", "exec >&- 2>&-\nexec sleep 600"},
        {"deaf to SIGTERM", "trap '' TERM\nexec >&- 2>&-\nexec sleep 600"},
    };
    for (const auto& c : cases) {
        dir.fake("lingering", "", std::string("echo $$ > '") + (dir / "pid").string() + "'\n" + c.script);
        auto time = std::make_shared<updatetest::VirtualTime>(std::chrono::milliseconds(100));
        setServiceTimeForTests(time);
        ChildRun run;
        run.argv = {(dir / "bin/lingering").string()};
        run.limit = std::chrono::seconds(1);
        const auto start = std::chrono::steady_clock::now();
        const ChildOutput out = runChild(run);
        const auto took = std::chrono::steady_clock::now() - start;
        setServiceTimeForTests(nullptr);
        EXPECT_TRUE(out.started) << c.name;
        EXPECT_TRUE(out.killed) << c.name;
        // Its limit passes on the virtual clock and the kill's grace is half a
        // second: a run that waited for the child's own end takes ten minutes.
        EXPECT_LT(took, krvtest::kHangBound) << c.name;
        const pid_t pid = std::stoi(krvtest::readFile(dir / "pid"));
        EXPECT_EQ(::kill(pid, 0), -1) << c.name << ": the child is still there";
        EXPECT_EQ(errno, ESRCH) << c.name;
    }
}

TEST(ChildProcess, LinesAndFields)
{
    EXPECT_EQ(splitLines("a\r\n\n\nb\nc"), (std::vector<std::string>{"a\r", "b", "c"}));
    EXPECT_TRUE(splitLines("").empty());
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        {"x ver=0101, cfg=1", "ver=", "0101"},
        {"x ver=0101", "ver=", "0101"},
        {"x serial=\"AB12\"\r", "serial=", "\"AB12\"\r"},
        {"no key here", "ver=", ""},
        {"ver=1, ver=2", "ver=", "1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getFieldValue(c.text, c.key), c.value) << c.text;
}

TEST(DfuSuffix, TheReleaseNumberIsReadInBinary)
{
    krvtest::TempDir dir;
    // Bytes a text-mode read would change: CR LF, a NUL and 0x1A in the body
    // and a release number of 0x0A0D.
    std::string file("\x0d\x0a\x00\x1a\xff\xfe", 6);
    file += std::string("\x0d\x0a\x5d\x09\x7b\x92\x1a\x01UFD\x10\x00\x00\x00\x00", 16);
    krvtest::writeFile(dir / "a.dfu", file);
    EXPECT_EQ(dfuSuffixVersion((dir / "a.dfu").string()), "0a0d");
    krvtest::writeFile(dir / "b.dfu", std::string("\x02\x01\x5d\x09\x7b\x92\x1a\x01UFD\x10\x00\x00\x00\x00", 16));
    EXPECT_EQ(dfuSuffixVersion((dir / "b.dfu").string()), "0102");
    krvtest::writeFile(dir / "short.dfu", "short");
    EXPECT_EQ(dfuSuffixVersion((dir / "short.dfu").string()), "");
    EXPECT_EQ(dfuSuffixVersion((dir / "missing.dfu").string()), "");
}

TEST(Serial, OnlyLettersAndDigitsGoOnACommandLine)
{
    for (const char* good : {"AB12cd", "0", "Z"})
        EXPECT_TRUE(usableSerial(good)) << good;
    for (const char* bad : {"", "AB 12", "AB;rm", "-rf", "a/b", "A\xc3\xa9", "x\n"})
        EXPECT_FALSE(usableSerial(bad)) << bad;
}

} // namespace
} // namespace updateservice
