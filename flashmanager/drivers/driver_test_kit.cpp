/*
 * Runs a firmware driver the way the manager does and compares what it logged with an expected
 * call tree. runAsManager creates the driver by name and sends its reports to a recording sink;
 * the captured log then passes through onThisThread and driverLines to become plain strings. On
 * the expected side readTree expands the indented tree into strings of the same form, foldRepeats
 * shortens timing-dependent repeats in the actual lines, and firstDifference tells where the two
 * lists part. ProbeDFU is a small driver whose Start takes its device and an extra step from
 * statics, so a test has to set both before the run.
 */
#include "flashmanager/drivers/driver_test_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>
#include <thread>

#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/start_barrier.h"
#include "testsupport/temp_dir.h"

namespace krvtest::drivers {

using namespace flashmanager;
using flashmanager::drivers::DriverTrace;

Device& ProbeDFU::nextDevice()
{
    // Built on the first call, so it does not depend on the order in which statics of other files
    // are initialised. What a test assigns through the reference stays for later runs until it is
    // overwritten.
    static Device* device = new Device();
    return *device;
}
// Shared by all probes: a step left set by one test also runs in the next probe's Start. An empty
// function is skipped there.
std::function<void(ProbeDFU&)> ProbeDFU::step;
// A running total that nothing here resets, so a test has to zero it or compare with an earlier
// reading.
std::atomic<int> ProbeDFU::reportsReceived{0};

bool runAsManager(const std::string& name, const DFUComponent& component, const DFUConfiguration& configuration,
                  const std::string& folder, krvtest::update::RecordingSink& sink)
{
    std::unique_ptr<IFWUpdate> driver(DFURegistry::Create(name, component, configuration, folder));
    if (!driver) {
        // A report to look at, so that a test reading the last one fails
        // on this message rather than on an empty list.
        FWUpdateProgress missing;
        missing.message = "dfu::Registry::Create: Class " + name + " not registered.";
        ADD_FAILURE() << missing.message;
        sink.OnDFUProgress(missing);
        return false;
    }
    // Registered before Start, so that the first status already reaches the sink.
    driver->RegisterCallback(&sink);
    driver->setClearTuningFileDirectory();
    // Kept in a variable so that the sink is unregistered before the driver is deleted on return.
    const bool started = driver->Start();
    driver->UnregisterCallback(&sink);
    return started;
}

bool runAsManagerWithFile(const std::string& name, const DFUComponent& component, const std::vector<uint8_t>& file,
                          const DFUConfiguration& configuration, krvtest::update::RecordingSink& sink)
{
    // Lives until runAsManager has returned, so the file is there for the whole run.
    const krvtest::TempDir folder;
    krvtest::writeFile(folder.path() / component.filename, std::string(file.begin(), file.end()));
    return runAsManager(name, component, configuration, folder.path().string(), sink);
}

namespace {

// The lines of a call tree, and where the calls that timing repeats stand:
// each [first, last) range is one such call, entry to exit.
struct TreeLines {
    std::vector<std::string> lines;
    std::vector<std::pair<size_t, size_t>> repeated;
};

// The text must be longer than the tail, so cutting the tail off leaves at least one character.
bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Keeps a stack of the calls still open and writes an exit line when a later line shows that a
// call has ended. For "A" with the children "5 hi" and "B !" the result is "6 A: entry", "5 A:
// hi", "6 B: entry", "6 B: exit on exception", "6 A: exit ".
TreeLines readTree(const std::string& tree)
{
    struct Call {
        size_t indent;
        std::string name;
        bool thrown;
        bool repeated;
        size_t first; // its entry line
    };
    TreeLines result;
    std::vector<Call> open;
    // A line at some indent ends each open call at that indent or deeper, innermost first, so
    // exits come out in reverse order of entry.
    const auto closeTo = [&](size_t indent) {
        while (!open.empty() && open.back().indent >= indent) {
            const Call& call = open.back();
            result.lines.push_back("6 " + call.name + ": exit " + (call.thrown ? "on exception" : ""));
            // The exit line is already in the list, so its size is one past the call's last line,
            // as the half-open range needs.
            if (call.repeated)
                result.repeated.emplace_back(call.first, result.lines.size());
            open.pop_back();
        }
    };
    std::istringstream lines(tree);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos)
            continue;
        closeTo(indent);
        std::string text = line.substr(indent);
        if (std::isdigit(static_cast<unsigned char>(text[0]))) {
            const size_t space = text.find(' ');
            // Lets a text end in a visible blank: "5 Size: $" becomes "5 Parent: Size: ".
            if (text.back() == '$')
                text.pop_back();
            const std::string parent = open.empty() ? std::string() : open.back().name;
            result.lines.push_back(text.substr(0, space) + " " + parent + ": " + text.substr(space + 1));
            continue;
        }
        // The star is cut off before the exclamation mark is looked for, so a call that has both
        // must be written "Name ! *".
        const bool repeated = endsWith(text, " *");
        if (repeated)
            text.resize(text.size() - 2);
        const bool thrown = endsWith(text, " !");
        if (thrown)
            text.resize(text.size() - 2);
        // Taken before the entry line is added, so the size is that line's index.
        open.push_back({indent, text, thrown, repeated, result.lines.size()});
        result.lines.push_back("6 " + text + ": entry");
    }
    // No indent is below 0, so this closes whatever is still open at the end of the tree.
    closeTo(0);
    return result;
}

