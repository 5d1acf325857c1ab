/*
 * Writes the update's log lines to a file, with an optional echo and a test sink, and times the
 * update's phases with a stop-watch that reports through the same log. Each line is filtered by
 * level, cut, escaped and passed to the sink before the file is touched; the file is opened by the
 * first line that needs it, so a path must be set before that. Log and stop-watch each have one
 * shared state with its own mutex. The stop-watch logs while holding its lock, so log code must
 * never call back into it.
 */
#include "flashmanager/drivers/fwu/fwu_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include "flashmanager/drivers/time_seam.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/control_escape.h"

namespace flashmanager::drivers::fwu {
namespace {

struct LogState {
    std::mutex mutex;
    std::string path; // none until one is set: never the current folder
    FILE* file = nullptr;
    int verbosity = 0;
    bool echo = false;
    FwuLogSink sink;
};

// Created on first use, so logging also works from the constructors of other static objects.
LogState& logState()
{
    static LogState state;
    return state;
}

struct LocalNow {
    std::tm tm{};
    unsigned millis = 0;
};

// Seconds and milliseconds come from a single clock reading; two readings could straddle a second
// and disagree.
LocalNow localNow()
{
    LocalNow now;
    const auto wall = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
    ::localtime_r(&seconds, &now.tm);
    now.millis = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count() % 1000);
    return now;
}

// Opens the log for appending and writes its opening lines; with the lock held.
bool openLocked(LogState& state)
{
    if (state.file)
        return true;
    // Never through a link, never waiting on a FIFO: a regular file (or a
    // device such as /dev/null) only, and only at an absolute path.
    if (state.path.empty() || state.path[0] != '/')
        return false;
    const int fd = ::open(state.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                          0600);
    struct stat info {};
    // Checks the opened descriptor, not the path, so the file that was examined is the one that
    // gets written.
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode)))) {
        ::close(fd);
        // fstat succeeds for a wrong file type and sets no error, so one is set here for the
        // message below.
        errno = EINVAL;
    } else if (fd >= 0) {
        // From here the stream owns the descriptor; only when fdopen fails must it be closed by
        // hand.
        state.file = ::fdopen(fd, "ab");
        if (!state.file)
            ::close(fd);
    }
    if (!state.file) {
        std::fprintf(stderr, " +++ error open logfile %s\n", std::strerror(errno));
        return false;
    }
    // Reached once per opening, so a log that is closed and opened again gets another set of
    // opening lines.
    const LocalNow now = localNow();
    std::fprintf(state.file, "\r\n==============================================\r\n");
    std::fprintf(state.file, "%04u-%02u-%02u %02u:%02u:%02u ", unsigned(now.tm.tm_year + 1900), unsigned(now.tm.tm_mon + 1),
                 unsigned(now.tm.tm_mday), unsigned(now.tm.tm_hour), unsigned(now.tm.tm_min), unsigned(now.tm.tm_sec));
    std::fprintf(state.file, "fwuAPI %s.%d (vl=%d)\r\n\r\n", kFwuApiVersion, kFwuApiBuild, state.verbosity);
    return true;
}

// A text brings its own line end; file names and names a device reports in
// it have their control characters escaped, so that it stays one line.
std::string oneLine(std::string_view text)
{
    // The final line end is taken off before escaping and put back after, otherwise it would be
    // escaped too.
    const bool lineEnd = !text.empty() && text.back() == '\n';
    std::string line = platform::text::escapeControls(text.substr(0, text.size() - (lineEnd ? 1 : 0)));
    if (lineEnd)
        line += '\n';
    return line;
}

} // namespace

void fwuLogText(int level, int module, const std::string& rawText)
{
    auto& state = logState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Verbosity 0 lets levels up to 5 pass, verbosity 1 also level 6.
    if (level >= state.verbosity + 6)
        return;
    // The cut comes before the escaping, so a text with control characters can end up longer than
    // the limit.
    const std::string text = oneLine(platform::text::cutAtCharacter(rawText, kFwuLogLineLimit));
    // Runs with the lock held, so a sink must not call the log functions. It gets the line even
    // when the file cannot be opened; the echo below does not.
    if (state.sink)
        state.sink(level, module, text);
    if (!openLocked(state))
        return;
    const LocalNow now = localNow();
    std::fprintf(state.file, "%02u:%02u:%02u.%03u: %d %02d ", unsigned(now.tm.tm_hour), unsigned(now.tm.tm_min),
                 unsigned(now.tm.tm_sec), now.millis, level, module);
    std::fwrite(text.data(), 1, text.size(), state.file);
    if (state.echo)
        std::fwrite(text.data(), 1, text.size(), stdout);
}

