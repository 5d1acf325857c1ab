// Reads any bytes as a scenario file. The loader may refuse them, but only
// with a ScenarioError, and a refused scenario plugs no device.

#include "sim/scenario.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sim::Bus bus;
    try {
        sim::loadScenarioText(bus, std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const sim::ScenarioError&) {
        if (!bus.devices().empty()) {
            std::fprintf(stderr, "scenario refused, yet %zu devices were plugged\n", bus.devices().size());
            std::abort();
        }
    }
    return 0;
}
