/*
 * Drives ReportReader against a simulated bus. A typical test plugs in a device, starts a reader
 * on its interface path, waits until the handle is open, pushes reports and waits for a Recorder
 * to collect them. Callbacks arrive on the reader's thread, so the recorders guard what they share
 * with the test. Stopping the reader before examining the results makes exact counts final, since
 * no callback runs after Stop returns.
 */
#include "devicecore/hid/report_reader.h"

#include "krvdevicecore/report_bytes_received.h"

#include "devicecore/runtime/text_convert.h"
#include "platform/hid/sim_backend.h"
#include "platform/notify/device_monitor.h"
#include "sim/descriptors.h"
#include "testsupport/log_capture.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// Keeps every record it is given and lets the test wait for them.
class Recorder : public IReportReaderCallback {
public:
    // Runs on the reading thread. The record is copied because the pointer refers to a local of
    // the read loop that is gone after the call.
    int OnReportDataReceived(InputReportRecord* record) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(*record);
        // Asked here with the original pointer, because the count is kept per thread and withdrawn
        // when the delivery ends.
        received_.push_back(KRVDeviceCore::ReceivedReportBytes::of(record));
        changed_.notify_all();
        return 0;
    }

    // Waits (at most a generous deadline) until `count` records arrived.
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers records that arrived before the wait as well as spurious wakeups. A
        // timeout gives false, and more than `count` records also satisfy it, so tests needing an
        // exact number check the size after Stop.
        return changed_.wait_for(lock, krvtest::kHangBound, [&] { return records_.size() >= count; });
    }

    // Returns a copy made under the lock, so the test can index it while the reader may still be
    // adding records.
    std::vector<InputReportRecord> records()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

    // The bytes the device sent of each record, as told during its delivery.
    std::vector<uint32_t> received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    // Guards both vectors, which grow together: received_[i] belongs to records_[i].
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<InputReportRecord> records_;
    std::vector<uint32_t> received_;
};

// Cuts the fixed array to the record's length. That length includes the zero fill, so a 2-byte
// report read through a 9-byte buffer yields 9 bytes.
std::vector<uint8_t> bytesOf(const InputReportRecord& r)
{
    return std::vector<uint8_t>(r.data, r.data + r.length);
}

class ReportReaderTest : public ::testing::Test {
protected:
    std::shared_ptr<sim::DeviceModel> plug(const std::vector<uint8_t>& descriptor, std::string id = "headset")
    {
        sim::DeviceConfig c;
        c.id = std::move(id);
        c.productId = 0xC056;
        c.descriptor = descriptor;
        return bus->plug(c);
    }
    // Each top-level collection has its own interface path; at() throws if the device has no such
    // collection.
    static std::wstring pathOf(const std::shared_ptr<sim::DeviceModel>& device, size_t collection = 0)
    {
        return platform::hid::SimBackend::interfacePaths(device->config(), platform::hid::kHidInterfaceClass)
            .at(collection);
    }
    // Waits until the reader's handle is open on the device, so that pushed reports reach it.
    static void waitForReader(const std::shared_ptr<sim::DeviceModel>& device, size_t readers = 1)
    {
        krvtest::eventually([&] { return device->openReaders() >= readers; });
        // Checked again after the polling, so that a reader that did not open in time is recorded
        // as a failure here instead of showing up later as missing reports.
        ASSERT_GE(device->openReaders(), readers);
    }

    // GoogleTest builds a new fixture object for each test, so the bus and the log capture are set
    // up anew every time.
    platform::hid::testhooks::ScopedSimBus bus;
    krvtest::LogCapture log;
};

