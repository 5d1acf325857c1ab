// The simulated Wirepath device on the simulated HID bus: its descriptor, its
// report framing and its answers, byte for byte.

#include "sim/wirepath/wirepath_responder.h"

#include "platform/hid/hid_parser.h"
#include "sim/bus.h"
#include "sim/input_queue.h"
#include "sim/scenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace sim;
using namespace sim::wirepath;
using ::testing::ElementsAre;

// The tests compare whole reports byte for byte, so an expected report needs the same zero fill up
// to the full report length. The resize would also cut a report longer than `length`.
Bytes padded(Bytes report, size_t length = 64)
{
    report.resize(length, 0x00);
    return report;
}

// The host's protocol-version request as one output report of id 2.
const Bytes kProtocolRequest = padded({0x02, 0x01, 0x01, 0x10, 0x07, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x00});

// Stops at the first pop that yields no report, so a missing answer shows up as a shorter list in
// the caller's matcher rather than as an empty report.
std::vector<Bytes> popReports(InputQueue& queue, size_t count)
{
    std::vector<Bytes> reports;
    for (size_t i = 0; i < count; ++i) {
        Bytes report;
        if (queue.pop(report) != InputQueue::Wait::Report)
            break;
        reports.push_back(report);
    }
    return reports;
}

TEST(SimWirepathDevice, DescriptorCarriesTheWirepathReport)
{
    std::vector<std::shared_ptr<const platform::hid::PreparsedData>> collections;
    ASSERT_EQ(platform::hid::parseReportDescriptor(wirepathDescriptor(2, 64), collections),
              platform::hid::Status::Success);
    // The checks below index the first collection, so the test must end here if the count is
    // wrong.
    ASSERT_EQ(collections.size(), 1u);
    const auto& caps = platform::hid::capsOf(*collections[0]);
    EXPECT_EQ(caps.usagePage, 0xFFA2);
    EXPECT_EQ(caps.inputReportByteLength, 64);
    EXPECT_EQ(caps.outputReportByteLength, 64);
    for (auto type : {platform::hid::ReportType::Input, platform::hid::ReportType::Output}) {
        const auto values = platform::hid::valueCapsOf(*collections[0], type);
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0].usagePage, 0xFFA2);
        EXPECT_EQ(values[0].span.usageMin, 0xBE);
        EXPECT_EQ(values[0].reportId, 2);
        // The 64-byte report length includes the report id, which leaves 63 values of one byte
        // each.
        EXPECT_EQ(values[0].reportCount, 63);
    }
}

TEST(SimWirepathDevice, AnswersProtocolRequestOverTheBus)
{
    Bus bus;
    DeviceConfig config;
    config.productId = 0xC056;
    config.descriptor = wirepathDescriptor(2, 64);
    auto model = bus.plug(config);
    auto responder = attachWirepathDevice(model, 2, 64);
    responder->device().setMetadata({{0x0F0F}, {}, {}, {}});
    auto queue = model->openInputQueue();

    // The device answers within this call, on the calling thread, which is why the queue is opened
    // before it.
    ASSERT_EQ(model->receive(Operation::Write, kProtocolRequest), 0u);
    // The version answer comes first, then the metadata. In both, the byte after 0x10 counts what
    // follows it: 0x0E is 14, made of three zero bytes, type 0x09, the command count 00 01, the id
    // 0F 0F and six zero bytes for the three empty lists. What comes after that is report padding.
    EXPECT_THAT(popReports(*queue, 2),
                ElementsAre(padded({0x02, 0x01, 0x01, 0x10, 0x06, 0x00, 0x00, 0x00, 0x08, 0x01, 0x02}),
                            padded({0x02, 0x01, 0x01, 0x10, 0x0E, 0x00, 0x00, 0x00, 0x09, 0x00, 0x01, 0x0F, 0x0F,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00})));
    // The length byte 7 plus the two bytes up to and including it give nine, so the record holds
    // nine bytes although the report carried padding after them.
    EXPECT_THAT(responder->device().hostMessages(),
                ElementsAre(Bytes{0x10, 0x07, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x00}));
    model->closeInputQueue(queue);
}

