// Fuzz target of the KRVHID layer over a device with any report descriptor:
// the device is plugged into a simulated bus, every top-level collection is
// opened through the access layer, input reports from the device are routed
// to the collections and decoded through the hidal_* operations and the
// interface's DeviceUsage. Checks that report routing and the descriptor
// engine agree, and each with the target's own reading where it has one:
//  - both see the same top-level collections;
//  - every input report id the engine gives a collection is routed to it;
//  - a report routed to a collection whose engine knows its id decodes
//    without a report-id mismatch;
//  - the engine's top-level collections, their usages (a 4-byte usage with
//    the page in its high half), input report lengths and input report ids
//    are those of the target's own walk of the descriptor (model:: below),
//    wherever that walk finds the reading plain;
//  - so are the routing's: which ids go to which collection.
//
// Input: 2 bytes descriptor length n (little-endian, cut to what is there),
// n descriptor bytes, then input reports, each one length byte (at most 64)
// and its bytes.

#include "devicecore/hid/device_usage.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/hid/hidal_device.h"
#include "devicecore/hid/hidal_parsing.h"
#include "devicecore/manager/device_attributes.h"
#include "platform/hid/hid_backend.h"
#include "platform/hid/hid_parser.h"
#include "platform/hid/report_routing.h"
#include "platform/hid/sim_backend.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

using namespace platform::hid;
using Bytes = std::vector<uint8_t>;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "krvhid reports: %s\n", what);
    std::abort();
}

constexpr size_t kMaxReport = 64;
constexpr size_t kMaxCapsTried = 16;
constexpr int kInput = 0;

std::vector<Bytes> reportsOf(std::span<const uint8_t> rest)
{
    std::vector<Bytes> reports;
    size_t pos = 0;
    while (pos < rest.size()) {
        const size_t n = std::min<size_t>({rest[pos++], kMaxReport, rest.size() - pos});
        reports.emplace_back(rest.begin() + pos, rest.begin() + pos + n);
        pos += n;
    }
    return reports;
}

// The input report ids the engine gives one collection.
std::bitset<256> inputIdsOf(const PreparsedData& data)
{
    std::bitset<256> ids;
    for (const ButtonCaps& b : buttonCapsOf(data, ReportType::Input))
        ids.set(b.reportId);
    for (const ValueCaps& v : valueCapsOf(data, ReportType::Input))
        ids.set(v.reportId);
    return ids;
}

void checkAgreement(const ReportRouting& routing, const std::vector<std::shared_ptr<const PreparsedData>>& collections)
{
    if (collections.size() > 1 && routing.inputIds.size() != collections.size())
        fail("routing and the engine see different top-level collections");
    for (size_t k = 0; k < collections.size(); ++k) {
        const auto ids = inputIdsOf(*collections[k]);
        for (size_t id = 0; id < ids.size(); ++id) {
            if (ids.test(id) && !routing.accepts(k, static_cast<uint8_t>(id)))
                fail("an input report id of a collection is not routed to it");
        }
    }
}

