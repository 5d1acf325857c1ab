#include "devicecore/hid/device_paths.h"

#include "platform/hid/sim_backend.h"
#include "sim/descriptors.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace {

using KRVHID::hidal_parse_vid_pid;

TEST(ParseVidPid, TakesTheIdsOutOfLowerCasePaths)
{
    const std::pair<std::wstring, uint32_t> cases[] = {
        {L"\\\\?\\hid#vid_047f&pid_0abc&mi_03#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", 0x0ABC047F},
        {L"vid_047f&pid_c056", 0xC056047F},
        // The vendor part in upper case does not match.
        {L"\\\\?\\HID#VID_047F&PID_0ABC#x", 0},
        {L"\\\\?\\hid#VID_047F&pid_0abc#x", 0},
        // No "pid_" after the vendor part, or no hex digits after it.
        {L"\\\\?\\hid#vid_047f&mi_03#x", 0},
        {L"pid_0abc&vid_047f&", 0},
        {L"vid_047f&pid_", 0},
        {L"vid_047f&pid_xyz", 0},
        // No "&" right after the vendor digits.
        {L"vid_047fpid_0abc", 0},
        {L"vid_&pid_0abc", 0},
        // The last "pid_" after the vendor part wins.
        {L"vid_047f&pid_0001&x&pid_0002", 0x0002047F},
        // A later "vid_" is used when the first one has no "&".
        {L"vid_zz vid_1234&pid_5678", 0x56781234},
        // Long groups keep their low 16 bits; past the 32-bit signed range they read as 0x7fffffff.
        {L"vid_12047f&pid_abc0abc", 0x0ABC047F},
        {L"vid_1ffffffff&pid_0001", 0x0001FFFF},
        {L"vid_100000000&pid_100000000", 0xFFFFFFFF},
        // The wild part does not cross a line end.
        {L"vid_047f&x\npid_0abc", 0},
        {L"vid_047f&pid_0001\npid_0002", 0x0001047F},
        {L"", 0},
    };
    for (auto& [path, expected] : cases)
        EXPECT_EQ(hidal_parse_vid_pid(path), expected) << std::string(path.begin(), path.end());
}

// The documented behaviour is that of the search "vid_([0-9a-f]+)&.*pid_([0-9a-f]+)"
// with groups read by a 32-bit wcstol; check the matcher against that on noise.
uint32_t byRegex(const std::wstring& path)
{
    static const std::wregex pattern(L"vid_([0-9a-f]+)&.*pid_([0-9a-f]+)");
    std::wsmatch m;
    if (!std::regex_search(path, m, pattern))
        return 0;
    auto read = [](const std::wstring& group) {
        unsigned long long v = 0;
        for (wchar_t c : group) {
            v = v * 16 + static_cast<unsigned>(c <= L'9' ? c - L'0' : c - L'a' + 10);
            if (v > 0x7FFFFFFF)
                return uint16_t{0xFFFF};
        }
        return static_cast<uint16_t>(v & 0xFFFF);
    };
    return (uint32_t{read(m[2].str())} << 16) | read(m[1].str());
}

TEST(ParseVidPid, AgreesWithTheRegularExpressionOnRandomPaths)
{
    std::mt19937 random(20240601);
    const std::wstring pieces[] = {L"vid_", L"pid_", L"&", L"#", L"0", L"7f", L"abc", L"F", L"g", L"\n", L"mi_", L"x"};
    for (int i = 0; i < 3000; ++i) {
        std::wstring path;
        const int n = static_cast<int>(random() % 12);
        for (int k = 0; k < n; ++k)
            path += pieces[random() % std::size(pieces)];
        ASSERT_EQ(hidal_parse_vid_pid(path), byRegex(path)) << std::string(path.begin(), path.end());
    }
}

class DevicePaths : public ::testing::Test {
protected:
    sim::DeviceConfig device(std::string id, uint16_t pid, const std::vector<uint8_t>& descriptor)
    {
        sim::DeviceConfig c;
        c.id = std::move(id);
        c.productId = pid;
        c.interfaceNumber = 3;
        c.descriptor = descriptor;
        return c;
    }

