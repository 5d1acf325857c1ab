#pragma once

// What the drivers' tests share: the manager's sequence of calls on a driver,
// and ProbeDFU, a driver that follows the frame's shape of Start and is
// registered only in the test programs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flashmanager/client/device.h"
#include "flashmanager/drivers/reply_waiter.h"
#include "flashmanager/drivers/report_subscription.h"
#include "flashmanager/manager/dfu_base.h"
#include "flashmanager/manager/update_test_support.h"

namespace krvtest::drivers {

// Create, RegisterCallback, setClearTuningFileDirectory, Start,
// UnregisterCallback, delete: the manager's order. The reports reach `sink`.
// A name that is not registered fails the test with the registry's message,
// which also reaches `sink` as the one report, and gives false.
bool runAsManager(const std::string& name, const flashmanager::DFUComponent& component,
                  const flashmanager::DFUConfiguration& configuration, const std::string& folder,
                  krvtest::update::RecordingSink& sink);

// runAsManager with `file` as the component's file, in a folder of its own
// that goes with the run.
bool runAsManagerWithFile(const std::string& name, const flashmanager::DFUComponent& component,
                          const std::vector<uint8_t>& file, const flashmanager::DFUConfiguration& configuration,
                          krvtest::update::RecordingSink& sink);

// A run through the manager that a device judged after its restart: done, one
// Completed report and no error; not done, no Completed and the one error
// that the device does not run the new firmware.
void expectJudgedByTheNewVersion(const std::vector<flashmanager::FWUpdateProgress>& reports, bool done);

// The lines of a call tree written one call a line, indented by two spaces
// a level: "Name" traces "6 Name: entry", its indented children, then
// "6 Name: exit " ("exit on exception" when the line ends in " !"). A line
// that begins with a digit is a text its parent writes: "5 text" stands for
// "5 Parent: text"; a "$" at the end of such a line marks where a text that
// ends in blanks ends, and is dropped. Blank lines are skipped. "{n}" in a
// text stands for a number the device's pace decides (a time taken).
// A call whose line ends in " *" is one whose count the device's timing
// decides, not the driver: a poll for a device that is coming back, or a read
// that may first take and skip a stray report. treeDifference takes a run of
// it in a driver's lines (the same call, entry to exit, again and again) as
// the one call; anywhere else a repeated line is a difference.
std::vector<std::string> callTree(const std::string& tree);
// Empty when the lists are equal ("{n}" in an expected line matching any
// number); otherwise where they first part, with the
// lines about it, to read in a failure message.
std::string firstDifference(const std::vector<std::string>& actual, const std::vector<std::string>& expected);
// firstDifference between a driver's lines and the call tree `tree` (its
// repeated calls folded as above): what each table of traced steps checks a
// run against.
std::string treeDifference(const std::vector<std::string>& actual, const std::string& tree);

// The lines the calling thread wrote: a driver's Start runs on the thread
// that calls it, beside the device manager's and the driver's own threads.
std::vector<krvtest::update::LogLine> onThisThread(const std::vector<krvtest::update::LogLine>& lines);

// One driver's own lines (logger "<>", a function whose name begins with one
// of `own`: the driver's classes and helpers) in the order they were written,
// one text each: "<level> <function>: <message>". A table compares the whole
// list, so a missing, extra or reordered line fails. The device-manager
// client's wrappers log under the same logger and are not the driver's. The
// lines of the functions named in `leftOut` are left out: those that run on
// the device manager's reader thread, whose place among the worker's lines
// is not fixed, and polls whose count follows the device's timing.
std::vector<std::string> driverLines(const std::vector<krvtest::update::LogLine>& lines,
                                     const std::vector<std::string>& own,
                                     const std::vector<std::string>& leftOut = {});

class ProbeDFU : public flashmanager::DFUBase, public IReportDataCallback {
public:
    ProbeDFU(flashmanager::DFUComponent component, flashmanager::DFUConfiguration configuration, std::string folder);
    ~ProbeDFU() override;

    bool Start() override;
    void onReportData(std::vector<uint8_t> report, std::wstring devicePath) override;

    // Set by a test before the run: the device Start talks to, and a step
    // that runs once the device is subscribed (it may throw).
    static Device& nextDevice(); // never destroyed: empty at process exit
    static std::function<void(ProbeDFU&)> step;
    // Reports that reached any probe.
    static std::atomic<int> reportsReceived;

    flashmanager::drivers::ReplyWaiter replies;
    flashmanager::drivers::ReportSubscription subscription;
};

} // namespace krvtest::drivers
