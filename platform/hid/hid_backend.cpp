#include "platform/hid/hid_backend.h"

#include "platform/hid/hid_parser.h"
#include "platform/hid/hidraw_backend.h"
#include "platform/hid/sim_backend.h"
#include "sim/scenario.h"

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

std::shared_ptr<Backend> chooseByEnvironment()
{
    const char* scenario = std::getenv(kScenarioVariable);
    if (!scenario || !*scenario)
        return std::make_shared<HidrawBackend>();
    std::shared_ptr<sim::Bus> bus;
    try {
        bus = loadSimulatedBus(scenario);
    } catch (const std::exception& e) {
        bus = std::make_shared<sim::Bus>();
        // Asked for simulated devices: an unusable scenario leaves the bus
        // empty rather than falling through to the real devices.
        std::fprintf(stderr, "%s: %s; the simulated bus stays empty\n", kScenarioVariable, e.what());
    }
    return std::make_shared<SimBackend>(std::move(bus));
}

} // namespace

std::shared_ptr<sim::Bus> loadSimulatedBus(const std::string& scenarioFile)
{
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
    s.backend = std::move(backend);
}

} // namespace testhooks

} // namespace platform::hid
