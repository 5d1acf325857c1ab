// DaskelDFU and IloDFU run by FlashManager on the real device manager and the
// simulated newer headset: a whole update ends in DFU_Completed with the image
// in the headset's store, and a headset that leaves for good at any step ends
// it with exactly one DFU_Failed. The drivers' waits run on virtual time,
// which runs out only once the bus and the host have handed on all they had.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "flashmanager/drivers/daskel_dfu.h"
#include "flashmanager/drivers/ilo_dfu.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/manager/update_end_to_end_fixture.h"
#include "flashmanager/manager/update_test_support.h"
#include "sim/wirepath/file_store.h"

namespace {

using flashmanager::drivers::ScopedVirtualTime;

// A simulated image of a firmware version (0x0121 unless named; its header:
// "KRVSIMFW" and the version, big-endian), 1100 bytes in all.
std::string firmwareImage(uint16_t version = 0x0121)
{
    std::string bytes = std::string("KRVSIMFW") + char(version >> 8) + char(version & 0xFF);
    for (size_t i = bytes.size(); i < 1100; ++i)
        bytes.push_back(static_cast<char>(i * 7 + 3));
    return bytes;
}

// The rules of an archive with the image of that version, named in four hex
// digits; the CRC is the image's unless another is given.
std::string headsetRules(uint16_t version = 0x0121, std::optional<uint32_t> crc = std::nullopt)
{
    const std::string image = firmwareImage(version);
    char text[5];
    std::snprintf(text, sizeof text, "%04X", version);
    char crcText[9];
    std::snprintf(crcText, sizeof crcText, "%08X",
                  crc.value_or(sim::wirepath::fileCrc({reinterpret_cast<const uint8_t*>(image.data()), image.size()})));
    return std::string(R"({"version": "1.0", "ArdentVersion": ")") + text + R"(", "components": [
    {"pid": "AC40", "type": "bt", "transport": "wpftp", "filename": "hs.bin", "version": ")" + text + R"(",
     "ArdentReverseCrc32": ")" + crcText + R"("}]})";
}

class WirepathUpdate : public krvtest::e2e::UpdateEndToEndFixture {
protected:
    void SetUp() override
    {
        UpdateEndToEndFixture::SetUp();
        time.seam().setSettledCheck(krvtest::e2e::hostSettled());
    }
    std::string dfuConfig() const override
    {
        return std::string(R"({"devices": [{"PID": "0xAC40", "DFUHandlers": {"HSOTA": ")") + driver +
               R"("}, "SupportedOS": ["linux"]}]})";
    }
    void prepareHeadset(const sim::headset::UpdateOptions& options)
    {
        headset->enableUpdate(options);
        headset->deviceManagement().setPartitions({{0x8002, 0x10, 1}, {0x409, 3, 2}, {0, 0, 3}});
        headset->deviceManagement().setOTAReady(true);
    }
    static sim::headset::UpdateOptions quickRestarts(bool restartsAfterClose)
    {
        sim::headset::UpdateOptions options;
        // The headset goes as soon as the host has taken its last answer
        // (the bus waits for that), however slowly a loaded machine runs.
        options.rebootDelay = std::chrono::milliseconds(0);
        options.restartsAfterClose = restartsAfterClose;
        return options;
    }
    // Starts the update without retries and waits for its end and for the
    // manager's worker to finish; `calls` gets this update's callbacks.
    void runUpdate(uint16_t version = 0x0121, std::optional<uint32_t> crc = std::nullopt)
    {
        const size_t before = caller.calls().size();
        manager->SetRetries(0);
        ASSERT_EQ(manager->StartDFU(archive(headsetRules(version, crc), {{"hs.bin", firmwareImage(version)}}), "", 0), 9);
        ASSERT_TRUE(caller.waitEnd(++updates)) << "the update did not end";
        ASSERT_TRUE(waitIdle()) << "the manager's worker did not end";
        const auto all = caller.calls();
        calls.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }
    size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

    std::string driver = "DaskelDFU";
    std::vector<std::string> calls;
    int updates = 0;
    ScopedVirtualTime time{std::chrono::milliseconds(1500)};
};

