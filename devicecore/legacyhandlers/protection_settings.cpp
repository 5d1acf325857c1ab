#include "devicecore/legacyhandlers/protection_settings.h"

#include "devicecore/commands/base_host_command.h"
#include "devicecore/logwriter/log_writer.h"
#include "krvdevicecore/idevice_attributes.h"

#include <sstream>

namespace KRVDeviceCore {

namespace {

constexpr uint16_t kProtectionUsage = 0xAA;
constexpr int kProtectionReportType = 2;

struct ProtectionRow {
    ProtectionField field;
    uint8_t shift;
    uint8_t width;
    int32_t feature;       // the isSupported number
    uint32_t defaultValue; // what a getter answers until it has read
    uint32_t highestValid; // a read above it is refused
    uint32_t keep;         // what a write keeps of the value read (the device's settings byte)
};

// The keep masks are one byte wide: a write clears every bit above bit 7,
// and the TWA period's write replaces every bit from bit 4 up.
constexpr ProtectionRow kProtectionRows[] = {
    {ProtectionField::AntiStartle, 0, 1, 1, 0, 1, 0xFE},
    {ProtectionField::G616, 1, 1, 2, 0, 1, 0xFD},
    {ProtectionField::AudioLimit, 2, 2, 3, 0, 3, 0xF3},
    {ProtectionField::TWAPeriod, 4, 3, 12, 4, 4, 0x0F},
};

const ProtectionRow& rowOf(ProtectionField field)
{
    for (const auto& row : kProtectionRows)
        if (row.field == field)
            return row;
    return kProtectionRows[0];
}

uint32_t fieldMask(const ProtectionRow& row) { return (1u << row.width) - 1u; }

} // namespace

DMResult getProtectionField(BaseHostCommand& command, IDeviceAttributes* attributes, ProtectionField field,
                            uint32_t* value)
{
    const ProtectionRow& row = rowOf(field);
    if (value)
        *value = row.defaultValue;
    if (!static_cast<IHostCommand&>(command).isSupported(row.feature))
        return DM_RESULT_NOT_SUPPORTED;
    if (!attributes || !attributes->hasFFA0ValueUsage(kProtectionUsage, kProtectionReportType))
        return DM_RESULT_NOT_SUPPORTED;
    uint32_t read = 0;
    if (const DMResult got = command.getFeatureValue(kProtectionUsage, &read); got != DM_RESULT_SUCCESS)
        return got;
    const uint32_t code = (read >> row.shift) & fieldMask(row);
    if (code > row.highestValid) {
        std::ostringstream line;
        line << "Unsupported value: " << code << " for TWA period received from device";
        LogWriter_debugStream(line, "KRVDeviceCore::getProtectionField", kLoggerPlain);
        return DM_RESULT_ERROR;
    }
    if (value)
        *value = code;
    return DM_RESULT_SUCCESS;
}

DMResult setProtectionField(BaseHostCommand& command, ProtectionField field, uint32_t value)
{
    const ProtectionRow& row = rowOf(field);
    // A wider value would spill into the next field.
    if (value > fieldMask(row))
        return DM_RESULT_INVALID_ARGUMENT;
    uint32_t read = 0;
    if (const DMResult got = command.getFeatureValue(kProtectionUsage, &read); got != DM_RESULT_SUCCESS)
        return got;
    // Switching a one-bit field on keeps the whole value read.
    const bool switchOn = row.width == 1 && value != 0;
    const uint32_t updated = switchOn ? read | (1u << row.shift) : (read & row.keep) | (value << row.shift);
    return command.setFeatureValue(kProtectionUsage, updated);
}

DMResult getProtectionSwitch(BaseHostCommand& command, IDeviceAttributes* attributes, ProtectionField field,
                             bool* enabled)
{
    uint32_t value = 0;
    const DMResult got = getProtectionField(command, attributes, field, &value);
    if (enabled)
        *enabled = value != 0;
    return got;
}

} // namespace KRVDeviceCore
