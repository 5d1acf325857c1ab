#include "devicecore/wirepath/wp_operation_frame.h"

namespace KRVDeviceCore::wpframe {

std::optional<uint8_t> answerListByte(const WPPacket& answer, size_t index, size_t byteIndex)
{
    const auto list = answerElement<std::vector<unsigned char>>(answer, index);
    if (!list || byteIndex >= list->size())
        return std::nullopt;
    return (*list)[byteIndex];
}

} // namespace KRVDeviceCore::wpframe