TEST_F(WirepathUpdate, DaskelUpdatesTheHeadset)
{
    prepareHeadset(quickRestarts(false));
    runUpdate();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Started 1");
    EXPECT_EQ(calls.back(), "Completed");
    EXPECT_EQ(count("Completed"), 1u);
    EXPECT_EQ(count("Failed"), 0u);
    const auto file = headset->fileStore().file("pera.txt");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(std::string(file->data.begin(), file->data.end()), firmwareImage());
    EXPECT_EQ(file->closedWithCRC, std::optional<uint32_t>(0xB763ACB5)); // CRC-32 of the image
    EXPECT_EQ(headset->update().runningVersion(), 0x0121);
    EXPECT_FALSE(manager->IsDFUInProgress());
}

// An archive whose manifest names another CRC than its image has: the headset
// refuses the file at its close, the update fails and the headset keeps its
// firmware and partition.
TEST_F(WirepathUpdate, DaskelFailsWhenTheManifestCrcDoesNotMatchTheImage)
{
    prepareHeadset(quickRestarts(false));
    runUpdate(0x0121, 0xB763ACB4);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "Failed");
    EXPECT_EQ(count("Completed"), 0u);
    const auto file = headset->fileStore().file("pera.txt");
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->crcRefused);
    EXPECT_FALSE(file->closed);
    EXPECT_EQ(headset->update().restarts(), 0u);
    EXPECT_EQ(headset->update().runningVersion(), 0x0120);
    EXPECT_EQ(headset->deviceManagement().partitions().front().version, 0x10);
    EXPECT_FALSE(headset->deviceManagement().stored(1).has_value()) << "the refused image went into the partition";
    const auto log = krvtest::update::takeLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& line) { return line.message == "Closing file failed."; }));
}

// The headset shows a second interface under its device id (consumer
// control, as the demo's VEXA Headset does), and every update restarts it
// again: each one ends as the first, in no more than three times its time.
TEST_F(WirepathUpdate, DaskelUpdatesTheSameHeadsetAgainAndAgain)
{
    sim::DeviceConfig second = model->config();
    second.interfaceNumber = model->config().interfaceNumber + 1;
    second.descriptor = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x05, 0x09, 0xE9, 0x15, 0x00, 0x25, 0x01,
                         0x75, 0x01, 0x95, 0x01, 0x81, 0x02, 0x75, 0x07, 0x95, 0x01, 0x81, 0x03, 0xC0};
    (*bus)->plug(second);
    prepareHeadset(quickRestarts(false));
    std::vector<std::string> firstCalls;
    std::chrono::milliseconds firstTime{0};
    for (const uint16_t version : {0x0121, 0x0122, 0x0121}) {
        SCOPED_TRACE(version);
        const auto started = flashmanager::drivers::steadyNow();
        runUpdate(version);
        const auto taken =
            std::chrono::duration_cast<std::chrono::milliseconds>(flashmanager::drivers::steadyNow() - started);
        EXPECT_EQ(calls.back(), "Completed");
        EXPECT_EQ(count("Failed"), 0u);
        EXPECT_EQ(headset->update().runningVersion(), version);
        if (firstCalls.empty()) {
            firstCalls = calls;
            firstTime = taken;
            continue;
        }
        EXPECT_EQ(calls, firstCalls);
        EXPECT_LE(taken, firstTime * 3) << "the first update took " << firstTime.count() << " ms";
    }
}

// The archive's version against the firmware version the headset gives: the
// release number the bus shows, named in the firmware-version setting, which
// the host reads as a decimal text and the driver as hexadecimal digits. Only
// an equal version is up to date, with the version check on or off, since the
// driver's own filter drops it; an older or a newer one is updated, and so is
// one against a version the headset cannot name.
TEST_F(WirepathUpdate, DaskelVersionCheckOfTheArchive)
{
    struct Case {
        const char* name;
        uint16_t deviceVersion;
        bool versionCheck;
        int started; // StartDFU's result
        const char* logged;
    };
    const Case cases[] = {
        {"older on the device", 0x0120, true, 9, "Device version: 120"},
        {"equal", 0x0121, true, 11, "Device version: 121"},
        {"equal, check off", 0x0121, false, 11, "Device version: 121"},
        {"newer on the device", 0x0122, true, 9, "Device version: 122"},
        {"unknown on the device", 0x012A, true, 9, "Device version: unknown"},
    };
    prepareHeadset(quickRestarts(false));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->setVersion(c.deviceVersion);
        krvtest::update::takeLog();
        const unsigned restarts = headset->update().restarts();
        manager->SetRetries(0);
        manager->SetVersionCheck(c.versionCheck);
        const int started = manager->StartDFU(archive(headsetRules(), {{"hs.bin", firmwareImage()}}), "", 0);
        EXPECT_EQ(started, c.started);
        if (started == 9) {
            ASSERT_TRUE(caller.waitEnd(++updates)) << "the update did not end";
            ASSERT_TRUE(waitIdle()) << "the manager's worker did not end";
            EXPECT_EQ(caller.calls().back(), "Completed");
            EXPECT_EQ(headset->update().runningVersion(), 0x0121);
        } else {
            EXPECT_EQ(headset->update().restarts(), restarts) << "an up-to-date headset was restarted";
        }
        const auto log = krvtest::update::takeLog();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const auto& line) { return line.message == c.logged; }));
        EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                                [](const auto& line) { return line.message == "Rules file version: 121"; }));
    }
}

