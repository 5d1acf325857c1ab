/*
 * Decodes a HID report descriptor one short item per call; the offset moves only past a complete
 * item, so a call repeated after an error fails at the same place.
 */
#include "platform/hid/descriptor_items.h"

namespace platform::hid {

namespace {
constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr uint8_t kDataBytesForSizeCode[4] = {0, 1, 2, 4};
} // namespace

int32_t DescriptorItem::signedData() const
{
    // Narrowing first makes the top bit of the item's own size the sign: data 0xFF is -1 with size
    // 1 but 255 with size 2.
    switch (size) {
    case 1:
        return static_cast<int8_t>(data);
    case 2:
        return static_cast<int16_t>(data);
    case 4:
        return static_cast<int32_t>(data);
    default:
        return 0;
    }
}

DescriptorReader::Result DescriptorReader::next(DescriptorItem& item, std::string& error)
{
    if (pos_ >= bytes_.size())
        return Result::End;
    const uint8_t prefix = bytes_[pos_];
    if (prefix == kLongItemPrefix) {
        error = "long item at offset " + std::to_string(pos_) + " is not supported";
        return Result::Error;
    }
    const uint8_t size = kDataBytesForSizeCode[prefix & 0x03];
    // The subtraction cannot wrap, as the end check above leaves at least the prefix byte.
    if (bytes_.size() - pos_ - 1 < size) {
        error = "item at offset " + std::to_string(pos_) + " needs " + std::to_string(size) +
                " data bytes, the descriptor ends first";
        return Result::Error;
    }
    item.type = static_cast<ItemType>((prefix >> 2) & 0x03);
    item.tag = static_cast<uint8_t>(prefix >> 4);
    item.size = size;
    item.offset = pos_;
    item.data = 0;
    // Bytes 26 FF 00 have size 2 and give 0xFF | 0x00 << 8 = 255.
    for (uint8_t i = 0; i < size; ++i)
        item.data |= static_cast<uint32_t>(bytes_[pos_ + 1 + i]) << (8 * i);
    pos_ += 1u + size;
    return Result::Item;
}

} // namespace platform::hid
