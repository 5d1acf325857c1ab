// The simulated Halcyon mobile adapter, written from the device's side.

#include "sim/families/halcyon_model.h"

#include "sim/model_registry.h"

#include <algorithm>
#include <string>

namespace sim::families {

using headset::ReportKind;
using headset::UsageRow;

namespace {
constexpr uint8_t kSettings = 1, kControls = 2, kMobile = 3, kState = 4, kKeys = 5;
constexpr uint8_t kCommandCode = 0x61, kStatusCode = 0x5F;
constexpr uint8_t kBaseSerial = 0x50, kHeadsetSerial = 0x52;
} // namespace

// The order within a report fixes where each value sits, so a new row in the middle moves those
// after it. The two 17-byte mobile rows hold one code byte and sixteen more, just enough for a
// serial.
std::vector<UsageRow> halcyonUsageRows()
{
    return {
        {kSettings, ReportKind::Feature, 0xAA, false, 16},
        {kSettings, ReportKind::Feature, 0xA5, false, 8},
        {kSettings, ReportKind::Feature, 0x23, true},
        {kSettings, ReportKind::Feature, 0x22, true},
        {kSettings, ReportKind::Feature, 0x24, true},
        {kControls, ReportKind::Output, 0xAC, true},
        {kControls, ReportKind::Output, 0xA1, true},
        {kControls, ReportKind::Output, 0xB5, true},
        {kControls, ReportKind::Output, 0x8D, true},
        {kControls, ReportKind::Output, 0x8F, true},
        {kControls, ReportKind::Output, 0xF2, true},
        {kControls, ReportKind::Output, 0xAD, false, 8},
        {kMobile, ReportKind::Output, 0x30, false, 8, 17},
        {kMobile, ReportKind::Input, 0x30, false, 8, 17},
        {kState, ReportKind::Input, 0xD3, true},
        {kState, ReportKind::Input, 0xD4, true},
        {kState, ReportKind::Input, 0xD2, true},
        {kState, ReportKind::Input, 0x34, true},
        {kState, ReportKind::Input, 0xC6, true},
        {kState, ReportKind::Input, 0xD6, true},
        {kState, ReportKind::Input, 0x84, false, 16},
        {kState, ReportKind::Input, 0x85, false, 16},
        {kState, ReportKind::Input, 0x8D, false, 16},
        {kState, ReportKind::Input, 0x86, false, 16},
        {kState, ReportKind::Input, 0x91, false, 32},
        {kState, ReportKind::Input, 0xAA, false, 16},
        {kKeys, ReportKind::Input, 0xB1, true},
        {kKeys, ReportKind::Input, 0xB2, true},
    };
}

HalcyonModel::HalcyonModel(DeviceModel& owner) : UsageTableHeadset(owner, halcyonUsageRows()) {}

// Returns a copy made under the lock, so a test can go through it while further reports arrive.
std::vector<std::vector<uint8_t>> HalcyonModel::mobileCommands() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return commands_;
}

// Writes both keys each time, so they are never down together: 0xB1 presses up and releases down,
// and a value that is neither key releases both.
void HalcyonModel::holdVolumeKey(uint16_t usage)
{
    setInput(0xB1, usage == 0xB1 ? 1 : 0);
    setInput(0xB2, usage == 0xB2 ? 1 : 0);
    sendInput(kKeys);
}

// Sends nothing by itself; the new status goes out with the answer to the next status request.
void HalcyonModel::setCallStatus(uint8_t status)
{
    std::lock_guard<std::mutex> hold(mutex_);
    status_ = status;
}

// Sorts the host's mobile reports by their code byte. Serial requests are answered and not
// recorded, call commands are recorded and not answered, and status requests are both recorded and
// answered.
void HalcyonModel::afterOutput(const std::vector<uint8_t>& report)
{
    if (report.size() >= 2 && report[0] == kMobile && (report[1] == kBaseSerial || report[1] == kHeadsetSerial)) {
        std::vector<uint8_t> answer = table().emptyReport(ReportKind::Input, kMobile);
        answer[1] = report[1];
        const std::string serial = report[1] == kBaseSerial ? "HM4101-BASE00001" : "HM4101-HEADSET01";
        // With the id and the code in front, the sixteen characters end exactly at the last byte
        // of the 18-byte report. A longer serial would be written past its end.
        std::copy(serial.begin(), serial.end(), answer.begin() + 2);
        send(std::move(answer));
        return;
    }
    if (report.size() < 2 || report[0] != kMobile || (report[1] != kCommandCode && report[1] != kStatusCode))
        return;
    std::vector<uint8_t> command = report;
    // Host reports come padded to full length, so the zeros are cut to make records easy to
    // compare. [03][61][00] followed by zeros is kept as three bytes, and a padded status request
    // shrinks to [03][5F].
    const size_t kept = report[1] == kCommandCode ? 3 : 2; // the command byte may be 0
    while (command.size() > kept && command.back() == 0)
        command.pop_back();
    uint8_t status = 0;
    {
        // Covers the record and the status together and ends before the answer is sent. The mutex
        // is not recursive, so a send that led back into this model would block if it were still
        // held.
        std::lock_guard<std::mutex> hold(mutex_);
        commands_.push_back(command);
        status = status_;
    }
    if (report[1] == kStatusCode) {
        std::vector<uint8_t> answer = table().emptyReport(ReportKind::Input, kMobile);
        answer[1] = kStatusCode;
        answer[2] = status;
        send(std::move(answer));
    }
}

void registerHalcyonModel()
{
    registerModel("halcyon", [](DeviceModel& model, const nlohmann::json&) -> std::shared_ptr<Responder> {
        return std::make_shared<HalcyonModel>(model);
    });
}

} // namespace sim::families