void fwuapi_log(int level, int module, const char* format, ...)
{
    // One byte more than the limit, for the terminator; vsnprintf cuts longer texts.
    std::array<char, kFwuLogLineLimit + 1> buffer{};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    fwuLogText(level, module, buffer.data());
}

void setFwuLogPath(const std::string& path)
{
    auto& state = logState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The same path keeps the open file. A new one closes it, and the next line opens the new
    // file.
    if (state.file && path != state.path) {
        std::fclose(state.file);
        state.file = nullptr;
    }
    state.path = path;
}

std::string fwuLogPath()
{
    auto& state = logState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.path;
}

void setFwuLogVerbosity(int verbosity)
{
    auto& state = logState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.verbosity = verbosity;
}

int fwuLogVerbosity()
{
    auto& state = logState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.verbosity;
}

void setFwuLogEcho(bool on)
{
    auto& state = logState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.echo = on;
}

void flushFwuLog()
{
    auto& state = logState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.file)
        std::fflush(state.file);
}

// The path stays set, so a later line opens the file again.
void closeFwuLog()
{
    auto& state = logState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.file)
        std::fclose(state.file);
    state.file = nullptr;
}

// An empty result means no log file, as openLocked() refuses an empty path. `why` may be null.
std::string defaultFwuLogPath(std::string* why)
{
    // A name that leads to the folder checked here, not the path it was found by.
    std::string reason;
    const platform::safefs::Fd folder = platform::sysinfo::openLocalAppDataSubfolder("Korvane/Logs", nullptr, &reason);
    const std::string name = platform::safefs::keepForNames(folder.get());
    if (name.empty()) {
        // Without an application-data folder at all there is no error to tell.
        if (why && platform::sysinfo::localAppDataFolder())
            *why = reason;
        return name;
    }
    return name + "/fwuapi.log";
}

void setFwuLogSinkForTests(FwuLogSink sink)
{
    auto& state = logState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.sink = std::move(sink);
}

// ---- stop-watch ----

namespace {

// Indexed by phase number; 0 stands for a watch that is not running.
const char* const kPhaseNames[] = {"",         "DFUstart", "Erase",    "Checking", "Writing", "Verifying", "Flashing",
                                   "Validation", "Complete", "UpToDate", "Absent",   "Restart", "DFUend"};

// stamps[0] holds the absolute start in seconds, and the entry of each phase holds the seconds
// from that start to its entry. A stamp of 0 is read as "not entered".
struct StopWatch {
    std::mutex mutex;
    uint32_t stamps[14] = {};
    uint32_t start = 0;
    int current = 0;
    std::function<uint32_t()> clock;
};

StopWatch& stopWatch()
{
    static StopWatch watch;
    return watch;
}

const char* phaseName(int k) { return (k >= 1 && k <= 12) ? kPhaseNames[k] : "<unknownDFUts>"; }

// A phase that was not entered has no duration: dur(10, 3) is 7, but dur(0, 3) is 0 and not -3.
int32_t dur(uint32_t a, uint32_t b) { return a != 0 ? int32_t(a - b) : 0; }

void writeSummary(uint32_t* s)
{
    if (fwuLogVerbosity() != 0)
        fwuapi_log(6, 4,
                   " stopwatch timestamps[0]=%d [s%d]=%d [eras%d]=%d [chk%d]=%d [wr%d]=%d [vrf%d]=%d [fl%d]=%d [vld%d]=%d "
                   "[4fb%d]=%d [abs%d]=%d [res%d]=%d [end%d]=%d \n",
                   int(s[0]), 1, int(s[1]), 2, int(s[2]), 3, int(s[3]), 4, int(s[4]), 5, int(s[5]), 6, int(s[6]), 7,
                   int(s[7]), 8, int(s[8]), 9, int(s[9]), 10, int(s[10]), 11, int(s[11]));
    // Without an erase phase the start of checking takes its place, so init lasts until then and
    // eras becomes 0.
    const uint32_t e = s[2] != 0 ? s[2] : s[3];
    // With a flashing or validation stamp, verifying ends where flashing starts; without one it
    // lasts until Complete.
    if (s[6] != 0 || s[7] != 0)
        fwuapi_log(5, 4, "*** DFUf durations overall=%d init=%d eras=%d chk=%d w=%d, ver=%d flsh=%d val=%d up2d=%d restart=%d\n",
                   int(s[12] - s[1]), dur(e, s[1]), dur(s[3], e), dur(s[4], s[3]), dur(s[5], s[4]), dur(s[6], s[5]),
                   dur(s[7], s[6]), dur(s[8], s[6]), dur(s[9], s[8]), 0);
    else
        fwuapi_log(5, 4, "*** DFU durations overall=%d init=%d eras=%d chk=%d w=%d, ver=%d flsh=%d val=%d up2d=%d restart=%d\n",
                   int(s[12] - s[1]), dur(e, s[1]), dur(s[3], e), dur(s[4], s[3]), dur(s[5], s[4]), dur(s[8], s[5]), 0, 0,
                   dur(s[9], s[8]), 0);
    s[2] = e;
}

uint32_t nowSeconds(StopWatch& watch)
{
    if (watch.clock)
        return watch.clock();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(steadyNow().time_since_epoch()).count());
}

} // namespace

