#include "flashtool/flash_tool.h"
#include "flashtool/archive_copy.h"
#include "flashtool/stop_signals.h"
#include "flashtool/update_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "devicecore/runtime/constants.h"
#include "flashmanager/client/device_manager.h"
#include "flashmanager/client/system_utils.h"
#include "flashmanager/manager/dfu_rules.h"
#include "flashmanager/manager/entry_name.h"
#include "flashmanager/manager/flash_manager_interfaces.h"
#include "flashmanager/manager/manual_reset_event.h"
#include "flashmanager/manager/module_log.h"
#include "flashmanager/manager/zip_archive.h"
#include "krvdevicecore/logging.h"
#include "platform/hid/guid.h"
#include "platform/hid/hid_backend.h"
#include "platform/library/shared_library.h"
#include "platform/safefs/safe_files.h"
#include "platform/safefs/whole_file.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/control_escape.h"
#include "platform/text/text_convert.h"

namespace fs = std::filesystem;

namespace flashtool {

namespace {

constexpr const char* kUsage = "FlashTool ARCHIVE=\"c:\\...\" LANGUAGE=1033 RETRIES=2 VERSION_CHECK=false";
constexpr const char* kLogSubfolder = "Korvane/Logs";
constexpr const char* kLogConfigName = "FlashTool.log4cxx";
constexpr std::chrono::seconds kReplugSettle{5};

#ifndef KRV_VERSION
#define KRV_VERSION "0"
#endif

constexpr const char* kHelp =
    "Usage: FlashTool [KEY=VALUE ...]\n"
    "Updates the firmware of an attached device from a firmware archive; without ARCHIVE it only lists\n"
    "the attached devices.\n"
    "\n"
    "  ARCHIVE=FILE              the firmware archive (a zip file) to install\n"
    "  RETRIES=N                 further attempts at a failed component, each after a replug (default 4)\n"
    "  VERSION_CHECK=true|false  true (default): leave out each component whose version the device\n"
    "                            already runs; false: skip that check only, a driver's own filter still\n"
    "                            leaves out what the device runs (the VEXA Headset's \"bt\" firmware of\n"
    "                            the same version: \"The attached device is up-to-date\"); a LANGUAGE\n"
    "                            other than 0 skips the check too\n"
    "  LANGUAGE=N                the language id (such as 1033) whose language components to install\n"
    "                            (default 0: none chosen)\n"
    "  --help, -h                show this text\n"
    "  --version                 show the version\n"
    "\n"
    "Exit status: 0 the update completed, the device was up to date, or no update was asked; 1 the\n"
    "update failed or could not start, or the output could not be written; 2 an argument without \"=\"\n"
    "and no ARCHIVE (with ARCHIVE such an argument is skipped with a warning); 129, 130 or 143 after\n"
    "SIGHUP, SIGINT or SIGTERM.\n"
    "The first SIGINT, SIGTERM or SIGHUP cancels the update where it can stop safely (the component\n"
    "being written is finished first), or ends FlashTool before the update starts; a second one ends\n"
    "FlashTool at once. A closed terminal or output pipe does not stop an update.\n"
    "Standard error carries one line for each cause: a value that does not parse, an unknown key, a\n"
    "refused archive, a failed update.\n"
    "\n"
    "Log: FlashTool.log, FlashTool.start.log and FlashTool.errors.log in Korvane/Logs of the local\n"
    "application data ($XDG_DATA_HOME, else ~/.local/share).\n";

constexpr int kStartUpToDate = 11;

const char* const kStartResultTexts[] = {
    "DFU is already in progress, can't start another",
    "here is more than one KRV device attached, so no DFU is possible.",
    "Device that was set to be updated was not found as attached",
    "Device is peripheral device (connected via LISK: or some such thing).  We can't update it, has to be "
    "connected directly.",
    "There is no support for DFU for this device",
    "Headset battery empty or low",
    "Headset was not found",
    "Internal error in preparing to start DFU process",
    "An error occurred while starting the DFU process",
    nullptr, // 9: started, the callbacks tell the rest
    "There are no devices attached, so no DFU makes sense",
    "The attached device is up-to-date",
    "This device is not supported on the current OS",
    "Files referred to in rules.json are missing from the archive",
    "Rules.json is malformed",
    "The firmware archive could not be unzipped",
    "The device did not pass the prerequisites check",
    "The handler for a component has not been implemented yet",
    "There is no place to unzip the firmware archive",
};

// Whether standard output holds a prompt whose line is not ended yet. A
// line for standard error (a stop signal's) ends it first: on a terminal both
// streams share the screen, and the line would run on from the prompt.
class PromptLine {
public:
    explicit PromptLine(std::ostream& out) : out_(out) {}
    // Writes the prompt, flushed: what a reader of our output sees before we
    // block on input.
    void show(const char* prompt)
    {
        std::lock_guard<std::mutex> lock(lock_);
        out_ << prompt << std::flush;
        open_ = true;
    }
    // The user's answer ended it on the terminal.
    void answered()
    {
        std::lock_guard<std::mutex> lock(lock_);
        open_ = false;
    }
    // Ends the line when a prompt left it open.
    void end()
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (open_)
            out_ << "\n" << std::flush;
        open_ = false;
    }

private:
    std::ostream& out_;
    std::mutex lock_;
    bool open_ = false;
};

// What the update drivers reported, read from the update manager's log
// (kDriverReportLogFunction): the phase each was in, and the phase and own
// words of the last one that failed.
struct DriverFailure {
    std::string phase;
    std::string text;
};
std::mutex reportLock;
std::string reportedPhase = "check";
std::optional<DriverFailure> driverFailure;
// A driver's line that the device refused the image's checksum: a fault of
// the archive, which no replug mends.
std::optional<std::string> archiveFault;

void noteArchiveFault(std::string_view line)
{
    if (!line.starts_with(flashmanager::kChecksumRefusedLogPrefix))
        return;
    std::lock_guard<std::mutex> lock(reportLock);
    archiveFault = std::string(line);
}

std::optional<std::string> seenArchiveFault()
{
    std::lock_guard<std::mutex> lock(reportLock);
    return archiveFault;
}

void noteDriverReport(std::string_view line)
{
    constexpr std::string_view kStatus = " status: ", kPhase = " phase: ", kPercentage = " percentage: ",
                               kMessage = " message: ";
    if (!line.starts_with(kStatus))
        return;
    const size_t phase = line.find(kPhase);
    const size_t percentage = phase == line.npos ? phase : line.find(kPercentage, phase);
    const size_t message = percentage == line.npos ? percentage : line.find(kMessage, percentage);
    if (message == line.npos)
        return;
    const std::string_view status = line.substr(kStatus.size(), phase - kStatus.size());
    std::lock_guard<std::mutex> lock(reportLock);
    if (status == "error" || status == "retry" || status == "communication lost") {
        driverFailure = DriverFailure{reportedPhase, std::string(line.substr(message + kMessage.size()))};
        // The next attempt starts from its beginning.
        reportedPhase = "check";
        return;
    }
    reportedPhase = line.substr(phase + kPhase.size(), percentage - phase - kPhase.size());
}

std::optional<DriverFailure> lastDriverFailure()
{
    std::lock_guard<std::mutex> lock(reportLock);
    return driverFailure;
}

void forgetDriverReports()
{
    std::lock_guard<std::mutex> lock(reportLock);
    reportedPhase = "check";
    driverFailure.reset();
    archiveFault.reset();
}

// The log folder of the run, kept open once logging has started: where a
// failure's record is looked up, by descriptor.
std::mutex logFolderLock;
platform::safefs::Fd runLogFolder;

// Where the log keeps the last record that holds `text`: a line of the file
// of errors (or of its earlier file, when that record rolled it over), else
// the rolling log, which a configuration of the user's may be all there is.
// Empty when no log file holds it (none could be written: no pointer to a
// file that does not hold it).
std::string whereLogged(const std::string& text)
{
    std::lock_guard<std::mutex> lock(logFolderLock);
    if (!runLogFolder)
        return {};
    for (const char* name : {"FlashTool.errors.log", "FlashTool.errors.log.1", "FlashTool.log"}) {
        const platform::safefs::Fd file = platform::safefs::openRegularFileAt(runLogFolder.get(), name);
        if (!file)
            continue;
        std::string content;
        platform::safefs::readWholeOpenedFile(file.get(), content);
        const size_t at = content.rfind(text);
        if (at == std::string::npos)
            continue;
        if (std::string_view(name) == "FlashTool.log")
            return name;
        return std::string(name) + ", line " +
               std::to_string(1 + std::count(content.begin(), content.begin() + at, '\n'));
    }
    return {};
}

// "; see <where>" for a cause just logged, or nothing when no log holds it.
std::string seeLogged(const std::string& text)
{
    const std::string where = whereLogged(text);
    return where.empty() ? std::string() : "; see " + where;
}

// Prints the manager's callbacks; runs on the manager's callback thread. Each
// line is flushed as it is written: the update service reads them from a pipe
// while the update runs, and a line still buffered when the process is
// stopped would be lost.
class Callback final : public flashmanager::IDFUCallback {
public:
    Callback(flashmanager::IFlashManager* manager, const RunContext& context, flashmanager::ManualResetEvent& completion,
             PromptLine& prompt)
        : manager_(manager), context_(context), completion_(completion), prompt_(prompt)
    {
    }

