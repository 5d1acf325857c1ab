// End to end: the device manager finds a simulated newer headset on the bus
// and makes the newer command for it; the caller reaches the headset's state
// through the command's interfaces.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/newer_command_end_to_end_rig.h"
#include "devicecore/commands/newer_headset_rig.h"
#include "platform/hid/sim_backend.h"
#include "platform/sysinfo/sysinfo.h"
#include "sim/headset/newer_headset.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace {

using krvtest::hostcommand::Arrivals;
using krvtest::hostcommand::Watchdog;

// Must equal the "AC40" in the configuration table below: the headset is plugged under this
// number, and the table entry for it names the command class that plug() later checks for.
constexpr uint16_t kProductId = 0xAC40;

// A newer headset plugged into the simulated bus while the device manager runs,
// and the command the manager made for it.
class ManagedHeadset {
public:
    // Prepares the configuration alone; the device manager is first asked for in plug(). The
    // folder redirection and both table files therefore exist before the manager can look for a
    // device's entry.
    ManagedHeadset()
    {
        platform::sysinfo::overrideFoldersForTests(std::nullopt, folder.path().string());
        const std::string table = R"({ "devices": [ { "Name": "Newer Headset", "ProductID": "AC40",
            "usagePage": "0xFFA2", "HostCommandHandler": "BaseHostCommand2",
            "DeviceEventHandler": "BaseDeviceEvents2" } ] })";
        // The same table goes to both relative paths, so the result does not depend on which of
        // the two is read.
        for (const char* config : {"Korvane/Calder/Config/Devices.config", "Korvane/Calder SDK/Config/Devices.config"})
            krvtest::writeFile(folder / config, table);
    }

    // Gives things back in reverse order of plug(): the device first, then the callback, then the
    // manager. Unregistering must come before the members are destroyed, because the manager holds
    // the address of `arrivals`. The folder redirection ends last, while the temporary folder
    // still exists.
    ~ManagedHeadset()
    {
        // Either pointer can still be null here, because a failed assertion in plug() returns from
        // it half way.
        if (device)
            device->Release();
        if (manager) {
            manager->unregisterCallback(&arrivals);
            manager->Release();
        }
        platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    }

    // `prepare` runs on the headset before it is plugged.
    void plug(const sim::headset::HeadsetState& state, const sim::headset::NewerHeadsetOptions& options = {},
              const std::function<void(sim::headset::NewerHeadset&)>& prepare = {})
    {
        // A failed ASSERT leaves plug() but not the test that called it. Callers therefore wrap
        // the call in ASSERT_NO_FATAL_FAILURE; without that they would go on to use a null
        // `command`.
        ASSERT_EQ(getDeviceManager(&manager), 0);
        // Registered before the model is plugged, so that the arrival cannot slip past the
        // callback.
        ASSERT_EQ(manager->registerCallback(&arrivals), DM_RESULT_SUCCESS);
        model = bus->create(sim::headset::newerHeadsetConfig("managed-headset", kProductId, options));
        headset = sim::headset::attachNewerHeadset(model, options);
        // State and extra parts must be in place before bus->plug(): from then on the manager may
        // talk to the headset from its own side, and registration could see half-prepared values.
        headset->setState(state);
        if (prepare)
            prepare(*headset);
        bus->plug(model);
        const std::wstring id = arrivals.waitAdded();
        ASSERT_FALSE(id.empty()) << "the device manager did not announce the headset";
        ASSERT_EQ(manager->getDevice(id.c_str(), &device), DM_RESULT_SUCCESS);
        ASSERT_EQ(device->getHostCommand(&command), DM_RESULT_SUCCESS);
        // Shows that the table's HostCommandHandler was followed: a command of another class would
        // fail here instead of confusing the queries later.
        ASSERT_NE(dynamic_cast<KRVDeviceCore::BaseHostCommand2*>(command), nullptr);
    }

    // Declared first and so destroyed last, after the bus and the arrivals, which keeps the
    // configuration files on disk while the other members go away.
    krvtest::TempDir folder;
    platform::hid::testhooks::ScopedSimBus bus;
    Arrivals arrivals;
    IDeviceManager* manager = nullptr;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::headset::NewerHeadset> headset;
    IDevice* device = nullptr;
    IHostCommand* command = nullptr;
};

