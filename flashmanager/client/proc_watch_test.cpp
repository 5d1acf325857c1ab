/*
 * Runs the process watcher against a scripted process list, with the poll interval set to an hour
 * so that a round happens when a test asks for it. A test puts a list in place with setProcesses,
 * calls pollProcWatchNow, and compares the strings that its callbacks recorded with the expected
 * ones in order. Callbacks can run on the watcher thread, so the script, the log lines and the
 * events each have a lock. A gate callback holds a round open for the removal tests, and the last
 * test watches a real child process.
 */
#include "flashmanager/client/proc_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "flashmanager/client/process_utilities.h"
#include "flashmanager/manager/module_log.h"
#include "testsupport/joining_thread.h"
#include "testsupport/temp_dir.h"
#include "testsupport/eventually.h"

// Passed to posix_spawn; declared outside the unnamed namespace so that it names the C library's
// variable.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Korvane::ProcessUtilities::ProcessList;

std::mutex scriptLock;
ProcessList script;
int scriptError = 0; // nonzero: the listing fails with this number

void setProcesses(ProcessList processes)
{
    std::lock_guard<std::mutex> lock(scriptLock);
    script = std::move(processes);
    // A new list also ends an earlier failure, so failListing has to come after setProcesses to
    // take effect.
    scriptError = 0;
}

void failListing(int error)
{
    std::lock_guard<std::mutex> lock(scriptLock);
    scriptError = error;
}

struct LogLine {
    int level;
    std::string function;
    std::string logger;
    std::string message;
    bool operator==(const LogLine&) const = default;
};
std::ostream& operator<<(std::ostream& out, const LogLine& l)
{
    return out << l.level << " " << l.function << " " << l.logger << " " << l.message;
}

std::mutex logLock;
std::vector<LogLine> logLines;

void captureLog(int level, const char* message, const char* function, const char* logger)
{
    std::lock_guard<std::mutex> lock(logLock);
    logLines.push_back({level, function, logger, message});
}

std::vector<LogLine> takeLog()
{
    std::lock_guard<std::mutex> lock(logLock);
    auto taken = std::move(logLines);
    logLines.clear();
    return taken;
}

std::mutex eventsLock;
std::vector<std::wstring> events;

void record(const char* who, int stopped, const wchar_t* name, uint32_t pid, const wchar_t* version)
{
    std::lock_guard<std::mutex> lock(eventsLock);
    // The form is who:stopped:name:pid:version. A start of app with id 40 and no version reads
    // first:0:app:40: with the colon left at the end. The widening goes char by char, which suits
    // the plain ASCII names used here.
    events.push_back(std::wstring(who, who + std::strlen(who)) + L":" + std::to_wstring(stopped) + L":" + name + L":" +
                     std::to_wstring(pid) + L":" + version);
}
// A callback carries no user data, so each watcher that a test tells apart needs a function of its
// own.
void first(int s, const wchar_t* n, uint32_t p, const wchar_t* v) { record("first", s, n, p, v); }
void second(int s, const wchar_t* n, uint32_t p, const wchar_t* v) { record("second", s, n, p, v); }
void all(int s, const wchar_t* n, uint32_t p, const wchar_t* v) { record("all", s, n, p, v); }

std::vector<std::wstring> takeEvents()
{
    std::lock_guard<std::mutex> lock(eventsLock);
    auto taken = std::move(events);
    events.clear();
    return taken;
}

class ProcWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before any watch, because a worker takes its interval when it starts.
        flashmanager::testhooks::setProcWatchPollInterval(1h); // polls come when the test asks
        // Stands in for the system's listing. An empty result with the error set is how a listing
        // reports failure.
        Korvane::ProcessUtilities::testhooks::setProcessLister([](int& error) -> std::optional<ProcessList> {
            std::lock_guard<std::mutex> lock(scriptLock);
            if (scriptError != 0) {
                error = scriptError;
                return std::nullopt;
            }
            return script;
        });
        setProcesses({});
        takeEvents();
    }
    void TearDown() override
    {
        // Withdraws the script; the real-process test, which does not use this fixture, needs the
        // system's own listing.
        Korvane::ProcessUtilities::testhooks::setProcessLister({});
        flashmanager::testhooks::setProcWatchPollInterval(2000ms);
    }
};

