#pragma once

// Runs an outside program and collects its console output. The program is
// started by absolute path with an argument vector (never through a shell),
// in its own working folder (the service's stays as it is), with standard
// input from /dev/null and standard output and error in one pipe. The wait
// is bounded: a child that has not ended by the limit (whether or not it
// closed its output) is sent SIGTERM with its process group, then SIGKILL
// half a second later, and reaped; the output read so far is returned. The
// program must pass the same check as the packages (see doCmd), and so must
// the folders it loads libraries from.
//
// A stop of the service (ServiceTime::stopRequested) ends the wait before the
// output is read at once, and the output the child left is read as usual. A
// child still running then is not signalled: systemd's stop sends SIGTERM to
// every process of the unit, and FlashTool finishes the component it writes
// before it ends. It gets kStopGrace from the stop to end (inside systemd's
// 90 s for a stop), then it is ended as at its limit. Once a stop is asked
// no child is started.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace updateservice {

struct ChildRun {
    std::vector<std::string> argv;  // argv[0]: the program's absolute path
    std::vector<std::string> libraryFolders;  // absolute folders the program loads libraries from
    std::string workingFolder;      // empty: the service's own
    std::chrono::milliseconds sleepBeforeRead{0};
    std::chrono::milliseconds limit{std::chrono::minutes(30)};
};

inline constexpr std::chrono::seconds kStopGrace{60};

struct ChildOutput {
    bool started = false;
    bool killed = false;
    // The service was asked to stop while the child's output was still open
    // (or before it was started: then nothing ran).
    bool stopped = false;
    // A stop cut the wait before the output is read short.
    bool sleepCut = false;
    std::string refused;  // the program and why it failed its check; empty when it passed
    std::string text;  // UTF-8 (invalid sequences replaced)
};

// The pipe that carries a child's output, made before the child is started
// (each step says so when it cannot be made, and runs nothing).
class ChildPipe {
public:
    ChildPipe() = default;
    ChildPipe(ChildPipe&& other) noexcept;
    ChildPipe& operator=(ChildPipe&& other) noexcept;
    ChildPipe(const ChildPipe&) = delete;
    ChildPipe& operator=(const ChildPipe&) = delete;
    ~ChildPipe();

    // Empty when the pipe cannot be made (no descriptors left, say).
    static ChildPipe make();
    explicit operator bool() const { return readFd_ >= 0; }
    int readFd() const { return readFd_; }
    int writeFd() const { return writeFd_; }
    // Closes the write end (the child holds its own copy).
    void closeWriteEnd();

private:
    void close();

    int readFd_ = -1;
    int writeFd_ = -1;
};

namespace testhooks {
// While set, no pipe can be made (as when the process has no descriptors left).
void setPipesFail(bool fail);
} // namespace testhooks

// Runs the child with its output in `pipe` (which must be open).
ChildOutput runChild(const ChildRun& run, ChildPipe pipe);
// The same with a pipe of its own; nothing runs when it cannot be made.
ChildOutput runChild(const ChildRun& run);

// The text of a child's output as read from its pipe: UTF-8, each invalid
// sequence replaced by U+FFFD.
std::string outputText(std::string_view raw);

// The argument vector as one line for the events: arguments with a blank or
// a quotation mark are quoted.
std::string commandLine(const std::vector<std::string>& argv);

// A child's output in lines, cut at every "\n"; empty pieces are skipped and
// a "\r" before the "\n" stays at the end of its line.
std::vector<std::string> splitLines(const std::string& output);

// The text after the first `key`, up to the first "," after it (or the end);
// empty when the key does not occur.
std::string getFieldValue(const std::string& text, const std::string& key);

} // namespace updateservice
