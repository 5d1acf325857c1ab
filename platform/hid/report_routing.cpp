/*
 * Works out which input reports a top-level collection gets. routeReports walks the descriptor
 * once and notes, for each top-level collection, the report ids in force at its Input items;
 * accepts then looks a report's first byte up there. Where the walk meets a cut-off item or
 * unbalanced nesting it gives up with an empty routing, which accepts takes as "let everything
 * through".
 */
#include "platform/hid/report_routing.h"

namespace platform::hid {

bool ReportRouting::accepts(size_t collection, uint8_t firstByte) const
{
    // Without ids the first byte selects nothing, and a lone collection has no sibling to be kept
    // apart from.
    if (!numbered || inputIds.size() < 2 || collection >= inputIds.size())
        return true;
    return inputIds[collection].test(firstByte);
}

ReportRouting routeReports(std::span<const uint8_t> d)
{
    // A walk over the short items (HID 1.11, 6.2.2.2): the report id is global
    // state (kept across Push and Pop), collections nest, Input items count.
    constexpr uint8_t kInput = 0x80, kCollection = 0xA0, kEndCollection = 0xC0;
    constexpr uint8_t kReportId = 0x84, kPush = 0xA4, kPop = 0xB4;
    constexpr size_t kMaxPush = 16;

    ReportRouting routing;
    std::vector<uint8_t> idStack;
    uint8_t reportId = 0;
    int depth = 0;
    size_t pos = 0;
    while (pos < d.size()) {
        const uint8_t prefix = d[pos];
        if (prefix == 0xFE) { // long item: size byte, tag byte, data
            if (pos + 2 >= d.size())
                return {};
            pos += 3 + size_t{d[pos + 1]};
            if (pos > d.size())
                return {};
            continue;
        }
        // The low two bits are a size code, not a count: 3 means four bytes.
        static constexpr size_t kSizes[4] = {0, 1, 2, 4};
        const size_t size = kSizes[prefix & 0x3];
        if (pos + 1 + size > d.size())
            return {};
        uint32_t data = 0;
        for (size_t i = 0; i < size; ++i)
            data |= static_cast<uint32_t>(d[pos + 1 + i]) << (8 * i);
        // Masks the size code out, so 0x85 (a report id with one data byte) matches 0x84.
        switch (prefix & 0xFC) {
        case kReportId:
            reportId = static_cast<uint8_t>(data);
            routing.numbered = true;
            break;
        case kPush:
            if (idStack.size() == kMaxPush)
                return {};
            idStack.push_back(reportId);
            break;
        case kPop:
            if (idStack.empty())
                return {};
            reportId = idStack.back();
            idStack.pop_back();
            break;
        case kCollection:
            // Nested collections get no entry; their Input items count for the top-level one
            // around them.
            if (depth == 0)
                routing.inputIds.emplace_back();
            ++depth;
            break;
        case kEndCollection:
            if (depth == 0)
                return {};
            --depth;
            break;
        case kInput:
            if (depth > 0)
                routing.inputIds.back().set(reportId);
            break;
        default:
            break;
        }
        pos += 1 + size;
    }
    return routing;
}

} // namespace platform::hid
