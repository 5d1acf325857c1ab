// Every program and library the build makes finds its libraries only in
// absolute folders and in folders relative to itself ($ORIGIN): an empty,
// "." or relative run-path element is resolved against the current folder,
// from which a root-run program would then load whatever another user left
// there.

#include "testsupport/elf_run_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(RunPath, EmptyDotAndRelativeElementsAreUnsound)
{
    struct Row {
        const char* runPath;
        std::vector<std::string> unsound;
    } rows[] = {
        {"", {}},
        {"$ORIGIN", {}},
        {"$ORIGIN:$ORIGIN/../..:/usr/lib/x86_64-linux-gnu:${ORIGIN}/Components/FlashManager", {}},
        {":::::::", {"", "", "", "", "", "", "", ""}},
        {"$ORIGIN:", {""}},
        {"$ORIGIN/Components/FlashManager:$ORIGIN:", {""}},
        {":/usr/lib", {""}},
        {"$ORIGIN::/usr/lib", {""}},
        {".:$ORIGIN", {"."}},
        {"lib:./lib:../lib", {"lib", "./lib", "../lib"}},
        {"$ORIGINAL:$LIB:${ORIGIN}x", {"$ORIGINAL", "$LIB", "${ORIGIN}x"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(krvtest::unsoundRunPathElements(row.runPath), row.unsound) << "[" << row.runPath << "]";
}

TEST(RunPath, EveryBuiltProgramAndLibraryHasOnlyAbsoluteOrOriginElements)
{
    std::vector<std::string> faults;
    std::size_t checked = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(KRV_BUILD_TREE, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        const auto dynamic = krvtest::readDynamicSection(it->path());
        if (!dynamic)
            continue;
        ++checked;
        if (!krvtest::unsoundRunPathElements(dynamic->runPath).empty())
            faults.push_back(it->path().string() + ": [" + dynamic->runPath + "]");
    }
    EXPECT_FALSE(ec) << ec.message();
    // At least this test program and the platform library it links.
    EXPECT_GE(checked, 2u);
    std::string list;
    for (const auto& fault : faults)
        list += "\n  " + fault;
    EXPECT_TRUE(faults.empty()) << "run paths the loader resolves against the current folder:" << list;
}

} // namespace