    // From a stop on: every request is answered with CancelDFU at once, and
    // a prompt or settle time in progress ends early.
    void stopWith(const StopSignals* stop) { stop_ = stop; }
    bool completed() const { return completed_; }

    void DFU_Started(const std::vector<flashmanager::DFUComponent>& components) override
    {
        context_.out << "DFU_Started. Component count: " << components.size() << "\n" << std::flush;
    }
    // The component's type comes from the archive: shown escaped.
    void DFU_Progress(const flashmanager::DFUComponent& component, const uint32_t&, const uint32_t& percentage) override
    {
        context_.out << "DFU_Progress. Component: " << platform::text::escapeControls(component.type) << " - "
                     << percentage << "%" << "\n" << std::flush;
    }
    // The callback carries the failing report's phase, not its message. A
    // driver's error report says "check" whatever it was doing: the phase its
    // reports before it tell is shown instead, the one the line on standard
    // error names too.
    void DFU_Error(const flashmanager::DFUComponent& component, const flashmanager::DFUPhase& phase) override
    {
        const std::optional<DriverFailure> driver = lastDriverFailure();
        context_.out << "DFU_Failed: "
                     << (driver ? platform::text::escapeControls(driver->phase) : flashmanager::to_string(phase))
                     << "\n" << std::flush;
        std::lock_guard<std::mutex> lock(errorLock_);
        lastError_ = ErrorSeen{component.type, component.pid, phase};
    }
    // Beside the fixed line, one line on standard error says which component
    // failed and in which phase, unless a stop signal (already said) ended it.
    void DFU_Failed() override
    {
        context_.out << "DFU_Failed" << "\n" << std::flush;
        if (!stopped()) {
            // Logged as an error, so the log's file of errors keeps it when
            // later runs have rolled the other files over.
            const std::string cause = failureCause();
            flashmanager::moduleLog(flashmanager::kLogError, cause.c_str(), "DFU_Failed", flashmanager::kClientLogger);
            context_.err << cause << seeLogged(cause) << std::endl;
        }
        completion_.Set();
    }
    void DFU_Completed() override
    {
        context_.out << "DFU_Completed" << "\n" << std::flush;
        completed_ = true;
        completion_.Set();
    }
    void DFU_ActionRequest(const uint32_t& action, const uint16_t& pid) override
    {
        context_.out << "DFU_ActionRequest: " << std::hex << pid << std::dec << "\n" << std::flush;
        // A retry of an image the device refused for its checksum would be
        // refused again: the update ends now, with the archive named.
        if (action == 1 && seenArchiveFault()) {
            manager_->CancelDFU();
            return;
        }
        if (!stopped() && (action == 0 || action == 1)) {
            prompt_.show("UnPlug and replug the device: Press enter once done");
            // A typed answer ended the line on the terminal; a prompt cut
            // short (end of input, a stop) ends it here, so the next line
            // does not run into it.
            if (readAnswer())
                prompt_.answered();
            else
                prompt_.end();
        }
        if (!stopped())
            settle();
        if (stopped())
            manager_->CancelDFU();
        else
            manager_->ContinueDFU();
    }

private:
    bool stopped() const
    {
        const StopSignals* stop = stop_;
        return stop && stop->received() != 0;
    }

