/*
 * Extends the Ravik headset with one more feature row and with answers to two serial requests, and
 * leaves other traffic to the Ravik model.
 */
#include "sim/families/ferrow_model.h"

#include "sim/model_registry.h"

#include <algorithm>

namespace sim::families {

namespace {
constexpr uint8_t kPipeOut = 0x05, kPipeIn = 0x10;
constexpr size_t kPipeLength = 33;
constexpr uint8_t kBaseSerial = 0x50, kHeadsetSerial = 0x52;
constexpr uint8_t kProtection = 0x23;
} // namespace

std::vector<headset::UsageRow> ferrowUsageRows()
{
    std::vector<headset::UsageRow> rows = ravikUsageRows();
    rows.push_back({kProtection, headset::ReportKind::Feature, 0xAA, false, 16, 1});
    return rows;
}

FerrowModel::FerrowModel(DeviceModel& owner) : RavikModel(owner, ferrowUsageRows()) {}

DeviceConfig ferrowConfig(std::string id, uint16_t productId, uint16_t release)
{
    DeviceConfig config = ravikConfig(std::move(id), productId);
    config.version = release;
    // Replaces the descriptor from ravikConfig, which is built without the Ferrow row. The model's
    // constructor uses the same rows.
    config.descriptor = headset::UsageTable(ferrowUsageRows(), ravikCollectionPage(productId)).descriptor();
    config.product = L"Ferrow 20";
    config.serial = L"FW-2001";
    return config;
}

void FerrowModel::onReport(DeviceModel& model, const WriteRecord& report)
{
    const auto& bytes = report.bytes;
    // The size check comes before the code byte is read, and set-feature writes are passed on even
    // if their first bytes match.
    if (report.operation != Operation::SetFeature && bytes.size() >= 2 && bytes[0] == kPipeOut &&
        (bytes[1] == kBaseSerial || bytes[1] == kHeadsetSerial)) {
        std::vector<uint8_t> answer(kPipeLength, 0);
        answer[0] = kPipeIn;
        answer[1] = bytes[1];
        const std::string serial = bytes[1] == kBaseSerial ? "FW2001-BASE00001" : "FW2001-HEADSET01";
        // The sixteen characters fill bytes 2 to 17 of the 33-byte answer; the rest stays zero.
        std::copy(serial.begin(), serial.end(), answer.begin() + 2);
        model.pushInput(std::move(answer));
        // The Ravik model does not see a request that was answered here.
        return;
    }
    RavikModel::onReport(model, report);
}

void registerFerrowModel()
{
    registerModel("ferrow", [](DeviceModel& model, const nlohmann::json&) -> std::shared_ptr<Responder> {
        return std::make_shared<FerrowModel>(model);
    });
}

} // namespace sim::families
