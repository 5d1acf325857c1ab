/*
 * Matches a file-transfer answer id to the request code it may answer. The request's
 * acknowledgement id is first looked up in a fixed table; a request without an entry accepts any
 * id, while the others go on to a comparison of exact ids. Nothing is stored between calls.
 */
#include "devicecore/wirepath/wp_file_transfer_codes.h"

#include "krvdevicecore/wirepath/wp_file_transfer_ids.h"

namespace KRVDeviceCore {

namespace {

constexpr uint16_t kAcknowledgement = 0x8000;
constexpr uint16_t kError = 0x4000;

bool isOwnAnswer(uint16_t code, uint16_t answerId)
{
    // For code 6 this accepts 0x8006 and 0x4006 only.
    return answerId == (kAcknowledgement | code) || answerId == (kError | code);
}

// The acknowledgements the device's answer table names.
constexpr uint16_t kNamedAcknowledgements[] = {
    WIREPATH_FT_RESPONSE_OPEN_FILE_FOR_READ_ACK,      WIREPATH_FT_RESPONSE_OPEN_FILE_FOR_WRITE_ACK,
    WIREPATH_FT_RESPONSE_CLOSE_FILE_ACK,              WIREPATH_FT_RESPONSE_DELETE_FILE_ACK,
    WIREPATH_FT_RESPONSE_MOVE_RENAME_FILE_ACK,        WIREPATH_FT_RESPONSE_NEXT_BLOCK_OF_FILE_READ_ACK,
    WIREPATH_FT_RESPONSE_NEXT_BLOCK_OF_FILE_WRITE_ACK, WIREPATH_FT_RESPONSE_CHECKSUM_DATA,
    WIREPATH_FT_RESPONSE_SET_WRITE_PARTITION_ACK,     WIREPATH_FT_RESPONSE_GET_WRITE_PARTITION_ACK,
    WIREPATH_FT_RESPONSE_MAX_BLOCK_SIZE_ACK,
};

bool tableNamesAnswerTo(uint16_t requestCode)
{
    // Larger codes could overlap the flag bits: 0x8006 stays 0x8006 after the OR below and would
    // pass for request 6.
    if (requestCode > 0x0FFF)
        return false;
    const uint16_t acknowledgement = kAcknowledgement | requestCode;
    for (uint16_t named : kNamedAcknowledgements)
        if (named == acknowledgement)
            return true;
    return false;
}

} // namespace

bool isFileTransferAnswerTo(uint16_t requestCode, uint16_t answerId)
{
    // A request whose answer the table does not name (the file-system reset,
    // a caller's own code) takes whatever file-transfer answer comes.
    if (!tableNamesAnswerTo(requestCode))
        return true;
    switch (requestCode) {
    case kWPFileOpenForRead:
    case kWPFileOpenForWrite:
        // The acknowledgement must carry the open's own code, so 0x8001 does not answer an open
        // for read (code 0), but either error id ends either open.
        return answerId == (kAcknowledgement | requestCode) || answerId == WIREPATH_FT_RESPONSE_FILE_OPEN_ERROR1 ||
               answerId == WIREPATH_FT_RESPONSE_FILE_OPEN_ERROR2;
    case kWPFileCloseWithCRC:
        // Codes 10 and 2 together admit 0x800A, 0x400A, 0x8002 and 0x4002.
        return isOwnAnswer(requestCode, answerId) || isOwnAnswer(kWPFileClose, answerId);
    default:
        return isOwnAnswer(requestCode, answerId);
    }
}

} // namespace KRVDeviceCore
