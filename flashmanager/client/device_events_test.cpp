#include "flashmanager/client/device_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "flashmanager/client/client_test_doubles.h"
#include "flashmanager/client/device_attributes.h"
#include "krvdevicecore/report_bytes_received.h"

namespace {

using krvtest::client::FakeDevice;

class Receiver : public IReportDataCallback {
public:
    std::vector<std::vector<uint8_t>> reports;
    std::vector<std::wstring> paths;
    DeviceEvents* leaveFrom = nullptr; // unsubscribes itself on the first report
    void onReportData(std::vector<uint8_t> report, std::wstring path) override
    {
        reports.push_back(std::move(report));
        paths.push_back(std::move(path));
        if (leaveFrom)
            leaveFrom->unsubscribe(this);
    }
};

InputReportRecord record(std::initializer_list<uint8_t> bytes, const wchar_t* path)
{
    InputReportRecord r{};
    r.length = static_cast<uint32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), r.data);
    std::wcsncpy(r.devicePath, path, 1023);
    return r;
}

TEST(ClientDeviceEvents, RegisteredExactlyWhileSubscribed)
{
    FakeDevice device;
    Receiver a, b;
    {
        DeviceEvents events(&device);
        EXPECT_EQ(device.refs, 2);
        events.subscribe(&a);
        events.subscribe(&b);
        EXPECT_EQ(device.registrations, 1);
        events.unsubscribe(&a);
        EXPECT_EQ(device.registrations, 1);
        events.unsubscribe(&a); // not listed any more: nothing changes
        events.unsubscribe(&b);
        EXPECT_EQ(device.registrations, 0);

        events.subscribe(&a);
        {
            DeviceEvents copy(events); // a copy with subscribers registers too
            EXPECT_EQ(device.registrations, 2);
            EXPECT_EQ(device.refs, 3);
            DeviceEvents assigned;
            // The right side (a copy of `copy`) passes its registration to it.
            assigned = copy;
            EXPECT_EQ(device.registrations, 3);
            EXPECT_TRUE(assigned.registered());
            EXPECT_TRUE(copy.registered());
            EXPECT_EQ(assigned.subscriberCount(), 1u);
            // Assigned again: its own registration with the device ends first.
            assigned = DeviceEvents();
            EXPECT_FALSE(assigned.registered());
            EXPECT_EQ(device.registrations, 2);
        }
        EXPECT_EQ(device.registrations, 1);
    }
    // Destroyed while registered: unregistered, reference released.
    EXPECT_EQ(device.registrations, 0);
    EXPECT_EQ(device.refs, 1);

    DeviceEvents empty;
    empty.subscribe(&a); // without a device nothing happens
    EXPECT_EQ(empty.subscriberCount(), 0u);
}

