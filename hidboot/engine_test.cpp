// The engine's calls and their order: connection, busy and sequence checks,
// reset, raw commands, progress and the last-error text.

#include "hidboot/test_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace hidboot::test {
namespace {

const std::string kSequence = "Invalid sequence (hidBootConnect must be called first)";

struct Call {
    const char* name;
    std::function<int(CHidBootEngine&)> call;
    int code;
    std::string text; // empty: not checked
};

TEST(HidBootEngine, CallsWithoutAConnection)
{
    const std::vector<Call> calls = {
        {"result before any transfer", [](auto& e) { return e.GetResult(); }, -1, kSequence},
        {"upgrade with an empty path", [](auto& e) { return e.Upgrade(""); }, -11, "Invalid parameter"},
        {"upgrade with no path", [](auto& e) { return e.Upgrade(nullptr); }, -11, "Invalid parameter"},
        {"backup with an empty path", [](auto& e) { return e.Backup(""); }, -11, "Invalid parameter"},
        {"upgrade", [](auto& e) { return e.Upgrade("/tmp/x.dfu"); }, -1, kSequence},
        {"backup", [](auto& e) { return e.Backup("/tmp/x.dfu"); }, -1, kSequence},
        {"disconnect", [](auto& e) { return e.Disconnect(); }, 0, ""},
        {"reset", [](auto& e) { return e.ResetDevice(); }, -1, kSequence},
        {"command", [](auto& e) { return e.SendCommand("\x03\x04", 2); }, -1, kSequence},
        {"progress", [](auto& e) { return e.GetProgress(); }, 100, ""},
        {"absent device", [](auto& e) { return e.Connect(kVid, 0x7777, 0, 0); }, -2, "Failed to connect to device"},
    };
    Rig rig;
    for (const auto& c : calls) {
        EXPECT_EQ(c.call(*rig.engine), c.code) << c.name;
        if (!c.text.empty()) {
            EXPECT_EQ(rig.lastError(), c.text) << c.name;
        }
    }
}

TEST(HidBootEngine, ConnectMatchesUsageAndUsagePage)
{
    const struct {
        uint16_t usage, page;
        int code;
    } cases[] = {{0, 0, 0}, {0x0001, 0xFF00, 0}, {0x0001, 0, 0}, {0, 0xFF00, 0}, {0x0002, 0, -2}, {0, 0xFF01, -2}};
    for (const auto& c : cases) {
        Rig rig;
        EXPECT_EQ(rig.engine->Connect(kVid, kPid, c.usage, c.page), c.code) << c.usage << "/" << c.page;
        if (c.code == 0) {
            EXPECT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), -2);
            EXPECT_EQ(rig.lastError(), "Already connected");
        } else {
            EXPECT_EQ(rig.lastError(), "Failed to connect to device");
        }
    }
}

TEST(HidBootEngine, FailureTextOutlivesLaterSuccesses)
{
    Rig rig;
    EXPECT_EQ(rig.engine->ResetDevice(), -1);
    const char* text = rig.engine->GetLastError();
    ASSERT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), 0);
    EXPECT_EQ(rig.engine->SendCommand("\x03\x04", 2), 0);
    EXPECT_EQ(rig.engine->Disconnect(), 0);
    EXPECT_EQ(rig.lastError(), kSequence);
    // An earlier pointer still reads its text after another failure.
    EXPECT_EQ(rig.engine->Upgrade(""), -11);
    EXPECT_STREQ(text, kSequence.c_str());
}

// The library's engine is a static made when the library is loaded; its
// destructor stops a worker that reads the clock until it sees the stop. So
// the clock, however late it is first used, must be destroyed after it. The
// child process builds the engine before anything reads the clock, installs
// a clock that is destroyed with the seam, and exits.
std::atomic<bool> seamClockDestroyed{false};

class SeamClock : public TimeSource {
public:
    ~SeamClock() override { seamClockDestroyed = true; }
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    bool sleepFor(std::chrono::milliseconds duration, StopSignal& stop) override { return stop.waitFor(duration); }
};

class StaticEngine : public CHidBootEngine {
public:
    ~StaticEngine() override
    {
        if (seamClockDestroyed)
            std::_Exit(3);  // the engine outlived the clock its worker reads
    }
};

