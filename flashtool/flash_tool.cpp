#include "flashtool/flash_tool.h"
#include "flashtool/update_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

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
#include "platform/text/text_convert.h"

namespace fs = std::filesystem;

namespace flashtool {

namespace {

constexpr const char* kUsage = "FlashTool ARCHIVE=\"c:\\...\" LANGUAGE=1033 RETRIES=2 VERSION_CHECK=false";
constexpr const char* kLogSubfolder = "Korvane/Logs";
constexpr const char* kLogConfigName = "FlashTool.log4cxx";
constexpr std::chrono::seconds kReplugSettle{5};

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
        completion_.Set();
    }
    void DFU_ActionRequest(const uint32_t& action, const uint16_t& pid) override
    {
        context_.out << "DFU_ActionRequest: " << std::hex << pid << std::dec << "\n" << std::flush;
        if (action == 0 || action == 1) {
            context_.out << "UnPlug and replug the device: Press enter once done";
            // What a reader of our output sees before we block on input.
            context_.out.flush();
            context_.in.get();
        }
        context_.sleep(kReplugSettle);
        manager_->ContinueDFU();
    }

private:
    flashmanager::IFlashManager* manager_;
    const RunContext& context_;
    flashmanager::ManualResetEvent& completion_;
};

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
// the current folder. Empty with `why` set.
platform::safefs::Fd openLogFolder(const RunContext& context, fs::path& folder, std::string& why)
{
    if (context.logFolder) {
        folder = *context.logFolder;
        std::error_code ec;
        fs::create_directories(folder, ec);
        platform::safefs::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd)
            why = "cannot open " + folder.string() + ": " + std::strerror(errno);
        return fd;
    }
    platform::safefs::Fd fd = platform::sysinfo::openLocalAppDataSubfolder(kLogSubfolder, nullptr, &why);
    // log4cplus opens its files by name: one that leads to the folder checked
    // here, never the path text it was found by.
    folder = platform::safefs::keepForNames(fd.get());
    return fd;
}

// The file `name` in the log folder, opened for writing and made when
// missing: a regular file, never a link or a FIFO. log4cplus opens its files
// by name, and in a folder that no one else can change that name stays the
// file checked here. Empty with `why` set.
platform::safefs::Fd ownLogFile(int folderFd, const std::string& name, int mode, std::string& why)
{
    platform::safefs::Fd file(
        ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | mode,
                 0600));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        why = name + " in the log folder is no regular file" + (file ? "" : std::string(": ") + std::strerror(errno));
        return {};
    }
    return file;
}

// Writes the built-in configuration into the log folder, through its
// descriptor and never through a link.
bool writeDefaultConfiguration(int folderFd, std::string& why)
{
    platform::safefs::Fd file = ownLogFile(folderFd, kLogConfigName, O_TRUNC, why);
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
    const platform::safefs::Fd folderFd = openLogFolder(context, folder, why);
    bool usable = folderFd && ownLogFile(folderFd.get(), "FlashTool.log", O_APPEND, why);
    fs::path config = context.programFolder / kLogConfigName;
    std::error_code ec;
    if (usable && !fs::is_regular_file(config, ec)) {
        config = folder / kLogConfigName;
        usable = writeDefaultConfiguration(folderFd.get(), why);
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

std::string oneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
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
    if (!numericArgumentsValid(arguments)) {
        context.out << kUsage << std::endl << std::endl;
        stopLogging();
        return 0;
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
        context.err << "FlashTool: cannot use " << libraryPath.string() << ": " << oneLine(why) << std::endl;
        stopLogging();
        return 1;
    }

    flashmanager::FlashManagerHandle manager = create(getLogWriterProxy());
    int exitCode = 0;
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
                    context.err << "FlashTool: cannot lock the device for the update: " << oneLine(lockWhy)
                                << std::endl;
                    exitCode = 1;
                } else {
                    completion.Reset();
                    const int code = manager->StartDFU(archive, std::string(), language);
                    if (code == 9)
                        completion.Wait();
                    else if (const char* text = startResultText(code))
                        context.out << text << std::endl;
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
