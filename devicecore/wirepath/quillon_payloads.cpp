#include "krvdevicecore/wirepath/quillon_payloads.h"

#include "devicecore/wirepath/wp_id_tables.h"
#include "devicecore/wirepath/wp_wire_format.h"
#include "krvdevicecore/wirepath/wp_element.h"

namespace {

// The entry-list form of id 0x0E22: a 16-bit count, then that many groups of
// two 8-bit values and two strings. A count that the bytes left cannot hold
// makes no groups, as a short byte list reads empty: otherwise a few bytes
// from a device could make a quarter of a million elements.
void appendEntryList(QuillonPayload& payload, WPByteQueue& in)
{
    auto count = std::make_shared<WPElement<unsigned short>>();
    payload.readElement(*count, in);
    payload.elements.push_back(count);
    if (in.size() < std::size_t{count->value} * wpwire::kMinEntrySize) {
        payload.isShort = true;
        return;
    }
    payload.elements.reserve(payload.elements.size() + std::size_t{count->value} * 4);
    for (unsigned i = 0; i < count->value; ++i) {
        payload.elements.push_back(std::make_shared<WPElement<unsigned char>>());
        payload.elements.push_back(std::make_shared<WPElement<unsigned char>>());
        payload.elements.push_back(std::make_shared<WPElement<std::string>>());
        payload.elements.push_back(std::make_shared<WPElement<std::string>>());
    }
}

// Element 0 (the id) reads itself; the id's table row says which elements
// follow, and they read themselves in order.
void readByTable(QuillonPayload& payload, WPByteQueue& in, wpids::Table table, bool entryListRule)
{
    if (const auto& id = payload.element(0))
        payload.readElement(*id, in);
    const unsigned short id = wp_element_u16(payload.element(0));
    if (entryListRule && id == wpids::kEntryListId) {
        appendEntryList(payload, in);
        for (std::size_t i = 2; i < payload.elements.size(); ++i)
            payload.readElement(*payload.elements[i], in);
        return;
    }
    for (int typeCode : wpids::elementTypes(table, id))
        payload.elements.push_back(makeElement(typeCode));
    for (std::size_t i = 1; i < payload.elements.size(); ++i)
        if (payload.elements[i])
            payload.readElement(*payload.elements[i], in);
}

// Only the id: the request's values are not read.
void readIdOnly(QuillonPayload& payload, WPByteQueue& in)
{
    if (const auto& id = payload.element(0))
        payload.readElement(*id, in);
}

} // namespace

DeviceProtocolPayload::DeviceProtocolPayload()
{
    elements = {std::make_shared<WPElement<unsigned char>>(), std::make_shared<WPElement<unsigned char>>()};
}
DeviceProtocolPayload::~DeviceProtocolPayload() = default;

MetadataPayload::MetadataPayload()
{
    elements = {std::make_shared<WPElement<std::vector<unsigned short>>>(),
                std::make_shared<WPElement<std::vector<unsigned short>>>(),
                std::make_shared<WPElement<std::vector<unsigned short>>>(),
                std::make_shared<WPElement<std::vector<unsigned char>>>()};
}
MetadataPayload::~MetadataPayload() = default;

SettingFromHostPayload::~SettingFromHostPayload() = default;
int SettingFromHostPayload::deserialize(WPByteQueue& in)
{
    readIdOnly(*this, in);
    return 0;
}

CommandFromHostPayload::~CommandFromHostPayload() = default;
int CommandFromHostPayload::deserialize(WPByteQueue& in)
{
    readIdOnly(*this, in);
    return 0;
}

SettingSuccessPayload::~SettingSuccessPayload() = default;
int SettingSuccessPayload::deserialize(WPByteQueue& in)
{
    readByTable(*this, in, wpids::Table::Setting, true);
    return 0;
}

CommandSuccessPayload::~CommandSuccessPayload() = default;
int CommandSuccessPayload::deserialize(WPByteQueue& in)
{
    readByTable(*this, in, wpids::Table::Command, false);
    return 0;
}

ExceptionPayload::ExceptionPayload()
{
    elements = {std::make_shared<WPElement<unsigned short>>()};
}
ExceptionPayload::~ExceptionPayload() = default;
int ExceptionPayload::deserialize(WPByteQueue& in)
{
    readByTable(*this, in, wpids::Table::Exception, false);
    return 0;
}

EventPayload::~EventPayload() = default;
int EventPayload::deserialize(WPByteQueue& in)
{
    readByTable(*this, in, wpids::Table::Event, true);
    return 0;
}

FileTransferPayload::~FileTransferPayload() = default;
int FileTransferPayload::deserialize(WPByteQueue& in)
{
    readByTable(*this, in, wpids::Table::FileTransfer, false);
    return 0;
}
