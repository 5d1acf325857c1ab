#pragma once

// The chip families as data: the nine device signatures, the three memory
// descriptor tables and the property table.

#include "QxAudioHid.h"

#include <array>

namespace qxaudio {

inline constexpr int kDeviceTypes = 9;
inline constexpr int kPropertyCount = 36;
inline constexpr int kMemoryTypes = 6;

enum DeviceType : int32_t {
    kQx20562 = 0, kQx2070x, kQx2077x, kQx2076x, kQx2085x, kQx2089x, kQx2198x, kQx2098x, kZo20805,
};

const QxDeviceSignature& signatureOf(int32_t type);
const std::array<int32_t, kPropertyCount>& propertiesOf(int32_t type);

} // namespace qxaudio
