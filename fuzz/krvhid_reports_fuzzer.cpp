// Fuzz target of the KRVHID layer over a device with any report descriptor:
// the device is plugged into a simulated bus, every top-level collection is
// opened through the access layer, input reports from the device are routed
// to the collections and decoded through the hidal_* operations and the
// interface's DeviceUsage. Checks that report routing and the descriptor
// engine agree:
//  - both see the same top-level collections;
//  - every input report id the engine gives a collection is routed to it;
//  - a report routed to a collection whose engine knows its id decodes
//    without a report-id mismatch.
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
#include <memory>
#include <span>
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
    runOnBus(descriptor, collections, routing, reports);
    return 0;
}
