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

#include <chrono>
#include <string>
#include <vector>

namespace updateservice {

struct ChildRun {
    std::vector<std::string> argv;  // argv[0]: the program's absolute path
    std::vector<std::string> libraryFolders;  // absolute folders the program loads libraries from
    std::string workingFolder;      // empty: the service's own
    std::chrono::milliseconds sleepBeforeRead{0};
    std::chrono::milliseconds limit{std::chrono::minutes(30)};
};

struct ChildOutput {
    bool started = false;
    bool killed = false;
    std::string refused;  // the program and why it failed its check; empty when it passed
    std::string text;  // UTF-8 (invalid sequences replaced)
};

ChildOutput runChild(const ChildRun& run);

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
