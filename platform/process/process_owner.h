#pragma once

// Who another process is, for a line that names the holder of something
// (a device's lock): its program, the verb it was given, its id and its
// users; and which processes hold a file open now.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

// The program a /proc/<pid>/cmdline text names: the last part of its first
// argument, followed by the second argument when that is a verb (lower-case
// letters and '-', as "collect-log"); control characters escaped. Empty for
// an empty text.
std::string programOfCommandLine(std::string_view cmdline);

// The real and the effective user of a process.
struct ProcessUsers {
    uid_t real = 0;
    uid_t effective = 0;
    bool operator==(const ProcessUsers&) const = default;
};
// The users a /proc/<pid>/status text gives: its line "Uid:" followed by four
// decimal numbers (real, effective, saved, file system; tabs between), each
// within 32 bits. Nothing when there is no such line.
std::optional<ProcessUsers> usersOfStatus(std::string_view status);

// "<program> (process <pid>, user <real>)", with ", effective <name>" after
// the real user where the effective one differs (a set-uid program): the
// program from the process's command line (just "process <pid>, user ..."
// when it cannot be read), the users from its status file (left out when it
// cannot be read); a user's name from the password database, else its number.
std::string describeProcess(uint32_t pid);

// The processes under `procRoot` (a folder laid out as /proc: numbered
// folders with "fd" and "fdinfo") that have an open descriptor for which
// `holds(pidFolder, fdName)` is true, `pidFolder` a descriptor of the
// process's folder: ascending ids, each once. Processes whose descriptors
// cannot be listed (ended, another user's) are passed over.
std::vector<uint32_t> processesWithDescriptor(const std::string& procRoot,
                                              const std::function<bool(int pidFolder, const std::string& fd)>& holds);

// The processes that hold something now, by `holds` as above: only `likely`
// (the one that took it) when it still does, found with one look at its own
// descriptors; else every process processesWithDescriptor finds (a child it
// was handed to), `likely` never named once it holds nothing.
std::vector<uint32_t> currentHolders(const std::string& procRoot, uint32_t likely,
                                     const std::function<bool(int pidFolder, const std::string& fd)>& holds);

// The text of the process folder's fdinfo/<fd>; the target of its fd/<fd>
// link. Nothing when it cannot be read.
std::optional<std::string> descriptorInfo(int pidFolder, const std::string& fd);
std::optional<std::string> descriptorLink(int pidFolder, const std::string& fd);

} // namespace platform::process
