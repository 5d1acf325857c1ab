#include "services/updateservice/child_process.h"
#include "services/updateservice/update_test_kit.h"
#include "services/updateservice/upgrade_common.h"
#include "services/updateservice/vexa_upgrade.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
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

// A stop of the service cuts the wait before a child's output is read (the
// 200 s of a download): the output is read at once. A child that ended
// before the stop counts as ended; one still running gets the stop's grace
// (systemd's SIGTERM reaches it, not the service's) and is ended when it
// outlives it. Once stopped, nothing is started. The runner's events say
// what the stop interrupted.
TEST(ChildProcess, AStopCutsTheWaitBeforeTheOutputIsRead)
{
    ServiceFolders dir;
    const auto pidFile = dir / "pid";
    const auto childPid = [&] {
        EXPECT_TRUE(krvtest::eventually([&] { return !krvtest::readFile(pidFile).empty(); }));
        return static_cast<pid_t>(std::stoi(krvtest::readFile(pidFile)));
    };
    // The child has ended and waits to be reaped (state Z in /proc/<pid>/stat).
    const auto ended = [&](pid_t pid) {
        const std::string stat = krvtest::readFile("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
    };
    enum class AtStop { ChildHasEnded, TermToItsGroup, Nothing };
    const struct {
        const char* name;
        std::string script;
        AtStop atStop;
        std::chrono::milliseconds step;  // of the virtual clock
        std::optional<bool> stopped;  // none: as fast as the child ends on its SIGTERM
        bool killed;
        const char* text;
        const char* lastEvent;  // after the cut wait's, when the child outlived the stop
    } cases[] = {
        {"ended before the stop", "echo Done!\necho $$ > '" + pidFile.string() + "'", AtStop::ChildHasEnded,
         std::chrono::milliseconds(0), false, false, "Done!\n", nullptr},
        {"ends on systemd's SIGTERM",
         "trap 'echo stopped; exit 0' TERM\necho started\necho $$ > '" + pidFile.string() + "'\n"
         "while :; do sleep 0.1; done 2>/dev/null",
         AtStop::TermToItsGroup, std::chrono::milliseconds(0), std::nullopt, false, "started\nstopped\n", nullptr},
        {"outlives the grace", "trap '' TERM\necho started\necho $$ > '" + pidFile.string() + "'\nexec sleep 600",
         AtStop::Nothing, std::chrono::seconds(20), true, true, "started\n",
         "did not end within 60 s of the stop and was killed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(pidFile);
        dir.fake("download", "", c.script);
        auto time = std::make_shared<updatetest::VirtualTime>(c.step);
        time->stopDuring(std::chrono::seconds(200));
        time->atStop = [&] {
            const pid_t pid = childPid();
            if (c.atStop == AtStop::ChildHasEnded)
                EXPECT_TRUE(krvtest::eventually([&] { return ended(pid); }));
            else if (c.atStop == AtStop::TermToItsGroup)
                ::kill(-pid, SIGTERM);
        };
        setServiceTimeForTests(time);
        ChildRun run;
        run.argv = {(dir / "bin/download").string()};
        run.sleepBeforeRead = std::chrono::seconds(200);
        run.limit = std::chrono::hours(1);
        const auto capture = std::make_shared<updatetest::EventCapture>();
        platform::eventlog::testhooks::setSink(capture);
        platform::eventlog::EventSource source{"VexaUpgradeProcess", 21};
        const ChildOutput out = doCmd(source, "", run, ChildPipe::make());
        platform::eventlog::testhooks::setSink(nullptr);
        setServiceTimeForTests(nullptr);
        const std::string program = run.argv.front();
        const auto events = capture->messages();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), "the service is stopping: the wait of 200 s before the output of " + program +
                                      " is read was cut short");
        if (c.lastEvent) {
            EXPECT_EQ(events.back(), "the service is stopping: " + program + " " + c.lastEvent);
        } else if (c.stopped) {
            EXPECT_EQ(events.size(), 1u);
        }
        EXPECT_TRUE(out.started);
        EXPECT_TRUE(out.sleepCut);
        if (c.stopped) {
            EXPECT_EQ(out.stopped, *c.stopped);
        }
        EXPECT_EQ(out.killed, c.killed);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(::kill(childPid(), 0), -1) << "the child is still there";
    }

    // Asked to stop before: nothing runs.
    std::filesystem::remove(dir / "bin/download.args");
    auto time = std::make_shared<updatetest::VirtualTime>();
    time->stop();
    setServiceTimeForTests(time);
    ChildRun run;
    run.argv = {(dir / "bin/download").string()};
    const auto capture = std::make_shared<updatetest::EventCapture>();
    platform::eventlog::testhooks::setSink(capture);
    platform::eventlog::EventSource source{"VexaUpgradeProcess", 21};
    const ChildOutput out = doCmd(source, "", run, ChildPipe::make());
    platform::eventlog::testhooks::setSink(nullptr);
    setServiceTimeForTests(nullptr);
    EXPECT_EQ(capture->messages(), std::vector<std::string>{"the service is stopping: " + run.argv.front() + " not run"});
    EXPECT_FALSE(out.started);
    EXPECT_TRUE(out.stopped);
    EXPECT_FALSE(std::filesystem::exists(dir / "bin/download.args"));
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