    platform::hid::testhooks::ScopedSimBus bus;
    krvtest::LogCapture log;
};

std::wstring hardwareKey(const std::wstring& path)
{
    // The text between the two '&' that follow the second '#'.
    size_t hash = path.find(L'#');
    hash = path.find(L'#', hash + 1);
    const size_t first = path.find(L'&', hash + 1);
    const size_t second = path.find(L'&', first + 1);
    return path.substr(first + 1, second - first - 1);
}

TEST_F(DevicePaths, ListsInstalledInterfacesInLowerCaseWithOneKeyPerDevice)
{
    bus->plug(device("headset", 0xC056, sim::descriptors::kTwoCollections));
    auto notInstalled = device("dongle", 0x0ABC, sim::descriptors::kVendorHeadset);
    notInstalled.installed = false;
    bus->plug(notInstalled);
    bus->plug(device("base", 0xAE01, sim::descriptors::kVendorHeadset));

    const auto paths = KRVHID::hidal_get_all_paths();
    ASSERT_EQ(paths.size(), 3u);
    const std::wstring suffix = L"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    EXPECT_TRUE(paths[0].starts_with(L"\\\\?\\hid#vid_047f&pid_c056&mi_03&col01#7&")) << std::string(paths[0].begin(), paths[0].end());
    EXPECT_TRUE(paths[1].starts_with(L"\\\\?\\hid#vid_047f&pid_c056&mi_03&col02#7&")) << std::string(paths[1].begin(), paths[1].end());
    EXPECT_TRUE(paths[2].starts_with(L"\\\\?\\hid#vid_047f&pid_ae01&mi_03#7&")) << std::string(paths[2].begin(), paths[2].end());
    for (auto& path : paths) {
        EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix);
        EXPECT_EQ(hidal_parse_vid_pid(path) & 0xFFFF, 0x047Fu);
    }
    EXPECT_EQ(hardwareKey(paths[0]), hardwareKey(paths[1]));
    EXPECT_NE(hardwareKey(paths[0]), hardwareKey(paths[2]));
    EXPECT_EQ(hardwareKey(paths[0]).size(), 8u);
    EXPECT_TRUE(log.contains("KRVHID::hidal_get_all_paths - entry"));
    EXPECT_TRUE(log.contains("DMUtility::WinPathUtils::get_all_device_paths - entry"));
}

TEST_F(DevicePaths, UsbDeviceClassHasOnePathPerDevice)
{
    bus->plug(device("headset", 0xC056, sim::descriptors::kTwoCollections));
    const auto paths = DMUtility::WinPathUtils::get_all_device_paths(platform::hid::kUsbDeviceInterfaceClass);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_TRUE(paths[0].starts_with(L"\\\\?\\usb#vid_047f&pid_c056#6&")) << std::string(paths[0].begin(), paths[0].end());
    EXPECT_EQ(paths[0].substr(paths[0].size() - 39), L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
}

TEST_F(DevicePaths, ADeviceThatReEnumeratesShowsItsNewProductIdOnly)
{
    auto model = bus->plug(device("headset", 0xC056, sim::descriptors::kVendorHeadset));
    bus->reenumerate(model, 0xC057);
    const auto paths = KRVHID::hidal_get_all_paths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(hidal_parse_vid_pid(paths[0]), 0xC057047Fu);
}

// A boot loader shows other ids and another descriptor; the model stays the same.
TEST_F(DevicePaths, ADeviceThatReEnumeratesWithANewIdentityShowsItWhole)
{
    auto model = bus->plug(device("headset", 0xC056, sim::descriptors::kVendorHeadset));
    sim::DeviceConfig boot = device("ignored", 0xB71D, sim::descriptors::kTwoCollections);
    boot.vendorId = 0x04B4;
    bus->reenumerate(model, boot);
    EXPECT_EQ(model->id(), "headset");
    EXPECT_EQ(model->config().id, "headset");
    const auto paths = KRVHID::hidal_get_all_paths();
    ASSERT_EQ(paths.size(), 2u); // two top-level collections now
    EXPECT_EQ(hidal_parse_vid_pid(paths[0]), 0xB71D04B4u);
}

} // namespace