class IloUpdate : public WirepathUpdate {
protected:
    IloUpdate() { driver = "IloDFU"; }
};

TEST_F(IloUpdate, UpdatesTheHeadset)
{
    prepareHeadset(quickRestarts(true));
    runUpdate();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Started 1");
    EXPECT_EQ(calls.back(), "Completed");
    EXPECT_EQ(count("Completed"), 1u);
    EXPECT_EQ(count("Failed"), 0u);
    const auto file = headset->fileStore().file("");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(std::string(file->data.begin(), file->data.end()), firmwareImage());
    EXPECT_EQ(headset->update().runningVersion(), 0x0121);
}

// The headset leaves for good at one step of either driver's update.
struct ManagerUnplugCase {
    const char* name;
    const char* driver;
    const char* step; // null: the headset leaves at its restart and stays away
    bool restartsAfterClose;
    bool imageTaken = false; // the headset runs the new firmware before it leaves
};

void PrintTo(const ManagerUnplugCase& c, std::ostream* out) { *out << c.name; }

class WirepathUpdateUnplug : public WirepathUpdate, public testing::WithParamInterface<ManagerUnplugCase> {
protected:
    void SetUp() override
    {
        driver = GetParam().driver;
        WirepathUpdate::SetUp();
    }
};

TEST_P(WirepathUpdateUnplug, EndsWithExactlyOneFailure)
{
    const ManagerUnplugCase& c = GetParam();
    sim::headset::UpdateOptions options = quickRestarts(c.restartsAfterClose);
    if (c.step)
        options.unplugAt = c.step;
    else
        options.returnsAfterReboot = false;
    prepareHeadset(options);
    runUpdate();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Started 1");
    EXPECT_EQ(calls.back(), "Failed");
    EXPECT_EQ(count("Failed"), 1u);
    EXPECT_EQ(count("Completed"), 0u);
    EXPECT_EQ(headset->update().runningVersion(), c.imageTaken ? 0x0121 : 0x0120);
}

INSTANTIATE_TEST_SUITE_P(Steps, WirepathUpdateUnplug,
                         testing::Values(ManagerUnplugCase{"DaskelAttach", "DaskelDFU", "partitionInfo", false},
                                         ManagerUnplugCase{"DaskelTarget", "DaskelDFU", "setTarget", false},
                                         ManagerUnplugCase{"DaskelOpen", "DaskelDFU", "open", false},
                                         ManagerUnplugCase{"DaskelBlock", "DaskelDFU", "block:3", false},
                                         ManagerUnplugCase{"DaskelChecksum", "DaskelDFU", "checksum", false},
                                         ManagerUnplugCase{"DaskelClose", "DaskelDFU", "close", false},
                                         ManagerUnplugCase{"DaskelPowerState", "DaskelDFU", "powerState", false},
                                         ManagerUnplugCase{"DaskelReboot", "DaskelDFU", nullptr, false, true},
                                         ManagerUnplugCase{"IloOpen", "IloDFU", "open", true},
                                         ManagerUnplugCase{"IloBlock", "IloDFU", "block:1", true},
                                         ManagerUnplugCase{"IloClose", "IloDFU", "close", true},
                                         ManagerUnplugCase{"IloReboot", "IloDFU", nullptr, true, true},
                                         ManagerUnplugCase{"IloFinalise", "IloDFU", "openForRead", true, true}),
                         [](const testing::TestParamInfo<ManagerUnplugCase>& info) { return std::string(info.param.name); });

} // namespace