TEST(NewerCommandEndToEnd, BatteryLevelReadsTheHeadsetsBatteryByte)
{
    Watchdog watchdog(std::chrono::seconds(60));
    krvtest::LogCapture log;
    ManagedHeadset managed;
    sim::headset::HeadsetState state;
    state.battery = 3;
    ASSERT_NO_FATAL_FAILURE(managed.plug(state));
    auto* ext = dynamic_cast<IHostCommandExt*>(managed.command);
    ASSERT_NE(ext, nullptr);
    // 77 differs from both expected levels, so an untouched variable cannot pass as an answer.
    uint32_t level = 77;
    EXPECT_EQ(ext->getBatteryLevel(&level), DM_RESULT_SUCCESS);
    EXPECT_EQ(level, 3u);
    // Starts from the headset's present state, not from the local copy made before plugging, so
    // that whatever registration changed is kept and the battery alone differs.
    state = managed.headset->state();
    state.battery = 0x4D; // above the scale
    managed.headset->setState(state);
    // 0x4D is 77, above the top of the scale at 5; the query still succeeds and gives 5.
    EXPECT_EQ(ext->getBatteryLevel(&level), DM_RESULT_SUCCESS);
    EXPECT_EQ(level, 5u);
}

// Without the battery usage (0x80) the command asks the headset over
// Wirepath (setting 0x0A1A); the product name comes from setting 0x0A00.
TEST(NewerCommandEndToEnd, WithoutTheBatteryUsageTheStatusComesOverWirepath)
{
    Watchdog watchdog(std::chrono::seconds(60));
    ManagedHeadset managed;
    sim::headset::NewerHeadsetOptions options;
    options.usages[0x80] = sim::headset::UsageVariant::Absent;
    ASSERT_NO_FATAL_FAILURE(managed.plug({}, options, [](sim::headset::NewerHeadset& headset) {
        headset.addParts({"headsetSettings"});
        headset.headsetSettings().setBattery(3, 5, false, 300);
        headset.headsetSettings().setText(0x0A00, "Vexa 40");
    }));
    auto* ext = dynamic_cast<IHostCommandExt*>(managed.command);
    ASSERT_NE(ext, nullptr);
    uint32_t level = 77;
    EXPECT_EQ(ext->getBatteryLevel(&level), DM_RESULT_SUCCESS);
    // On this road the 3 passed to setBattery comes out as level 2, whereas the battery byte 3 in
    // the test above came out as 3.
    EXPECT_EQ(level, 2u);
    // Exactly one request proves both that the level came over Wirepath and that one query does
    // not ask twice.
    EXPECT_EQ(managed.headset->wirepath().requestCount(2, 0x0A1A), 1u);
    wchar_t name[16] = {};
    EXPECT_EQ(ext->getHeadsetProductName(name, 16), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(name), L"Vexa 40");
}

TEST(NewerCommandEndToEnd, HookReachesTheHeadsetAs0xD2)
{
    Watchdog watchdog(std::chrono::seconds(60));
    ManagedHeadset managed;
    ASSERT_NO_FATAL_FAILURE(managed.plug({}));
    auto* moc = dynamic_cast<IMOCCommand*>(managed.command);
    ASSERT_NE(moc, nullptr);
    // Drops the reports that registration wrote, so the list compared below holds just what Hook
    // sent.
    managed.model->clearWrites();
    EXPECT_EQ(moc->Hook(true), DM_RESULT_SUCCESS);
    managed.model->waitIdle();
    std::vector<krvtest::hostcommand::Bytes> written;
    for (const auto& write : managed.model->writes())
        written.push_back(write.bytes);
    // Byte 0 is the report id 0x0B and byte 7 carries the value 1 for usage 0xD2; the other bytes
    // stay zero.
    EXPECT_EQ(written, std::vector<krvtest::hostcommand::Bytes>{
                           krvtest::hostcommand::hex("0B 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00")});
    EXPECT_EQ(managed.headset->state().outputChanges,
              (std::vector<std::pair<uint16_t, uint32_t>>{{0xD2, 1}}));
}

