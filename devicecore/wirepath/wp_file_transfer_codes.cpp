#include "devicecore/wirepath/wp_file_transfer_codes.h"

#include "krvdevicecore/wirepath/wp_file_transfer_ids.h"

namespace KRVDeviceCore {

namespace {

constexpr uint16_t kAcknowledgement = 0x8000;
constexpr uint16_t kError = 0x4000;

bool isOwnAnswer(uint16_t code, uint16_t answerId)
{
    return answerId == (kAcknowledgement | code) || answerId == (kError | code);
}

} // namespace

bool isFileTransferAnswerTo(uint16_t requestCode, uint16_t answerId)
{
    if (requestCode > 0x0FFF)
        return false;
    switch (requestCode) {
    case kWPFileOpenForRead:
    case kWPFileOpenForWrite:
        return answerId == (kAcknowledgement | requestCode) || answerId == WIREPATH_FT_RESPONSE_FILE_OPEN_ERROR1 ||
               answerId == WIREPATH_FT_RESPONSE_FILE_OPEN_ERROR2;
    case kWPFileCloseWithCRC:
        return isOwnAnswer(requestCode, answerId) || isOwnAnswer(kWPFileClose, answerId);
    default:
        return isOwnAnswer(requestCode, answerId);
    }
}

} // namespace KRVDeviceCore
