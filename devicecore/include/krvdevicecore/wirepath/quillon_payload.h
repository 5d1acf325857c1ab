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
    // Each element already in the list reads itself, in order; element results
    // are not looked at, so a short payload leaves the rest at their zero or
    // empty values. Always 0.
    int deserialize(WPByteQueue& in) override;
    std::size_t size() const override;

    // The element at that index; an empty pointer past the end.
    virtual const std::shared_ptr<wp_serializable>& element(std::size_t index) const;

    std::vector<std::shared_ptr<wp_serializable>> elements;

protected:
    // Lets every element from index first on read itself.
    void readElementsFrom(WPByteQueue& in, std::size_t first);
};
