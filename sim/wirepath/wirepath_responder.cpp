/*
 * Connects the simulated Wirepath endpoint to a device model and builds such devices from scenario
 * options. Output reports written to the model reach the endpoint through onReport, and the
 * reports it produces return to the model through pushInput. A responder refers to its model
 * either by a weak pointer, when attached to an existing model, or by a plain pointer to an owner.
 * The scenario path parses ids and bytes from text, adds the named parts, and only then gives the
 * device its metadata and stored settings.
 */
#include "sim/wirepath/wirepath_responder.h"

#include "sim/model_registry.h"
#include "sim/wirepath/call_routing_settings.h"
#include "sim/wirepath/device_management_model.h"
#include "sim/wirepath/file_store.h"
#include "sim/wirepath/tuning_responder.h"

#include <nlohmann/json.hpp>

#include <sstream>
#include <stdexcept>

namespace sim::wirepath {

std::vector<uint8_t> wirepathDescriptor(uint8_t reportId, uint8_t reportLength)
{
    if (reportLength < 4)
        throw std::invalid_argument("a Wirepath report needs more than 3 bytes");
    // The report count leaves out the report id byte: a length of 64 gives 63, and 32 gives 31
    // (0x1F).
    const uint8_t count = static_cast<uint8_t>(reportLength - 1);
    return {
        0x06, 0xA2, 0xFF,       // usage page 0xFFA2
        0x09, 0x01,             // usage 0x01
        0xA1, 0x01,             // collection (application)
        0x85, reportId,         //   report id
        0x15, 0x00,             //   logical minimum 0
        0x26, 0xFF, 0x00,       //   logical maximum 255
        0x75, 0x08,             //   report size 8
        0x95, count,            //   report count
        0x09, 0xBE,             //   usage 0xBE
        0x81, 0x02,             //   input (data, variable, absolute)
        0x95, count,            //   report count
        0x09, 0xBE,             //   usage 0xBE
        0x91, 0x02,             //   output (data, variable, absolute)
        0xC0,                   // end collection
    };
}

WirepathResponder::WirepathResponder(const std::shared_ptr<DeviceModel>& model, uint8_t reportId,
                                     size_t inputReportLength)
    : model_(model), endpoint_(reportId, inputReportLength, [this](const Bytes& report) { pushInput(report); })
{
}

// Used where only a reference to the model is at hand, as in makeFromOptions. The owner must
// outlive this responder, since the plain pointer is used without a check that the model still
// exists.
WirepathResponder::WirepathResponder(DeviceModel& owner, uint8_t reportId, size_t inputReportLength)
    : owner_(&owner), endpoint_(reportId, inputReportLength, [this](const Bytes& report) { pushInput(report); })
{
}

// With a weakly held model that is already gone, the report is dropped silently.
void WirepathResponder::pushInput(const Bytes& report)
{
    if (owner_) {
        owner_->pushInput(report);
    } else if (auto model = model_.lock()) {
        model->pushInput(report);
    }
}

void WirepathResponder::onReport(DeviceModel&, const WriteRecord& report)
{
    // Both ways of sending an output report count as host traffic; other operations never reach
    // the endpoint.
    if (report.operation == Operation::Write || report.operation == Operation::SetOutputReport)
        endpoint_.onOutputReport(report.bytes);
}

std::shared_ptr<WirepathResponder> attachWirepathDevice(const std::shared_ptr<DeviceModel>& model,
                                                        uint8_t reportId, size_t inputReportLength)
{
    auto responder = std::make_shared<WirepathResponder>(model, reportId, inputReportLength);
    // The model is handed the responder while the responder keeps only a weak pointer back, so the
    // two do not own each other.
    model->setResponder(responder);
    return responder;
}

namespace {

uint16_t idFromText(const std::string& text)
{
    size_t used = 0;
    // Base 0 takes the base from the prefix: "0x0A11" is hex, "2577" is the same id in decimal,
    // and a leading 0 means octal.
    const unsigned long value = std::stoul(text, &used, 0);
    // stoul stops at the first character it cannot use, so comparing `used` with the size rejects
    // text such as "0x0A11z".
    if (used != text.size() || value > 0xFFFF)
        throw std::invalid_argument("not a 16-bit id: " + text);
    return static_cast<uint16_t>(value);
}

// Reads hex bytes separated by white space: "00 2A" gives the two bytes 0x00 and 0x2A, and empty
// text gives no bytes. An item above 0xFF, such as "100", throws, so bytes must not be run
// together.
Bytes bytesFromHex(const std::string& text)
{
    Bytes out;
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
        size_t used = 0;
        const unsigned long value = std::stoul(item, &used, 16);
        if (used != item.size() || value > 0xFF)
            throw std::invalid_argument("not a hex byte: " + item);
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

std::vector<uint16_t> idList(const nlohmann::json& list)
{
    std::vector<uint16_t> ids;
    // JSON has no hex numbers, so ids written in hex come as strings; plain JSON numbers are taken
    // too.
    for (const auto& id : list)
        ids.push_back(id.is_string() ? idFromText(id.get<std::string>()) : id.get<uint16_t>());
    return ids;
}

// Adds a device part by its scenario name; the ids it answers join the
// device's metadata.
void addPart(WirepathDevice& device, Metadata& metadata, const std::string& name)
{
    const auto add = [&](std::shared_ptr<WirepathFeature> part, const std::vector<uint16_t>& settings,
                         const std::vector<uint16_t>& commands) {
        device.addFeature(std::move(part));
        metadata.settings.insert(metadata.settings.end(), settings.begin(), settings.end());
        metadata.commands.insert(metadata.commands.end(), commands.begin(), commands.end());
    };
    // The file store adds no ids to the metadata, because it is reached by file-transfer packets
    // and not by setting or command ids. An unknown name throws, so a misspelt part stops the
    // scenario from loading.
    if (name == "callRouting")
        add(std::make_shared<CallRoutingSettings>(), CallRoutingSettings::settingIds(),
            CallRoutingSettings::commandIds());
    else if (name == "deviceManagement")
        add(std::make_shared<DeviceManagementModel>(), DeviceManagementModel::settingIds(),
            DeviceManagementModel::commandIds());
    else if (name == "fileStore")
        add(std::make_shared<FileStore>(), {}, {});
    // DSP tuning channel
    else if (name == "dspTuning")
        add(std::make_shared<TuningResponder>(), {}, TuningResponder::commandIds());
    else
        throw std::invalid_argument("unknown Wirepath device part: " + name);
}

std::shared_ptr<Responder> makeFromOptions(DeviceModel& model, const nlohmann::json& options)
{
    // Options that are not an object, null for example, count as empty, which gives report id 2,
    // 64-byte reports and versions 1 to 2.
    const nlohmann::json o = options.is_object() ? options : nlohmann::json::object();
    const auto reportId = o.value<uint8_t>("reportId", 2);
    const auto reportLength = o.value<size_t>("reportLength", 64);
    auto responder = std::make_shared<WirepathResponder>(model, reportId, reportLength);
    WirepathDevice& device = responder->device();
    device.setProtocolVersions(o.value<uint8_t>("lowest", 1), o.value<uint8_t>("highest", 2));
    Metadata metadata;
    if (o.contains("metadata")) {
        const auto& m = o.at("metadata");
        metadata.commands = idList(m.value("commands", nlohmann::json::array()));
        metadata.settings = idList(m.value("settings", nlohmann::json::array()));
        metadata.events = idList(m.value("events", nlohmann::json::array()));
    }
    // The order of the list matters: features are asked in the order they were added, so an
    // earlier part gets a request first.
    for (const auto& part : o.value("parts", nlohmann::json::array()))
        addPart(device, metadata, part.get<std::string>());
    // Comes after the parts, since each addPart call may append ids to the lists, and the metadata
    // is moved away here.
    device.setMetadata(std::move(metadata));
    if (o.contains("settings")) {
        // These values go to the device's own store, which is asked only after the parts have
        // declined a request.
        for (const auto& [id, hex] : o.at("settings").items())
            device.setSetting(idFromText(id), bytesFromHex(hex.get<std::string>()));
    }
    return responder;
}

} // namespace

void registerWirepathModel()
{
    // Has to run before loading a scenario whose device names the model "wirepath".
    registerModel("wirepath", makeFromOptions);
}

} // namespace sim::wirepath
