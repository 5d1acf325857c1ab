#pragma once

// The payload of a Wirepath packet: its elements back to back, in order, with
// no tags and no separators. A plain QuillonPayload is what the host builds;
// the subclasses (quillon_payloads.h) are made when a packet is read.

#include "krvdevicecore/wirepath/wp_serializable.h"

#include <memory>
#include <vector>

class KRV_API QuillonPayload : public wp_serializable {
public:
    QuillonPayload();
    ~QuillonPayload() override;

    // Refused (nothing appended) when an element cannot be written.
    [[nodiscard]] int serialize(WPByteQueue& out) const override;
    // Each element already in the list reads itself, in order. An element
    // that the remaining bytes cannot hold marks the payload short and keeps
    // its zero or empty value. Always 0.
    int deserialize(WPByteQueue& in) override;
    std::size_t size() const override;

    // The element at that index; an empty pointer past the end.
    virtual const std::shared_ptr<wp_serializable>& element(std::size_t index) const;

    std::vector<std::shared_ptr<wp_serializable>> elements;
    // Set by a read that ran out of bytes before its last element: the values
    // from the first missing element on are not the device's.
    bool isShort = false;
    // One element's read; marks the payload short when the bytes ran out.
    void readElement(wp_serializable& element, WPByteQueue& in);

protected:
    // Lets every element from index first on read itself.
    void readElementsFrom(WPByteQueue& in, std::size_t first);
};