    // One character (or the end of input); a stop ends the wait first.
    // True when a character was read.
    bool readAnswer()
    {
        const StopSignals* stop = stop_;
        if (!stop || context_.inputFd < 0)
            return context_.in.get() != std::istream::traits_type::eof();
        pollfd waits[] = {{context_.inputFd, POLLIN, 0}, {stop->stoppedFd(), POLLIN, 0}};
        while (::poll(waits, 2, -1) < 0 && errno == EINTR && !stopped()) {
        }
        if (stopped())
            return false;
        char answer = 0;
        ssize_t got = 0;
        while ((got = ::read(context_.inputFd, &answer, 1)) < 0 && errno == EINTR && !stopped()) {
        }
        return got == 1;
    }
    std::string failureCause()
    {
        std::lock_guard<std::mutex> lock(errorLock_);
        if (!lastError_)
            return "FlashTool: the update failed before a component reported an error";
        char product[8];
        std::snprintf(product, sizeof product, "0x%04x", lastError_->product);
        // The error report carries no phase of its own: the driver's reports
        // before it tell the phase it was in, and its own words why.
        const std::optional<DriverFailure> driver = lastDriverFailure();
        const std::string phase = driver ? driver->phase : flashmanager::to_string(lastError_->phase);
        const std::optional<std::string> fault = seenArchiveFault();
        const std::string said =
            fault                                 ? ": " + platform::text::escapeControls(*fault)
            : driver && !driver->text.empty() ? ": \"" + platform::text::escapeControls(driver->text) + "\""
                                              : "";
        return "FlashTool: the update failed: component \"" + platform::text::escapeControls(lastError_->type) +
               "\" of product " + product + " failed in its " + platform::text::escapeControls(phase) + " phase" +
               said;
    }
    void settle()
    {
        if (const StopSignals* stop = stop_)
            stop->pause(static_cast<int>(std::chrono::milliseconds(kReplugSettle).count()));
        else
            context_.sleep(kReplugSettle);
    }

    struct ErrorSeen {
        std::string type;
        uint16_t product;
        flashmanager::DFUPhase phase;
    };

    flashmanager::IFlashManager* manager_;
    const RunContext& context_;
    flashmanager::ManualResetEvent& completion_;
    PromptLine& prompt_;
    std::atomic<const StopSignals*> stop_{nullptr};
    std::atomic<bool> completed_{false};
    std::mutex errorLock_;
    std::optional<ErrorSeen> lastError_; // the last DFU_Error's component and phase
};

// The causes of StartDFU results that the update manager logs in a form of
// its own (flash_manager_interfaces.h), and how FlashTool's line on standard
// error introduces each.
struct StartCause {
    int code;
    const char* function;
    const char* prefix;
    const char* shown;
};
constexpr StartCause kStartCauses[] = {
    {15, flashmanager::kArchiveRefusedLogFunction, flashmanager::kArchiveRefusedLogPrefix,
     "the firmware archive was refused: "},
    // A sound archive that found no room in the update folder.
    {15, flashmanager::kArchiveRefusedLogFunction, flashmanager::kArchiveUnpackLogPrefix,
     "the firmware archive could not be unpacked: "},
    {18, flashmanager::kNoUnzipFolderLogFunction, flashmanager::kNoUnzipFolderLogPrefix,
     "there is no place to unzip the firmware archive: "},
    {8, flashmanager::kDeviceLockLogFunction, flashmanager::kDeviceLockLogPrefix,
     "cannot lock the device for the update: "},
};

// The update manager's log goes to FlashTool's log through this callback,
// which also keeps the causes above, for standard error.
std::mutex causeLock;
std::map<const StartCause*, std::string> startCauses; // the cause logged under each row
LogWriterProxy logForward = nullptr;

void updateManagerLog(int level, const char* message, const char* function, const char* logger)
{
    if (message && function && std::strcmp(function, flashmanager::kDriverReportLogFunction) == 0)
        noteDriverReport(message);
    if (message)
        noteArchiveFault(message);
    for (const StartCause& cause : kStartCauses) {
        if (!message || !function || std::strcmp(function, cause.function) != 0)
            continue;
        const std::string_view text(message);
        if (text.starts_with(cause.prefix)) {
            std::lock_guard<std::mutex> lock(causeLock);
            startCauses[&cause] = text.substr(std::strlen(cause.prefix));
        }
    }
    if (logForward)
        logForward(level, message, function, logger);
}

// The line on standard error for a StartDFU result whose cause was logged;
// empty for any other. Forgets every cause kept.
std::string takeStartCause(int code)
{
    std::lock_guard<std::mutex> lock(causeLock);
    std::string line;
    for (const StartCause& cause : kStartCauses)
        if (cause.code == code && startCauses.count(&cause))
            line = std::string("FlashTool: ") + cause.shown + platform::text::escapeControls(startCauses[&cause]);
    startCauses.clear();
    return line;
}

// --help, -h and --version answer before anything else is done. An argument
// without "=" refuses the run when no archive is given (a forgotten
// "ARCHIVE="); beside an archive it is skipped, as the keys are, with one line
// on standard error. Unset: go on.
std::optional<int> answerOptions(const RunContext& context)
{
    for (const std::string& argument : context.arguments) {
        if (argument == "--help" || argument == "-h") {
            context.out << kHelp << std::flush;
            return kExitDone;
        }
        if (argument == "--version") {
            context.out << "FlashTool " << KRV_VERSION << std::endl;
            return kExitDone;
        }
    }
    // The last ARCHIVE is the one the run takes; an empty one gives no archive
    // ("ARCHIVE= fw.zip" is a forgotten "ARCHIVE=" too).
    std::string archive;
    for (const std::string& argument : context.arguments)
        if (argument.starts_with("ARCHIVE="))
            archive = argument.substr(std::strlen("ARCHIVE="));
    const bool archiveGiven = !archive.empty();
    for (size_t i = 0; i < context.arguments.size(); ++i) {
        if (context.arguments[i].find('=') != std::string::npos)
            continue;
        context.err << "FlashTool: argument " << i + 1 << " holds no \"=\": \""
                    << platform::text::escapeControls(context.arguments[i]) << "\"";
        if (archiveGiven) {
            context.err << "; skipped" << std::endl;
            continue;
        }
        context.err << "; every argument is KEY=VALUE (the archive as ARCHIVE=FILE), see FlashTool --help" << std::endl;
        return kExitUsage;
    }
    return std::nullopt;
}

constexpr const char* kKeys[] = {"ARCHIVE", "RETRIES", "VERSION_CHECK", "LANGUAGE"};

// The numeric arguments: unsigned decimal numbers up to `largest`.
struct NumericArgument {
    const char* key;
    uint64_t largest;
};
constexpr NumericArgument kNumericArguments[] = {{"RETRIES", 0xFFFFFFFFu}, {"LANGUAGE", 0xFFFFu}};

} // namespace

