/*
 * Keeps a payload as an ordered list of elements and moves it to and from a byte queue by letting
 * them write or read themselves in turn; null entries are skipped. Writing is all or nothing,
 * while reading reports 0 even when bytes run out and records the shortage in isShort.
 */
#include "krvdevicecore/wirepath/quillon_payload.h"

QuillonPayload::QuillonPayload() = default;

QuillonPayload::~QuillonPayload() = default;

int QuillonPayload::serialize(WPByteQueue& out) const
{
    // Remembers the end of the queue, so that a failing element also takes back what the elements
    // before it appended.
    const std::size_t before = out.size();
    for (const auto& e : elements) {
        if (e && e->serialize(out) != 0) {
            out.resize(before);
            return 1;
        }
    }
    return 0;
}

int QuillonPayload::deserialize(WPByteQueue& in)
{
    readElementsFrom(in, 0);
    return 0;
}

std::size_t QuillonPayload::size() const
{
    std::size_t total = 0;
    for (const auto& e : elements)
        if (e)
            total += e->size();
    return total;
}

const std::shared_ptr<wp_serializable>& QuillonPayload::element(std::size_t index) const
{
    // A static empty pointer lets an index past the end return a reference that stays valid.
    static const std::shared_ptr<wp_serializable> absent;
    return index < elements.size() ? elements[index] : absent;
}

void QuillonPayload::readElementsFrom(WPByteQueue& in, std::size_t first)
{
    for (std::size_t i = first; i < elements.size(); ++i)
        if (elements[i])
            readElement(*elements[i], in);
}

void QuillonPayload::readElement(wp_serializable& element, WPByteQueue& in)
{
    // A one-byte element reads nothing from an empty queue and still answers
    // 0: the empty queue itself tells that it is missing.
    if (in.empty() || element.deserialize(in) != 0)
        isShort = true;
}
