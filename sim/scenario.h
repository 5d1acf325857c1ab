#pragma once

// Scenario files: which simulated devices to plug in, with their ids,
// strings, descriptors and behaviour switches. A JSON object:
//
// { "devices": [ {
//     "id": "headset",                      optional; names the physical device (one
//                                           entry per id and interface)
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
//
// At most kMaxScenarioDevices entries and kMaxScenarioBytes of text.

#include "platform/json/json_file.h"
#include "sim/bus.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::env {
struct Place;
}

namespace sim {

// The one error of scenario loading: the file (or "scenario" for text), with
// line and column where the text itself is at fault.
class ScenarioError : public platform::json::JsonError {
public:
    using platform::json::JsonError::JsonError;
};

// Limits on what one scenario may ask for.
inline constexpr size_t kMaxScenarioDevices = 256;
inline constexpr size_t kMaxScenarioBytes = 4u << 20;

// Says why a report descriptor cannot be used (nothing when it can). The HID
// layer passes its own parser, so a device it could not read is refused here
// rather than left out without a word.
using DescriptorCheck = std::function<std::optional<std::string>(std::span<const uint8_t> descriptor)>;

// Plugs the scenario's devices into the bus, in file order. Nothing is plugged
// when the scenario is invalid: ScenarioError says what is wrong and where,
// and no other exception leaves.
void loadScenarioFile(Bus& bus, const std::string& path, const DescriptorCheck& check = {});
void loadScenarioText(Bus& bus, std::string_view json, const DescriptorCheck& check = {});

// The one reader of scenario files: a regular file of at most
// kMaxScenarioBytes, never opened unless it is one (a FIFO or a device is
// refused at once), parsed as JSON. ScenarioError says why it cannot be read.
// A place that a privileged process's walk opened (platform::env) is read
// only through that folder's descriptor, never by its text again; a path
// given as text is the caller's own and read as named.
nlohmann::json readScenarioFile(const std::string& path);
nlohmann::json readScenarioFile(const platform::env::Place& file);
void loadScenarioFile(Bus& bus, const platform::env::Place& file, const DescriptorCheck& check = {});
// A path given as text, as a place read by name.
platform::env::Place scenarioPlace(const std::string& path);

} // namespace sim