// The first phase after a reset clears the stamps and sets the time base, so its own stamp is 0.
// Entering the current phase again changes nothing, which keeps its first stamp.
void dfuStopWatchEnter(int phase)
{
    if (phase < 1 || phase > 13)
        return;
    auto& watch = stopWatch();
    std::lock_guard<std::mutex> lock(watch.mutex);
    const uint32_t now = nowSeconds(watch);
    if (watch.current == 0) {
        std::fill(std::begin(watch.stamps), std::end(watch.stamps), 0u);
        watch.start = now;
        watch.stamps[0] = now;
    } else if (watch.current == phase) {
        return;
    }
    // Started at 1000 and entered at 1010, a phase gets stamp 10.
    watch.stamps[phase] = now - watch.start;
    if (watch.current != 0)
        fwuapi_log(5, 4, "*** dfuStopWatch: start '%s',   duration[%d-%d] = %d sec\n", phaseName(phase), phase, watch.current,
                   int(watch.stamps[phase] - watch.stamps[watch.current]));
    // Comes after the stamp is stored, because the overall time is taken from it.
    if (phase == kPhaseDfuEnd)
        writeSummary(watch.stamps);
    // Stays at the last phase even after DFUend; only dfuStopWatchReset() makes the next phase
    // start a new time base.
    watch.current = phase;
}

// Status 10 ends the run as Complete and 0 as UpToDate, each followed by DFUend, which writes the
// summary. Other values leave the watch as it is.
void dfuStopWatchEnd(unsigned status)
{
    if (status == 10) {
        dfuStopWatchEnter(kPhaseComplete);
        dfuStopWatchEnter(kPhaseDfuEnd);
    } else if (status == 0) {
        dfuStopWatchEnter(kPhaseUpToDate);
        dfuStopWatchEnter(kPhaseDfuEnd);
    }
}

// A clock set for tests survives the reset.
void dfuStopWatchReset()
{
    auto& watch = stopWatch();
    std::lock_guard<std::mutex> lock(watch.mutex);
    std::fill(std::begin(watch.stamps), std::end(watch.stamps), 0u);
    watch.start = 0;
    watch.current = 0;
}

// An empty function brings back the normal clock. The function is called with the watch locked, so
// it must not use the stop-watch itself.
void setStopWatchClockForTests(std::function<uint32_t()> seconds)
{
    auto& watch = stopWatch();
    std::lock_guard<std::mutex> lock(watch.mutex);
    watch.clock = std::move(seconds);
}

} // namespace flashmanager::drivers::fwu