// The report number is spread over two bytes because 300 reports exceed one byte: number 299 is
// sent as 0x2B, 0x01 and read back as 0x2B | (0x01 << 8) = 299. Comparing it with the index shows
// both loss and reordering.
TEST_F(ReportReaderTest, DeliversEveryReportInOrderWithItsPath)
{
    auto device = plug(sim::descriptors::kVendorHeadset);
    Recorder recorder;
    ReportReader reader(pathOf(device), 64);
    ASSERT_EQ(reader.Start(&recorder), 0u);
    waitForReader(device);
    constexpr int kReports = 300;
    for (int i = 0; i < kReports; ++i)
        device->pushInput({0x01, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
    ASSERT_TRUE(recorder.waitFor(kReports));
    // Stopping first means the size check below would also catch a surplus record.
    EXPECT_EQ(reader.Stop(), 0u);
    auto records = recorder.records();
    ASSERT_EQ(records.size(), size_t{kReports});
    for (int i = 0; i < kReports; ++i) {
        // Three bytes were pushed, yet the length is the reader's 64-byte buffer; byte 63 is
        // therefore fill.
        ASSERT_EQ(records[i].length, 64u);
        EXPECT_EQ(records[i].data[0], 0x01);
        EXPECT_EQ(records[i].data[1] | (records[i].data[2] << 8), i);
        EXPECT_EQ(records[i].data[63], 0);
        EXPECT_EQ(std::wstring(records[i].devicePath), pathOf(device));
    }
    EXPECT_TRUE(log.contains("ReportReader::DeviceInit - Opened handle: 0x"));
    EXPECT_EQ(log.count("ReportReader::ReadInputReportProc - Received input report data"), size_t{kReports});
    EXPECT_TRUE(log.contains("ReportReader::CloseAllHandles - Closing handle: 0x"));
}

// The 9-byte report goes first so that the shared read buffer holds nonzero bytes where the
// following 2-byte report has none.
TEST_F(ReportReaderTest, AShortReportIsPaddedWithZeros)
{
    auto device = plug(sim::descriptors::kMixedLengths);
    Recorder recorder;
    ReportReader reader(pathOf(device), 9);
    ASSERT_EQ(reader.Start(&recorder), 0u);
    waitForReader(device);
    device->pushInput({0x01, 1, 2, 3, 4, 5, 6, 7, 8});
    device->pushInput({0x02, 0xAA});
    ASSERT_TRUE(recorder.waitFor(2));
    reader.Stop();
    auto records = recorder.records();
    EXPECT_EQ(bytesOf(records[0]), (std::vector<uint8_t>{0x01, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Nothing of the longer report before it shows through.
    EXPECT_EQ(bytesOf(records[1]), (std::vector<uint8_t>{0x02, 0xAA, 0, 0, 0, 0, 0, 0, 0}));
    // Where each report ends, the zero fill aside.
    EXPECT_EQ(recorder.received(), (std::vector<uint32_t>{9, 2}));
    // Only while it is delivered.
    EXPECT_EQ(KRVDeviceCore::ReceivedReportBytes::of(&records[0]), 0u);
}

// Values 0 to 199 each fit in a byte and differ from one another, so comparing with the first 128
// shows that the tail is dropped and the start kept. The received count is limited in the same
// way: min(200, 128) = 128.
TEST_F(ReportReaderTest, RecordsHoldAtMost128Bytes)
{
    auto device = plug(sim::descriptors::kLongInput);
    std::vector<uint8_t> report(200);
    for (size_t i = 0; i < report.size(); ++i)
        report[i] = static_cast<uint8_t>(i);
    Recorder recorder;
    ReportReader reader(pathOf(device), 200);
    ASSERT_EQ(reader.Start(&recorder), 0u);
    waitForReader(device);
    device->pushInput(report);
    ASSERT_TRUE(recorder.waitFor(1));
    reader.Stop();
    auto record = recorder.records().at(0);
    EXPECT_EQ(record.length, 128u);
    EXPECT_EQ(recorder.received(), std::vector<uint32_t>{128});
    EXPECT_EQ(bytesOf(record), std::vector<uint8_t>(report.begin(), report.begin() + 128));
}

// Serves one alias path (too long for any real device) with a simulated interface.
class AliasBackend : public platform::hid::Backend {
public:
    AliasBackend(std::shared_ptr<platform::hid::Backend> inner, std::wstring alias, std::wstring real)
        : inner_(std::move(inner)), alias_(std::move(alias)), real_(std::move(real))
    {
    }
    std::vector<platform::hid::InterfaceInfo> enumerate(const platform::hid::Guid& c) override
    {
        return inner_->enumerate(c);
    }
    std::unique_ptr<platform::hid::Connection> open(const std::wstring& path, uint32_t& error) override
    {
        // Only the alias is translated; other paths go through as they are. The reader itself
        // keeps the alias, which is what it copies into its records.
        return inner_->open(path == alias_ ? real_ : path, error);
    }
    std::unique_ptr<platform::notify::DeviceMonitor> openMonitor(const platform::hid::Guid& c, uint32_t& e) override
    {
        return inner_->openMonitor(c, e);
    }

private:
    std::shared_ptr<platform::hid::Backend> inner_;
    std::wstring alias_, real_;
};

// The alias is padded to exactly 1100 characters, well past the 1023 that fit beside the
// terminator in a record.
TEST_F(ReportReaderTest, APathLongerThan1023CharactersIsCut)
{
    auto device = plug(sim::descriptors::kVendorHeadset);
    const std::wstring longPath = pathOf(device) + std::wstring(1100 - pathOf(device).size(), L'x');
    // The shared_ptr gets a deleter that does nothing because the fixture owns the bus; a normal
    // one would delete it a second time.
    platform::hid::testhooks::setBackend(std::make_shared<AliasBackend>(
        std::make_shared<platform::hid::SimBackend>(std::shared_ptr<sim::Bus>(&bus.bus(), [](sim::Bus*) {})),
        longPath, pathOf(device)));
    Recorder recorder;
    ReportReader reader(longPath, 64);
    ASSERT_EQ(reader.Start(&recorder), 0u);
    waitForReader(device);
    device->pushInput({0x01, 0x55});
    ASSERT_TRUE(recorder.waitFor(1));
    reader.Stop();
    // Building the string from the array stops at the first terminator, so a length of 1023 also
    // proves that the cut path is terminated.
    const std::wstring delivered = recorder.records().at(0).devicePath;
    EXPECT_EQ(delivered, longPath.substr(0, 1023));
}

// Walks one reader through its states: stopped, refused start, running, callback replaced, stopped
// and started again.
TEST_F(ReportReaderTest, StartAndStopFollowTheReadersState)
{
    auto device = plug(sim::descriptors::kVendorHeadset);
    ReportReader reader(pathOf(device), 64);
    EXPECT_EQ(reader.Stop(), 0u);  // stopped: nothing to do
    // The null check comes before DeviceInit, hence no handle and no "Opened handle" line.
    EXPECT_EQ(reader.Start(nullptr), 1u);
    EXPECT_FALSE(log.contains("Opened handle"));
    EXPECT_EQ(device->openReaders(), 0u);

    Recorder first, second;
    ASSERT_EQ(reader.Start(&first), 0u);
    waitForReader(device);
    device->pushInput({0x01, 1});
    // The first report must have arrived before the callback is replaced; otherwise it could be
    // delivered to `second`.
    ASSERT_TRUE(first.waitFor(1));
    // A second start keeps the handle and only replaces the callback.
    ASSERT_EQ(reader.Start(&second), 0u);
    EXPECT_EQ(log.count("Opened handle"), 1u);
    device->pushInput({0x01, 2});
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_EQ(first.records().size(), 1u);
    EXPECT_EQ(reader.Stop(), 0u);
    // No polling is needed, because Stop closes the handle before it returns.
    EXPECT_EQ(device->openReaders(), 0u);

    // Stopped readers start again on a fresh handle.
    ASSERT_EQ(reader.Start(&first), 0u);
    waitForReader(device);
    device->pushInput({0x01, 3});
    // `first` still holds its record from the earlier run, so the new one is the second, at index
    // 1.
    ASSERT_TRUE(first.waitFor(2));
    EXPECT_EQ(first.records().at(1).data[1], 3);
    EXPECT_EQ(log.count("Opened handle"), 2u);
}

// No device is plugged in, so the open fails. The "Opened handle" line is written before the
// result is checked, which is why it appears with the all-ones text.
TEST_F(ReportReaderTest, APathThatCannotBeOpenedFailsTheStart)
{
    Recorder recorder;
    ReportReader reader(L"\\\\?\\hid#vid_047f&pid_0001#7&00000000&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", 64);
    EXPECT_EQ(reader.Start(&recorder), 1u);
    EXPECT_EQ(log.count("ReportReader::DeviceInit - Opened handle: 0xffffffffffffffff for device path: "), 1u);
    EXPECT_TRUE(log.contains("ReportReader::DeviceInit - Cannot open report reader handle"));
    // A failed start leaves running_ false, so Stop has nothing to join or close and writes no
    // closing line.
    EXPECT_EQ(reader.Stop(), 0u);
    EXPECT_FALSE(log.contains("Closing handle"));
}

// Unplugging fails the pending read first, which the loop logs before trying again; the next read
// cannot start, and the thread then waits to be cancelled.
TEST_F(ReportReaderTest, ADeviceThatGoesAwayLogsTheReadErrorsAndStillStops)
{
    auto device = plug(sim::descriptors::kVendorHeadset);
    Recorder recorder;
    ReportReader reader(pathOf(device), 64);
    ASSERT_EQ(reader.Start(&recorder), 0u);
    waitForReader(device);
    bus->unplug(device);
    // This line is the later of the two, so once it is seen the completion error is in the log as
    // well.
    krvtest::eventually([&] { return log.contains("ReadFile returned error"); });
    EXPECT_TRUE(log.contains("ReportReader::ReadInputReportProc - GetOverlappedResult returned error. Code: 1167"));
    EXPECT_TRUE(log.contains("ReportReader::ReadInputReportProc - ReadFile returned error. Code: 1167"));
    // The thread is still parked in waitForCancel; the cancel inside Stop releases it so that the
    // join can finish.
    EXPECT_EQ(reader.Stop(), 0u);
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_TRUE(log.contains("Closing handle"));
}

// The first byte is the report id, which decides the collection: 0x02 belongs to the first, 0x03
// to the second. The consumer report is pushed between two vendor ones, so a reader that took
// foreign reports would show a wrong count or wrong bytes.
TEST_F(ReportReaderTest, EachCollectionReadsOnlyItsOwnReports)
{
    auto device = plug(sim::descriptors::kTwoCollections);
    Recorder consumer, vendor;
    ReportReader consumerReader(pathOf(device, 0), 2);
    ReportReader vendorReader(pathOf(device, 1), 8);
    ASSERT_EQ(consumerReader.Start(&consumer), 0u);
    ASSERT_EQ(vendorReader.Start(&vendor), 0u);
    // Both handles must be open before the pushes, or one reader could miss its reports.
    waitForReader(device, 2);
    device->pushInput({0x03, 1, 2, 3, 4, 5, 6, 7});
    device->pushInput({0x02, 0x01});
    device->pushInput({0x03, 9, 9, 9, 9, 9, 9, 9});
    ASSERT_TRUE(consumer.waitFor(1));
    ASSERT_TRUE(vendor.waitFor(2));
    consumerReader.Stop();
    vendorReader.Stop();
    ASSERT_EQ(consumer.records().size(), 1u);
    EXPECT_EQ(bytesOf(consumer.records()[0]), (std::vector<uint8_t>{0x02, 0x01}));
    EXPECT_EQ(vendor.records()[0].data[0], 0x03);
    EXPECT_EQ(vendor.records()[1].data[1], 9);
}

// Stops its own reader from inside the callback.
class SelfStopper : public IReportReaderCallback {
public:
    // Must be set before Start, since the callback may run as soon as the thread does.
    ReportReader* reader = nullptr;
    // Atomic because the reading thread increments it while the test polls it.
    std::atomic<int> calls{0};
    int OnReportDataReceived(InputReportRecord*) override
    {
        ++calls;
        // Runs on the reading thread, so Stop takes its early branch: it cancels and returns
        // without joining.
        reader->Stop();
        return 0;
    }
};

// Two reports are pushed, but the cancel made during the first delivery must keep the second from
// reaching the callback, so the count stays at 1.
TEST_F(ReportReaderTest, StopFromTheReadersOwnCallbackDoesNotHang)
{
    auto device = plug(sim::descriptors::kVendorHeadset);
    SelfStopper stopper;
    ReportReader reader(pathOf(device), 64);
    stopper.reader = &reader;
    ASSERT_EQ(reader.Start(&stopper), 0u);
    waitForReader(device);
    device->pushInput({0x01, 1});
    device->pushInput({0x01, 2});
    krvtest::eventually([&] { return stopper.calls != 0; });
    // This call comes from another thread and completes what the inner Stop began: it joins the
    // thread and closes the handle.
    EXPECT_EQ(reader.Stop(), 0u);
    EXPECT_EQ(stopper.calls.load(), 1);
    EXPECT_TRUE(log.contains("Closing handle"));
}

// The inner block ends the reader's life without a call to Stop. The recorder is declared outside
// it and so outlives the thread that calls it.
TEST_F(ReportReaderTest, DestroyingARunningReaderStopsIt)
{
    auto device = plug(sim::descriptors::kVendorHeadset);
    Recorder recorder;
    {
        ReportReader reader(pathOf(device), 64);
        ASSERT_EQ(reader.Start(&recorder), 0u);
        waitForReader(device);
    }
    EXPECT_EQ(device->openReaders(), 0u);
    EXPECT_TRUE(log.contains("Closing handle"));
}

} // namespace

// The reader's operations on the simulated headset, each with the whole
// ordered list of its lines under "<>": those of the caller's thread, and
// those of the reading thread.
TEST_F(ReportReaderTest, EveryOperationWritesItsLinesInOrder)
{
    // Set up before the reader is used, so the lines of both threads are captured under this
    // logger name.
    krvtest::ComponentLoggers loggers({"<>"});
    auto device = plug(sim::descriptors::kVendorHeadset);
    const std::string path = krv::wideToUtf8(pathOf(device));
    // Builds the lines expected from a traced function, with `inner` as the lines written inside
    // its scope; nesting the calls mirrors the call chain.
    const auto traced = [](const std::string& function, std::vector<krvtest::CapturedRecord> inner = {}) {
        return krvtest::scopeLines("<>", "ReportReader::" + function, std::move(inner));
    };
    const auto info = [](const std::string& function, const std::string& text) {
        return krvtest::CapturedRecord{log4cplus::INFO_LOG_LEVEL, "<>", "ReportReader::" + function + " - " + text};
    };
    // The lines of the caller's thread since the last look, and the others.
    const auto split = [&] {
        // The two threads may interleave differently from run to run, so each thread's lines are
        // compared as a list of their own, in which the order is fixed.
        std::vector<krvtest::CapturedRecord> caller, reader;
        for (auto line : log.componentLines()) {
            // Handle values vary between runs, so both sides use 0x# in their place.
            line.text = krvtest::maskDigitsAfter(line.text, {"Opened handle: 0x", "Closing handle: 0x"});
            (line.thread == std::this_thread::get_id() ? caller : reader).push_back(line);
        }
        // Each look starts from an empty log, so an expectation covers just the operations since
        // the previous one.
        log.clear();
        return std::make_pair(caller, reader);
    };
    Recorder recorder;
    ReportReader reader(pathOf(device), 64);
    log.clear();

    EXPECT_EQ(reader.Start(nullptr), 1u);
    EXPECT_EQ(split().first, traced("Start"));

    ASSERT_EQ(reader.Start(&recorder), 0u);
    waitForReader(device);
    device->pushInput({0x01, 1});
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(reader.Stop(), 0u);
    // Taken after Stop has joined the reader, so the closing trace of the reading thread is
    // already in the log.
    const auto [caller, thread] = split();
    EXPECT_EQ(caller,
              krvtest::joinLines(
                  {traced("Start", traced("DeviceInit", {info("DeviceInit", "Opened handle: 0x# for device path: " + path)})),
                   traced("Stop", traced("CloseAllHandles",
                                         {info("CloseAllHandles", "Closing handle: 0x# for device path: " + path)}))}));
    EXPECT_EQ(thread, traced("ReadInputReportProc", {info("ReadInputReportProc", "Received input report data")}));

    EXPECT_EQ(reader.Stop(), 0u);
    // Stopping a stopped reader leaves just its own trace, with no CloseAllHandles inside.
    EXPECT_EQ(split().first, traced("Stop"));

    ReportReader absent(L"\\\\?\\hid#vid_047f&pid_0001#7&00000000&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", 64);
    EXPECT_EQ(absent.Start(&recorder), 1u);
    // The failed open writes both its lines inside DeviceInit, and the all-ones handle text is
    // masked like a real one.
    EXPECT_EQ(split().first,
              traced("Start", traced("DeviceInit",
                                     {info("DeviceInit",
                                           "Opened handle: 0x# for device path: \\\\?\\hid#vid_047f&pid_0001#"
                                           "7&00000000&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"),
                                      {log4cplus::ERROR_LOG_LEVEL, "<>",
                                       "ReportReader::DeviceInit - Cannot open report reader handle"}})));
}