TEST_F(ProcWatchTest, NamesAreCutAtTheFirstDotAndCompareExactly)
{
    // The lister gives uncut names, so the cut is made on its result: krvwatchee.exe becomes
    // krvwatchee and other.bin.x becomes other.
    setProcesses({{100, L"krvwatchee.exe"}, {7, L"other.bin.x"}});
    EXPECT_TRUE(ProcWatch_IsRunning(L"krvwatchee"));
    EXPECT_FALSE(ProcWatch_IsRunning(L"krvwatchee.exe"));
    EXPECT_FALSE(ProcWatch_IsRunning(L"Krvwatchee"));
    EXPECT_TRUE(ProcWatch_IsRunning(L"other"));
    EXPECT_FALSE(ProcWatch_IsRunning(nullptr));
    EXPECT_FALSE(ProcWatch_IsWatchedRunning(L"krvwatchee")); // not watched
}

TEST_F(ProcWatchTest, RegistrationRulesAndFirstAndLaterWatchers)
{
    EXPECT_EQ(ProcWatch_Add(nullptr, &first), -1);
    EXPECT_EQ(ProcWatch_Add(L"app", nullptr), -1);
    // Two processes share a name and the ids are out of order, to show that reports follow the
    // ids.
    setProcesses({{42, L"app"}, {40, L"app"}, {9, L"tool"}});
    EXPECT_EQ(ProcWatch_Add(L"app", &first), 0);
    // The same name and callback a second time is refused, while the same callback under another
    // name is accepted next.
    EXPECT_EQ(ProcWatch_Add(L"app", &first), -1);
    EXPECT_EQ(ProcWatch_Add(L"tool", &first), 0);
    EXPECT_THAT(takeEvents(), IsEmpty()); // the first watcher hears nothing at once

    ASSERT_TRUE(flashmanager::testhooks::pollProcWatchNow());
    // Ids decide the order across names, so tool with 9 comes before app with 40 and 42.
    EXPECT_THAT(takeEvents(), ElementsAre(L"first:0:tool:9:", L"first:0:app:40:", L"first:0:app:42:"));
    EXPECT_TRUE(ProcWatch_IsWatchedRunning(L"app"));

    EXPECT_EQ(ProcWatch_Add(L"app", &second), 0); // a later watcher: the lowest id at once
    EXPECT_THAT(takeEvents(), ElementsAre(L"second:0:app:40:"));
    uint32_t pid = 0;
    EXPECT_EQ(ProcWatch_LastPid(L"app", &pid), 0);
    EXPECT_EQ(pid, 40u);

    // Two new processes between polls: ascending ids, each to every watcher.
    setProcesses({{42, L"app"}, {40, L"app"}, {9, L"tool"}, {50, L"app"}, {45, L"app"}});
    ASSERT_TRUE(flashmanager::testhooks::pollProcWatchNow());
    EXPECT_THAT(takeEvents(), ElementsAre(L"first:0:app:45:", L"second:0:app:45:", L"first:0:app:50:",
                                          L"second:0:app:50:"));

    EXPECT_EQ(ProcWatch_Remove(L"app", &all), -1); // never registered: nothing changes
    EXPECT_EQ(ProcWatch_Remove(L"app", &first), 0);
    EXPECT_EQ(ProcWatch_Remove(L"app", &second), 0);
    EXPECT_FALSE(ProcWatch_IsWatchedRunning(L"app")); // its snapshot entries went with it
    EXPECT_EQ(ProcWatch_Remove(L"tool", &first), 0);
    EXPECT_FALSE(flashmanager::testhooks::pollProcWatchNow()); // the thread has ended
}