// Unset for a negative value or one larger than `largest`: a run that read
// it as 0 or wrapped it would update with a setting nobody asked for.
std::optional<uint64_t> readNumber(std::string_view text, uint64_t largest)
{
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    const size_t first = at;
    uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const uint64_t digit = uint64_t(text[at] - '0');
        if (value > (largest - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (at == first || (negative && value != 0))
        return std::nullopt;
    return value;
}

std::optional<bool> readBoolean(const std::string& text)
{
    std::istringstream stream(text);
    bool value = false;
    if (!(stream >> std::boolalpha >> value))
        return std::nullopt;
    return value;
}

bool checkArguments(const std::map<std::string, std::string>& arguments, std::ostream& err)
{
    bool numbersValid = true;
    for (const auto& [key, value] : arguments) {
        const std::string shown = platform::text::escapeControls(key) + "=\"" + platform::text::escapeControls(value) + "\"";
        const std::string& name = key;  // clang 14 captures no structured binding
        if (std::none_of(std::begin(kKeys), std::end(kKeys), [&name](const char* known) { return name == known; })) {
            err << "FlashTool: unknown key " << shown
                << " ignored; the keys are ARCHIVE, RETRIES, VERSION_CHECK and LANGUAGE, in capitals" << std::endl;
            continue;
        }
        for (const auto& numeric : kNumericArguments) {
            if (key == numeric.key && !readNumber(value, numeric.largest)) {
                err << "FlashTool: " << shown << " is no number from 0 to " << numeric.largest << std::endl;
                numbersValid = false;
            }
        }
        if (key == "VERSION_CHECK" && !readBoolean(value))
            err << "FlashTool: " << shown << " is neither true nor false; read as false" << std::endl;
    }
    return numbersValid;
}

namespace {

uint64_t readNumberOr(const std::map<std::string, std::string>& arguments, const char* key, uint64_t fallback)
{
    const auto it = arguments.find(key);
    if (it == arguments.end())
        return fallback;
    for (const auto& numeric : kNumericArguments)
        if (it->first == numeric.key)
            return readNumber(it->second, numeric.largest).value_or(0);
    return fallback;
}

bool readVersionCheck(const std::map<std::string, std::string>& arguments)
{
    const auto it = arguments.find("VERSION_CHECK");
    // A value that does not parse gives false.
    return it == arguments.end() || readBoolean(it->second).value_or(false);
}

// The log folder, opened: the one the run names, else Korvane/Logs in the
// local application data. A privileged run takes that only from folders
// no one else can change (see platform::sysinfo), and never falls back to
// the current folder. `folder` is the name the log library is given, `shown`
// the one messages show. Empty with `why` set.
platform::safefs::Fd openLogFolder(const RunContext& context, fs::path& folder, fs::path& shown, std::string& why)
{
    if (context.logFolder) {
        folder = *context.logFolder;
        shown = folder;
        std::error_code ec;
        fs::create_directories(folder, ec);
        platform::safefs::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd)
            why = "cannot open " + folder.string() + ": " + std::strerror(errno);
        return fd;
    }
    std::string path;
    platform::safefs::Fd fd = platform::sysinfo::openLocalAppDataSubfolder(kLogSubfolder, &path, &why);
    shown = path;
    // log4cplus opens its files by name: one that leads to the folder checked
    // here, never the path text it was found by.
    folder = platform::safefs::keepForNames(fd.get());
    return fd;
}

// The file `name` in the log folder, opened for writing and made when
// missing: a regular file, never a link or a FIFO. log4cplus opens its files
// by name, and in a folder that no one else can change that name stays the
// file checked here. Empty with `why` set.
platform::safefs::Fd ownLogFile(int folderFd, const fs::path& folder, const std::string& name, int mode,
                                std::string& why)
{
    platform::safefs::Fd file(
        ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | mode,
                 0600));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        why = name + " in the log folder " + platform::text::escapeControls(folder.string()) + " is no regular file" +
              (file ? "" : std::string(": ") + std::strerror(errno));
        return {};
    }
    return file;
}

