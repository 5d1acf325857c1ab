// What libQxAudioHid32.so shows: the C exports and the interfaces' type
// information, nothing of its internals.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

namespace {

// Runs nm on the built library and collects the dynamic names it defines. A failed popen gives an
// empty set, which the test refuses before it looks at names.
std::set<std::string> exportedSymbols()
{
    std::set<std::string> symbols;
    const std::string command = std::string("nm -D --defined-only ") + QX_LIBRARY_SO;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // The name follows the last space. With no space, rfind gives npos, and npos + 1 wraps to
        // 0, so the whole line is kept.
        const size_t space = text.rfind(' ');
        std::string name = text.substr(space + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        symbols.insert(name);
    }
    ::pclose(pipe);
    return symbols;
}

TEST(QxLibrary, ExportsOnlyTheCEntryPointsAndInterfaceTypes)
{
    const auto symbols = exportedSymbols();
    ASSERT_FALSE(symbols.empty());
    // Admits type information, type names and vtables of the interfaces: in _ZTI14IQxAudioHidDev,
    // 14 is the length of the name after it.
    const std::regex interfaceType("_ZT[ISV][0-9]+IQx[A-Za-z0-9]+");
    const std::regex cName("[A-Za-z][A-Za-z0-9_]*");
    int wrappers = 0;
    for (const auto& name : symbols) {
        if (name.rfind("IQxAudioHidDev_", 0) == 0)
            ++wrappers;
        EXPECT_TRUE(std::regex_match(name, interfaceType) || (std::regex_match(name, cName) && name.rfind("_Z", 0) != 0))
            << name;
    }
    // Tied to the number of IQxAudioHidDev_ exports, so adding or removing a wrapper means
    // changing it.
    EXPECT_EQ(wrappers, 59);
    for (const char* wanted : {"QxAudioHidDevConnectByPnpId", "QxAudioHidDevDisconnect", "QxMemoryPatchCheckFile",
                               "LogMessage", "EepromSizeCode2Bytes", "_ZTI14IQxAudioHidDev",
                               "IQxAudioHidDev_ReadInputReport", "QxRegisterForHidNotifications"})
        EXPECT_EQ(symbols.count(wanted), 1u) << wanted;
}

} // namespace