TEST_F(ProcWatchTest, ReusedIdsAndTheAllProcessCallback)
{
    setProcesses({{10, L"app"}});
    ASSERT_EQ(ProcWatch_Add(L"app", &first), 0);
    ASSERT_EQ(ProcWatch_Add(L"new", &first), 0);
    ASSERT_TRUE(flashmanager::testhooks::pollProcWatchNow());
    takeEvents();
    EXPECT_EQ(ProcWatch_Add_AllProc(&all), 0);

    setProcesses({{10, L"app"}}); // ended and came back under the same id: nothing
    ASSERT_TRUE(flashmanager::testhooks::pollProcWatchNow());
    EXPECT_THAT(takeEvents(), IsEmpty());

    setProcesses({{10, L"unwatched"}}); // the id now names another program
    ASSERT_TRUE(flashmanager::testhooks::pollProcWatchNow());
    // Only the stop of app is reported, since nobody watches the program that took over id 10; the
    // all-process callback is called ahead of the named one.
    EXPECT_THAT(takeEvents(), ElementsAre(L"all:1:app:10:", L"first:1:app:10:"));
    setProcesses({{10, L"new"}});
    ASSERT_TRUE(flashmanager::testhooks::pollProcWatchNow());
    EXPECT_THAT(takeEvents(), ElementsAre(L"all:0:new:10:", L"first:0:new:10:"));

    EXPECT_EQ(ProcWatch_Remove_AllProc(&second), 0); // any pointer clears it
    EXPECT_EQ(ProcWatch_Remove_AllProc(nullptr), -1);
    setProcesses({});
    ASSERT_TRUE(flashmanager::testhooks::pollProcWatchNow());
    EXPECT_THAT(takeEvents(), ElementsAre(L"first:1:new:10:"));

    uint32_t pid = 77;
    EXPECT_EQ(ProcWatch_LastPid(L"app", &pid), -1); // watched, not running
    EXPECT_EQ(pid, 77u);
    EXPECT_EQ(ProcWatch_Remove(L"app", &first), 0);
    EXPECT_EQ(ProcWatch_Remove(L"new", &first), 0);
}

// Called on the watcher thread: asks the watcher and removes itself, which
// empties the table and stops the thread it runs on.
void selfRemoving(int stopped, const wchar_t* name, uint32_t pid, const wchar_t* version)
{
    record("self", stopped, name, pid, version);
    // These calls take the watcher, snapshot, callback and delivery locks in turn; they would hang
    // if the watcher held one of them while calling back.
    uint32_t last = 0;
    ProcWatch_LastPid(name, &last);
    ProcWatch_IsWatchedRunning(name);
    ProcWatch_Add_AllProc(&all);
    ProcWatch_Remove_AllProc(&all);
    ProcWatch_Remove(name, &selfRemoving);
}

TEST_F(ProcWatchTest, CallbacksMayCallTheWatcherAndRemoveTheLastWatch)
{
    setProcesses({{5, L"app"}});
    ASSERT_EQ(ProcWatch_Add(L"app", &selfRemoving), 0);
    ASSERT_TRUE(flashmanager::testhooks::pollProcWatchNow());
    EXPECT_THAT(takeEvents(), ElementsAre(L"self:0:app:5:"));
    EXPECT_FALSE(flashmanager::testhooks::pollProcWatchNow());
    // A new watch starts a new thread (and joins the one that stopped itself).
    ASSERT_EQ(ProcWatch_Add(L"app", &first), 0);
    ASSERT_TRUE(flashmanager::testhooks::pollProcWatchNow());
    // The removal also dropped app from the snapshot, so the process that ran all along is
    // reported as started again.
    EXPECT_THAT(takeEvents(), ElementsAre(L"first:0:app:5:"));
    EXPECT_EQ(ProcWatch_Remove(L"app", &first), 0);
}

// A callback that holds up the watcher thread until the test lets it go (or
// 200 ms pass), noting whether its removal had returned meanwhile.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    bool removed = false;            // set by the remover once Remove has returned
    bool removedWhileRunning = false; // the fault: Remove returned during the call
    void reset()
    {
        std::lock_guard<std::mutex> guard(lock);
        entered = open = removed = removedWhileRunning = false;
    }
};
Gate gate;

void gated(int stopped, const wchar_t* name, uint32_t pid, const wchar_t* version)
{
    record("gated", stopped, name, pid, version);
    std::unique_lock<std::mutex> lock(gate.lock);
    gate.entered = true;
    gate.changed.notify_all();
    // A removal must wait for this call: give it a moment to return if it does not.
    gate.changed.wait_for(lock, 200ms, [] { return gate.open || gate.removed; });
    // Still under the gate's lock, so a removal that returns after this point is not counted as
    // early.
    gate.removedWhileRunning = gate.removed;
}

bool waitEntered()
{
    std::unique_lock<std::mutex> lock(gate.lock);
    return gate.changed.wait_for(lock, krvtest::kHangBound, [] { return gate.entered; });
}

void openGate()
{
    std::lock_guard<std::mutex> lock(gate.lock);
    gate.open = true;
    gate.changed.notify_all();
}

