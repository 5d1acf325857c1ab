#pragma once

// The DECT update library's own log file ("fwuapi.log") and its stop-watch.
// Both are process-wide; a lock guards each, so the report thread and the
// waiting thread may log at once.

#include <cstdint>
#include <functional>
#include <string>

namespace flashmanager::drivers::fwu {

inline constexpr const char* kFwuApiVersion = "4.20.6";
inline constexpr int kFwuApiBuild = 2;
inline constexpr size_t kFwuLogLineLimit = 4096;

// Writes one line: "hh:mm:ss.mmm: " "<level> <module> " and the text (which
// carries its own "\n"; other control characters in it are escaped, see
// platform/text/control_escape.h). Lines at level verbosity + 6 and above are
// dropped.
void fwuapi_log(int level, int module, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The same with a ready text (cut at kFwuLogLineLimit bytes).
void fwuLogText(int level, int module, const std::string& text);

void setFwuLogPath(const std::string& path);
std::string fwuLogPath();
void setFwuLogVerbosity(int verbosity);
int fwuLogVerbosity();
void setFwuLogEcho(bool on);
void flushFwuLog();
void closeFwuLog();
// "fwuapi.log" under the local application data folder + "/Korvane/Logs/"
// (for a process running as root, only a folder no one else can change);
// empty when there is none, with `why` given the error when the application
// data folder exists but the log folder in it cannot be made or opened. The
// log is written only at an absolute path set here, never through a link.
std::string defaultFwuLogPath(std::string* why = nullptr);

// Test hook: every line that passes the level filter also goes here.
using FwuLogSink = std::function<void(int level, int module, const std::string& text)>;
void setFwuLogSinkForTests(FwuLogSink sink);

// Stop-watch phases (index into the time stamps).
enum FwuPhase : int {
    kPhaseDfuStart = 1, kPhaseErase, kPhaseChecking, kPhaseWriting, kPhaseVerifying, kPhaseFlashing,
    kPhaseValidation, kPhaseComplete, kPhaseUpToDate, kPhaseAbsent, kPhaseRestart, kPhaseDfuEnd, kPhaseUnnamed
};
void dfuStopWatchEnter(int phase);
// Status 10 ends the run as "Complete", 0 as "UpToDate"; others do nothing.
void dfuStopWatchEnd(unsigned status);
// Clears the stop-watch (tests).
void dfuStopWatchReset();
// Test hook: the stop-watch's clock in seconds (null: the drivers' time seam).
void setStopWatchClockForTests(std::function<uint32_t()> seconds);

} // namespace flashmanager::drivers::fwu
