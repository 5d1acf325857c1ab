#include "flashtool/flash_tool.h"
#include "flashtool/stop_signals.h"
#include "flashtool/update_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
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
#include "flashmanager/manager/flash_manager_interfaces.h"
#include "flashmanager/manager/manual_reset_event.h"
#include "flashmanager/manager/module_log.h"
#include "flashmanager/manager/zip_archive.h"
#include "krvdevicecore/logging.h"
#include "platform/library/shared_library.h"
#include "platform/safefs/safe_files.h"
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
    "  VERSION_CHECK=true|false  leave out the components the device already has (default true)\n"
    "  LANGUAGE=N                the language id (such as 1033) whose language components to install\n"
    "                            (default 0: none chosen)\n"
    "  --help, -h                show this text\n"
    "  --version                 show the version\n"
    "\n"
    "Exit status: 0 the update completed, the device was up to date, or no update was asked; 1 the\n"
    "update failed or could not start; 2 an argument without \"=\"; 130 or 143 after SIGINT or SIGTERM.\n"
    "The first SIGINT or SIGTERM cancels the update where it can stop safely (the component being\n"
    "written is finished first); a second one ends FlashTool at once.\n"
    "\n"
    "Log: FlashTool.log and FlashTool.start.log in Korvane/Logs of the local application data\n"
    "($XDG_DATA_HOME, else ~/.local/share).\n";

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

