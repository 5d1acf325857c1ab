// The symbols libKRVDeviceCore.so exports: the C entry points and nothing of
// C++ beyond the shared classes (interface classes, KRVDeviceCore::, DevMgrExc).

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Symbol {
    std::string address;
    char type;
    std::string name; // demangled
};

std::vector<Symbol> exportedSymbols()
{
    const std::string command = std::string("nm -D -C --defined-only '") + KRV_DEVICECORE_SO + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::vector<Symbol> symbols;
    if (!pipe)
        return symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::istringstream in(line);
        Symbol s;
        in >> s.address >> s.type;
        std::getline(in >> std::ws, s.name);
        if (!s.name.empty())
            symbols.push_back(s);
    }
    return symbols;
}

const std::vector<std::string> kLoggingExports = {
    "InitNexoRuntime", "ShutDownNexoRuntime", "InitLogger", "SetLogLevel",
    "SetLogLevelByName", "StopLogger", "getLogWriterProxy",
};

bool allowed(const std::string& name)
{
    static const std::regex cExport("(InitNexoRuntime|ShutDownNexoRuntime|InitLogger|SetLogLevel|SetLogLevelByName|"
                                    "StopLogger|getLogWriterProxy|getDeviceManager)");
    // Members of the shared classes, and their type information and tables.
    static const std::regex shared("((typeinfo for |typeinfo name for |vtable for )?"
                                   "(DevMgrExc|KRVDeviceCore::[A-Za-z_0-9:]+|I[A-Z][A-Za-z_0-9]*))(::.*)?");
    // The Wirepath packet codec, which FlashManager reads packets with.
    static const std::regex wirepath("((typeinfo for |typeinfo name for |vtable for )?"
                                     "(wp_serializable|WP[A-Z][A-Za-z_0-9]*(<.*>)?|[A-Z][A-Za-z]*Payload))(::.*)?|"
                                     "(makeElement|makeValueElement|wp_element_u8|wp_element_u16|wp_element_bytes|"
                                     "normalizeRoute|cloneAddress|extendRoute|isIgnoredChildRoute|isReservedRoute)"
                                     "\\(.*\\)");
    // The holds on the device manager that the update libraries take.
    static const std::regex holds("KRVDeviceCore::(holdDeviceManager\\(IDeviceManager\\*\\*\\)|"
                                  "releaseDeviceManagerHold\\(IDeviceManager\\*\\))");
    // What a test on a simulated bus asks of the workers before its clock moves on.
    static const std::regex hooks("KRVDeviceCore::testhooks::workerTasksPending\\(\\)");
    return std::regex_match(name, cExport) || std::regex_match(name, shared) || std::regex_match(name, wirepath) ||
           std::regex_match(name, holds) || std::regex_match(name, hooks);
}

TEST(LibraryExports, ListsTheLoggingEntryPointsAndNoStandardLibraryInternals)
{
    const auto symbols = exportedSymbols();
    ASSERT_FALSE(symbols.empty()) << "nm gave nothing for " << KRV_DEVICECORE_SO;

    std::map<std::string, Symbol> byName;
    for (const auto& s : symbols)
        byName.emplace(s.name, s);
    for (const auto& name : kLoggingExports) {
        auto it = byName.find(name);
        ASSERT_NE(it, byName.end()) << name << " is not exported";
        EXPECT_EQ(it->second.type, 'T') << name;
    }
    // One function under two names.
    EXPECT_EQ(byName["ShutDownNexoRuntime"].address, byName["StopLogger"].address);

    for (const auto& s : symbols)
        EXPECT_TRUE(allowed(s.name)) << "unexpected export: " << s.name;
    EXPECT_TRUE(byName.count("typeinfo for DevMgrExc")) << "DevMgrExc's type information must be shared";
    // FlashManager casts the elements of packets it reads.
    EXPECT_TRUE(byName.count("typeinfo for WPElement<unsigned short>")) << "Wirepath elements must be shared";
    EXPECT_TRUE(byName.count("WPPacket::deserialize(std::deque<unsigned char, std::allocator<unsigned char> >&)"));
}

TEST(LibraryExports, PatternCheckRejectsInternals)
{
    // The check above is only as good as its filter: internals must fail it.
    for (const char* name : {"std::vector<int, std::allocator<int> >::~vector()", "LogWriter_proxy",
                             "krv::logging::logState()", "IsSdkEnvironment()", "typeinfo for std::exception"})
        EXPECT_FALSE(allowed(name)) << name;
    for (const char* name : {"DevMgrExc::~DevMgrExc()", "typeinfo for KRVDeviceCore::BaseHostCommand2",
                             "IDevice::~IDevice()", "vtable for IHostCommand",
                             "KRVDeviceCore::holdDeviceManager(IDeviceManager**)"})
        EXPECT_TRUE(allowed(name)) << name;
}

} // namespace
