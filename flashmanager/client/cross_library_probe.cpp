// The client layer in a shared library of its own beside libKRVDeviceCore.so,
// as in libFlashManager.so: entry points that a test calls to send a file to
// a device and to list devices through the client wrappers.

#include "devicecore/commands/base_host_command2.h"
#include "flashmanager/client/device_manager.h"
#include "krvdevicecore/export.h"

#include <algorithm>

extern "C" KRV_API int krvFlashClientSendFile(uint16_t productId, const char* name, const uint8_t* data,
                                              uint32_t length, uint32_t blockSize, uint32_t crc, uint16_t language,
                                              int* isNewerCommand)
{
    Device device = GetDeviceManager().getDevice(0x047F, productId);
    if (device.empty())
        return -1;
    HostCommand command = device.getHostCommand();
    // Made here, against the type information of libKRVDeviceCore.so.
    *isNewerCommand = dynamic_cast<KRVDeviceCore::BaseHostCommand2*>(command.get()) != nullptr;
    uint32_t handle = 0;
    if (int r = command.OpenFileForWrite(name, 0, length, &handle))
        return 100 + r;
    for (uint32_t offset = 0; offset < length; offset += blockSize) {
        const uint32_t n = std::min(blockSize, length - offset);
        if (int r = command.WriteNextBlock(handle, offset, std::vector<uint8_t>(data + offset, data + offset + n)))
            return 200 + r;
    }
    if (int r = command.CloseFileWithCRC(handle, crc))
        return 300 + r;
    if (int r = command.setLanguage(language))
        return 400 + r;
    return 0;
}

// How many devices the client layer lists with the filter asked for.
extern "C" KRV_API int krvFlashClientListed(int filter)
{
    return static_cast<int>(GetDeviceManager().getDevices(filter != 0).size());
}
