/*
 * Implements the typed values that packets carry and their conversion to and from bytes. Each
 * element hands its value to the codec chosen by its C++ type, so the byte layout lives in the
 * codecs and not here. For incoming data, makeElement turns a type code into an element that
 * deserialize then fills; for outgoing data, makeValueElement wraps a value ready for serialize.
 * The wp_element readers take the value out again through the base pointer.
 */
#include "krvdevicecore/wirepath/wp_element.h"

#include "devicecore/wirepath/wp_wire_format.h"

template <typename T>
int WPElement<T>::serialize(WPByteQueue& out) const
{
    return wpwire::ElementCodec<T>::write(out, value);
}

// Takes bytes from the front of the queue and returns 0 on success. After a failure both value and
// queue may have changed: a byte list with count 5 and two bytes left loses its count and ends up
// empty.
template <typename T>
int WPElement<T>::deserialize(WPByteQueue& in)
{
    return wpwire::ElementCodec<T>::read(in, value);
}

// This is the encoded length, not the memory size: an empty string gives 2, for its count.
template <typename T>
std::size_t WPElement<T>::size() const
{
    return wpwire::ElementCodec<T>::size(value);
}

static_assert(sizeof(short) == 2 && sizeof(int) == 4 && sizeof(long long) == 8,
              "Wirepath numbers are 16, 32 and 64 bits wide");

// The member bodies are in this source file, so other sources can link only to the types
// instantiated here. A new element type needs a line here, and a case in makeElement if it has a
// type code.
template class WPElement<bool>;
template class WPElement<unsigned char>;
template class WPElement<signed char>;
template class WPElement<short>;
template class WPElement<unsigned short>;
template class WPElement<int>;
template class WPElement<unsigned int>;
template class WPElement<long long>;
template class WPElement<unsigned long long>;
template class WPElement<std::vector<unsigned char>>;
template class WPElement<std::vector<unsigned short>>;
template class WPElement<std::string>;

std::shared_ptr<wp_serializable> makeElement(int typeCode)
{
    switch (typeCode) {
    case kWPTypeBool: return std::make_shared<WPElement<bool>>();
    case kWPTypeU8: return std::make_shared<WPElement<unsigned char>>();
    case kWPTypeI16: return std::make_shared<WPElement<short>>();
    case kWPTypeU16: return std::make_shared<WPElement<unsigned short>>();
    case kWPTypeI32: return std::make_shared<WPElement<int>>();
    case kWPTypeU32: return std::make_shared<WPElement<unsigned int>>();
    case kWPTypeI64: return std::make_shared<WPElement<long long>>();
    case kWPTypeU64: return std::make_shared<WPElement<unsigned long long>>();
    case kWPTypeBytes: return std::make_shared<WPElement<std::vector<unsigned char>>>();
    case kWPTypeU16List: return std::make_shared<WPElement<std::vector<unsigned short>>>();
    case kWPTypeString: return std::make_shared<WPElement<std::string>>();
    // An unknown code gives a null pointer, which the caller must check before reading into it.
    default: return nullptr;
    }
}

// The argument's static type selects the encoding. A plain int matches the two numeric overloads
// equally well and does not compile, so callers cast.
std::shared_ptr<wp_serializable> makeValueElement(unsigned char value)
{
    return std::make_shared<WPElement<unsigned char>>(value);
}

std::shared_ptr<wp_serializable> makeValueElement(unsigned short value)
{
    return std::make_shared<WPElement<unsigned short>>(value);
}

std::shared_ptr<wp_serializable> makeValueElement(const std::string& value)
{
    return std::make_shared<WPElement<std::string>>(value);
}

std::shared_ptr<wp_serializable> makeValueElement(const std::vector<unsigned char>& value)
{
    return std::make_shared<WPElement<std::vector<unsigned char>>>(value);
}

// A null pointer or another element class gives 0, which cannot be told apart from a stored 0.
// Numbers are not converted between widths.
unsigned char wp_element_u8(const std::shared_ptr<wp_serializable>& element)
{
    auto* e = dynamic_cast<const WPElement<unsigned char>*>(element.get());
    return e ? e->value : 0;
}

unsigned short wp_element_u16(const std::shared_ptr<wp_serializable>& element)
{
    auto* e = dynamic_cast<const WPElement<unsigned short>*>(element.get());
    return e ? e->value : 0;
}

std::vector<unsigned char> wp_element_bytes(const std::shared_ptr<wp_serializable>& element)
{
    auto* e = dynamic_cast<const WPElement<std::vector<unsigned char>>*>(element.get());
    return e ? e->value : std::vector<unsigned char>{};
}