// The model: a walk of the report descriptor written from the USB HID 1.11
// item format, with no help from the descriptor engine. It finds the
// top-level collections, the usage page and usage of each, the input report
// ids each carries and its input report length in bytes (the longest input
// report, plus the report id byte, which counts even when the device
// declares no ids). Wherever a reading is open or the engine makes a choice
// of its own (long items, delimiters, unclosed or surplus collections, Pop
// without Push, Push more than 16 deep, main items outside a collection, a
// top-level collection that is not an application one or has not exactly
// one plain usage, report id 0,
// ids declared after the first report item, one id in two top-level
// collections, report sizes of 0 or over 32 bits, empty report counts,
// reports over 4096 bytes), the model declines and judges nothing.
namespace model {

struct Globals {
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

struct TopLevel {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    std::map<uint32_t, uint64_t> inputBits; // per report id
    std::bitset<256> dataIds;               // ids with a data (not constant) input item that names a usage
};

struct Reading {
    bool numbered = false;
    std::vector<TopLevel> collections;
};

constexpr uint32_t kMaxReportBits = 4096 * 8;
constexpr size_t kMaxPush = 16;

uint32_t valueOf(std::span<const uint8_t> data)
{
    uint32_t v = 0;
    for (size_t i = 0; i < data.size(); ++i)
        v |= uint32_t{data[i]} << (8 * i);
    return v;
}

std::optional<Reading> read(std::span<const uint8_t> d)
{
    Reading r;
    Globals g;
    std::vector<Globals> stack;
    // The local usages since the last main item: the value, and the page it
    // carries (4-byte usage) or the usage page in force where it stood.
    std::vector<std::pair<uint32_t, uint32_t>> usages;
    bool ranges = false;
    size_t depth = 0;
    bool reportSeen = false;
    std::map<uint32_t, size_t> ownerOfId;
    size_t pos = 0;
    while (pos < d.size()) {
        const uint8_t prefix = d[pos++];
        if (prefix == 0xFE)
            return std::nullopt; // a long item
        const size_t size = (prefix & 3) == 3 ? 4 : prefix & 3;
        if (d.size() - pos < size)
            return std::nullopt;
        const uint32_t v = valueOf(d.subspan(pos, size));
        pos += size;
        const unsigned type = prefix >> 2 & 3;
        const unsigned tag = prefix >> 4;
        if (type == 0) { // main
            if (tag == 0xA) { // collection
                if (depth == 0) {
                    if (v != 1 || usages.size() != 1 || ranges)
                        return std::nullopt;
                    // A 2-byte usage takes the page in force at the main
                    // item; whether one changed in between counts is open.
                    const auto [usage, page] = usages[0];
                    if (page != g.usagePage && usage <= 0xFFFF)
                        return std::nullopt;
                    if (page > 0xFFFF)
                        return std::nullopt;
                    r.collections.push_back({static_cast<uint16_t>(page), static_cast<uint16_t>(usage & 0xFFFF), {}, {}});
                }
                ++depth;
            } else if (tag == 0xC) { // end collection
                if (depth == 0)
                    return std::nullopt;
                --depth;
            } else if (tag == 8 || tag == 9 || tag == 0xB) { // input, output, feature
                if (depth == 0 || g.reportSize == 0 || g.reportSize > 32 || g.reportCount == 0)
                    return std::nullopt;
                reportSeen = true;
                const auto [owner, fresh] = ownerOfId.try_emplace(g.reportId, r.collections.size() - 1);
                if (owner->second != r.collections.size() - 1)
                    return std::nullopt;
                if (tag == 8) {
                    uint64_t& bits = r.collections.back().inputBits[g.reportId];
                    bits += uint64_t{g.reportSize} * g.reportCount;
                    if (bits > kMaxReportBits)
                        return std::nullopt;
                    if ((v & 1) == 0 && (!usages.empty() || ranges))
                        r.collections.back().dataIds.set(g.reportId);
                }
            } else {
                return std::nullopt;
            }
            usages.clear();
            ranges = false;
        } else if (type == 1) { // global
            switch (tag) {
            case 0: g.usagePage = v; break;
            case 1: case 2: case 3: case 4: case 5: case 6: break;
            case 7: g.reportSize = v; break;
            case 8:
                if (v == 0 || v > 255 || (reportSeen && !r.numbered))
                    return std::nullopt;
                r.numbered = true;
                g.reportId = v;
                break;
            case 9: g.reportCount = v; break;
            case 0xA:
                if (stack.size() == kMaxPush)
                    return std::nullopt; // how deep a Push may go is the routing's own bound
                stack.push_back(g);
                break;
            case 0xB:
                if (stack.empty())
                    return std::nullopt;
                g = stack.back();
                stack.pop_back();
                break;
            default: return std::nullopt;
            }
        } else if (type == 2) { // local
            if (tag == 0)
                usages.emplace_back(v, size == 4 ? v >> 16 : g.usagePage);
            else if (tag == 1 || tag == 2)
                ranges = true;
            else if (tag == 0xA || tag > 9 || tag == 6)
                return std::nullopt; // delimiters and reserved tags
        } else {
            return std::nullopt;
        }
    }
    if (depth != 0 || r.collections.empty())
        return std::nullopt;
    return r;
}

uint16_t inputLength(const TopLevel& c)
{
    uint64_t longest = 0;
    for (const auto& [id, bits] : c.inputBits)
        longest = std::max(longest, (bits + 7) / 8);
    return c.inputBits.empty() ? 0 : static_cast<uint16_t>(longest + 1);
}

} // namespace model

// The routing against the model's reading: where the descriptor declares ids
// and holds more than one top-level collection, each input report id goes to
// the collection whose input items carry it, and to no other.
void checkRoutingModel(const model::Reading& r, const ReportRouting& routing)
{
    if (routing.numbered != r.numbered)
        fail("the routing reads report ids where the descriptor declares none, or none where it does");
    if (routing.inputIds.size() != r.collections.size())
        fail("the routing sees another number of top-level collections than the descriptor holds");
    if (!r.numbered || r.collections.size() < 2)
        return;
    for (size_t k = 0; k < r.collections.size(); ++k) {
        for (size_t other = 0; other < r.collections.size(); ++other) {
            for (const auto& [id, bits] : r.collections[other].inputBits) {
                if (routing.accepts(k, static_cast<uint8_t>(id)) != (other == k))
                    fail(other == k ? "an input report id of a collection is not routed to it"
                                    : "an input report id of another collection is routed to this one");
            }
        }
    }
}

// The engine against the model's reading of the same descriptor.
void checkModel(const model::Reading& r, const std::vector<std::shared_ptr<const PreparsedData>>& collections)
{
    if (collections.size() != r.collections.size())
        fail("the engine finds another number of top-level collections than the descriptor holds");
    for (size_t k = 0; k < collections.size(); ++k) {
        const model::TopLevel& c = r.collections[k];
        const Caps caps = capsOf(*collections[k]);
        if (caps.usagePage != c.usagePage || caps.usage != c.usage)
            fail("a top-level collection has another usage than the descriptor gives it");
        if (caps.inputReportByteLength != model::inputLength(c))
            fail("the input report length is not the longest input report plus its id byte");
        const auto ids = inputIdsOf(*collections[k]);
        for (size_t id = 0; id < ids.size(); ++id) {
            if (ids.test(id) && !c.inputBits.contains(id))
                fail("the engine gives a collection an input report id it has no input item of");
            if (c.dataIds.test(id) && !ids.test(id))
                fail("an input report id with data items of a collection has no capability in it");
        }
    }
}

bool mismatch(KRVHID::HIDAL_res status)
{
    return status == KRVHID::HIDAL_INCOMPATIBLE_REPORT_ID;
}

// Decodes one routed report of the collection every way the layer offers.
void decode(const KRVHID::HIDAL_Parser& parser, IDeviceUsage& usage, const PreparsedData& data, Bytes report,
            bool knownId)
{
    const uint8_t id = report.empty() ? 0 : report[0];
    const uint32_t length = static_cast<uint32_t>(report.size());
    const auto buttons = buttonCapsOf(data, ReportType::Input);
    for (size_t i = 0; i < buttons.size() && i < kMaxCapsTried; ++i) {
        const ButtonCaps& caps = buttons[i];
        std::vector<uint16_t> list(KRVHID::hidal_get_max_usage_list_len(parser, KRVHID::HIDAL_REPORT_INPUT,
                                                                         caps.usagePage) + 1);
        uint32_t listLength = static_cast<uint32_t>(list.size());
        const auto status = KRVHID::hidal_get_usages(parser, KRVHID::HIDAL_REPORT_INPUT, caps.usagePage, list.data(),
                                                     &listLength, report.data(), length);
        if (knownId && caps.reportId == id && mismatch(status))
            fail("a routed report of a known id is refused by the button decoding");
        if (status == KRVHID::HIDAL_OK && listLength >= list.size())
            fail("more usages than the longest list");
        uint32_t usageLength = static_cast<uint32_t>(list.size());
        usage.GetUsages(caps.usagePage, list.data(), &usageLength, report.data(), length);
        uint32_t value = 0;
        usage.GetData(caps.usagePage, caps.span.usageMin, report.data(), length, &value);
    }
    const auto values = valueCapsOf(data, ReportType::Input);
    for (size_t i = 0; i < values.size() && i < kMaxCapsTried; ++i) {
        const ValueCaps& caps = values[i];
        uint32_t value = 0;
        const auto status = KRVHID::hidal_get_value(parser, KRVHID::HIDAL_REPORT_INPUT, caps.usagePage,
                                                    caps.span.usageMin, &value, report.data(), length);
        if (knownId && caps.reportId == id && mismatch(status))
            fail("a routed report of a known id is refused by the value decoding");
        usage.GetValue(caps.usagePage, caps.span.usageMin, &value, report.data(), length);
        std::vector<uint8_t> array(KRVHID::hidal_get_value_array_size(parser, KRVHID::HIDAL_REPORT_INPUT,
                                                                      caps.usagePage, caps.span.usageMin));
        KRVHID::hidal_get_value_array(parser, KRVHID::HIDAL_REPORT_INPUT, caps.usagePage, caps.span.usageMin,
                                      array.data(), static_cast<uint32_t>(array.size()), report.data(), length);
    }
    uint32_t value = 0;
    KRVHID::hidal_get_data(parser, KRVHID::HIDAL_REPORT_INPUT, 0, &value, report.data(), length);
}

struct Opened {
    KRVHID::HIDAL_Device* device = nullptr;
    std::unique_ptr<KRVDeviceCore::DeviceAttributes> attributes;
    ~Opened()
    {
        attributes.reset();
        if (device)
            KRVHID::hidal_close(device);
    }
};

void runOnBus(std::span<const uint8_t> descriptor, const std::vector<std::shared_ptr<const PreparsedData>>& collections,
              const ReportRouting& routing, const std::vector<Bytes>& reports)
{
    static testhooks::ScopedSimBus bus;
    sim::DeviceConfig config;
    config.id = "fuzzed";
    config.productId = 0xAF0A;
    config.descriptor.assign(descriptor.begin(), descriptor.end());
    auto model = bus->plug(config);
    const auto paths = SimBackend::interfacePaths(model->config(), kHidInterfaceClass);
    if (paths.size() != collections.size())
        fail("the bus shows another number of interfaces than the engine has collections");

    std::vector<Opened> opened(paths.size());
    for (size_t k = 0; k < paths.size(); ++k) {
        opened[k].device = KRVHID::hidal_open(paths[k].c_str());
        if (!opened[k].device || !opened[k].device->handle)
            fail("an interface of a plugged device does not open");
        opened[k].device->handle->armRead();
        try {
            opened[k].attributes = std::make_unique<KRVDeviceCore::DeviceAttributes>(opened[k].device);
        } catch (const std::exception&) {
            fail("the attributes of a parsed interface cannot be read");
        }
    }
    for (const Bytes& report : reports)
        model->pushInput(report);

    for (size_t k = 0; k < opened.size(); ++k) {
        auto parser = KRVHID::hidal_get_parser(opened[k].device);
        IDeviceUsage* usage = opened[k].attributes->GetDeviceUsage(kInput);
        if (!parser || !usage)
            fail("an open interface has no parser or usage object");
        const auto ids = inputIdsOf(*collections[k]);
        const uint16_t length = capsOf(*collections[k]).inputReportByteLength;
        size_t expected = 0;
        for (const Bytes& report : reports) {
            if (!report.empty() && routing.numbered && ids.test(report[0]))
                ++expected;
        }
        size_t delivered = 0;
        Bytes buffer(std::max<uint16_t>(length, 1));
        while (opened[k].device->handle->readReportFor(buffer, std::chrono::milliseconds(0)).status ==
               ReadResult::Status::Report) {
            const bool knownId = !routing.numbered || ids.test(buffer[0]);
            if (routing.numbered && knownId)
                ++delivered;
            decode(*parser, *usage, *collections[k], buffer, knownId && length != 0);
        }
        usage->Release();
        if (delivered != expected)
            fail("a report of a collection's own id was not delivered to it");
    }
    opened.clear();
    bus->unplug(model);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 2)
        return 0;
    const size_t wanted = bytes[0] | (size_t{bytes[1]} << 8);
    const std::span<const uint8_t> rest(bytes + 2, size - 2);
    const auto descriptor = rest.first(std::min(wanted, rest.size()));
    const auto reports = reportsOf(rest.subspan(descriptor.size()));

    std::vector<std::shared_ptr<const PreparsedData>> collections;
    const ReportRouting routing = routeReports(descriptor);
    if (parseReportDescriptor(descriptor, collections, nullptr) != Status::Success)
        return 0;
    checkAgreement(routing, collections);
    if (const auto reading = model::read(descriptor)) {
        checkRoutingModel(*reading, routing);
        checkModel(*reading, collections);
    }
    runOnBus(descriptor, collections, routing, reports);
    return 0;
}
