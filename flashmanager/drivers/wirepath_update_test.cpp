// DaskelDFU and IloDFU run by FlashManager on the real device manager and the
// simulated newer headset: a whole update ends in DFU_Completed with the image
// in the headset's store, and a headset that leaves for good at any step ends
// it with exactly one DFU_Failed. The drivers' waits run on virtual time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "flashmanager/drivers/daskel_dfu.h"
#include "flashmanager/drivers/ilo_dfu.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/manager/update_end_to_end_fixture.h"

namespace {

using flashmanager::drivers::ScopedVirtualTime;

// A simulated image of firmware 0x0121 (its header: "KRVSIMFW" and the
// version, big-endian), 1100 bytes in all.
std::string firmwareImage()
{
    std::string bytes = std::string("KRVSIMFW\x01\x21", 10);
    for (size_t i = bytes.size(); i < 1100; ++i)
        bytes.push_back(static_cast<char>(i * 7 + 3));
    return bytes;
}

constexpr const char* kHeadsetRules = R"({"version": "1.0", "ArdentVersion": "0121", "components": [
    {"pid": "AC40", "type": "bt", "transport": "wpftp", "filename": "hs.bin", "version": "0121",
     "ArdentReverseCrc32": "A1B2C3D4"}]})";

class WirepathUpdate : public krvtest::e2e::UpdateEndToEndFixture {
protected:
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
        // Long enough for the host to read the last answer before the
        // headset goes, even on a loaded machine.
        options.rebootDelay = std::chrono::milliseconds(50);
        options.restartsAfterClose = restartsAfterClose;
        return options;
    }
    // Starts the update without retries and waits for its end and for the
    // manager's worker to finish.
    void runUpdate()
    {
        manager->SetRetries(0);
        ASSERT_EQ(manager->StartDFU(archive(kHeadsetRules, {{"hs.bin", firmwareImage()}}), "", 0), 9);
        ASSERT_TRUE(caller.waitEnd()) << "the update did not end";
        ASSERT_TRUE(waitIdle()) << "the manager's worker did not end";
        calls = caller.calls();
    }
    size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

    std::string driver = "DaskelDFU";
    std::vector<std::string> calls;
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
    EXPECT_EQ(file->closedWithCRC, std::optional<uint32_t>(0xA1B2C3D4));
    EXPECT_EQ(headset->update().runningVersion(), 0x0121);
    EXPECT_FALSE(manager->IsDFUInProgress());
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
