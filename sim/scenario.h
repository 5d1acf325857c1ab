#pragma once

// Scenario files: which simulated devices to plug in, with their ids,
// strings, descriptors and behaviour switches. A JSON object:
//
// { "devices": [ {
//     "id": "headset",                      optional; names the physical device
//     "vendorId": "0x047F", "productId": "0xC056", "version": "0x0123",
//                                           numbers or hex texts
//     "product": "...", "manufacturer": "...", "serial": "...",
//                                           optional; absent: the device has none
//     "interface": 3,                       USB interface number, default 0
//     "installed": true,                    default true
//     "descriptor": "05 0c 09 01 a1 01 ...", the report descriptor in hex
//     "featureReports": ["05 01 02"],       answers to get-feature (id first)
//     "inputReports": ["01 00"],            answers to get-input-report
//     "serialAsLanguageList": false,
//     "stringFailures": {"manufacturer": 2}, reads that fail before one succeeds
//     "failures": [{"operation": "write", "error": 31, "times": 1}],
//                                           operation: write, setOutputReport,
//                                           setFeature, getFeature, getInputReport;
//                                           times -1: always
//     "model": "generic", "modelOptions": {} the device's protocol (model_registry.h)
// } ] }

#include "sim/bus.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace sim {

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Plugs the scenario's devices into the bus, in file order. Nothing is plugged
// when the scenario is invalid: ScenarioError says what is wrong and where.
void loadScenarioFile(Bus& bus, const std::string& path);
void loadScenarioText(Bus& bus, std::string_view json);

} // namespace sim
