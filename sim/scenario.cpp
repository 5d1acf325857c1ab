/*
 * Turns a JSON scenario, given as text, path or opened place, into device models plugged into a
 * Bus. Each device object is first read into a plain DeviceSpec, then the specs are checked
 * against each other and against the caller's descriptor check, then the models are built, and
 * plugging comes last. That order keeps an invalid scenario from leaving some of its devices on
 * the bus. The readers report a bad value by throwing Invalid with a path into the document, and
 * guarded() at the public entry points turns this and other exceptions into ScenarioError.
 */
#include "sim/scenario.h"

#include "platform/env/environment.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <climits>
#include <set>
#include <sstream>
#include <utility>

namespace sim {

namespace {

using nlohmann::json;

// One parsed entry of "devices", held apart from any DeviceModel so that the whole list can be
// read and checked before the first model is created. The defaults here stand when the entry
// leaves a key out.
struct DeviceSpec {
    DeviceConfig config;
    std::vector<std::vector<uint8_t>> featureReports;
    std::vector<std::vector<uint8_t>> inputReports;
    bool serialAsLanguageList = false;
    std::vector<std::pair<StringKind, int>> stringFailures;
    struct Failure {
        Operation operation;
        uint32_t error;
        int times;
    };
    std::vector<Failure> failures;
    std::string model = "generic";
    // Stays JSON null when the entry has no "modelOptions"; makeResponder is then handed that
    // null.
    json modelOptions;
};

using platform::json::excerpt;

// A fault found while reading the parsed document; it becomes a ScenarioError
// naming the file at the top.
struct Invalid {
    std::string text;
};

// `where` is the path to the bad value, such as devices[0].failures[1].error. Being noreturn, it
// can end a function that returns a value without a return after it.
[[noreturn]] void fail(const std::string& where, const std::string& what) { throw Invalid{where + ": " + what}; }

// UTF-8 to wide text; a malformed sequence is refused.
std::wstring wideFromUtf8(const std::string& text, const std::string& where)
{
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Number of continuation bytes, told from the lead byte's high bits: 00-7F none, C0-DF
        // one, E0-EF two, F0-F7 three. A byte 80-BF cannot start a character, and F8-FF is refused
        // too; both give -1.
        const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
        // i + extra is the index of the sequence's last byte, so a text cut off inside a character
        // fails here and the loop below cannot read past the end.
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size())
            fail(where, "malformed UTF-8 text");
        // The mask keeps the lead byte's payload: five, four or three bits for one, two or three
        // continuation bytes. Each of those then adds six bits. For C3 A9: C3 & 1F = 3, and 3 << 6
        // | 29 = E9.
        uint32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                fail(where, "malformed UTF-8 text");
            cp = (cp << 6) | (next & 0x3F);
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// Accepts a JSON integer or a text that is a whole number; fractions, booleans and other types end
// in the failure at the bottom. The range is that of long long, so callers narrow it to what their
// field can hold.
long long number(const json& value, const std::string& where)
{
    // Has to come before the integer branch: is_number_integer() is true for unsigned values as
    // well, and one above LLONG_MAX would change its value in the conversion.
    if (value.is_number_unsigned() && value.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX))
        fail(where, "number " + excerpt(value) + " is too large");
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        size_t used = 0;
        long long parsed = 0;
        try {
            // Base 0 lets the prefix choose the base: "0x1F" is 31, "31" is 31, and a leading zero
            // means octal, so "010" is 8.
            parsed = std::stoll(text, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        // The whole text must have been used, so "12ab" (used = 2, size 4) is refused. After an
        // exception used is 0, which equals the size of an empty text; hence the second condition.
        if (used == text.size() && !text.empty())
            return parsed;
    }
    fail(where, "expected a number or a number text, got " + excerpt(value));
}

uint16_t id16(const json& value, const std::string& where)
{
    const long long n = number(value, where);
    if (n < 0 || n > 0xFFFF)
        fail(where, "value " + std::to_string(n) + " is not a 16-bit id");
    return static_cast<uint16_t>(n);
}

// Reads tokens separated by white space, each with an optional 0x and an even number of digits:
// "05 0x0c 0901" gives 05 0C 09 01. An empty text gives no bytes and no error, so callers that
// need content check for it themselves.
std::vector<uint8_t> hexBytes(const json& value, const std::string& where)
{
    if (!value.is_string())
        fail(where, "expected hex text, got " + excerpt(value));
    std::vector<uint8_t> bytes;
    std::istringstream in(value.get<std::string>());
    std::string token;
    while (in >> token) {
        if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
            token.erase(0, 2);
        if (token.size() % 2 != 0)
            fail(where, "odd number of hex digits in " + excerpt(token));
        for (size_t i = 0; i < token.size(); i += 2) {
            // Both digits are tested before the conversion because std::stoi alone would take a
            // sign, as in "+5", or stop quietly after the first digit of "5g".
            if (!std::isxdigit(static_cast<unsigned char>(token[i])) ||
                !std::isxdigit(static_cast<unsigned char>(token[i + 1])))
                fail(where, excerpt(token) + " is not hex");
            bytes.push_back(static_cast<uint8_t>(std::stoi(token.substr(i, 2), nullptr, 16)));
        }
    }
    return bytes;
}

std::vector<std::vector<uint8_t>> reportList(const json& value, const std::string& where)
{
    if (!value.is_array())
        fail(where, "expected an array of hex reports");
    std::vector<std::vector<uint8_t>> reports;
    for (size_t i = 0; i < value.size(); ++i) {
        auto bytes = hexBytes(value[i], where + "[" + std::to_string(i) + "]");
        if (bytes.empty())
            fail(where + "[" + std::to_string(i) + "]", "a report needs at least its report id");
        reports.push_back(std::move(bytes));
    }
    return reports;
}

// A missing key and an explicit null both mean that the device has no such string, while "" gives
// a string that is present but empty.
std::optional<std::wstring> optionalText(const json& device, const char* key, const std::string& where)
{
    if (!device.contains(key) || device[key].is_null())
        return std::nullopt;
    if (!device[key].is_string())
        fail(where + "." + key, "expected a text");
    return wideFromUtf8(device[key].get<std::string>(), where + "." + key);
}

// Matches the exact, case-sensitive spelling. A value that isn't a text skips the loop and gets
// the same error as an unknown name.
Operation operationNamed(const json& value, const std::string& where)
{
    static const std::pair<const char*, Operation> names[] = {
        {"write", Operation::Write},           {"setOutputReport", Operation::SetOutputReport},
        {"setFeature", Operation::SetFeature}, {"getFeature", Operation::GetFeature},
        {"getInputReport", Operation::GetInputReport},
    };
    if (value.is_string())
        for (auto& [name, op] : names)
            if (value.get<std::string>() == name)
                return op;
    fail(where, "unknown operation " + excerpt(value));
}

StringKind stringNamed(const std::string& name, const std::string& where)
{
    if (name == "product")
        return StringKind::Product;
    if (name == "manufacturer")
        return StringKind::Manufacturer;
    if (name == "serial")
        return StringKind::Serial;
    fail(where, "unknown string " + excerpt(name));
}

// Checks one entry by itself; rules between entries and the descriptor's content are left to
// checkDevices. Only productId and descriptor are required, and keys not looked up here are
// ignored. Each optional key is tested with contains() first, because operator[] on a const json
// must not be used with a missing key.
DeviceSpec parseDevice(const json& device, const std::string& where)
{
    if (!device.is_object())
        fail(where, "expected an object");
    DeviceSpec spec;
    DeviceConfig& c = spec.config;
    if (device.contains("id")) {
        if (!device["id"].is_string())
            fail(where + ".id", "expected a text");
        c.id = device["id"].get<std::string>();
    }
    if (device.contains("vendorId"))
        c.vendorId = id16(device["vendorId"], where + ".vendorId");
    if (!device.contains("productId"))
        fail(where, "productId is missing");
    c.productId = id16(device["productId"], where + ".productId");
    if (device.contains("version"))
        c.version = id16(device["version"], where + ".version");
    c.product = optionalText(device, "product", where);
    c.manufacturer = optionalText(device, "manufacturer", where);
    c.serial = optionalText(device, "serial", where);
    if (device.contains("interface")) {
        const long long n = number(device["interface"], where + ".interface");
        if (n < 0 || n > 255)
            fail(where + ".interface", "interface number " + std::to_string(n) + " is out of range");
        c.interfaceNumber = static_cast<int>(n);
    }
    if (device.contains("installed")) {
        if (!device["installed"].is_boolean())
            fail(where + ".installed", "expected true or false");
        c.installed = device["installed"].get<bool>();
    }
    if (!device.contains("descriptor"))
        fail(where, "descriptor is missing");
    c.descriptor = hexBytes(device["descriptor"], where + ".descriptor");
    if (c.descriptor.empty())
        fail(where + ".descriptor", "the descriptor is empty");
    if (device.contains("featureReports"))
        spec.featureReports = reportList(device["featureReports"], where + ".featureReports");
    if (device.contains("inputReports"))
        spec.inputReports = reportList(device["inputReports"], where + ".inputReports");
    if (device.contains("serialAsLanguageList")) {
        if (!device["serialAsLanguageList"].is_boolean())
            fail(where + ".serialAsLanguageList", "expected true or false");
        spec.serialAsLanguageList = device["serialAsLanguageList"].get<bool>();
    }
    if (device.contains("stringFailures")) {
        const json& failures = device["stringFailures"];
        if (!failures.is_object())
            fail(where + ".stringFailures", "expected an object");
        for (auto it = failures.begin(); it != failures.end(); ++it) {
            const std::string w = where + ".stringFailures." + it.key();
            spec.stringFailures.emplace_back(stringNamed(it.key(), w), static_cast<int>(number(it.value(), w)));
        }
    }
    if (device.contains("failures")) {
        const json& failures = device["failures"];
        if (!failures.is_array())
            fail(where + ".failures", "expected an array");
        for (size_t i = 0; i < failures.size(); ++i) {
            const std::string w = where + ".failures[" + std::to_string(i) + "]";
            if (!failures[i].is_object() || !failures[i].contains("operation") || !failures[i].contains("error"))
                fail(w, "expected {\"operation\": ..., \"error\": ...}");
            const long long error = number(failures[i]["error"], w + ".error");
            // A failure without "times" gets -1, the value the scenario format defines as always.
            const long long times = failures[i].contains("times") ? number(failures[i]["times"], w + ".times") : -1;
            spec.failures.push_back({operationNamed(failures[i]["operation"], w + ".operation"),
                                     static_cast<uint32_t>(error), static_cast<int>(times)});
        }
    }
    if (device.contains("model")) {
        if (!device["model"].is_string())
            fail(where + ".model", "expected a text");
        spec.model = device["model"].get<std::string>();
        // Tested while parsing, so an unknown model name stops the load before any model has been
        // created.
        if (!hasModel(spec.model))
            fail(where + ".model", "unknown device model " + excerpt(spec.model));
    }
    if (device.contains("modelOptions"))
        spec.modelOptions = device["modelOptions"];
    return spec;
}

void checkDevices(const std::vector<DeviceSpec>& specs, const DescriptorCheck& check)
{
    // Holds the (id, interface) pairs met so far. "headset" with interfaces 0 and 3 is fine, but a
    // second "headset" with interface 3 is refused. Entries without an id are left out, so several
    // of them may use the same interface number.
    std::set<std::pair<std::string, int>> seen;
    for (size_t i = 0; i < specs.size(); ++i) {
        const DeviceConfig& c = specs[i].config;
        const std::string where = "devices[" + std::to_string(i) + "]";
        // Two entries for one interface of one device would share a path.
        if (!c.id.empty() && !seen.emplace(c.id, c.interfaceNumber).second)
            fail(where, "a second entry for device " + excerpt(c.id) + " interface " +
                            std::to_string(c.interfaceNumber));
        // The check is optional: an empty std::function skips it, and a returned text becomes the
        // error for this entry's descriptor.
        if (check)
            if (auto problem = check(c.descriptor))
                fail(where + ".descriptor", *problem);
    }
}

// Works in passes over the whole list: parse, check, create, plug. Keep anything that can reject
// the scenario ahead of the last loop.
void build(Bus& bus, const json& root, const DescriptorCheck& check)
{
    if (!root.is_object() || !root.contains("devices") || !root["devices"].is_array())
        fail("root", "expected an object with a \"devices\" array");
    const json& devices = root["devices"];
    if (devices.size() > kMaxScenarioDevices)
        fail("devices", std::to_string(devices.size()) + " devices, more than the " +
                            std::to_string(kMaxScenarioDevices) + " allowed");
    std::vector<DeviceSpec> specs;
    for (size_t i = 0; i < devices.size(); ++i)
        specs.push_back(parseDevice(devices[i], "devices[" + std::to_string(i) + "]"));
    checkDevices(specs, check);

    // Keeps the finished models, in file order, until all of them have been set up.
    std::vector<std::shared_ptr<DeviceModel>> models;
    for (size_t i = 0; i < specs.size(); ++i) {
        DeviceSpec& spec = specs[i];
        // Set up before it is plugged, so that nothing sees the device half-made.
        auto model = bus.create(spec.config);
        for (auto& report : spec.featureReports)
            model->setFeatureReport(report);
        for (auto& report : spec.inputReports)
            model->setInputReport(report);
        model->setSerialAsLanguageList(spec.serialAsLanguageList);
        for (auto& [kind, times] : spec.stringFailures)
            model->failStringReads(kind, times);
        for (auto& f : spec.failures)
            model->failOperation(f.operation, f.error, f.times);
        try {
            // The responder is made last because its factory takes the model itself, which by then
            // has its reports and failures in place.
            model->setResponder(makeResponder(spec.model, *model, spec.modelOptions));
        } catch (const std::exception& e) {
            // A model reads its own options: whatever it throws is the scenario's fault.
            fail("devices[" + std::to_string(i) + "].modelOptions", "device " + excerpt(model->id()) + ": " + e.what());
        }
        models.push_back(std::move(model));
    }
    // Kept apart from the loop above: if the third device's model options are bad, the first two
    // must not be on the bus already.
    for (auto& model : models)
        bus.plug(model);
}

// Runs one load step and turns every failure into a ScenarioError naming the source.
template <class Step>
auto guarded(const std::string& source, Step step)
{
    // ScenarioError derives from JsonError, so its handler must stand first to let it through
    // unchanged. A JsonError keeps its file, line and column. Invalid and the remaining exceptions
    // carry no position in the text and get 0, 0. Invalid needs its own handler, as it doesn't
    // derive from std::exception.
    try {
        return step();
    } catch (const ScenarioError&) {
        throw;
    } catch (const platform::json::JsonError& e) {
        throw ScenarioError(e.file(), e.line(), e.column(), e.reason());
    } catch (const Invalid& e) {
        throw ScenarioError(source, 0, 0, e.text);
    } catch (const std::exception& e) {
        throw ScenarioError(source, 0, 0, e.what());
    }
}

// Shared by the text loader and both ways of reading a file, so the same limits hold however a
// scenario arrives.
const platform::json::Limits kLimits{kMaxScenarioBytes, 64};

} // namespace

void loadScenarioText(Bus& bus, std::string_view text, const DescriptorCheck& check)
{
    const std::string source = "scenario";
    // Parsing and building are guarded separately because the parsed root has to outlive the first
    // step. A text has no file name, so errors name "scenario" instead.
    const json root = guarded(source, [&] { return platform::json::parseText(text, source, kLimits); });
    guarded(source, [&] { build(bus, root, check); });
}

platform::env::Place scenarioPlace(const std::string& path)
{
    // The values are positional and must follow the order of Place's members.
    return platform::env::Place{"scenario", path, nullptr, "", false};
}

json readScenarioFile(const platform::env::Place& file)
{
    // Either way of reading reports its errors under file.text. The two returns must have the same
    // type, since the lambda's return type is deduced from them.
    return guarded(file.text, [&] {
        if (!file.walked)
            return platform::json::readFile(file.text, kLimits);
        return platform::json::readFileAt(file.at(), file.entry(), file.text, kLimits);
    });
}

json readScenarioFile(const std::string& path)
{
    return readScenarioFile(scenarioPlace(path));
}

void loadScenarioFile(Bus& bus, const platform::env::Place& file, const DescriptorCheck& check)
{
    // Outside guarded() because readScenarioFile already throws ScenarioError; only the build step
    // still needs the translation.
    const json root = readScenarioFile(file);
    guarded(file.text, [&] { build(bus, root, check); });
}

void loadScenarioFile(Bus& bus, const std::string& path, const DescriptorCheck& check)
{
    loadScenarioFile(bus, scenarioPlace(path), check);
}

} // namespace sim