TEST(ClientDeviceEvents, DeliversLengthBytesAndPathToTheFirstZero)
{
    FakeDevice device;
    DeviceEvents events(&device);
    Receiver a;
    events.subscribe(&a);
    events.subscribe(&a); // twice listed: each report twice
    InputReportRecord r = record({0x05, 0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE}, L"/dev/hidraw3");
    r.length = 5;
    r.devicePath[5] = L'\0'; // the path ends at its first zero
    device.deliver(r);
    ASSERT_EQ(a.reports.size(), 2u);
    EXPECT_EQ(a.reports[0], (std::vector<uint8_t>{0x05, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(a.paths[0], L"/dev/");
    events.unsubscribe(&a); // one entry of two
    device.deliver(r);
    EXPECT_EQ(a.reports.size(), 3u);
    events.unsubscribe(&a);
}

// A short report reaches every subscriber whole, zero fill and all; the
// number of bytes the device sent goes with it to those that ask for it.
TEST(ClientDeviceEvents, AShortReportCarriesWhereItEnds)
{
    struct Counter : Receiver {
        std::vector<size_t> received;
        void onReportBytes(std::vector<uint8_t> report, std::wstring path, size_t bytes) override
        {
            received.push_back(bytes);
            Receiver::onReportBytes(std::move(report), std::move(path), bytes);
        }
    };
    FakeDevice device;
    DeviceEvents events(&device);
    Receiver plain;
    Counter counting;
    events.subscribe(&plain);
    events.subscribe(&counting);
    InputReportRecord r = record({0x05, 0x01, 0x00, 0x00}, L"/dev/hidraw3");
    {
        const KRVDeviceCore::ReceivedReportBytes told(&r, 2);
        device.deliver(r);
    }
    device.deliver(r); // not known: the whole length
    {
        // Told for another report: not this one's; a copy of this one (as the
        // device's subscriber list hands on) is told the same.
        InputReportRecord other = r;
        other.data[1] = 0x02;
        const KRVDeviceCore::ReceivedReportBytes otherTold(&other, 1);
        device.deliver(r);
        const InputReportRecord copy = r;
        const KRVDeviceCore::ReceivedReportBytes told(&r, 3);
        device.deliver(copy);
    }
    const std::vector<uint8_t> whole = {0x05, 0x01, 0x00, 0x00};
    EXPECT_EQ(plain.reports, (std::vector<std::vector<uint8_t>>{whole, whole, whole, whole}));
    EXPECT_EQ(counting.reports, plain.reports);
    EXPECT_EQ(counting.received, (std::vector<size_t>{2, 4, 4, 3}));
    events.unsubscribe(&counting);
    events.unsubscribe(&plain);
}

// A record as another library lays it out: the length, 128 data bytes and a
// path of 1024 wide characters, and nothing after them.
struct PlainRecord {
    uint32_t length;
    uint8_t data[128];
    wchar_t devicePath[1024];
};

TEST(ClientDeviceEvents, ARecordOfTheFixedLayoutIsReadWithinItsBounds)
{
    EXPECT_EQ(sizeof(InputReportRecord), sizeof(PlainRecord));
    // Exactly that many bytes on the heap, so that a read past them is caught.
    auto storage = std::make_unique<unsigned char[]>(sizeof(PlainRecord));
    PlainRecord plain{};
    plain.length = 3;
    plain.data[0] = 0x07;
    plain.data[1] = 0x01;
    plain.data[2] = 0x02;
    std::wcsncpy(plain.devicePath, L"/dev/hidraw5", 1023);
    std::memcpy(storage.get(), &plain, sizeof plain);

    FakeDevice device;
    DeviceEvents events(&device);
    Receiver a;
    events.subscribe(&a);
    device.deliver(*reinterpret_cast<const InputReportRecord*>(storage.get()));
    events.unsubscribe(&a);
    ASSERT_EQ(a.reports.size(), 1u);
    EXPECT_EQ(a.reports[0], (std::vector<uint8_t>{0x07, 0x01, 0x02}));
    EXPECT_EQ(a.paths[0], L"/dev/hidraw5");
}

TEST(ClientDeviceEvents, UnsubscribeInsideTheCallbackDoesNotWaitForItself)
{
    FakeDevice device;
    DeviceEvents events(&device);
    Receiver leaving, staying;
    leaving.leaveFrom = &events;
    events.subscribe(&leaving);
    events.subscribe(&staying);
    device.deliver(record({1}, L"p"));
    device.deliver(record({2}, L"p"));
    EXPECT_EQ(leaving.reports.size(), 1u);
    EXPECT_EQ(staying.reports.size(), 2u);
    // The last subscriber leaving from inside: the registration ends too.
    staying.leaveFrom = &events;
    device.deliver(record({3}, L"p"));
    EXPECT_EQ(device.registrations, 0);
}

TEST(ClientDeviceAttributes, EmptyWrappersAreNeutral)
{
    DeviceAttributes empty;
    const DeviceCaps caps = empty.GetDeviceCaps();
    const uint16_t* fields = &caps.usagePage;
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(fields[i], 0) << "field " << i;
    EXPECT_FALSE(empty.HasBtnUsage(0xFFA2, 0x98, 1));
    DeviceUsage usage = empty.GetDeviceUsage(1);
    EXPECT_TRUE(usage.empty());
    EXPECT_FALSE(usage.SetUsage());
    EXPECT_FALSE(usage.WriteReport());
    EXPECT_FALSE(usage.ReadFeature());
    std::vector<uint8_t> buffer(8);
    EXPECT_FALSE(usage.ReadInput(buffer));
    EXPECT_EQ(usage.GetReportID(0xFFA2, 0x98), 0);
    EXPECT_EQ(usage.FindUsage(0x98), nullptr);
}

} // namespace
