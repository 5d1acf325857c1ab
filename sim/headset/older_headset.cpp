#include "sim/headset/older_headset.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace sim::headset {

std::vector<uint16_t> olderButtonUsages(const OlderHeadsetOptions& options)
{
    // Every usage the decoder acts on, and 0x35 that it has no entry for.
    // 0x8C is the MOC report's usage and stays out of the array.
    std::vector<uint16_t> usages = {
        0x21, 0x32, 0x34, 0x35, 0x59, 0x5B, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x6A, 0x6B, 0x6C,
        0x6F, 0x70, 0x72, 0x73, 0x80, 0x81, 0x82, 0x8A, 0x8B, 0x9D, 0xA1, 0xA6, 0xB1, 0xB2, 0xB3, 0xB4,
        0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC6, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4,
        0xD5, 0xDD, 0xF8, 0xF9};
    if (options.muteChangedUsage)
        usages.push_back(0x9C);
    return usages;
}

std::vector<uint8_t> olderHeadsetDescriptor(const OlderHeadsetOptions& options)
{
    const auto usages = olderButtonUsages(options);
    std::vector<uint8_t> d = {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01};
    auto add = [&](std::initializer_list<uint8_t> bytes) { d.insert(d.end(), bytes); };
    auto value = [&](uint8_t id, uint8_t usage, uint8_t bits, uint8_t count, uint8_t main) {
        if (id)
            add({0x85, id});
        add({0x15, 0x00, 0x27, 0xFF, 0xFF, 0xFF, 0x7F, 0x75, bits, 0x95, count, 0x09, usage, main, 0x02});
    };
    for (uint8_t id : {older::kButtons, older::kButtons2}) {
        add({0x85, id, 0x15, 0x01, 0x25, static_cast<uint8_t>(usages.size()), 0x75, 0x08, 0x95, 0x04});
        for (uint16_t u : usages)
            add({0x09, static_cast<uint8_t>(u)});
        add({0x81, 0x00}); // Input (Data, Array, Absolute)
        if (id == older::kButtons)
            value(0, 0x33, 8, 1, 0x81);
    }
    value(older::kVersion, 0x84, 16, 1, 0x81);
    value(0, 0x85, 16, 1, 0x81);
    value(0, 0x86, 8, 1, 0x81);
    value(0, 0x91, 32, 1, 0x81);
    value(0, 0xAA, 16, 1, 0x81);
    value(older::kFirmware, 0x88, 8, 1, 0x81);
    value(older::kBaseStation, 0x30, 8, 32, 0x81);
    value(0, 0x30, 8, 32, 0x91);
    value(older::kMoc, 0x8C, 8, 2, 0x81);
    value(older::kSeven, 0x8E, 8, 2, 0x81);
    value(older::kLiskVersion, 0xE7, 8, 5, 0x81);
    value(older::kWearing, 0x71, 8, 1, 0x81);
    if (options.dockValidUsage)
        add({0x85, older::kDockValid, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01, 0x09, 0xDF, 0x81, 0x02,
             0x95, 0x07, 0x81, 0x03});
    // The host's sign-on button, by which the library knows the device.
    add({0x85, 12, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01, 0x09, 0x8D, 0x91, 0x02, 0x95, 0x07, 0x91, 0x03});
    if (options.quorvex)
        value(11, 0xAB, 8, 1, 0xB1);
    add({0xC0});
    return d;
}

DeviceConfig olderHeadsetConfig(std::string id, uint16_t productId, const OlderHeadsetOptions& options)
{
    DeviceConfig config;
    config.id = std::move(id);
    config.productId = productId;
    config.version = 0x0210;
    config.product = L"Simulated older headset";
    config.manufacturer = L"Korvane";
    config.serial = L"OH-0001";
    config.descriptor = olderHeadsetDescriptor(options);
    return config;
}

OlderHeadset::OlderHeadset(DeviceModel& owner, OlderHeadsetOptions options)
    : owner_(owner), options_(options), usages_(olderButtonUsages(options))
{
}

void OlderHeadset::send(std::vector<uint8_t> report)
{
    report.resize(std::max(report.size(), older::kInputLength), 0);
    owner_.pushInput(std::move(report));
}

void OlderHeadset::press(std::vector<uint16_t> usages, uint8_t reportId)
{
    std::vector<uint8_t> report = {reportId, 0, 0, 0, 0};
    size_t slot = 1;
    for (uint16_t u : usages) {
        auto it = std::find(usages_.begin(), usages_.end(), u);
        if (it != usages_.end() && slot < 5)
            report[slot++] = static_cast<uint8_t>(it - usages_.begin() + 1);
    }
    if (reportId == older::kButtons) {
        std::lock_guard<std::mutex> lock(mutex_);
        report.push_back(callState_);
    }
    send(std::move(report));
}

void OlderHeadset::setMobileCallState(uint8_t state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    callState_ = state;
}

void OlderHeadset::sendVersion(uint16_t base, uint16_t remote, uint8_t pic, uint32_t bluetooth, uint16_t headsetInfo)
{
    send({older::kVersion, static_cast<uint8_t>(base), static_cast<uint8_t>(base >> 8), static_cast<uint8_t>(remote),
          static_cast<uint8_t>(remote >> 8), pic, static_cast<uint8_t>(bluetooth), static_cast<uint8_t>(bluetooth >> 8),
          static_cast<uint8_t>(bluetooth >> 16), static_cast<uint8_t>(bluetooth >> 24),
          static_cast<uint8_t>(headsetInfo), static_cast<uint8_t>(headsetInfo >> 8)});
}

void OlderHeadset::sendLiskVersion(uint16_t productId, uint16_t version)
{
    send({older::kLiskVersion, 0, static_cast<uint8_t>(productId), static_cast<uint8_t>(productId >> 8),
          static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8)});
}

void OlderHeadset::sendWearing(uint8_t state) { send({older::kWearing, state}); }
void OlderHeadset::sendFirmware(uint8_t value) { send({older::kFirmware, value}); }
void OlderHeadset::sendMoc(uint8_t code, uint8_t on) { send({older::kMoc, code, on}); }
void OlderHeadset::sendRaw(std::vector<uint8_t> report) { send(std::move(report)); }

void OlderHeadset::sendBaseStation(std::vector<uint8_t> bytes)
{
    bytes.insert(bytes.begin(), older::kBaseStation);
    send(std::move(bytes));
}

void OlderHeadset::setDockValid(bool valid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    dockValid_ = valid;
}

std::optional<std::vector<uint8_t>> OlderHeadset::onGetInputReport(DeviceModel&, uint8_t reportId)
{
    if (reportId != older::kDockValid || !options_.dockValidUsage)
        return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> report(older::kInputLength, 0);
    report[0] = older::kDockValid;
    report[1] = dockValid_ ? 1 : 0;
    return report;
}

void registerOlderHeadsetModel()
{
    registerModel("olderHeadset", [](DeviceModel& model, const nlohmann::json& options) -> std::shared_ptr<Responder> {
        OlderHeadsetOptions o;
        if (options.is_object()) {
            o.quorvex = options.value("quorvex", false);
            o.muteChangedUsage = options.value("muteChangedUsage", false);
            o.dockValidUsage = options.value("dockValidUsage", false);
        }
        return std::make_shared<OlderHeadset>(model, o);
    });
}

} // namespace sim::headset