// An expected line matches an actual one that is the same, but for a number
// in the place of each "{n}" (a time the device's pace decides).
bool sameLine(const std::string& actual, const std::string& expected)
{
    static const std::string kNumber = "{n}";
    size_t at = 0;
    size_t from = 0;
    // Compares the fixed text before each hole, then skips the digits in the actual line. With
    // "took {n} ms" and "took 37 ms", "took " matches, 37 is skipped and " ms" is left for the
    // last comparison. The skip takes all digits it finds, so an expected text cannot have a digit
    // right after "{n}".
    for (size_t hole = expected.find(kNumber); hole != std::string::npos; hole = expected.find(kNumber, from)) {
        const size_t fixed = hole - from;
        if (actual.compare(at, fixed, expected, from, fixed) != 0)
            return false;
        at += fixed;
        const size_t digits = at;
        while (at < actual.size() && std::isdigit(static_cast<unsigned char>(actual[at])))
            ++at;
        // A hole needs at least one digit; an empty place is a mismatch.
        if (at == digits)
            return false;
        from = hole + kNumber.size();
    }
    return actual.compare(at, std::string::npos, expected, from, std::string::npos) == 0;
}

// The actual lines with each run of a repeated call where the tree has one
// (the same lines, entry to exit, again and again) taken as one call. Up to
// the first line that differs: from there on the lines are left as they are.
std::vector<std::string> foldRepeats(const std::vector<std::string>& actual, const TreeLines& tree)
{
    const auto sameAt = [&](size_t at, size_t first, size_t last) {
        // The length test comes first because std::equal would otherwise read past the end of the
        // actual lines.
        return at + (last - first) <= actual.size() &&
               std::equal(tree.lines.begin() + static_cast<std::ptrdiff_t>(first),
                          tree.lines.begin() + static_cast<std::ptrdiff_t>(last),
                          actual.begin() + static_cast<std::ptrdiff_t>(at),
                          [](const std::string& expected, const std::string& line) { return sameLine(line, expected); });
    };
    std::vector<std::string> result;
    size_t at = 0;
    size_t expected = 0;
    while (at < actual.size() && expected < tree.lines.size()) {
        const auto block = std::find_if(tree.repeated.begin(), tree.repeated.end(),
                                        [&](const auto& range) { return range.first == expected; });
        if (block != tree.repeated.end() && sameAt(at, block->first, block->second)) {
            const size_t length = block->second - block->first;
            result.insert(result.end(), actual.begin() + static_cast<std::ptrdiff_t>(at),
                          actual.begin() + static_cast<std::ptrdiff_t>(at + length));
            // A range holds at least an entry and an exit, so length is never 0 and the loop moves
            // on.
            while (sameAt(at, block->first, block->second))
                at += length;
            expected = block->second;
            continue;
        }
        if (!sameLine(actual[at], tree.lines[expected]))
            break;
        result.push_back(actual[at++]);
        ++expected;
    }
    result.insert(result.end(), actual.begin() + static_cast<std::ptrdiff_t>(at), actual.end());
    return result;
}

} // namespace

void expectJudgedByTheNewVersion(const std::vector<flashmanager::FWUpdateProgress>& reports, bool done)
{
    EXPECT_EQ(krvtest::update::errorMessages(reports),
              done ? std::vector<std::string>{}
                   : std::vector<std::string>{"The device does not run the new firmware after the update."});
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const auto& r) { return r.status == 3; }),
              done ? 1 : 0);
}