// A callback removed while a round is delivering, before its own turn: it is
// not called after Remove has returned.
TEST_F(ProcWatchTest, CallbackRemovedDuringARoundIsNotCalledAfterward)
{
    gate.reset();
    setProcesses({{5, L"app"}});
    // Added ahead of second, so it is called first and holds the round while second still awaits
    // its turn.
    ASSERT_EQ(ProcWatch_Add(L"app", &gated), 0);
    ASSERT_EQ(ProcWatch_Add(L"app", &second), 0);
    // The poll blocks until its callbacks are done, so it needs a thread of its own. The second
    // function opens the gate, which spares the gated call the rest of its 200 ms.
    krvtest::JoiningThread poller([] { EXPECT_TRUE(flashmanager::testhooks::pollProcWatchNow()); },
                                  [] { openGate(); });
    ASSERT_TRUE(waitEntered());
    // Returns while gated is still held, because a removal waits only for calls of its own
    // callback and name.
    EXPECT_EQ(ProcWatch_Remove(L"app", &second), 0);
    poller.join();
    // The round had copied both callbacks before the removal; second is missing because deliver
    // checks the table again just before the call.
    EXPECT_THAT(takeEvents(), ElementsAre(L"gated:0:app:5:"));
    EXPECT_EQ(ProcWatch_Remove(L"app", &gated), 0);
}

