#pragma once

// The hearing-protection settings that the Brisk, Halcyon and Ferrow devices
// keep in feature value 0xAA of page 0xFFA0 (bit 0 is the least significant):
//
//   bit 0     anti-startle enabled       feature number 1
//   bit 1     G616 enabled               feature number 2
//   bits 2-3  audio limit 0..3           feature number 3
//   bits 4-6  TWA period code 0..4       feature number 12
//
// The getter checks the command's own feature table and the device's usage
// before it reads; the setter reads, changes its field and writes back,
// keeping the other fields of the byte.

#include "krvdevicecore/dm_result.h"

#include <cstdint>

struct IDeviceAttributes;

namespace KRVDeviceCore {

class BaseHostCommand;

enum class ProtectionField : uint8_t { AntiStartle, G616, AudioLimit, TWAPeriod };

// The field's value; the output holds the field's default (false, 0, or 4
// for the TWA period) unless the read gives a valid one. 5 when the feature
// is not supported or the device lacks the usage; a TWA code of 5 to 7 is
// logged and gives 1.
DMResult getProtectionField(BaseHostCommand& command, IDeviceAttributes* attributes, ProtectionField field,
                            uint32_t* value);
// 3 for a value wider than the field, without touching the device.
DMResult setProtectionField(BaseHostCommand& command, ProtectionField field, uint32_t value);
// The one-bit fields as switches.
DMResult getProtectionSwitch(BaseHostCommand& command, IDeviceAttributes* attributes, ProtectionField field,
                             bool* enabled);

} // namespace KRVDeviceCore