// Prints the manager's callbacks; runs on the manager's callback thread. Each
// line is flushed as it is written: the update service reads them from a pipe
// while the update runs, and a line still buffered when the process is
// stopped would be lost.
class Callback final : public flashmanager::IDFUCallback {
public:
    Callback(flashmanager::IFlashManager* manager, const RunContext& context, flashmanager::ManualResetEvent& completion)
        : manager_(manager), context_(context), completion_(completion)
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
    void DFU_Progress(const flashmanager::DFUComponent& component, const uint32_t&, const uint32_t& percentage) override
    {
        context_.out << "DFU_Progress. Component: " << component.type << " - " << percentage << "%" << "\n"
                     << std::flush;
    }
    // The callback carries the failing report's phase, not its message.
    void DFU_Error(const flashmanager::DFUComponent&, const flashmanager::DFUPhase& phase) override
    {
        context_.out << "DFU_Failed: " << flashmanager::to_string(phase) << "\n" << std::flush;
    }
    void DFU_Failed() override
    {
        context_.out << "DFU_Failed" << "\n" << std::flush;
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
        if (!stopped() && (action == 0 || action == 1)) {
            context_.out << "UnPlug and replug the device: Press enter once done";
            // What a reader of our output sees before we block on input.
            context_.out.flush();
            readAnswer();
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
    void readAnswer()
    {
        const StopSignals* stop = stop_;
        if (!stop || context_.inputFd < 0) {
            context_.in.get();
            return;
        }
        pollfd waits[] = {{context_.inputFd, POLLIN, 0}, {stop->stoppedFd(), POLLIN, 0}};
        while (::poll(waits, 2, -1) < 0 && errno == EINTR && !stopped()) {
        }
        if (stopped())
            return;
        char answer = 0;
        while (::read(context_.inputFd, &answer, 1) < 0 && errno == EINTR && !stopped()) {
        }
    }
    void settle()
    {
        if (const StopSignals* stop = stop_)
            stop->pause(static_cast<int>(std::chrono::milliseconds(kReplugSettle).count()));
        else
            context_.sleep(kReplugSettle);
    }

    flashmanager::IFlashManager* manager_;
    const RunContext& context_;
    flashmanager::ManualResetEvent& completion_;
    std::atomic<const StopSignals*> stop_{nullptr};
    std::atomic<bool> completed_{false};
};

// The update manager's log goes to FlashTool's log through this callback,
// which also keeps why StartDFU refused an archive, for standard error.
std::mutex refusalLock;
std::string archiveRefusal;
LogWriterProxy logForward = nullptr;

void updateManagerLog(int level, const char* message, const char* function, const char* logger)
{
    if (message && function && std::strcmp(function, flashmanager::kArchiveRefusedLogFunction) == 0) {
        const std::string_view text(message);
        if (text.starts_with(flashmanager::kArchiveRefusedLogPrefix)) {
            std::lock_guard<std::mutex> lock(refusalLock);
            archiveRefusal = text.substr(std::strlen(flashmanager::kArchiveRefusedLogPrefix));
        }
    }
    if (logForward)
        logForward(level, message, function, logger);
}

std::string takeArchiveRefusal()
{
    std::lock_guard<std::mutex> lock(refusalLock);
    return std::exchange(archiveRefusal, std::string());
}

// --help, -h and --version answer before anything else is done; an argument
// without "=" (a forgotten "ARCHIVE=") refuses the run. Unset: go on.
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
    for (size_t i = 0; i < context.arguments.size(); ++i) {
        if (context.arguments[i].find('=') != std::string::npos)
            continue;
        context.err << "FlashTool: argument " << i + 1 << " holds no \"=\": \""
                    << platform::text::escapeControls(context.arguments[i])
                    << "\"; every argument is KEY=VALUE (the archive as ARCHIVE=FILE), see FlashTool --help" << std::endl;
        return kExitUsage;
    }
    return std::nullopt;
}

// The numeric arguments and their largest values: unsigned decimal numbers.
struct NumericArgument {
    const char* key;
    uint64_t largest;
};
constexpr NumericArgument kNumericArguments[] = {{"RETRIES", 0xFFFFFFFFu}, {"LANGUAGE", 0xFFFFu}};

bool numberInRange(const std::string& text, uint64_t largest)
{
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = uint64_t(c - '0');
        if (value > (largest - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// A numeric argument that does not parse or lies out of its range: a run
// that read it as 0 or wrapped it would update with a setting nobody asked for.
bool numericArgumentsValid(const std::map<std::string, std::string>& arguments)
{
    for (const auto& numeric : kNumericArguments) {
        const auto it = arguments.find(numeric.key);
        if (it != arguments.end() && !numberInRange(it->second, numeric.largest))
            return false;
    }
    return true;
}

template <class Value>
Value readValue(const std::map<std::string, std::string>& arguments, const std::string& key, Value fallback)
{
    const auto it = arguments.find(key);
    if (it == arguments.end())
        return fallback;
    std::istringstream stream(it->second);
    Value value{};
    stream >> std::boolalpha >> value; // a value that does not parse gives 0 (false)
    return value;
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

void listDevices(std::ostream& out)
{
    DeviceManager manager = GetDeviceManager();
    if (manager.get()) {
        for (Device& device : manager.getDevices(true))
            out << platform::text::wideToUtf8(device.getProductName()) << " : PID = 0x"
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

// The product ids the archive's manifest names: its rules.json is read from a
// folder of this run's own (made as the update manager makes its folder),
// which goes again at once. Empty when there is none to read; the update
// manager then refuses the archive itself.
std::set<uint16_t> archiveProductIds(const std::string& archive)
{
    std::set<uint16_t> products;
    std::string why;
    const auto folder = Korvane::SystemUtils::UpdateFolder::make(&why);
    if (!folder)
        return products;
    flashmanager::DFURules rules;
    if (zip::ExtractFile("rules.json", archive, folder->path()) &&
        flashmanager::ParseRulesFile(rules, (fs::path(folder->path()) / "rules.json").string()))
        for (const flashmanager::DFUComponent& component : rules.components)
            products.insert(component.pid);
    folder->remove();
    return products;
}

// Locks the attached devices the archive is for, by their product ids, before
// the update manager looks at them: the manager's choice of device happens
// inside StartDFU, which offers no moment between choosing and updating.
// Another device's arrival or departure is no concern of this run, and its
// lock is left to whoever updates it. Another process updating one of ours
// refuses this run at once; so does a lock that cannot be had for another
// reason: no update runs without it.
DeviceUpdateLock::Result lockDevices(DeviceUpdateLock& lock, const std::string& archive, std::string& why)
{
    const std::set<uint16_t> products = archiveProductIds(archive);
    std::vector<std::wstring> paths;
    DeviceManager manager = GetDeviceManager();
    if (manager.get() && !products.empty()) {
        for (Device& device : manager.getDevices(false)) {
            const int product = device.getProductID();
            if (device.getVendorID() == krv::constants::kKorvaneVendorId && product >= 0 && product <= 0xFFFF &&
                products.count(static_cast<uint16_t>(product)))
                paths.push_back(device.getDevicePath());
        }
    }
    const auto result = lock.take(paths, why);
    if (result != DeviceUpdateLock::Result::Taken)
        flashmanager::moduleLog(flashmanager::kLogDebug, ("no update lock: " + why).c_str(), "lockDevices",
                                flashmanager::kClientLogger);
    return result;
}

// StartDFU and the wait for the update's end. With the process's signals, a
// SIGINT or SIGTERM meanwhile cancels the update through the manager's own
// cancel, at once or when StartDFU has launched it. The exit status.
int startUpdate(const RunContext& context, flashmanager::IFlashManager& manager, Callback& callback,
                flashmanager::ManualResetEvent& completion, const std::string& archive, uint16_t language)
{
    std::optional<StopSignals> stop;
    if (context.stopOnSignals) {
        stop.emplace([&context, &manager](int signal) {
            context.err << "FlashTool: " << (signal == SIGINT ? "SIGINT" : "SIGTERM")
                        << ": cancelling the update where it can stop safely; a second signal ends FlashTool at once"
                        << std::endl;
            manager.CancelDFU();
        });
        callback.stopWith(&*stop);
    }
    takeArchiveRefusal();
    completion.Reset();
    const int code = manager.StartDFU(archive, std::string(), language);
    int status = kExitNotDone;
    if (code == 9) {
        // A signal that came while StartDFU checked the archive: the update
        // it has launched since is cancelled now.
        if (stop && stop->received() != 0)
            manager.CancelDFU();
        completion.Wait();
        status = callback.completed() ? kExitDone : kExitNotDone;
    } else {
        if (const char* text = startResultText(code))
            context.out << text << std::endl;
        if (const std::string cause = takeArchiveRefusal(); !cause.empty())
            context.err << "FlashTool: the firmware archive was refused: " << cause << std::endl;
        status = code == kStartUpToDate ? kExitDone : kExitNotDone;
    }
    const int signal = stop ? stop->received() : 0;
    callback.stopWith(nullptr);
    return signal != 0 ? 128 + signal : status;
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
        out << key << " = " << value << std::endl;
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
           "# records, 5 MB a file, three earlier files beside it. At most 40 MB in all.\n"
           "log4cplus.rootLogger=TRACE, START, ROLLING\n"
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
           "log4cplus.appender.ROLLING.layout.ConversionPattern=%D{%Y-%m-%d %H:%M:%S.%q} %-5p [%t] %c %M - %m%n\n";
}

int run(const RunContext& context)
{
    if (const auto answered = answerOptions(context))
        return *answered;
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
    // A key ARCHIVE, even with an empty value, asks for an update.
    const bool updateAsked = arguments.count("ARCHIVE") != 0;
    if (!numericArgumentsValid(arguments)) {
        context.out << kUsage << std::endl << std::endl;
        stopLogging();
        return updateAsked ? kExitNotDone : kExitDone;
    }
    // An update locks the devices its archive is for before anything else is
    // done with them; the lock is held until the run ends (or the process is gone).
    const auto archive = arguments.count("ARCHIVE") ? arguments.at("ARCHIVE") : std::string();
    DeviceUpdateLock lock;
    std::string lockWhy;
    const auto locked = archive.empty() ? DeviceUpdateLock::Result::Taken : lockDevices(lock, archive, lockWhy);
    listDevices(context.out);

    const fs::path libraryPath =
        fs::absolute(context.programFolder) / "Components" / "FlashManager" / "libFlashManager.so";
    std::string why;
    flashmanager::FlashManagerCreateFunction* create = loadUpdateLibrary(libraryPath.string(), why);
    if (!create) {
        context.err << "FlashTool: cannot use " << platform::text::escapeControls(libraryPath.string()) << ": "
                    << platform::text::escapeControls(why) << std::endl;
        stopLogging();
        return 1;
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
        callback.emplace(manager.get(), context, completion);
        if (manager->RegisterCallback(&*callback)) {
            manager->SetRetries(readValue<uint32_t>(arguments, "RETRIES", 4));
            manager->SetVersionCheck(readValue<bool>(arguments, "VERSION_CHECK", true));
            const auto language = readValue<uint16_t>(arguments, "LANGUAGE", 0);
            if (!archive.empty()) {
                if (locked == DeviceUpdateLock::Result::Busy) {
                    context.out << startResultText(kStartInProgress) << std::endl;
                } else if (locked == DeviceUpdateLock::Result::Unavailable) {
                    context.err << "FlashTool: cannot lock the device for the update: "
                                << platform::text::escapeControls(lockWhy)
                                << std::endl;
                } else {
                    exitCode = startUpdate(context, *manager, *callback, completion, archive, language);
                }
            } else {
                context.out << "Missing firmware archive";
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
    return exitCode;
}

} // namespace flashtool
