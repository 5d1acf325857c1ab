// The simulated Brisk headset, written from the device's side.

#include "sim/families/brisk_model.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace sim::families {

using headset::ReportKind;
using headset::UsageRow;

namespace {
constexpr uint8_t kSettings = 1, kControls = 2, kCommand = 3, kVersion = 4, kAnswers = 5, kKeys = 6;
// Codes in the byte after the report id of a command; the serial answer repeats the code so the
// host can tell which serial it got.
constexpr uint8_t kBaseSerial = 0x50, kHeadsetSerial = 0x52;
constexpr uint8_t kPasswordCode = 0x10;
constexpr uint16_t kVersionRequest = 0xF2;
} // namespace

std::vector<UsageRow> briskUsageRows(const BriskOptions& options)
{
    // Usages 0xAA and 0x8D occur under more than one report kind, so a usage alone does not
    // identify a row. The optional rows are added before the rest to keep report 1's rows
    // together.
    std::vector<UsageRow> rows = {
        {kSettings, ReportKind::Feature, 0xAA, false, 16},
        {kSettings, ReportKind::Feature, 0xA5, false, 8},
        {kSettings, ReportKind::Feature, 0xC7, false, 8},
    };
    if (options.baseRingLayout)
        rows.push_back({kSettings, ReportKind::Feature, 0xC8, false, 8});
    if (options.docksense)
        rows.push_back({kSettings, ReportKind::Feature, 0xA3, true});
    const std::vector<UsageRow> rest = {
        {kControls, ReportKind::Output, 0xA1, true},
        {kControls, ReportKind::Output, 0x8D, true},
        {kControls, ReportKind::Output, 0x8F, true},
        {kControls, ReportKind::Output, kVersionRequest, true},
        {kCommand, ReportKind::Output, 0x30, false, 8, 15},
        {kVersion, ReportKind::Input, 0x84, false, 16},
        {kVersion, ReportKind::Input, 0x85, false, 16},
        {kVersion, ReportKind::Input, 0x8D, false, 16},
        {kVersion, ReportKind::Input, 0xAA, false, 16},
        {kAnswers, ReportKind::Input, 0x30, false, 8, 17},
        {kKeys, ReportKind::Input, 0xB1, true},
        {kKeys, ReportKind::Input, 0xB2, true},
    };
    rows.insert(rows.end(), rest.begin(), rest.end());
    return rows;
}

BriskModel::BriskModel(DeviceModel& owner, const BriskOptions& options)
    : UsageTableHeadset(owner, briskUsageRows(options))
{
}

// The mask goes into the high byte: 0x05 is stored as 0x0500. Nothing is sent here; the host sees
// it in the next version report.
void BriskModel::setFeatureMask(uint8_t mask) { setInput(0xAA, static_cast<uint32_t>(mask) << 8); }

// Writes both keys each time, so at most one is held: 0xB2 sets 0xB1 to 0 and 0xB2 to 1. A usage
// that is neither key releases both.
void BriskModel::holdVolumeKey(uint16_t usage)
{
    setInput(0xB1, usage == 0xB1 ? 1 : 0);
    setInput(0xB2, usage == 0xB2 ? 1 : 0);
    sendInput(kKeys);
}

std::vector<std::string> BriskModel::passwords() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return passwords_;
}

// Reacts to what the host has written: a password is stored, a serial request answered, and a
// version request sets off the version report. Anything else is ignored.
void BriskModel::afterOutput(const std::vector<uint8_t>& report)
{
    if (report.size() >= 2 && report[0] == kCommand && report[1] == kPasswordCode) {
        // Without a zero byte, find returns the end and the whole rest is the password. 03 10 61
        // 62 00 gives "ab"; a zero straight after the code records an empty string.
        const auto end = std::find(report.begin() + 2, report.end(), 0);
        std::lock_guard<std::mutex> hold(mutex_);
        passwords_.emplace_back(report.begin() + 2, end);
        return;
    }
    if (report.size() >= 2 && report[0] == kCommand && (report[1] == kBaseSerial || report[1] == kHeadsetSerial)) {
        // Starting from the table's empty report gives the answer its declared size: the id, then
        // 17 bytes for the code and the serial.
        std::vector<uint8_t> answer = table().emptyReport(ReportKind::Input, kAnswers);
        answer[1] = report[1];
        const std::string serial = report[1] == kBaseSerial ? "BR5101-BASE00001" : "BR5101-HEADSET01";
        // Both serials are 16 characters and fill bytes 2 to 17 exactly; a longer one would be
        // written past the end of the report.
        std::copy(serial.begin(), serial.end(), answer.begin() + 2);
        send(std::move(answer));
        return;
    }
    if (!report.empty() && report[0] == kControls) {
        const UsageRow* request = table().find(ReportKind::Output, kVersionRequest);
        // The button must be set in this very report: an output report 2 that sets just 0xA1
        // brings no version report.
        if (request && table().get(report, *request) != 0)
            sendInput(kVersion);
    }
}

void registerBriskModel()
{
    registerModel("brisk", [](DeviceModel& model, const nlohmann::json& options) -> std::shared_ptr<Responder> {
        BriskOptions chosen;
        // Options that are no object leave both layout switches off, as do missing keys; a key
        // holding something other than a boolean makes value() throw.
        if (options.is_object()) {
            chosen.baseRingLayout = options.value("baseRingLayout", false);
            chosen.docksense = options.value("docksense", false);
        }
        auto device = std::make_shared<BriskModel>(model, chosen);
        // Set before the device is handed over, so its first version report already carries the
        // mask.
        if (options.is_object() && options.contains("featureMask"))
            device->setFeatureMask(options.at("featureMask").get<uint8_t>());
        return device;
    });
}

} // namespace sim::families
