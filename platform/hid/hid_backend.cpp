#include "platform/hid/hid_backend.h"

#include "platform/env/environment.h"
#include "platform/hid/hid_parser.h"
#include "platform/hid/hidraw_backend.h"
#include "platform/hid/interface_path.h"
#include "platform/hid/sim_backend.h"
#include "platform/library/shared_library.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/control_escape.h"
#include "sim/busd/bus_client.h"
#include "sim/busd/busd_protocol.h"
#include "sim/scenario.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>

namespace platform::hid {

namespace {

struct Selection {
    std::mutex mutex;
    std::shared_ptr<Backend> backend;
    bool setByTest = false;
};

Selection& selection()
{
    static Selection instance;
    return instance;
}

std::optional<std::string> descriptorProblem(std::span<const uint8_t> descriptor)
{
    std::vector<std::shared_ptr<const PreparsedData>> collections;
    std::string reason;
    if (parseReportDescriptor(descriptor, collections, &reason) == Status::Success && !collections.empty())
        return std::nullopt;
    return reason.empty() ? std::string("the report descriptor has no top-level collection") : reason;
}

constexpr const char* kSimModelsLibrary = "libKrvSimModels.so";
constexpr const char* kSimModelsEntry = "krv_sim_register_models";

// The protocol models of the simulated devices live in libKrvSimModels.so
// beside this library (they are built on it). Loaded by its full path, never
// through the search path, and kept loaded: the bus holds its models.
void loadSimulatedModels()
{
    const auto self = platform::sysinfo::moduleFileOf(reinterpret_cast<const void*>(&loadSimulatedModels));
    if (!self)
        return;
    // The folder of the file itself, not of a link to it.
    std::string file = *self;
    if (char* real = ::realpath(self->c_str(), nullptr)) {
        file = real;
        std::free(real);
    }
    const auto cut = file.find_last_of('/');
    const std::string path = (cut == std::string::npos ? std::string(".") : file.substr(0, cut)) + "/" + kSimModelsLibrary;
    uint32_t error = 0;
    void* library = platform::library::load(path, &error);
    if (!library) {
        // The generic model still works; a scenario naming another one says so.
        std::fprintf(stderr, "%s: no simulated device models (%s: error %u)\n", kScenarioVariable,
                     platform::text::escapeControls(path).c_str(), static_cast<unsigned>(error));
        return;
    }
    using Entry = void (*)();
    if (auto entry = reinterpret_cast<Entry>(platform::library::symbol(library, kSimModelsEntry)))
        entry();
    else
        std::fprintf(stderr, "%s: %s has no %s\n", kScenarioVariable, platform::text::escapeControls(path).c_str(),
                     kSimModelsEntry);
}

// Every reader of a scenario file has the same models, whichever program
// it runs in: registered once, before the first scenario is read.
void registerSimulatedModels()
{
    static std::once_flag once;
    std::call_once(once, loadSimulatedModels);
}

// A line about the simulated bus on standard error: its texts (paths from the
// environment, a daemon's words) escaped, one line.
void sayBus(const std::string& source, const std::string& text)
{
    std::fprintf(stderr, "%s: %s; the simulated bus stays empty\n", platform::text::escapeControls(source).c_str(),
                 platform::text::escapeControls(text).c_str());
}

std::shared_ptr<Backend> chooseByEnvironment()
{
    const auto scenario = platform::env::open(kScenarioVariable, platform::env::PathKind::File);
    if (!scenario) {
        tellBusSocketWithoutScenario();
        return std::make_shared<HidrawBackend>();
    }
    // A scenario that names a bus daemon: the devices are the daemon's, seen
    // by every process of the scenario. A socket that may not be used is no
    // cue to build the bus here: that would show devices the daemon has not.
    std::string refused;
    auto daemon = sim::busd::daemonSocketFor(*scenario, refused);
    if (!refused.empty()) {
        std::fprintf(stderr, "%s; the simulated bus stays empty\n", refused.c_str());
        return std::make_shared<SimBackend>(std::make_shared<sim::Bus>());
    }
    if (daemon) {
        std::string error;
        sim::busd::setRequestTimeout(sim::busd::daemonTimeoutFor(*scenario));
        auto shared = sim::busd::connectBusDaemon(*daemon, error);
        if (!shared) {
            std::fprintf(stderr, "%s; the simulated bus stays empty\n",
                         platform::text::escapeControls(sim::busd::namedBy(*daemon, error)).c_str());
            shared = std::make_shared<sim::Bus>();
        }
        return std::make_shared<SimBackend>(std::move(shared));
    }
    std::shared_ptr<sim::Bus> bus;
    try {
        bus = loadSimulatedBus(*scenario);
    } catch (const std::exception& e) {
        bus = std::make_shared<sim::Bus>();
        // Asked for simulated devices: an unusable scenario leaves the bus
        // empty rather than falling through to the real devices.
        sayBus(kScenarioVariable, e.what());
    }
    return std::make_shared<SimBackend>(std::move(bus));
}

} // namespace

void tellBusSocketWithoutScenario()
{
    const auto socket = platform::env::text(sim::busd::kSocketVariable);
    if (!socket || socket->empty())
        return;
    static std::once_flag told;
    std::call_once(told, [&] {
        std::fprintf(stderr, "ignoring %s=%s: no scenario is set (%s), so the attached devices are used\n",
                     sim::busd::kSocketVariable, platform::text::escapeControls(*socket).c_str(), kScenarioVariable);
    });
}

DeviceLockResult Backend::lockDevices(const std::vector<std::wstring>& paths)
{
    DeviceLockResult result;
    result.why = "this HID backend has no device locks";
    return result;
}

namespace {

struct HandedOver {
    std::mutex mutex;
    std::unique_ptr<DeviceLock> lock;
    std::vector<std::wstring> paths; // in lower case
};

HandedOver& handedOver()
{
    static HandedOver* instance = new HandedOver(); // outlives every holder
    return *instance;
}

// Two locks held as one.
class JoinedLocks : public DeviceLock {
public:
    JoinedLocks(std::unique_ptr<DeviceLock> first, std::unique_ptr<DeviceLock> second)
        : first_(std::move(first)), second_(std::move(second))
    {
    }

private:
    std::unique_ptr<DeviceLock> first_;
    std::unique_ptr<DeviceLock> second_;
};

} // namespace

void handOverDeviceLock(std::unique_ptr<DeviceLock> lock, std::vector<std::wstring> paths)
{
    for (std::wstring& path : paths)
        path = lowerPath(path);
    HandedOver& slot = handedOver();
    std::unique_ptr<DeviceLock> earlier;
    std::lock_guard<std::mutex> guard(slot.mutex);
    earlier = std::move(slot.lock);
    slot.lock = lock ? std::move(lock) : nullptr;
    slot.paths = slot.lock ? std::move(paths) : std::vector<std::wstring>();
}

std::unique_ptr<DeviceLock> takeBackDeviceLock()
{
    HandedOver& slot = handedOver();
    std::lock_guard<std::mutex> guard(slot.mutex);
    slot.paths.clear();
    return std::move(slot.lock);
}

DeviceLockResult lockUpdatedDevices(const std::vector<std::wstring>& paths)
{
    HandedOver& slot = handedOver();
    std::unique_ptr<DeviceLock> taken;
    std::vector<std::wstring> takenPaths;
    std::vector<std::wstring> rest;
    {
        std::lock_guard<std::mutex> guard(slot.mutex);
        for (const std::wstring& path : paths)
            if (std::find(slot.paths.begin(), slot.paths.end(), lowerPath(path)) == slot.paths.end())
                rest.push_back(path);
        if (slot.lock && rest.size() < paths.size()) {
            taken = std::move(slot.lock);
            takenPaths = std::move(slot.paths);
            slot.paths.clear();
        } else {
            rest = paths;
        }
    }
    DeviceLockResult result;
    if (rest.empty()) {
        result.status = DeviceLockResult::Status::Taken;
        result.lock = std::move(taken);
        return result;
    }
    result = activeBackend()->lockDevices(rest);
    if (taken && result.status == DeviceLockResult::Status::Taken) {
        result.lock = std::make_unique<JoinedLocks>(std::move(taken), std::move(result.lock));
    } else if (taken) {
        // Refused: the host keeps what it handed over.
        std::lock_guard<std::mutex> guard(slot.mutex);
        if (!slot.lock) {
            slot.lock = std::move(taken);
            slot.paths = std::move(takenPaths);
        }
    }
    return result;
}

std::shared_ptr<sim::Bus> loadSimulatedBus(const std::string& scenarioFile)
{
    return loadSimulatedBus(sim::scenarioPlace(scenarioFile));
}

std::shared_ptr<sim::Bus> loadSimulatedBus(const platform::env::Place& scenarioFile)
{
    registerSimulatedModels();
    auto bus = std::make_shared<sim::Bus>();
    sim::loadScenarioFile(*bus, scenarioFile, descriptorProblem);
    return bus;
}

std::shared_ptr<Backend> activeBackend()
{
    auto& s = selection();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.backend)
        s.backend = chooseByEnvironment();
    return s.backend;
}

std::shared_ptr<sim::Bus> activeSimulatedBus()
{
    auto backend = std::dynamic_pointer_cast<SimBackend>(activeBackend());
    if (!backend)
        return nullptr;
    return std::shared_ptr<sim::Bus>(backend, &backend->bus());
}

namespace testhooks {

void setBackend(std::shared_ptr<Backend> backend)
{
    auto& s = selection();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.setByTest = backend != nullptr;
    s.backend = std::move(backend);
}

std::shared_ptr<sim::Bus> testSimulatedBus()
{
    std::shared_ptr<SimBackend> backend;
    {
        auto& s = selection();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.setByTest)
            backend = std::dynamic_pointer_cast<SimBackend>(s.backend);
    }
    if (!backend)
        return nullptr;
    return std::shared_ptr<sim::Bus>(backend, &backend->bus());
}

} // namespace testhooks

} // namespace platform::hid