TEST(HidBootEngineDeathTest, ClockOutlivesAStaticEngine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, where nothing read the clock yet
    EXPECT_EXIT(
        {
            static StaticEngine engine;
            testhooks::setTimeSource(std::make_shared<SeamClock>());  // the seam holds the only reference
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A long-lived host records failure after failure, each with its own detail
// text: the table keeps a bounded number of them, while the table texts and
// the most recent ones still read as before.
TEST(HidBootErrorTable, KeepsABoundedNumberOfTexts)
{
    CErrorTable table;
    EXPECT_STREQ(table.LastError(), "");
    EXPECT_EQ(table.SetError(-5), -5);
    const char* format = table.LastError();
    EXPECT_EQ(table.SetError(-99), -99);
    EXPECT_STREQ(table.LastError(), "Unknown error code");
    EXPECT_STREQ(format, "File format is invalid");

    std::set<const char*> pointers;
    const char* previous = nullptr;
    std::string previousText;
    for (int i = 0; i < 2000; ++i) {
        char text[96];
        std::snprintf(text, sizeof text, "Failed to open file /var/tmp/firmware-update-%05d.dfu", i);
        EXPECT_EQ(table.SetError(-3, text), -3);
        const char* last = table.LastError();
        ASSERT_STREQ(last, text);
        if (previous) {
            ASSERT_STREQ(previous, previousText.c_str()) << "the text before the latest still reads";
        }
        previous = last;
        previousText = text;
        pointers.insert(last);
    }
    EXPECT_LE(pointers.size(), 64u) << "texts kept at once";
    EXPECT_EQ(table.SetError(-8), -8);
    EXPECT_STREQ(table.LastError(), "Upgrade failed");
    EXPECT_STREQ(format, "File format is invalid");
}

TEST(HidBootEngine, ResetSendsControlReportAndCloses)
{
    Rig rig;
    ASSERT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), 0);
    EXPECT_EQ(rig.engine->ResetDevice(), 0);
    EXPECT_EQ(rig.sets(), (std::vector<Bytes>{Bytes{0x03, 0xFF}}));
    EXPECT_EQ(rig.dfu->resets(), 1);
    EXPECT_TRUE(rig.bus->devices().empty()) << "the device left the bus";
    EXPECT_EQ(rig.engine->SendCommand("\x03\x04", 2), -1) << "the handle is closed";
}

TEST(HidBootEngine, FailedResetKeepsTheConnection)
{
    sim::dfu::DfuSwitches sw;
    sw.failSetAt = 1;
    Rig rig(sw);
    ASSERT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), 0);
    EXPECT_EQ(rig.engine->ResetDevice(), -9);
    EXPECT_EQ(rig.lastError(), "Device reset failed");
    EXPECT_EQ(rig.engine->SendCommand("\x03\x04", 2), 0) << "still connected";
}

TEST(HidBootEngine, SendCommandPassesBytesUnchanged)
{
    sim::dfu::DfuSwitches sw;
    sw.failSetAt = 2;
    Rig rig(sw);
    ASSERT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), 0);
    const uint8_t command[] = {0x03, 0x7E, 0x00, 0x81};
    EXPECT_EQ(rig.engine->SendCommand(command, sizeof command), 0);
    EXPECT_EQ(rig.sets(), (std::vector<Bytes>{Bytes{0x03, 0x7E, 0x00, 0x81}}));
    EXPECT_EQ(rig.engine->SendCommand(command, sizeof command), -12);
    EXPECT_EQ(rig.lastError(), "Write to device failed");
}