TEST(SimWirepathDevice, ScenarioModelTakesItsOptions)
{
    // The model name has to be registered before the scenario that refers to it is loaded.
    registerWirepathModel();
    Bus bus;
    loadScenarioText(bus, R"({"devices": [{
        "productId": "0xC056", "descriptor": "06 A2 FF 09 01 A1 01 85 05 15 00 26 FF 00 75 08 95 1F 09 BE 81 02 95 1F 09 BE 91 02 C0",
        "model": "wirepath",
        "modelOptions": {"reportId": 5, "reportLength": 32, "settings": {"0x0A11": "00 2A"}}}]})");
    ASSERT_EQ(bus.devices().size(), 1u);
    auto model = bus.devices()[0];
    auto queue = model->openInputQueue();

    // Get setting 0x0A11 in one 32-byte report of id 5.
    ASSERT_EQ(model->receive(Operation::Write,
                             padded({0x05, 0x01, 0x01, 0x10, 0x06, 0x00, 0x00, 0x00, 0x02, 0x0A, 0x11}, 32)),
              0u);
    // The length grows from 6 in the request to 8 in the answer, because the two stored bytes 00
    // 2A follow the id.
    EXPECT_THAT(popReports(*queue, 1),
                ElementsAre(padded({0x05, 0x01, 0x01, 0x10, 0x08, 0x00, 0x00, 0x00, 0x03, 0x0A, 0x11, 0x00, 0x2A}, 32)));
    model->closeInputQueue(queue);
}

TEST(SimWirepathDevice, SegmentsSplitAndJoin)
{
    Bytes message(130);
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<uint8_t>(i);
    const auto reports = splitIntoReports(2, 64, message);
    // Each report has three header bytes, leaving 61 of 64 for the message: 130 bytes split into
    // 61, 61 and 8.
    ASSERT_EQ(reports.size(), 3u);
    // The header is report id, segment number counted from 1, and segment count. The third segment
    // starts at message byte 122, which the fill above made 0x7A.
    EXPECT_THAT(Bytes(reports[2].begin(), reports[2].begin() + 4), ElementsAre(0x02, 0x03, 0x03, 0x7A));

    // A gap drops the segment; the missing one still fits; the joined bytes
    // keep the last report's padding.
    SegmentJoiner joiner;
    EXPECT_FALSE(joiner.add(reports[0]));
    EXPECT_FALSE(joiner.add(reports[2]));
    EXPECT_FALSE(joiner.add(reports[1]));
    const auto joined = joiner.add(reports[2]);
    ASSERT_TRUE(joined);
    // Three full segments give 183 bytes, 53 of them padding, so only the first 130 are compared
    // with the message.
    EXPECT_EQ(joined->size(), 3u * 61u);
    EXPECT_EQ(Bytes(joined->begin(), joined->begin() + 130), message);
    // A segment 2 with nothing before it is refused.
    EXPECT_FALSE(joiner.add(reports[1]));
    // Two bytes are too few even for the three-byte segment header.
    EXPECT_FALSE(joiner.add(Bytes{0x02, 0x01}));
}

} // namespace

// A long exchange keeps only the last messages and reports, while the counts
// cover all of them: a transfer of any length runs in constant memory.
TEST(SimWirepathDevice, RecordsAreBoundedAndCountsComplete)
{
    std::vector<Bytes> sent;
    WirepathHidEndpoint endpoint(2, 64, [&](const Bytes& report) { sent.push_back(report); });
    // The two limits are independent: this one bounds the raw reports kept by the endpoint, the
    // next one the joined messages kept by the device.
    endpoint.setRecordLimit(3);
    endpoint.device().setRecordLimit(2);
    // Get setting 0x0A00 + i (message type 2), each one report.
    for (uint8_t i = 0; i < 5; ++i)
        endpoint.onOutputReport(padded({0x02, 0x01, 0x01, 0x10, 0x06, 0x00, 0x00, 0x00, 0x02, 0x0A, i}));

    EXPECT_EQ(endpoint.outputReportCount(), 5u);
    const auto reports = endpoint.outputReports();
    ASSERT_EQ(reports.size(), 3u);
    // Byte 10 of the report is the low byte of the id, so the three reports kept are those for i =
    // 2, 3 and 4.
    EXPECT_EQ(reports.front()[10], 2);
    EXPECT_EQ(reports.back()[10], 4);
    EXPECT_THAT(endpoint.device().hostMessages(),
                ElementsAre(Bytes{0x10, 0x06, 0x00, 0x00, 0x00, 0x02, 0x0A, 0x03},
                            Bytes{0x10, 0x06, 0x00, 0x00, 0x00, 0x02, 0x0A, 0x04}));
    // The ids 0x0A00 to 0x0A02 are no longer among the recorded messages, yet their requests still
    // count.
    for (uint16_t id = 0x0A00; id < 0x0A05; ++id)
        EXPECT_EQ(endpoint.device().requestCount(2, id), 1u) << id;
}
