#pragma once

// Wirepath file transfer: the codes of the host's requests (element 0 of a
// packet of packet type 3) and which of the device's answers belong to which
// request. The answer ids themselves are in
// krvdevicecore/wirepath/wp_file_transfer_ids.h.

#include <cstddef>
#include <cstdint>

namespace KRVDeviceCore {

enum WPFileTransferCode : uint16_t {
    kWPFileOpenForRead = 0,
    kWPFileOpenForWrite = 1,
    kWPFileClose = 2,
    kWPFileReadNextBlock = 5,
    kWPFileWriteNextBlock = 6,
    kWPFileChecksum = 7,
    kWPFileResetFileSystem = 8,
    kWPFileWriteNextBlockNoAck = 9,
    kWPFileCloseWithCRC = 10,
};

// The largest block one write request can carry: the packet's 12-bit length
// holds 4 address bytes, the code, the handle, the offset, the count and the
// block.
inline constexpr uint32_t kWPMaxFileBlock = 0x0FFF - 4 - 2 - 3 * 4;

// Whether the device's file-transfer answer `answerId` answers a request with
// `requestCode`. Where the answer table names the acknowledgement 0x8000 + c
// of request code c, only that or the error 0x4000 + c does; both opens share
// the two open errors, and a close with CRC is answered as a close (or with
// its own code's ids). Any other request (the file-system reset, whose
// acknowledgement the table does not name, or a code above 0x0FFF) is
// answered by any file-transfer answer.
bool isFileTransferAnswerTo(uint16_t requestCode, uint16_t answerId);

} // namespace KRVDeviceCore
