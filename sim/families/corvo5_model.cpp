// The simulated Corvo5 headset, written from the device's side.

#include "sim/families/corvo5_model.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

namespace sim::families {

using headset::ReportKind;
using headset::UsageRow;

namespace {
constexpr uint8_t kSettings = 1, kControls = 2;
constexpr uint16_t kVersionRequest = 0xF2;
// Used both to build the button rows and to clear them in hold(), so a usage added here is covered
// in both places.
constexpr uint16_t kButtonUsages[] = {0xA1, 0xB1, 0xB2, 0xB5, 0xB7, 0xB9, 0xBA, 0xBB,
                                      0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xF8, 0xF9, 0x82};
} // namespace

std::vector<UsageRow> corvo5UsageRows(bool shortReports)
{
    std::vector<UsageRow> rows = {
        {kSettings, ReportKind::Feature, 0xA2, false, 16},
        {kSettings, ReportKind::Feature, 0xC8, false, 16},
        {kSettings, ReportKind::Feature, 0xC2, false, 16},
        {kSettings, ReportKind::Feature, 0x10, false, 16},
        {kSettings, ReportKind::Feature, 0xF8, true},
        {kSettings, ReportKind::Feature, 0xD8, true},
        {kControls, ReportKind::Output, 0x8D, true},
        {kControls, ReportKind::Output, 0x8F, true},
        {kControls, ReportKind::Output, kVersionRequest, true},
        {kControls, ReportKind::Output, 0xDC, true},
    };
    for (uint16_t usage : kButtonUsages)
        rows.push_back({kCorvo5Buttons, ReportKind::Input, usage, true});
    // The short layout has no version report at all, which is why sendVersionReport checks
    // shortReports_. In the long one, the 8-bit row and the four bytes of usage 0 make up the five
    // bytes that follow the report id.
    if (!shortReports) {
        rows.push_back({kCorvo5Version, ReportKind::Input, 0xE7, false, 8});
        rows.push_back({kCorvo5Version, ReportKind::Input, 0, false, 8, 4}); // product id, version
    }
    // The state code and the flag, and a spare byte in the long layout.
    rows.push_back({kCorvo5MOC, ReportKind::Input, 0x8C, false, 8, static_cast<uint8_t>(shortReports ? 2 : 3)});
    return rows;
}

Corvo5Model::Corvo5Model(DeviceModel& owner, bool shortReports)
    : UsageTableHeadset(owner, corvo5UsageRows(shortReports)), shortReports_(shortReports)
{
}

// The list is the complete set of held buttons, not a change to it: hold({0xB1}) followed by
// hold({0xB2}) leaves 0xB2 alone, and an empty list releases all. The host gets one report, sent
// after the last change. Pass usages from kButtonUsages, as no others are cleared by the next
// call.
void Corvo5Model::hold(std::initializer_list<uint16_t> usages)
{
    for (uint16_t usage : kButtonUsages)
        setInput(usage, 0);
    for (uint16_t usage : usages)
        setInput(usage, 1);
    sendInput(kCorvo5Buttons);
}

void Corvo5Model::setVersion(uint16_t productId, uint16_t version)
{
    // Both values change under one lock, so a version report cannot pair a new product id with an
    // old version.
    std::lock_guard<std::mutex> hold(mutex_);
    productId_ = productId;
    version_ = version;
}

void Corvo5Model::sendVersionReport()
{
    if (shortReports_)
        return;
    // Takes mutex_ itself, so a caller must not hold it already.
    std::lock_guard<std::mutex> hold(mutex_);
    // Both numbers go low byte first: product id 0x1234 is sent as 34 12.
    send({kCorvo5Version, 0xE7, static_cast<uint8_t>(productId_ & 0xFF), static_cast<uint8_t>(productId_ >> 8),
          static_cast<uint8_t>(version_ & 0xFF), static_cast<uint8_t>(version_ >> 8)});
}

void Corvo5Model::sendMOC(uint8_t stateCode, uint8_t flag)
{
    std::vector<uint8_t> report{kCorvo5MOC, stateCode, flag, 0};
    // The length asked for is that of the input kind, not of this report id. At 3 the spare byte
    // is cut off and id, code and flag remain; above 4, resize appends zeros.
    report.resize(table().reportLength(ReportKind::Input));
    send(std::move(report));
}

void Corvo5Model::afterOutput(const std::vector<uint8_t>& report)
{
    if (report.empty() || report[0] != kControls)
        return;
    // The row tells get() where the button lies in the report. Other buttons of the same report
    // cause no answer, and with short reports the request itself goes unanswered.
    const UsageRow* request = table().find(ReportKind::Output, kVersionRequest);
    if (request && table().get(report, *request) != 0)
        sendVersionReport();
}

void registerCorvo5Model()
{
    registerModel("corvo5", [](DeviceModel& model, const nlohmann::json& options) -> std::shared_ptr<Responder> {
        const bool shortReports = options.is_object() && options.value("shortReports", false);
        auto device = std::make_shared<Corvo5Model>(model, shortReports);
        // Missing numbers count as 0. They are stored before the device is returned, so the first
        // version request finds them in place.
        if (options.is_object())
            device->setVersion(options.value("productId", uint16_t{0}), options.value("version", uint16_t{0}));
        return device;
    });
}

} // namespace sim::families
