#include "flashtool/flash_tool.h"
#include "flashtool/update_lock.h"

#include <boost/dll/shared_library.hpp>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "flashmanager/client/device_manager.h"
#include "flashmanager/manager/flash_manager_interfaces.h"
#include "flashmanager/manager/manual_reset_event.h"
#include "flashmanager/manager/module_log.h"
#include "krvdevicecore/logging.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/text_convert.h"

namespace fs = std::filesystem;

namespace flashtool {

namespace {

constexpr const char* kUsage = "FlashTool ARCHIVE=\"c:\\...\" LANGUAGE=1033 RETRIES=2 VERSION_CHECK=false";
constexpr const char* kLogSubfolder = "/Korvane/Logs";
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

fs::path logFolderOf(const RunContext& context)
{
    if (context.logFolder)
        return *context.logFolder;
    const auto local = platform::sysinfo::localAppDataFolder();
    return local ? fs::path(*local + kLogSubfolder) : fs::path("logs");
}

// Starts the logging front with a configuration that writes to a file. The
// front's own fallback would log to standard output, which belongs to the
// texts the update service reads: without a usable log folder or
// configuration FlashTool runs without a log instead. True when started.
bool initLogging(const RunContext& context)
{
    const fs::path folder = logFolderOf(context);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec))
        return false;
    fs::path config = context.programFolder / kLogConfigName;
    if (!fs::is_regular_file(config, ec)) {
        config = folder / kLogConfigName;
        std::ofstream file(config, std::ios::binary | std::ios::trunc);
        file << defaultLogConfiguration();
        file.close();
        if (!file)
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

// The loaded libFlashManager.so stays loaded until the process ends: its
// process-wide objects (the device-manager client among them) are reachable
// only from inside it, and unloading it would strand them.
boost::dll::shared_library& keptLibrary()
{
    static std::mutex mutex;
    static std::vector<boost::dll::shared_library*>* libraries = new std::vector<boost::dll::shared_library*>();
    std::lock_guard<std::mutex> lock(mutex);
    libraries->push_back(new boost::dll::shared_library());
    return *libraries->back();
}

constexpr int kStartInProgress = 0;

// Another process updating an attached device refuses this run at once. A
// lock that cannot be had for another reason is logged and the run goes on.
DeviceUpdateLock::Result lockDevices(DeviceUpdateLock& lock)
{
    std::vector<std::string> devices;
    DeviceManager manager = GetDeviceManager();
    if (manager.get()) {
        for (Device& device : manager.getDevices(true))
            devices.push_back(platform::text::wideToUtf8(device.getDeviceID()));
    }
    std::string why;
    const auto result = lock.take(devices, why);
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

    const auto arguments = parseArguments(context.arguments, context.out);
    if (arguments.empty())
        context.out << kUsage << std::endl << std::endl;
    if (!numericArgumentsValid(arguments)) {
        context.out << kUsage << std::endl << std::endl;
        stopLogging();
        return 0;
    }
    listDevices(context.out);

    const fs::path libraryPath =
        fs::absolute(context.programFolder) / "Components" / "FlashManager" / "libFlashManager.so";
    boost::dll::shared_library& library = keptLibrary();
    flashmanager::FlashManagerCreateFunction* create = nullptr;
    try {
        library.load(libraryPath.string(), boost::dll::load_mode::default_mode);
        create = &library.get_alias<flashmanager::FlashManagerCreateFunction>("FlashManager_create");
    } catch (const std::exception& e) {
        context.err << "FlashTool: cannot use " << libraryPath.string() << ": " << oneLine(e.what()) << std::endl;
        stopLogging();
        return 1;
    }

    flashmanager::FlashManagerHandle manager = create(getLogWriterProxy());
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
            const auto archive = arguments.count("ARCHIVE") ? arguments.at("ARCHIVE") : std::string();
            if (!archive.empty()) {
                // Held until the update has ended (or the process is gone).
                DeviceUpdateLock lock;
                if (lockDevices(lock) == DeviceUpdateLock::Result::Busy) {
                    context.out << startResultText(kStartInProgress) << std::endl;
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
    return 0;
}

} // namespace flashtool