std::vector<std::string> callTree(const std::string& tree) { return readTree(tree).lines; }

std::string firstDifference(const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && sameLine(actual[at], expected[at]))
        ++at;
    // When one list is only the beginning of the other, at stops at the shorter one's end and this
    // test fails, so missing or extra lines at the end are reported too.
    if (at == actual.size() && at == expected.size())
        return {};
    std::ostringstream text;
    const auto show = [&](const char* what, const std::vector<std::string>& lines) {
        text << what << " (" << lines.size() << " lines):\n";
        for (size_t i = at > 3 ? at - 3 : 0; i < std::min(lines.size(), at + 4); ++i)
            text << (i == at ? " >> " : "    ") << i << " " << lines[i] << "\n";
    };
    text << "first difference at line " << at << "\n";
    show("actual", actual);
    show("expected", expected);
    return text.str();
}

std::string treeDifference(const std::vector<std::string>& actual, const std::string& tree)
{
    const TreeLines expected = readTree(tree);
    // Line numbers in the message count the folded list, so after a fold they are lower than in
    // the raw log.
    return firstDifference(foldRepeats(actual, expected), expected.lines);
}

std::vector<krvtest::update::LogLine> onThisThread(const std::vector<krvtest::update::LogLine>& lines)
{
    std::vector<krvtest::update::LogLine> result;
    // Has to be called on the thread that ran Start, since it compares with the current thread.
    for (const auto& line : lines)
        if (line.thread == std::this_thread::get_id())
            result.push_back(line);
    return result;
}

std::vector<std::string> driverLines(const std::vector<krvtest::update::LogLine>& lines,
                                     const std::vector<std::string>& own, const std::vector<std::string>& leftOut)
{
    // Matches by prefix, so a class name covers its methods, whereas leftOut below needs the full
    // function name. An empty own lets nothing through.
    const auto isOwn = [&](const std::string& function) {
        return std::any_of(own.begin(), own.end(),
                           [&](const std::string& prefix) { return function.rfind(prefix, 0) == 0; });
    };
    std::vector<std::string> result;
    for (const auto& line : lines) {
        if (line.logger != flashmanager::drivers::kDriverLogger || !isOwn(line.function))
            continue;
        if (std::find(leftOut.begin(), leftOut.end(), line.function) != leftOut.end())
            continue;
        result.push_back(std::to_string(line.level) + " " + line.function + ": " + line.message);
    }
    return result;
}

ProbeDFU::ProbeDFU(DFUComponent component, DFUConfiguration configuration, std::string folder)
    : DFUBase(std::move(component), std::move(configuration), std::move(folder))
{
    DriverTrace trace("ProbeDFU::ProbeDFU");
}

ProbeDFU::~ProbeDFU()
{
    DriverTrace trace("ProbeDFU::~ProbeDFU");
    // Ended in the destructor body, while replies still exists, because begin handed out this
    // object as the callback. Also reached when Start failed early and begin never ran.
    subscription.end();
}

bool ProbeDFU::Start()
{
    DriverTrace trace("ProbeDFU::Start");
    return flashmanager::drivers::runStartSteps(*this, "ProbeDFU::Start", [this] {
        if (!validate_firmware_file(get_file_path())) {
            report_error("Unable to validate the firmware file.");
            return false;
        }
        device = nextDevice();
        // Subscribed before step runs, so that replies to what the step sends can reach
        // onReportData.
        subscription.begin(device.getDeviceEvents(), this);
        report_status(FWU_STATUS_STARTED, "Starting device firmware update.");
        // If the step throws, the progress and completed reports below are not sent.
        if (step)
            step(*this);
        report_progress(100, "Writing", DFU_PHASE_TRANSFER);
        report_status(FWU_STATUS_COMPLETED, "Firmware update succeeded.");
        return true;
    });
}

void ProbeDFU::onReportData(std::vector<uint8_t> report, std::wstring)
{
    // Counted before delivery, so whoever is woken by the reply already sees it in the total.
    ++reportsReceived;
    replies.deliver(std::move(report));
}

} // namespace krvtest::drivers

using krvtest::drivers::ProbeDFU;
KRV_REGISTER_DFU_DRIVER(ProbeDFU)
