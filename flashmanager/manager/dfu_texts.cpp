/*
 * Looks up display texts for the status and state numbers of a USB DFU device, using the number as
 * the table index. A number past its table gives an empty text for a status and its decimal digits
 * for a state.
 */
#include "flashmanager/manager/dfu_texts.h"

#include <array>

namespace flashmanager {
namespace {

// Position is the code, so order matters: entry 9 is the wLength = 0 text. An initializer short of
// 16 would still compile and leave null pointers at the end.
constexpr std::array<const char*, 16> kStatusTexts = {
    "OK",
    "File is not targeted for use by this device",
    "File is for this device but fails some vendor-specific verification test",
    "Device is unable to write memory",
    "Memory erase function failed",
    "Memory erase check failed",
    "Program memory function failed",
    "Programmed memory failed verification",
    "Cannot program memory due to received address that is out of range",
    "Received DFU_DNLOAD with wLength = 0, but device does not think it has all of the data yet",
    "Device firmware is corrupt; it cannot return to run-time (non-DFU) operations",
    "iString indicates a vendor-specific error",
    "Device detected unexpected USB reset signaling",
    "Device detected unexpected power on reset",
    "Something went wrong, but the device does not know what it was",
    "Device stalled on an unexpected request",
};

constexpr std::array<const char*, 11> kStateTexts = {
    "AppIdle",         "AppDetach",   "DfuIdle",  "DfuDownLoadSync",      "DfuDownLoadBusy", "DfuDownLoadIdle",
    "DfuManifestSync", "DfuManifest", "DfuMainfestWaitReset", "DfuUploadIdle", "DfuError",
};

} // namespace

const char* dfuStatusText(uint8_t status) { return status < kStatusTexts.size() ? kStatusTexts[status] : ""; }

std::string dfuStateText(uint8_t state)
{
    // std::to_string sees the uint8_t as an integer, so 11 becomes "11", not a character.
    return state < kStateTexts.size() ? kStateTexts[state] : std::to_string(state);
}

} // namespace flashmanager
