#pragma once

// Names the files of the newer decoder share: its vendor page, the report
// type it reads, its logger and the qualified name its report lines carry.

#include "devicecore/logwriter/log_writer.h"

#include <cstdint>

#define BDE2_NAME(op) "KRVDeviceCore::BaseDeviceEvents2::" op

namespace KRVDeviceCore::events2 {

inline constexpr uint16_t kPage = 0xFFA2;
inline constexpr int kInput = 0;
inline constexpr const char* kLog = kLoggerDeviceManager;
inline constexpr const char* kSetInputReport = BDE2_NAME("setInputReport");

} // namespace KRVDeviceCore::events2
