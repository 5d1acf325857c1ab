#pragma once

// A typed value inside a Wirepath payload. Elements carry no type tag on the
// wire, so every reader knows from the message which element types follow.

#include "krvdevicecore/wirepath/wp_serializable.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The codes by which the id tables and makeElement name the element classes.
enum WPTypeCode : int {
    kWPTypeBool = 1,
    kWPTypeU8 = 2,
    kWPTypeI16 = 3,
    kWPTypeU16 = 4,
    kWPTypeI32 = 5,
    kWPTypeU32 = 6,
    kWPTypeI64 = 7,
    kWPTypeU64 = 8,
    kWPTypeBytes = 9,
    kWPTypeU16List = 10,
    kWPTypeString = 11,
};

// Instantiated for bool, unsigned char, signed char, short, unsigned short,
// int, unsigned int, long long, unsigned long long, std::vector<unsigned char>,
// std::vector<unsigned short> and std::string; no other T is supported.
template <typename T>
class KRV_API WPElement final : public wp_serializable {
public:
    WPElement() = default;
    explicit WPElement(T initial) : value(std::move(initial)) {}

    // Lists and strings longer than their 16-bit count can say are refused.
    [[nodiscard]] int serialize(WPByteQueue& out) const override;
    int deserialize(WPByteQueue& in) override;
    std::size_t size() const override;

    T value{};
};

extern template class WPElement<bool>;
extern template class WPElement<unsigned char>;
extern template class WPElement<signed char>;
extern template class WPElement<short>;
extern template class WPElement<unsigned short>;
extern template class WPElement<int>;
extern template class WPElement<unsigned int>;
extern template class WPElement<long long>;
extern template class WPElement<unsigned long long>;
extern template class WPElement<std::vector<unsigned char>>;
extern template class WPElement<std::vector<unsigned short>>;
extern template class WPElement<std::string>;

// A new zero or empty element of the class that the type code names; an empty
// pointer for a code outside 1-11.
KRV_API std::shared_ptr<wp_serializable> makeElement(int typeCode);

// New elements holding the given value.
KRV_API std::shared_ptr<wp_serializable> makeValueElement(unsigned char value);
KRV_API std::shared_ptr<wp_serializable> makeValueElement(unsigned short value);
KRV_API std::shared_ptr<wp_serializable> makeValueElement(const std::string& value);
KRV_API std::shared_ptr<wp_serializable> makeValueElement(const std::vector<unsigned char>& value);

// The value of an element of exactly that class; 0 or empty for an element of
// another class and for an absent (empty) element.
KRV_API unsigned char wp_element_u8(const std::shared_ptr<wp_serializable>& element);
KRV_API unsigned short wp_element_u16(const std::shared_ptr<wp_serializable>& element);
KRV_API std::vector<unsigned char> wp_element_bytes(const std::shared_ptr<wp_serializable>& element);
