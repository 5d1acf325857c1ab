// Wirepath file transfer: open a file on the device, write or read it block
// by block, ask for its checksum, close it (with or without a CRC), reset the
// device's file system. Each operation is one file-transfer request (packet
// type 3) answered by the device's acknowledgement or error; the open file,
// its position and its handle live on the device.
//
// Request elements after the code (u32 = 32-bit unsigned, big-endian):
//   0 open for read, 1 open for write   [name (string, only when not empty)],
//                                       option (u32), size (u32)
//   2 close                             handle (u32)
//   10 close with CRC                   handle (u32), CRC (u32)
//   5 read next block                   handle (u32)
//   6 write next block, 9 without ack   handle, offset, count n (u32 each),
//                                       then the n bytes as they are (one
//                                       byte run, the same bytes as n 8-bit
//                                       elements)
//   7 checksum                          handle (u32)
//   8 reset the file system             nothing
// Answers read: an open's handle in element 1 (u32), a checksum in element 2.

#include "devicecore/wirepath/wp_byte_run.h"
#include "devicecore/wirepath/wp_file_transfer_codes.h"
#include "devicecore/wirepath/wp_operation_frame.h"
#include "devicecore/wirepath/wp_wire_format.h"

#include <cstring>
#include <string>

namespace KRVDeviceCore {

using namespace wpframe;

namespace {

WPPacket fileTransferRequest(WPDeviceSettings& settings, const WPContext& context, uint16_t code)
{
    WPPacket packet(context ? context->address : nullptr);
    packet.type.value = kWPPacketFileTransfer;
    packet.messageType = settings.fileTransferMessage();
    packet.addElement(makeValueElement(static_cast<unsigned short>(code)));
    return packet;
}

// A request longer than the packet's 12-bit length can say is refused before
// anything is sent: a shortened length would make the device read a
// different request.
bool fitsOnePacket(const WPPacket& packet, const char* function)
{
    const size_t length = packet.size() + 1;
    if (length <= wpwire::PacketHeader::kMaxLength)
        return true;
    LogWriter_error(("File-transfer request of " + std::to_string(length) + " bytes does not fit one packet (" +
                     std::to_string(wpwire::PacketHeader::kMaxLength) + " at most); not sent")
                        .c_str(),
                    function, kLoggerDeviceManager);
    return false;
}

// A request whose answer is only its result.
DMResult simpleRequest(WPDeviceSettings& settings, const char* function, uint16_t code,
                       std::initializer_list<uint32_t> values)
{
    return runGuarded(settings, function, [&](WPContext& context) {
        WPPacket packet = fileTransferRequest(settings, context, code);
        for (uint32_t value : values)
            packet.addElement(u32Element(value));
        return settings.FileTransferResponseX(packet, context);
    });
}

DMResult openFile(WPDeviceSettings& settings, const char* function, uint16_t code, const char* path,
                  uint32_t option, uint32_t size, uint32_t* handle)
{
    return runGuarded(settings, function, [&](WPContext& context) {
        if (!path || !handle)
            return DM_RESULT_INVALID_ARGUMENT;
        WPPacket packet = fileTransferRequest(settings, context, code);
        if (path[0] != '\0')
            packet.addElement(makeValueElement(std::string(path)));
        packet.addElement(u32Element(option));
        packet.addElement(u32Element(size));
        if (!fitsOnePacket(packet, function))
            return DM_RESULT_INVALID_ARGUMENT;
        const DMResult result = settings.FileTransferResponseX(packet, context);
        if (result != DM_RESULT_SUCCESS)
            return result;
        const auto answered = answerElement<unsigned int>(packet, 1);
        if (!answered)
            return DM_RESULT_ERROR;
        *handle = *answered;
        return DM_RESULT_SUCCESS;
    });
}

DMResult writeBlock(WPDeviceSettings& settings, const char* function, bool acknowledged, uint32_t handle,
                    uint32_t position, const uint8_t* data, uint32_t size)
{
    return runGuarded(settings, function, [&](WPContext& context) {
        if (!data && size != 0)
            return DM_RESULT_INVALID_ARGUMENT;
        if (size > kWPMaxFileBlock) {
            LogWriter_error(("Block of " + std::to_string(size) + " bytes does not fit one packet (" +
                             std::to_string(kWPMaxFileBlock) + " at most); not sent")
                                .c_str(),
                            function, kLoggerDeviceManager);
            return DM_RESULT_INVALID_ARGUMENT;
        }
        WPPacket packet = fileTransferRequest(
            settings, context, acknowledged ? kWPFileWriteNextBlock : kWPFileWriteNextBlockNoAck);
        packet.addElement(u32Element(handle));
        packet.addElement(u32Element(position));
        packet.addElement(u32Element(size));
        packet.addElement(std::make_shared<WPByteRun>(data, size));
        return acknowledged ? settings.FileTransferResponseX(packet, context)
                            : settings.FileTransferNoResponseX(packet, context);
    });
}

} // namespace

DMResult WPDeviceSettings::OpenFileForReadX(const char* path, uint32_t option, uint32_t size, uint32_t* handle)
{
    return openFile(*this, WP_OPERATION("OpenFileForReadX"), kWPFileOpenForRead, path, option, size, handle);
}

DMResult WPDeviceSettings::OpenFileForWriteX(const char* path, uint32_t option, uint32_t size, uint32_t* handle)
{
    return openFile(*this, WP_OPERATION("OpenFileForWriteX"), kWPFileOpenForWrite, path, option, size, handle);
}

DMResult WPDeviceSettings::CloseFileX(uint32_t handle)
{
    return simpleRequest(*this, WP_OPERATION("CloseFileX"), kWPFileClose, {handle});
}

DMResult WPDeviceSettings::CloseFileWithCRCX(uint32_t handle, uint32_t crc)
{
    return simpleRequest(*this, WP_OPERATION("CloseFileWithCRCX"), kWPFileCloseWithCRC, {handle, crc});
}

DMResult WPDeviceSettings::ReadNextBlockX(uint32_t handle)
{
    return simpleRequest(*this, WP_OPERATION("ReadNextBlockX"), kWPFileReadNextBlock, {handle});
}

DMResult WPDeviceSettings::WriteNextBlockX(uint32_t handle, uint32_t position, const uint8_t* data, uint32_t size)
{
    return writeBlock(*this, WP_OPERATION("WriteNextBlockX"), true, handle, position, data, size);
}

DMResult WPDeviceSettings::WriteNextBlockNoAckX(uint32_t handle, uint32_t position, const uint8_t* data,
                                                uint32_t size)
{
    return writeBlock(*this, WP_OPERATION("WriteNextBlockNoAckX"), false, handle, position, data, size);
}

DMResult WPDeviceSettings::ResetFileSystemX()
{
    return simpleRequest(*this, WP_OPERATION("ResetFileSystemX"), kWPFileResetFileSystem, {});
}

DMResult WPDeviceSettings::FileTransferQuery(uint32_t value, uint32_t* out)
{
    return GetFileChecksumX(value, out);
}

// Writes no trace of its own.
DMResult WPDeviceSettings::GetFileChecksumX(uint32_t handle, uint32_t* checksum)
{
    WPContext context;
    return invokeGuarded(context, [&] {
        if (!checksum)
            return DM_RESULT_INVALID_ARGUMENT;
        WPPacket packet = fileTransferRequest(*this, context, kWPFileChecksum);
        packet.addElement(u32Element(handle));
        const DMResult result = FileTransferResponseX(packet, context);
        if (result != DM_RESULT_SUCCESS)
            return result;
        // Element 1 of the checksum answer is not the checksum.
        const auto answered = answerElement<unsigned int>(packet, 2);
        if (!answered)
            return DM_RESULT_ERROR;
        *checksum = *answered;
        return DM_RESULT_SUCCESS;
    });
}

} // namespace KRVDeviceCore