// Remove of a callback that is running on the watcher thread waits for the
// call to end; the watcher keeps running for the other watcher.
TEST_F(ProcWatchTest, RemoveWaitsForTheCallInProgress)
{
    // Both kinds of registration go through the same steps, since each removal has its own way of
    // matching the calls in progress.
    const struct {
        const char* what;
        std::function<int()> add;
        std::function<int()> remove;
    } cases[] = {
        {"named", [] { return ProcWatch_Add(L"app", &gated); }, [] { return ProcWatch_Remove(L"app", &gated); }},
        {"all processes", [] { return ProcWatch_Add_AllProc(&gated); }, [] { return ProcWatch_Remove_AllProc(&gated); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gate.reset();
        setProcesses({});
        ASSERT_EQ(ProcWatch_Add(L"app", &first), 0); // keeps the watcher thread
        ASSERT_EQ(c.add(), 0);
        setProcesses({{5, L"app"}});
        krvtest::JoiningThread poller([] { EXPECT_TRUE(flashmanager::testhooks::pollProcWatchNow()); },
                                      [] {
                                          // Marks the removal as returned. If that happens while
                                          // gated still waits, gated sees the mark and sets
                                          // removedWhileRunning; otherwise its 200 ms run out
                                          // first and the flag stays false.
                                          std::lock_guard<std::mutex> lock(gate.lock);
                                          gate.removed = true;
                                          gate.changed.notify_all();
                                      });
        ASSERT_TRUE(waitEntered());
        EXPECT_EQ(c.remove(), 0);
        poller.join();
        // Taken after the poller has ended. gated is no longer registered, so removing first below
        // cannot wait for a callback that needs this lock.
        std::lock_guard<std::mutex> lock(gate.lock);
        EXPECT_FALSE(gate.removedWhileRunning) << "Remove returned while the callback was running";
        EXPECT_EQ(ProcWatch_Remove(L"app", &first), 0);
        takeEvents();
    }
}

// Removes itself while another watcher of the name stays.
void removesItself(int stopped, const wchar_t* name, uint32_t pid, const wchar_t* version)
{
    record("itself", stopped, name, pid, version);
    // The call being waited for would be this one, so a removal that did not leave out its own
    // thread would never return.
    EXPECT_EQ(ProcWatch_Remove(name, &removesItself), 0);
    EXPECT_EQ(ProcWatch_Add_AllProc(&removesItself), 0);
    EXPECT_EQ(ProcWatch_Remove_AllProc(&removesItself), 0);
}

TEST_F(ProcWatchTest, RemovalFromInsideTheCallbackReturns)
{
    setProcesses({{5, L"app"}});
    ASSERT_EQ(ProcWatch_Add(L"app", &removesItself), 0);
    ASSERT_EQ(ProcWatch_Add(L"app", &first), 0);
    ASSERT_TRUE(flashmanager::testhooks::pollProcWatchNow());
    EXPECT_THAT(takeEvents(), ElementsAre(L"itself:0:app:5:", L"first:0:app:5:"));
    setProcesses({});
    ASSERT_TRUE(flashmanager::testhooks::pollProcWatchNow());
    EXPECT_THAT(takeEvents(), ElementsAre(L"first:1:app:5:"));
    EXPECT_EQ(ProcWatch_Remove(L"app", &first), 0);
}

// What each poll writes to the module log and reports, for listings that
// succeed and fail: a failed listing is one error line and an empty list.
TEST_F(ProcWatchTest, PollLinesAndAFailedListing)
{
    flashmanager::setModuleLogCallback(&captureLog);
    const std::string lister = "Korvane::ProcessUtilities::GetRunningProcesses";
    struct Row {
        ProcessList processes;
        int error;
        std::vector<LogLine> lines;
        std::vector<std::wstring> events;
    };
    // Rows build on each other through the snapshot. The first starts 12 and 30 and ignores the
    // unwatched other; the failed listing in the second counts as empty, so both are reported
    // stopped; the third starts 30 again.
    const Row rows[] = {
        {{{12, L"app.exe"}, {30, L"app"}, {4, L"other"}},
         0,
         {{4, "procwatcher", "<>", "Detected started process: 'app', pid: 12"},
          {4, "procwatcher", "<>", "Detected started process: 'app', pid: 30"}},
         {L"first:0:app:12:", L"first:0:app:30:"}},
        {{},
         13,
         {{2, lister, "<>", "WTSEnumerateProcess failed, error code: 13"},
          {4, "procwatcher", "<>", "Detected stopped process: 'app', pid: 12"},
          {4, "procwatcher", "<>", "Detected stopped process: 'app', pid: 30"}},
         {L"first:1:app:12:", L"first:1:app:30:"}},
        {{{30, L"app"}},
         0,
         {{4, "procwatcher", "<>", "Detected started process: 'app', pid: 30"}},
         {L"first:0:app:30:"}},
    };
    ASSERT_EQ(ProcWatch_Add(L"app", &first), 0);
    for (const Row& row : rows) {
        setProcesses(row.processes);
        if (row.error)
            failListing(row.error);
        takeLog();
        ASSERT_TRUE(flashmanager::testhooks::pollProcWatchNow());
        EXPECT_EQ(takeLog(), row.lines) << "error " << row.error;
        EXPECT_EQ(takeEvents(), row.events) << "error " << row.error;
    }

    failListing(5);
    // The snapshot still holds app as 30, but this function lists anew, and a failed listing has
    // no processes in it.
    EXPECT_FALSE(ProcWatch_IsRunning(L"app"));
    EXPECT_EQ(takeLog(), (std::vector<LogLine>{{2, lister, "<>", "WTSEnumerateProcess failed, error code: 5"}}));
    EXPECT_EQ(ProcWatch_Remove(L"app", &first), 0);
}

// Uses no fixture, so the system's listing is in force and the interval is set here.
TEST(ProcWatchRealProcess, ChildProgramSeenByItsNameStartedAndStopped)
{
    flashmanager::testhooks::setProcWatchPollInterval(1h);
    takeEvents();
    krvtest::TempDir folder;
    const auto program = folder / "krvwatchee.exe";
    // A copy under a name of its own keeps other running programs out of the result; the fallback
    // covers systems without sleep in /usr/bin.
    std::filesystem::copy_file(std::filesystem::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    ASSERT_EQ(ProcWatch_Add(L"krvwatchee", &first), 0);
    pid_t child = 0;
    const std::string path = program.string();
    // posix_spawn takes pointers to non-const char, hence the casts. The 30 seconds end the child
    // by themselves should the test stop early.
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
    ASSERT_EQ(::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ), 0);
    // The exec may not have happened yet; the watcher sees the new name once it has.
    ASSERT_TRUE(krvtest::eventually([] { return ProcWatch_IsRunning(L"krvwatchee"); }));
    EXPECT_FALSE(ProcWatch_IsRunning(L"krvwatchee.exe"));
    EXPECT_FALSE(ProcWatch_IsRunning(L"Krvwatchee"));
    ASSERT_TRUE(flashmanager::testhooks::pollProcWatchNow());
    const std::wstring id = std::to_wstring(child);
    EXPECT_THAT(takeEvents(), ElementsAre(L"first:0:krvwatchee:" + id + L":"));

    ::kill(child, SIGTERM);
    // An ended child stays in the process table until it is reaped, so the wait comes before the
    // poll that expects it gone.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(flashmanager::testhooks::pollProcWatchNow());
    EXPECT_THAT(takeEvents(), ElementsAre(L"first:1:krvwatchee:" + id + L":"));
    EXPECT_EQ(ProcWatch_Remove(L"krvwatchee", &first), 0);
    flashmanager::testhooks::setProcWatchPollInterval(2000ms);
}

} // namespace
