/*
 * Turns one raw input report into an FtAnswer by checking its three leading bytes, then parsing
 * the rest as a packet.
 */
#include "flashmanager/drivers/wirepath_ft_answer.h"

#include "krvdevicecore/wirepath/wp_element.h"
#include "krvdevicecore/wirepath/wp_packet.h"

#include <memory>

namespace flashmanager::drivers::wirepath_ft {

std::optional<FtAnswer> read_ft_answer(std::span<const uint8_t> report, uint8_t report_id)
{
    // The size test comes first because the indexed reads depend on it.
    if (report.size() < 4 || report[0] != report_id || report[1] != 1 || report[2] != 1)
        return std::nullopt;
    WPByteQueue queue(report.begin() + 3, report.end());
    WPPacket packet;
    if (packet.deserialize(queue) != 0 || packet.type.value != kWPPacketFileTransfer)
        return std::nullopt;
    FtAnswer answer;
    answer.code = wp_element_u16(packet.element(0));
    // 0x8006 & 0x8000 is nonzero, an acknowledgement; 0x4006 & 0x8000 is 0, a refusal.
    answer.refusal = (answer.code & 0x8000) == 0;
    answer.nak = answer.code == kNakWriteError || answer.code == kNakWriteErrorNoAck;
    if (answer.nak)
        if (auto* offset = dynamic_cast<WPElement<unsigned int>*>(packet.element(2).get()))
            answer.nakOffset = offset->value;
    return answer;
}

} // namespace flashmanager::drivers::wirepath_ft
