// The simulated Corvo dongle, written from the device's side.

#include "sim/families/corvo_model.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace sim::families {

using headset::ReportKind;
using headset::UsageRow;

namespace {
constexpr uint8_t kRing = 2, kSettings = 3, kFirmware = 4;
constexpr uint16_t kLink = 0xA1, kMute = 0xB5;

// The input usages in report order.
constexpr uint16_t kButtons[] = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};
constexpr uint16_t kMediaKeys[] = {0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF};
constexpr uint16_t kLinkByte[] = {kLink, 0x32, 0xC0};

// Adds one button bit per usage in array order, then a constant filler of 8 minus count bits, so
// that the next group starts on a new byte. The seven-usage groups get 1 filler bit and the
// three-usage link group gets 5. The count has to stay from 1 to 7: with 9 the subtraction would
// wrap and the cast would give 255 bits.
void addInputs(std::vector<UsageRow>& rows, const uint16_t* usages, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        rows.push_back({CorvoModel::kStateReport, ReportKind::Input, usages[i], true});
    // Each group fills its own byte.
    rows.push_back({CorvoModel::kStateReport, ReportKind::Input, 0, false, static_cast<uint8_t>(8 - count), 1});
}
} // namespace

std::vector<UsageRow> corvoUsageRows()
{
    std::vector<UsageRow> rows = {
        {kRing, ReportKind::Output, 0x9E, true, 1, 1, 0x000B},
        {kSettings, ReportKind::Feature, kLink, true},
        {kSettings, ReportKind::Feature, kMute, true},
        {kSettings, ReportKind::Feature, 0x01, true},
        {kFirmware, ReportKind::Feature, 0x09, false, 8, 3},
    };
    // The order of these three calls decides which byte of the state report a group lands in:
    // buttons, then media keys, then the link byte.
    addInputs(rows, kButtons, std::size(kButtons));
    addInputs(rows, kMediaKeys, std::size(kMediaKeys));
    addInputs(rows, kLinkByte, std::size(kLinkByte));
    return rows;
}

DeviceConfig corvoConfig(std::string id, uint16_t productId, uint16_t version)
{
    DeviceConfig config;
    config.id = std::move(id);
    config.productId = productId;
    config.version = version;
    config.product = L"Corvo Dongle";
    // The constructor builds its table from the same rows, so the descriptor the host reads and
    // the reports the model sends agree.
    config.descriptor = headset::UsageTable(corvoUsageRows()).descriptor();
    return config;
}

CorvoModel::CorvoModel(DeviceModel& owner) : UsageTableHeadset(owner, corvoUsageRows()) {}

bool CorvoModel::link() const { return feature(kLink) != 0; }

// Sets the feature that link() reads and the input bit together before sending, so the host sees
// the same state either way. It sends even when the link already has that state.
void CorvoModel::setLink(bool up)
{
    setFeature(kLink, up ? 1 : 0);
    setInput(kLink, up ? 1 : 0);
    sendInput(kStateReport);
}

// Sends two whole-state reports, and the usage is off afterwards even if it was on before. With
// mute off, pressing 0xB5 sets the mute feature to 1, then sends byte 1 with bit 4 set and again
// with it clear.
void CorvoModel::press(uint16_t usage)
{
    if (usage == kMute)
        setFeature(kMute, feature(kMute) ? 0 : 1);
    setInput(usage, 1);
    sendInput(kStateReport);
    setInput(usage, 0);
    sendInput(kStateReport);
}

void CorvoModel::setAll(std::initializer_list<uint16_t> usages)
{
    // The bound of 7 is the length of both arrays; the shorter kLinkByte needs its own loop.
    for (const uint16_t* group : {std::begin(kButtons), std::begin(kMediaKeys)})
        for (size_t i = 0; i < 7; ++i)
            setInput(group[i], 0);
    for (const uint16_t usage : kLinkByte)
        setInput(usage, 0);
    for (const uint16_t usage : usages)
        setInput(usage, 1);
}

void CorvoModel::sendState(std::initializer_list<uint16_t> usages)
{
    setAll(usages);
    // Without this, link() would keep its old answer while the report says otherwise. The mute
    // feature is left as it is.
    setFeature(kLink, std::find(usages.begin(), usages.end(), kLink) != usages.end() ? 1 : 0);
    sendInput(kStateReport);
}

// The audio feature switches the radio link; a change is reported.
void CorvoModel::onReport(DeviceModel& model, const WriteRecord& report)
{
    // Read before the base class handles the write, since the old value is needed to tell a
    // change.
    const bool before = link();
    UsageTableHeadset::onReport(model, report);
    if (report.operation != Operation::SetFeature || report.bytes.empty() || report.bytes[0] != kSettings)
        return;
    const bool after = link();
    // A write that repeats the audio value, or changes just the mute or registration bit, sends no
    // state report.
    if (after != before)
        setLink(after);
}

void registerCorvoModel()
{
    registerModel("corvo", [](DeviceModel& model, const nlohmann::json& options) -> std::shared_ptr<Responder> {
        auto device = std::make_shared<CorvoModel>(model);
        if (options.is_object() && options.contains("firmware"))
            device->setFeatureArray(0x09, options.at("firmware").get<std::vector<uint8_t>>());
        if (options.is_object() && options.value("link", false)) {
            // Set directly and not through setLink, so that no report goes out while the model is
            // being created.
            device->setFeature(kLink, 1);
            device->setInput(kLink, 1);
        }
        return device;
    });
}

} // namespace sim::families
