#include "services/updateservice/child_process.h"

#include "platform/library/shared_library.h"
#include "platform/text/text_convert.h"
#include "services/updateservice/package_check.h"
#include "services/updateservice/service_time.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <utility>

extern char** environ;

namespace updateservice {
namespace {

pid_t spawn(const ChildRun& run, int outputFd, int readFd)
{
    std::vector<char*> argv;
    for (const auto& arg : run.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, readFd);
    if (!run.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, run.workingFolder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that a kill reaches what it started; the
    // service's blocked stop signals are not handed on.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    const int result = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? child : -1;
}

bool reaped(pid_t child)
{
    int status = 0;
    pid_t result;
    while ((result = ::waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    return result == child || (result < 0 && errno == ECHILD);
}

void pause(std::chrono::milliseconds duration)
{
    const struct timespec step{0, static_cast<long>(duration.count()) * 1000000L};
    ::nanosleep(&step, nullptr);
}

// The deadline of one child run: its limit, brought forward to kStopGrace
// after the service is asked to stop (noted in `output`).
class RunDeadline {
public:
    RunDeadline(ServiceTime& time, std::chrono::milliseconds limit) : time_(time), at_(time.now() + limit) {}
    // Where the run stands now: the time left, zero or less once it passed.
    ServiceTime::Clock::duration left(ChildOutput& output)
    {
        const auto now = time_.now();
        if (!output.stopped && time_.stopRequested()) {
            output.stopped = true;
            at_ = std::min(at_, now + kStopGrace);
        }
        return at_ - now;
    }
    // Whether the deadline passed, a stop not looked at.
    bool passed() { return time_.now() >= at_; }

private:
    ServiceTime& time_;
    ServiceTime::Clock::time_point at_;
};

// Waits for the child until the run's deadline; true when it has ended and
// been reaped.
bool reapedBy(pid_t child, RunDeadline& deadline, ChildOutput& output)
{
    while (!reaped(child)) {
        if (deadline.left(output).count() <= 0)
            return false;
        pause(std::chrono::milliseconds(10));
    }
    return true;
}

// SIGTERM to the child's group, half a second to end, then SIGKILL; the
// child is reaped either way.
void endGroup(pid_t child)
{
    ::kill(-child, SIGTERM);
    for (int k = 0; k < 50; ++k) {
        if (reaped(child)) {
            ::kill(-child, SIGKILL);  // what it left behind in its group
            return;
        }
        pause(std::chrono::milliseconds(10));
    }
    ::kill(-child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

ChildPipe::ChildPipe(ChildPipe&& other) noexcept
    : readFd_(std::exchange(other.readFd_, -1)), writeFd_(std::exchange(other.writeFd_, -1))
{
}

ChildPipe& ChildPipe::operator=(ChildPipe&& other) noexcept
{
    if (this != &other) {
        close();
        readFd_ = std::exchange(other.readFd_, -1);
        writeFd_ = std::exchange(other.writeFd_, -1);
    }
    return *this;
}

ChildPipe::~ChildPipe() { close(); }

void ChildPipe::close()
{
    closeWriteEnd();
    if (readFd_ >= 0)
        ::close(readFd_);
    readFd_ = -1;
}

namespace {
std::atomic<bool> pipesFail{false};
} // namespace

void testhooks::setPipesFail(bool fail) { pipesFail = fail; }

ChildPipe ChildPipe::make()
{
    ChildPipe pipe;
    int fds[2];
    if (pipesFail || ::pipe2(fds, O_CLOEXEC) != 0)
        return pipe;
    pipe.readFd_ = fds[0];
    pipe.writeFd_ = fds[1];
    return pipe;
}

void ChildPipe::closeWriteEnd()
{
    if (writeFd_ >= 0)
        ::close(writeFd_);
    writeFd_ = -1;
}

ChildOutput runChild(const ChildRun& run)
{
    ChildPipe pipe = ChildPipe::make();
    if (!pipe)
        return {};
    return runChild(run, std::move(pipe));
}

ChildOutput runChild(const ChildRun& run, ChildPipe pipe)
{
    ChildOutput output;
    if (run.argv.empty() || run.argv[0].empty() || run.argv[0][0] != '/')
        return output;
    if (std::string why; !packageVerified(run.argv[0], &why)) {
        output.refused = run.argv[0] + " (" + why + ")";
        return output;
    }
    for (const auto& folder : run.libraryFolders) {
        if (std::string why; !platform::library::libraryFolderSafe(folder, &why)) {
            output.refused = run.argv[0] + " (its libraries: " + why + ")";
            return output;
        }
    }
    if (!pipe)
        return output;
    auto& time = serviceTime();
    // Nothing new is started once the service is asked to stop.
    if (time.stopRequested()) {
        output.stopped = true;
        return output;
    }
    const pid_t child = spawn(run, pipe.writeFd(), pipe.readFd());
    pipe.closeWriteEnd();
    if (child < 0)
        return output;
    output.started = true;
    RunDeadline deadline(time, run.limit);
    if (run.sleepBeforeRead.count() > 0 && !time.sleepFor(run.sleepBeforeRead))
        output.sleepCut = true;
    // What the child wrote is read first: a child that ended before a stop
    // (its output whole in the pipe) counts as ended, not as stopped.
    std::string raw;
    char buffer[4096];
    for (;;) {
        pollfd poller{pipe.readFd(), POLLIN, 0};
        int ready = ::poll(&poller, 1, 0);
        if (ready == 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.left(output)).count();
            if (left <= 0) {
                output.killed = true;
                break;
            }
            ready = ::poll(&poller, 1, static_cast<int>(std::min<long long>(left, 100)));
        } else if (deadline.passed()) {
            output.killed = true;  // a child that writes without end
            break;
        }
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(pipe.readFd(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        raw.append(buffer, static_cast<size_t>(n));
    }
    pipe = ChildPipe();
    // A child may close its output and go on running: it gets until the
    // deadline to end, then it and its group are ended.
    if (!output.killed && !reapedBy(child, deadline, output))
        output.killed = true;
    if (output.killed)
        endGroup(child);
    output.text = outputText(raw);
    return output;
}

std::string outputText(std::string_view raw)
{
    return platform::text::wideToUtf8(platform::text::utf8ToWide(raw));
}

std::string commandLine(const std::vector<std::string>& argv)
{
    std::string line;
    for (const auto& arg : argv) {
        if (!line.empty())
            line += ' ';
        if (arg.find_first_of(" \t\"") != std::string::npos) {
            line += '"';
            for (char c : arg)
                line += c == '"' ? std::string("\\\"") : std::string(1, c);
            line += '"';
        } else {
            line += arg;
        }
    }
    return line;
}

std::vector<std::string> splitLines(const std::string& output)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        if (end > start)
            lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string getFieldValue(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    const size_t from = at + key.size();
    const size_t comma = text.find(',', from);
    return text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
}

} // namespace updateservice