TEST(HidBootEngine, BackupNeedsAFeatureReportLength)
{
    platform::hid::testhooks::ScopedSimBus bus;
    sim::DeviceConfig config;
    config.vendorId = kVid;
    config.productId = kPid;
    // Input report only: no feature reports.
    config.descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                         0x75, 0x08, 0x95, 0x04, 0x09, 0x01, 0x81, 0x02, 0xC0};
    bus->plug(config);
    CHidBootEngine engine;
    ASSERT_EQ(engine.Connect(kVid, kPid, 0, 0), 0);
    EXPECT_EQ(engine.Backup("/tmp/backup.dfu"), -12);
    EXPECT_STREQ(engine.GetLastError(), "Feature report length is invalid (0)");
    // A download has no room for a payload either.
    krvtest::TempDir dir;
    writeBytes(dir / "fw.dfu", dfuFile(image(40)));
    ASSERT_EQ(engine.Upgrade((dir / "fw.dfu").c_str()), 0);
    engine.Wait(0);
    EXPECT_EQ(engine.GetResult(), -5);
    EXPECT_STREQ(engine.GetLastError(), "File format is invalid, no payload found");
}

// Progress and results while a download runs, held at the engine's sleeps.
TEST(HidBootEngine, ProgressAndBusyDuringAnUpgrade)
{
    sim::dfu::DfuSwitches sw;
    sw.busyLooks = 1;
    sw.pollTimeoutMs = 10;
    Rig rig(sw);
    writeBytes(rig.dir / "fw.dfu", dfuFile(image(1000)));
    rig.clock->holdAt(2); // the busy wait after block 1: block 0's progress is set
    ASSERT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), 0);
    ASSERT_EQ(rig.engine->Upgrade((rig.dir / "fw.dfu").c_str()), 0);
    ASSERT_TRUE(rig.clock->waitUntilHeld());
    EXPECT_EQ(rig.engine->GetProgress(), 5) << "trunc(100 - 942 / 1000 * 100)";
    EXPECT_EQ(rig.engine->GetResult(), -14);
    EXPECT_EQ(rig.lastError(), "Busy, operation in progress");
    EXPECT_EQ(rig.engine->Upgrade((rig.dir / "fw.dfu").c_str()), -14);
    EXPECT_EQ(rig.engine->Disconnect(), -14);
    EXPECT_EQ(rig.engine->ResetDevice(), -14);
    EXPECT_EQ(rig.engine->SendCommand("\x03\x04", 2), -14);
    rig.clock->release();
    EXPECT_EQ(rig.finish(), 0) << rig.lastError();
    EXPECT_EQ(rig.engine->GetProgress(), 100);
    EXPECT_EQ(rig.dfu->downloaded(), image(1000));
}

// An exception out of a transfer ends the transfer, not the process: the
// result is "Unknown error" with the exception's text.
TEST(HidBootEngine, AnExceptionInATransferIsAnUnknownError)
{
    struct FailingClock : ManualClock {
        bool sleepFor(std::chrono::milliseconds, StopSignal&) override { throw std::runtime_error("clock gone"); }
    };
    sim::dfu::DfuSwitches sw;
    sw.busyLooks = 1;
    sw.pollTimeoutMs = 10;
    Rig rig(sw);
    testhooks::setTimeSource(std::make_shared<FailingClock>());
    EXPECT_EQ(rig.upgrade(dfuFile(image(1000))), -20);
    EXPECT_EQ(rig.lastError(), "Unknown error: clock gone");
}

} // namespace
} // namespace hidboot::test

namespace hidboot::test {
namespace {

TEST(HidBootEngine, StopEndsATransferAtItsNextWait)
{
    sim::dfu::DfuSwitches sw;
    sw.busyLooks = 1;
    sw.pollTimeoutMs = 10;
    Rig rig(sw);
    writeBytes(rig.dir / "fw.dfu", dfuFile(image(1000)));
    rig.clock->holdAt(1);
    ASSERT_EQ(rig.engine->Connect(kVid, kPid, 0, 0), 0);
    ASSERT_EQ(rig.engine->Upgrade((rig.dir / "fw.dfu").c_str()), 0);
    ASSERT_TRUE(rig.clock->waitUntilHeld());
    std::thread poke([&] {
        while (rig.engine->IsRunning())
            rig.clock->poke();
    });
    rig.engine->Stop(1000);
    poke.join();
    EXPECT_EQ(rig.engine->GetResult(), 912082);
    EXPECT_EQ(rig.engine->GetProgress(), 100);
    EXPECT_LT(rig.dfu->downloaded().size(), 1000u) << "the download did not run on";
}

} // namespace
} // namespace hidboot::test
