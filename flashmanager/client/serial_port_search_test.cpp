#include "flashmanager/client/system_utils.h"

#include <utility>

#include <gtest/gtest.h>

#include "flashmanager/manager/module_log.h"
#include "platform/serial/port_lister.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

using platform::serial::SerialPort;

// The search's lines, "level logger function message", in order.
std::mutex searchLinesLock;
std::vector<std::string> searchLines;
void captureSearch(int level, const char* message, const char* function, const char* logger)
{
    std::lock_guard<std::mutex> lock(searchLinesLock);
    searchLines.push_back(std::to_string(level) + " " + logger + " " + function + " " + message);
}
std::vector<std::string> takeSearchLines()
{
    std::lock_guard<std::mutex> lock(searchLinesLock);
    return std::exchange(searchLines, {});
}
// The search traced, with its lines between.
std::vector<std::string> searched(std::vector<std::string> inside)
{
    const std::string name = "korvane::utility::System::FindSerialPort";
    for (auto& line : inside)
        line = "5 <> " + name + " " + line;
    inside.insert(inside.begin(), "6 <> " + name + " entry");
    inside.push_back("6 <> " + name + " exit ");
    return inside;
}

class ScriptedPorts {
public:
    explicit ScriptedPorts(std::vector<SerialPort> ports)
    {
        platform::serial::testhooks::setPortLister([ports] { return ports; });
    }
    ~ScriptedPorts() { platform::serial::testhooks::setPortLister({}); }
};

TEST(FindSerialPort, MatchesTheWantedNameFollowedByItsOwnTty)
{
    const struct {
        std::vector<SerialPort> ports;
        std::wstring port; // expected; the search starts from "" each time
        std::vector<std::string> lines; // the search's own, between its trace lines
    } rows[] = {
        {{{L"MARWICK DFU (ttyACM0)", "ttyACM0", ""}}, L"/dev/ttyACM0",
         {"Name: MARWICK DFU (ttyACM0)", "Port: /dev/ttyACM0"}},
        {{{L"USB MARWICK DFU (ttyACM0)", "ttyACM0", ""}}, L"/dev/ttyACM0",
         {"Name: USB MARWICK DFU (ttyACM0)", "Port: /dev/ttyACM0"}},
        {{{L"MARWICK DFU ttyACM0", "ttyACM0", ""}}, L"", {"Name: MARWICK DFU ttyACM0", "Port: "}},
        // The first match ends the walk: the ports after it are not read.
        {{{L"Other (ttyS0)", "ttyS0", ""}, {L"MARWICK DFU (ttyUSB1)", "ttyUSB1", ""}, {L"Late (ttyS2)", "ttyS2", ""}},
         L"/dev/ttyUSB1",
         {"Name: Other (ttyS0)", "Name: MARWICK DFU (ttyUSB1)", "Port: /dev/ttyUSB1"}},
        // A product string that forges a port of its own: only the port's tty counts.
        {{{L"MARWICK DFU (sda) (ttyACM2)", "ttyACM2", ""}}, L"", {"Name: MARWICK DFU (sda) (ttyACM2)", "Port: "}},
        {{{L"MARWICK DFU (sda)", "ttyACM3", ""}}, L"", {"Name: MARWICK DFU (sda)", "Port: "}},
        // Characters from U+0080 up are left out of the logged names.
        {{{L"MARW\u00c9CK (ttyS4)", "ttyS4", ""}}, L"", {"Name: MARWCK (ttyS4)", "Port: "}},
        {{}, L"", {"Port: "}},
    };
    flashmanager::setModuleLogCallback(&captureSearch);
    for (const auto& row : rows) {
        ScriptedPorts ports(row.ports);
        std::wstring port;
        takeSearchLines();
        EXPECT_EQ(korvane::utility::System::FindSerialPort(port, L"MARWICK DFU"), !row.port.empty());
        EXPECT_EQ(port, row.port) << (row.ports.empty() ? L"" : row.ports[0].name);
        EXPECT_EQ(takeSearchLines(), searched(row.lines)) << (row.ports.empty() ? L"" : row.ports[0].name);
    }
}

TEST(FindSerialPort, NoMatchKeepsThePortAndReportsWhetherItIsEmpty)
{
    ScriptedPorts ports({{L"Other (ttyS0)", "ttyS0", ""}});
    std::wstring port = L"/dev/ttyS9";
    EXPECT_TRUE(korvane::utility::System::FindSerialPort(port, L"MARWICK DFU"));
    EXPECT_EQ(port, L"/dev/ttyS9");
    // A wanted name that makes no pattern finds no port and says why; the
    // search does not throw.
    flashmanager::setModuleLogCallback(&captureSearch);
    takeSearchLines();
    std::wstring none;
    EXPECT_FALSE(korvane::utility::System::FindSerialPort(none, L"MARWICK [DFU"));
    const std::vector<std::string> lines = takeSearchLines();
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
    const std::string line = searched({""})[1];
    const std::string why = "Not a usable port name pattern: ";
    ASSERT_EQ(lines[1].substr(0, line.size()), line);
    const std::string message = lines[1].substr(line.size());
    EXPECT_EQ(message.substr(0, why.size()), why);
    EXPECT_GT(message.size(), why.size()) << "the cause is named";
    EXPECT_EQ(lines, searched({message, "Port: "}));
    EXPECT_EQ(Korvane::SystemUtils::MakeDevicePath(L"ttyACM12"), L"/dev/ttyACM12");
}

} // namespace
