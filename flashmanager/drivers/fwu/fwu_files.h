#pragma once

// Finding the DECT module's firmware files and deciding which one fits a
// device: .fwu files by device id, range and LinkDate, .fws files by image
// identifier, number and date.

#include <cstdint>
#include <string>
#include <vector>

#include "flashmanager/drivers/fwu/fwu_context.h"

namespace flashmanager::drivers::fwu {

// Match results (device status values).
inline constexpr int kMatchUpToDate = 0;
inline constexpr int kMatchNoFile = 2;
inline constexpr int kMatchPending = 3;

// The files in `folder` whose names match `pattern` ("*.fwu" or "*.fws",
// case as given), as folder + "/" + name, in directory order.
std::vector<std::string> searchFirmwareFiles(const std::string& folder, const std::string& pattern);

// `context` holds the device's number, id, range, LinkDate and aux block. On
// a match the file stays open in the context and `descriptor` is the image.
int matchFwuFile(const std::vector<std::string>& files, FwuContext& context, bool forced, FwuImageDescriptor& descriptor);
// `context` holds the identifier and number of the image info; `deviceDate`
// is the target's converted LinkDate {u16 year, month, day, hour, minute}.
int matchFwsFile(const std::vector<std::string>& files, FwuContext& context, const uint8_t deviceDate[6]);

// BCD LinkDate → {u16 year = 2000 + yy, month, day, hour, minute}.
void convertLinkDate(const uint8_t linkDate[5], uint8_t out[6]);
// The 16-byte image identifier as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string guidText(const uint8_t id[16]);

} // namespace flashmanager::drivers::fwu