// The serial number of kind 2 when Wirepath has none: the request goes out on
// the vendor command report and the headset's answer comes back through the
// newer event decoder's HID-pipe road.
TEST(NewerCommandEndToEnd, SerialNumberThroughTheDecodersHidPipe)
{
    Watchdog watchdog(std::chrono::seconds(60));
    ManagedHeadset managed;
    sim::headset::HeadsetState state;
    const std::array<uint8_t, 16> serial = {0x53, 0x4E, 0x2D, 0x30, 0x31, 0x32, 0x33, 0x34,
                                            0x35, 0x36, 0x37, 0x38, 0x39, 0x41, 0x42, 0x43};
    // Kind 2 of getSerialNumber is answered from setting 0x0A15, so the serial is stored under
    // that number.
    state.serialNumbers[0x0A15] = serial;
    ASSERT_NO_FATAL_FAILURE(managed.plug(state));
    auto* ext = dynamic_cast<IHostCommandExt*>(managed.command);
    ASSERT_NE(ext, nullptr);
    std::array<uint8_t, 16> buffer{};
    uint32_t size = 16;
    EXPECT_EQ(ext->getSerialNumber(2, buffer.data(), &size), DM_RESULT_SUCCESS);
    EXPECT_EQ(buffer, serial);
    EXPECT_EQ(managed.headset->state().serialRequests, std::vector<uint16_t>{0x0A15});
}

// Display headsets: registration switches the HID pipe to mode 2, then the
// HID-pipe acknowledgement on, then the display on.
TEST(NewerCommandEndToEnd, DisplayHeadsetRegistersWithPipeModeAckAndDisplay)
{
    Watchdog watchdog(std::chrono::seconds(60));
    ManagedHeadset managed;
    sim::headset::NewerHeadsetOptions options;
    for (uint16_t usage : {0x31, 0xC9, 0xCE})
        options.usages[usage] = sim::headset::UsageVariant::Present;
    ASSERT_NO_FATAL_FAILURE(managed.plug({}, options));
    using krvtest::hostcommand::Bytes;
    using krvtest::hostcommand::hex;
    // The two 0x20 reports share one byte of switches: 0xC9 is bit 0 and 0xCE is bit 1. The second
    // report is therefore 01 + 02 = 03; a 02 there would switch 0xC9 off again.
    const std::vector<Bytes> expected = {
        hex("21 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), // output 0x31 = 2
        hex("20 01 00 00 00 00 00"),                            // feature 0xC9 on
        hex("20 03 00 00 00 00 00"),                            // then 0xCE on
    };
    std::vector<Bytes> written;
    // Registration may still be writing when plug() returns, so the reports are polled for.
    ASSERT_TRUE(krvtest::hostcommand::eventually([&] {
        managed.model->waitIdle();
        // Each attempt reads the complete write list again; without clearing, a second attempt
        // would hold the same reports twice.
        written.clear();
        for (const auto& write : managed.model->writes())
            if (!write.bytes.empty() && (write.bytes[0] == 0x20 || write.bytes[0] == 0x21))
                written.push_back(write.bytes);
        // With >= a surplus report also ends the polling, and the exact comparison below then
        // shows it.
        return written.size() >= expected.size();
    }));
    EXPECT_EQ(written, expected);
    auto* display = dynamic_cast<IDisplayDeviceCommand*>(managed.command);
    ASSERT_NE(display, nullptr);
    bool on = false;
    EXPECT_EQ(display->getEnableDisplay(&on), DM_RESULT_SUCCESS);
    EXPECT_TRUE(on);
}

} // namespace