// Writes the built-in configuration into the log folder, through its
// descriptor and never through a link.
bool writeDefaultConfiguration(int folderFd, const fs::path& folder, std::string& why)
{
    platform::safefs::Fd file = ownLogFile(folderFd, folder, kLogConfigName, O_TRUNC, why);
    if (!file)
        return false;
    if (!platform::safefs::writeAll(file.get(), defaultLogConfiguration()) || ::close(file.release()) != 0) {
        why = std::string("cannot write ") + kLogConfigName + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Starts the logging front with a configuration that writes to a file. The
// front's own fallback would log to standard output, which belongs to the
// texts the update service reads: without a usable log folder or
// configuration FlashTool runs without a log instead, and says so once on
// standard error. True when started.
bool initLogging(const RunContext& context)
{
    {
        std::lock_guard<std::mutex> lock(logFolderLock);
        runLogFolder = platform::safefs::Fd();
    }
    fs::path folder;
    std::string why;
    fs::path shown;
    const platform::safefs::Fd folderFd = openLogFolder(context, folder, shown, why);
    bool usable = folderFd && ownLogFile(folderFd.get(), shown, "FlashTool.log", O_APPEND, why);
    fs::path config = context.programFolder / kLogConfigName;
    std::error_code ec;
    if (usable && !fs::is_regular_file(config, ec)) {
        config = folder / kLogConfigName;
        usable = writeDefaultConfiguration(folderFd.get(), shown, why);
    }
    if (!usable) {
        context.err << "FlashTool: running without a log: " << why << std::endl;
        return false;
    }
    InitLogger(config.string().c_str(), folder.string().c_str(), "FlashTool", nullptr);
    {
        std::lock_guard<std::mutex> lock(logFolderLock);
        runLogFolder = platform::safefs::Fd(::fcntl(folderFd.get(), F_DUPFD_CLOEXEC, 3));
    }
    SetLogLevel(5);
    if (LogWriterProxy proxy = getLogWriterProxy())
        flashmanager::setModuleLogCallback(proxy);
    return true;
}

std::string hexText(int value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

// A device's name is the device's own text: shown escaped, so that it
// neither drives the terminal nor forges a line.
void listDevices(std::ostream& out)
{
    DeviceManager manager = GetDeviceManager();
    if (manager.get()) {
        for (Device& device : manager.getDevices(true))
            out << platform::text::escapeControls(platform::text::wideToUtf8(device.getProductName())) << " : PID = 0x"
                << hexText(device.getProductID()) << std::endl;
    }
    out << std::endl;
}

// libFlashManager.so by absolute path; a privileged run loads it only when it
// passes the program check (platform::library::load). It stays loaded until
// the process ends: its process-wide objects (the device-manager client among
// them) are reachable only from inside it, and unloading it would strand them.
flashmanager::FlashManagerCreateFunction* loadUpdateLibrary(const std::string& path, std::string& why)
{
    uint32_t error = 0;
    void* library = platform::library::load(path, &error, &why);
    if (!library)
        return nullptr;
    // The export is an alias: a pointer to the creation function.
    const auto alias = reinterpret_cast<flashmanager::FlashManagerCreateFunction**>(
        platform::library::symbol(library, "FlashManager_create"));
    if (!alias || !*alias) {
        why = "no FlashManager_create export";
        platform::library::unload(library);
        return nullptr;
    }
    return *alias;
}

constexpr int kStartInProgress = 0;

// The archive's manifest, read from a folder of this run's own (made as the
// update manager makes its folder), which goes again at once: the entry
// named rules.json (in any case, as the manager matches it) when there is
// one. `entries` gets the archive's file names.
enum class Manifest { Read, Missing, Unparsable };
Manifest readManifest(const std::string& archive, flashmanager::DFURules& rules, std::vector<std::string>& entries)
{
    entries = zip::GetFileList(archive);
    const auto name = flashmanager::matchEntryName(entries, "rules.json");
    if (!name)
        return Manifest::Missing;
    std::string why;
    const auto folder = Korvane::SystemUtils::UpdateFolder::make(&why);
    if (!folder)
        return Manifest::Unparsable;
    const bool read = zip::ExtractFile(*name, archive, folder->path()) &&
                      flashmanager::ParseRulesFile(rules, (fs::path(folder->path()) / *name).string());
    folder->remove();
    return read ? Manifest::Read : Manifest::Unparsable;
}

// The product ids the archive's manifest names. Empty when there is none to read.
std::set<uint16_t> archiveProductIds(const std::string& archive)
{
    std::set<uint16_t> products;
    flashmanager::DFURules rules;
    std::vector<std::string> entries;
    if (readManifest(archive, rules, entries) == Manifest::Read)
        for (const flashmanager::DFUComponent& component : rules.components)
            products.insert(component.pid);
    return products;
}

// Why the update manager refused the archive's content (StartDFU's 13 and
// 14, whose fixed texts say "malformed" and "missing" only), as FlashTool's
// own look at the same copy finds it; empty for any other code.
std::string archiveContentCause(const std::string& archive, int code)
{
    if (code != 13 && code != 14)
        return {};
    flashmanager::DFURules rules;
    std::vector<std::string> entries;
    std::string cause;
    switch (readManifest(archive, rules, entries)) {
    case Manifest::Missing:
        cause = "it holds no rules.json";
        break;
    case Manifest::Unparsable:
        cause = "its rules.json is no manifest that can be read";
        break;
    case Manifest::Read: {
        if (rules.components.empty()) {
            cause = "its rules.json names no component";
            break;
        }
        std::vector<std::string> named;
        for (const flashmanager::DFUComponent& component : rules.components)
            named.push_back(component.filename);
        for (const flashmanager::PstoreMapEntry& entry : rules.pstoremap)
            named.push_back(entry.filename);
        for (const std::string& name : named) {
            const auto entry = flashmanager::matchEntryName(entries, name);
            if (entry && flashmanager::isSafeEntryName(*entry))
                continue;
            cause += (cause.empty() ? "rules.json names files it does not hold: \"" : ", \"") +
                     platform::text::escapeControls(name) + "\"";
        }
        if (cause.empty())
            cause = "a file its rules.json names is not one it holds";
        break;
    }
    }
    const std::string line = "FlashTool: the firmware archive was refused: " + cause;
    flashmanager::moduleLog(flashmanager::kLogInfo, line.c_str(), "archiveContentCause", flashmanager::kClientLogger);
    return line + seeLogged(line);
}

std::vector<std::wstring> makerInterfacePaths(const std::set<uint16_t>& products);

// The line on standard error for a StartDFU that found no device to update
// (2: none of the archive's products attached, 10: no device of ours at all)
// or no support for the archive's product (4: the update library's
// configuration names no such product): the products the archive is for.
// Empty for any other result.
std::string noDeviceCause(const std::string& archive, int code)
{
    if (code != 2 && code != 4 && code != 10)
        return {};
    const std::set<uint16_t> ids = archiveProductIds(archive);
    std::string products;
    for (const uint16_t pid : ids) {
        char product[8];
        std::snprintf(product, sizeof product, "0x%04x", pid);
        products += (products.empty() ? "" : ", ") + std::string(product);
    }
    if (code == 4)
        return "FlashTool: the archive is for " + (products.empty() ? std::string("a product") : "product " + products) +
               ", which this updater has no support for (its dfu.config names no such product)" +
               (!ids.empty() && makerInterfacePaths(ids).empty() ? "; no such device is attached" : "");
    const std::string forWhat = products.empty() ? "" : " (the archive is for product " + products + ")";
    return code == 10 ? "FlashTool: no device of the maker is attached" + forWhat
                      : "FlashTool: no attached device is one the archive is for" + forWhat;
}

// One line on standard error for each key given more than once: the last
// one counts.
void warnRepeatedKeys(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& parsed,
                      std::ostream& err)
{
    std::map<std::string, int> counts;
    for (const std::string& argument : arguments)
        if (const auto equals = argument.find('='); equals != std::string::npos)
            ++counts[argument.substr(0, equals)];
    for (const auto& [key, count] : counts)
        if (count > 1)
            err << "FlashTool: " << platform::text::escapeControls(key) << " given " << count
                << " times; the last one counts: " << platform::text::escapeControls(key) << "=\""
                << platform::text::escapeControls(parsed.at(key)) << "\"" << std::endl;
}

// The interface paths of the attached devices of the maker whose product is
// one of `products` (every product when empty), read from the HID layer
// itself. Not through the device manager: a device it lists once stays in
// its list, so an unfiltered look there would make the listing that follows
// show devices it leaves out, the ones it does not support.
std::vector<std::wstring> makerInterfacePaths(const std::set<uint16_t>& products)
{
    std::vector<std::wstring> paths;
    const auto backend = platform::hid::activeBackend();
    for (const platform::hid::InterfaceInfo& interface : backend->enumerate(platform::hid::kHidInterfaceClass)) {
        if (interface.installState != 0)
            continue;
        uint32_t error = 0;
        const auto connection = backend->open(interface.path, error);
        platform::hid::Attributes attributes;
        if (!connection || connection->getAttributes(attributes) != 0)
            continue;
        if (attributes.vendorId == krv::constants::kKorvaneVendorId &&
            (products.empty() || products.count(attributes.productId)))
            paths.push_back(interface.path);
    }
    return paths;
}

// Locks the attached devices the archive is for, by their product ids, while
// the run prepares the update: a device another process updates refuses the
// run before anything is done with it. `archive` is the copy the manager
// reads too. The update manager takes the same lock of the same devices in
// StartDFU, before it looks at any of them, and holds it for the update. Another device's arrival or
// departure is no concern of this run, and its lock is left to whoever
// updates it. An archive whose products cannot be read here locks every
// attached device of the maker: what the manager makes of it is not known.
// Another process updating one of ours refuses this run at once; so does a
// lock that cannot be had for another reason: no update runs without it.
DeviceUpdateLock::Result lockDevices(DeviceUpdateLock& lock, const std::string& archive, std::string& why)
{
    const std::set<uint16_t> products = archive.empty() ? std::set<uint16_t>() : archiveProductIds(archive);
    const auto result = lock.take(makerInterfacePaths(products), why);
    if (result != DeviceUpdateLock::Result::Taken)
        flashmanager::moduleLog(flashmanager::kLogDebug, ("no update lock: " + why).c_str(), "lockDevices",
                                flashmanager::kClientLogger);
    return result;
}

// The process's stop signals, taken for the whole run: before the update
// starts the run ends at its next step, while it runs the update is
// cancelled through the manager's own cancel, at once or when StartDFU has
// launched it. Each first signal gives one line on standard error.
class RunStop {
public:
    RunStop(const RunContext& context, PromptLine& prompt) : context_(context), prompt_(prompt)
    {
        if (context.stopOnSignals)
            signals_.emplace([this](int signal) { onSignal(signal); });
    }

    const StopSignals* signals() const { return signals_ ? &*signals_ : nullptr; }
    int received() const { return signals_ ? signals_->received() : 0; }

    // StartDFU may go on: no stop came, and one that comes from now on
    // cancels the update of `manager`.
    bool beginUpdate(flashmanager::IFlashManager& manager)
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (received() != 0)
            return false;
        manager_ = &manager;
        phase_ = Phase::Updating;
        return true;
    }
    // A signal that came during the update may still be on its way to its
    // line (the callbacks see it first): it is said as one during the update.
    void endUpdate()
    {
        std::unique_lock<std::mutex> lock(lock_);
        said_.wait(lock, [this] { return received() == 0 || saidOne_; });
        manager_ = nullptr;
        phase_ = Phase::Ended;
    }

private:
    enum class Phase { Before, Updating, Ended };

    void onSignal(int signal)
    {
        std::lock_guard<std::mutex> lock(lock_);
        prompt_.end();
        context_.err << "FlashTool: " << stopSignalName(signal) << ": ";
        switch (phase_) {
        case Phase::Before:
            context_.err << "stopping before the update starts";
            break;
        case Phase::Updating:
            context_.err << "cancelling the update where it can stop safely; a second signal ends FlashTool at once";
            break;
        case Phase::Ended:
            context_.err << "stopping; the update has ended";
            break;
        }
        context_.err << std::endl;
        if (manager_)
            manager_->CancelDFU();
        saidOne_ = true;
        said_.notify_all();
    }

    const RunContext& context_;
    PromptLine& prompt_;
    std::mutex lock_;
    std::condition_variable said_;
    bool saidOne_ = false; // the first signal's line is written
    flashmanager::IFlashManager* manager_ = nullptr;
    Phase phase_ = Phase::Before;
    std::optional<StopSignals> signals_; // last: goes first, while the rest is still there
};

// StartDFU and the wait for the update's end. The exit status.
int startUpdate(const RunContext& context, flashmanager::IFlashManager& manager, Callback& callback,
                flashmanager::ManualResetEvent& completion, RunStop& stop, const std::string& archive,
                uint16_t language)
{
    takeStartCause(-1);
    forgetDriverReports();
    completion.Reset();
    if (!stop.beginUpdate(manager))
        return kExitNotDone;
    const int code = manager.StartDFU(archive, std::string(), language);
    int status = kExitNotDone;
    if (code == 9) {
        // A signal that came while StartDFU checked the archive: the update
        // it has launched since is cancelled now.
        if (stop.received() != 0)
            manager.CancelDFU();
        completion.Wait();
        status = callback.completed() ? kExitDone : kExitNotDone;
    } else {
        if (const char* text = startResultText(code))
            context.out << text << std::endl;
        std::string cause = takeStartCause(code);
        if (cause.empty())
            cause = archiveContentCause(archive, code);
        if (cause.empty())
            cause = noDeviceCause(archive, code);
        if (!cause.empty())
            context.err << cause << std::endl;
        status = code == kStartUpToDate ? kExitDone : kExitNotDone;
    }
    stop.endUpdate();
    return status;
}

} // namespace

const char* startResultText(int code)
{
    if (code < 0 || code >= static_cast<int>(std::size(kStartResultTexts)))
        return nullptr;
    return kStartResultTexts[code];
}

std::map<std::string, std::string> parseArguments(const std::vector<std::string>& arguments, std::ostream& out)
{
    std::map<std::string, std::string> parsed;
    for (const std::string& argument : arguments) {
        const auto equals = argument.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = argument.substr(0, equals);
        const std::string value = argument.substr(equals + 1);
        out << platform::text::escapeControls(key) << " = " << platform::text::escapeControls(value) << std::endl;
        parsed[key] = value;
    }
    return parsed;
}

const char* defaultLogConfiguration()
{
    return "# FlashTool's log, in the log folder. FlashTool.start.log keeps the start of\n"
           "# the run (its first 5 MB: the archive, the devices, the checks before the\n"
           "# update), however long the update goes on; the starts of the three runs\n"
           "# before it are FlashTool.start.log.1 to .3. FlashTool.log rolls: the last\n"
           "# records, 5 MB a file, three earlier files beside it. FlashTool.errors.log\n"
           "# keeps only warnings and errors, of this run and the runs before it, so\n"
           "# that a failure's cause outlives the records of later runs: 1 MB, one\n"
           "# earlier file beside it. At most 42 MB in all.\n"
           "log4cplus.rootLogger=TRACE, START, ROLLING, ERRORS\n"
           "log4cplus.appender.START=krv::RunStartFileAppender\n"
           "log4cplus.appender.START.File=FlashTool.start\n"
           "log4cplus.appender.START.MaxFileSize=5MB\n"
           "log4cplus.appender.START.MaxBackupIndex=3\n"
           "log4cplus.appender.START.CreateDirs=true\n"
           "log4cplus.appender.START.layout=log4cplus::PatternLayout\n"
           "log4cplus.appender.START.layout.ConversionPattern=%D{%Y-%m-%d %H:%M:%S.%q} %-5p [%t] %c %M - %m%n\n"
           "log4cplus.appender.ROLLING=log4cplus::RollingFileAppender\n"
           "log4cplus.appender.ROLLING.File=FlashTool\n"
           "log4cplus.appender.ROLLING.MaxFileSize=5MB\n"
           "log4cplus.appender.ROLLING.MaxBackupIndex=3\n"
           "log4cplus.appender.ROLLING.CreateDirs=true\n"
           "log4cplus.appender.ROLLING.layout=log4cplus::PatternLayout\n"
           "log4cplus.appender.ROLLING.layout.ConversionPattern=%D{%Y-%m-%d %H:%M:%S.%q} %-5p [%t] %c %M - %m%n\n"
           "log4cplus.appender.ERRORS=log4cplus::RollingFileAppender\n"
           "log4cplus.appender.ERRORS.File=FlashTool.errors\n"
           "log4cplus.appender.ERRORS.Threshold=WARN\n"
           "# A device that restarts (as the headset does at the end of every update)\n"
           "# leaves its report reader the warning \"GetOverlappedResult returned error.\n"
           "# Code: 1167\", 1167 being the number of \"device not connected\": the rolling\n"
           "# log keeps it, this file of what went wrong does not.\n"
           "log4cplus.appender.ERRORS.filters.1=log4cplus::spi::StringMatchFilter\n"
           "log4cplus.appender.ERRORS.filters.1.StringToMatch=GetOverlappedResult returned error. Code: 1167\n"
           "log4cplus.appender.ERRORS.filters.1.AcceptOnMatch=false\n"
           "log4cplus.appender.ERRORS.MaxFileSize=1MB\n"
           "log4cplus.appender.ERRORS.MaxBackupIndex=1\n"
           "log4cplus.appender.ERRORS.CreateDirs=true\n"
           "log4cplus.appender.ERRORS.layout=log4cplus::PatternLayout\n"
           "log4cplus.appender.ERRORS.layout.ConversionPattern=%D{%Y-%m-%d %H:%M:%S.%q} %-5p [%t] %c %M - %m%n\n";
}

int run(const RunContext& context)
{
    // First of all: a signal at any moment of the run gets its line and status.
    PromptLine prompt(context.out);
    RunStop stop(context, prompt);
    const auto ended = [&stop](int status) { return stop.received() != 0 ? 128 + stop.received() : status; };
    if (const auto answered = answerOptions(context))
        return ended(*answered);
    const bool logging = initLogging(context);
    const auto stopLogging = [logging] {
        if (logging)
            StopLogger();
    };
    // The run's hold on the device manager, given back on every way out
    // (the update manager holds it too while it lives).
    DeviceManager devices = GetDeviceManager();

    const auto arguments = parseArguments(context.arguments, context.out);
    if (arguments.empty())
        context.out << kUsage << std::endl << std::endl;
    warnRepeatedKeys(context.arguments, arguments, context.err);
    // A key ARCHIVE, even with an empty value, asks for an update.
    const bool updateAsked = arguments.count("ARCHIVE") != 0;
    if (!checkArguments(arguments, context.err)) {
        context.out << kUsage << std::endl << std::endl;
        stopLogging();
        return ended(updateAsked ? kExitNotDone : kExitDone);
    }
    // Before the update starts, a stop ends the run after the step in hand.
    const auto stoppedEarly = [&] {
        if (stop.received() == 0)
            return false;
        stopLogging();
        return true;
    };
    // The archive is read once: the lock and the update both read that copy.
    // One that cannot be copied goes to the update manager by its name, which
    // refuses it with its own cause (and the lock then takes every device).
    const auto archiveName = arguments.count("ARCHIVE") ? arguments.at("ARCHIVE") : std::string();
    std::optional<ArchiveCopy> copy;
    if (!archiveName.empty()) {
        copy.emplace(archiveName, zip::kMaxArchiveFileBytes);
        flashmanager::moduleLog(flashmanager::kLogDebug,
                                ("firmware archive " + platform::text::escapeControls(archiveName) +
                                 (copy->made() ? " read into " + copy->path() : ": " + copy->why()))
                                    .c_str(),
                                "readArchive", flashmanager::kClientLogger);
    }
    const std::string archive = copy && copy->made() ? copy->path() : archiveName;
    if (stoppedEarly())
        return ended(kExitNotDone);
    // An update locks the devices its archive is for before anything else is
    // done with them; the lock is held until the run ends (or the process is
    // gone), by the update library once StartDFU has taken it over.
    DeviceUpdateLock lock;
    std::string lockWhy;
    const auto locked = archive.empty() ? DeviceUpdateLock::Result::Taken
                                        : lockDevices(lock, copy->made() ? archive : std::string(), lockWhy);
    if (stoppedEarly())
        return ended(kExitNotDone);
    listDevices(context.out);
    if (stoppedEarly())
        return ended(kExitNotDone);

    const fs::path libraryPath =
        fs::absolute(context.programFolder) / "Components" / "FlashManager" / "libFlashManager.so";
    std::string why;
    flashmanager::FlashManagerCreateFunction* create = loadUpdateLibrary(libraryPath.string(), why);
    if (!create) {
        context.err << "FlashTool: cannot use " << platform::text::escapeControls(libraryPath.string()) << ": "
                    << platform::text::escapeControls(why) << std::endl;
        stopLogging();
        return ended(kExitNotDone);
    }

    logForward = getLogWriterProxy();
    flashmanager::FlashManagerHandle manager = create(&updateManagerLog);
    // Changed wherever the update runs; an update that never got that far
    // was not done.
    int exitCode = updateAsked ? kExitNotDone : kExitDone;
    // The main thread waits on it after StartDFU answered 9; the final
    // callback sets it. Reset before StartDFU, so a final callback that comes
    // before the wait is not lost.
    flashmanager::ManualResetEvent completion;
    std::optional<Callback> callback;
    if (manager) {
        callback.emplace(manager.get(), context, completion, prompt);
        callback->stopWith(stop.signals());
        if (manager->RegisterCallback(&*callback)) {
            manager->SetRetries(static_cast<uint32_t>(readNumberOr(arguments, "RETRIES", 4)));
            manager->SetVersionCheck(readVersionCheck(arguments));
            const auto language = static_cast<uint16_t>(readNumberOr(arguments, "LANGUAGE", 0));
            if (!archive.empty()) {
                if (locked == DeviceUpdateLock::Result::Busy) {
                    context.out << startResultText(kStartInProgress) << std::endl;
                    context.err << "FlashTool: the update cannot start: " << platform::text::escapeControls(lockWhy) << std::endl;
                } else if (locked == DeviceUpdateLock::Result::Unavailable) {
                    context.err << "FlashTool: cannot lock the device for the update: "
                                << platform::text::escapeControls(lockWhy)
                                << std::endl;
                } else {
                    // StartDFU takes the same lock of the devices: it takes
                    // this one over, which holds them till the run ends if not.
                    lock.handOver();
                    exitCode = startUpdate(context, *manager, *callback, completion, stop, archive, language);
                }
            } else {
                // Ended, so that what comes next (a shell's prompt) starts a line.
                context.out << "Missing firmware archive" << "\n";
                if (updateAsked)
                    context.err << "FlashTool: ARCHIVE= names no file; give the firmware archive as ARCHIVE=FILE"
                                << std::endl;
            }
        }
    }
    context.out.flush();

    // The manager's shut-down trace goes to a front whose reference is dropped.
    stopLogging();
    manager.reset();
    if (context.beforeDeviceManagerRelease)
        context.beforeDeviceManagerRelease();
    // The last hold given back ends the device manager and joins its threads.
    devices = DeviceManager(nullptr);
    return ended(exitCode);
}

} // namespace flashtool
