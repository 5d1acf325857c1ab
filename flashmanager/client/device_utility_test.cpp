/*
 * Checks the id parser, the two text conversions, the string splitter and the library loader. The
 * loader is judged by its log as well as its result: a callback stores the lines, and after each
 * call the test takes those of the loader and empties the store. The folder-permission cases run
 * only as root.
 */
#include "flashmanager/client/device_utility.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "flashmanager/client/system_utils.h"
#include "flashmanager/manager/module_log.h"
#include "testsupport/temp_dir.h"

namespace {
namespace utility_log {}

TEST(ClientDeviceUtility, VendorAndProductIdsFromPaths)
{
    // The upper-case row gives zeros because the pattern is case-sensitive, and the last row
    // because the ids stand in the wrong order.
    const struct {
        const wchar_t* path;
        uint16_t vendor, product;
    } rows[] = {
        {L"\\\\?\\hid#vid_047f&pid_0410&mi_03#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", 0x047F, 0x0410},
        {L"\\\\?\\HID#VID_047F&PID_0410&MI_03#7&1A2B&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}", 0, 0},
        {L"vid_1&pid_fffff", 0x0001, 0xFFFF},
        // Read as a 32-bit long: past 32 bits the value saturates, its low
        // bits are not kept.
        {L"vid_100001234&pid_0410", 0xFFFF, 0x0410},
        {L"", 0, 0},
        {L"pid_0410&vid_047f", 0, 0},
    };
    for (const auto& row : rows) {
        const auto [vendor, product] = DeviceUtility::get_vid_and_pid(row.path);
        EXPECT_EQ(vendor, row.vendor) << row.path;
        EXPECT_EQ(product, row.product) << row.path;
    }
}

TEST(ClientDeviceUtility, TextConversionsAndSplitting)
{
    // The top bit of 0xE9 fills the upper byte; 0x7F in the next check has that bit clear and
    // keeps its value.
    EXPECT_EQ(WidenBytes("\xE9"), std::wstring(1, static_cast<wchar_t>(0xFFE9)));
    EXPECT_EQ(WidenBytes("A\x7F"), L"A\x7F");
    // The accented letter is dropped without a substitute, so seven characters become six.
    EXPECT_EQ(NarrowAscii(L"caf\u00E9 ok"), "caf ok");

    using Korvane::SystemUtils::SplitString;
    // Empty pieces vanish at the start, middle and end. Each character of the second argument
    // separates on its own, and with no separators the text stays whole.
    EXPECT_EQ(SplitString(",a,,b,", ","), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitString("a;b,c", ",;"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(SplitString("", ",").empty());
    EXPECT_TRUE(SplitString(",,,", ",").empty());
    EXPECT_EQ(SplitString("a,b", ""), (std::vector<std::string>{"a,b"}));
}

// Owns copies of the text, because the loader passes pointers into strings that are gone soon
// after the call.
struct UtilityLine {
    int level;
    std::string message, function;
};
std::mutex utilityLinesLock;
std::vector<UtilityLine> utilityLines;
// Stores lines from every function; the filtering is left to takeLines.
void captureUtility(int level, const char* message, const char* function, const char*)
{
    std::lock_guard<std::mutex> lock(utilityLinesLock);
    utilityLines.push_back({level, message, function});
}
// Returns one function's lines in logging order but clears the whole store, so the next call sees
// only what was logged in between.
std::vector<UtilityLine> takeLines(const std::string& function)
{
    std::lock_guard<std::mutex> lock(utilityLinesLock);
    std::vector<UtilityLine> picked;
    for (auto& l : utilityLines)
        if (l.function == function)
            picked.push_back(l);
    utilityLines.clear();
    return picked;
}

TEST(ClientDeviceUtility, LoadSharedLibraryRawKindsAndFailures)
{
    flashmanager::setModuleLogCallback(&captureUtility);
    // Called only to clear the store, so that earlier lines cannot be counted below.
    takeLines("");
    const std::string function = "DMUtility::LoadSharedLibraryRaw";
    EXPECT_EQ(DMUtility::LoadSharedLibraryRaw(1, L"/lib/none.so"), nullptr);
    EXPECT_TRUE(takeLines(function).empty());

    EXPECT_EQ(DMUtility::LoadSharedLibraryRaw(2, L"/nonexistent/libhidBoot.so"), nullptr);
    auto missing = takeLines(function);
    // An assertion that ends the test, since the indexing below needs both lines.
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0].level, 6);
    EXPECT_EQ(missing[0].message, "LoadLibrary error: 126");
    EXPECT_EQ(missing[1].level, 2);
    EXPECT_EQ(missing[1].message, "LoadLibrary: handle == nullptr");

    // A relative name is never looked up along a search path.
    EXPECT_EQ(DMUtility::LoadSharedLibraryRaw(2, L"libc.so.6"), nullptr);
    auto relative = takeLines(function);
    ASSERT_EQ(relative.size(), 2u);
    // A code other than the missing file's 126 shows that the two failures are told apart.
    EXPECT_EQ(relative[0].message, "LoadLibrary error: 87");

    // Run as root, a library in a folder others can write to is refused
    // before it is opened; in a folder only root can change it is tried.
    if (::geteuid() == 0) {
        krvtest::TempDir folder;
        const auto library = folder / "Components/libhidBoot.so";
        krvtest::writeFile(library, "not a library");
        // The file stays the same and only its folder's mode changes. With 0757 the load is
        // refused with 5; with 0755 it goes ahead and fails with 193 on the file's content.
        for (const auto& [mode, code] : {std::pair{0757, "5"}, std::pair{0755, "193"}}) {
            ::chmod(library.parent_path().c_str(), mode);
            EXPECT_EQ(DMUtility::LoadSharedLibraryRaw(2, library.wstring()), nullptr);
            const auto lines = takeLines(function);
            // A refusal logs three lines (code, reason, null handle), while another failure logs
            // two.
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[0].message, std::string("LoadLibrary error: ") + code);
            if (mode == 0757)
                EXPECT_EQ(lines[1].message, "LoadLibrary: refused for a privileged process: " +
                                                library.parent_path().string() +
                                                " is writable by group or others (mode 0757)");
        }
    }
}

} // namespace
