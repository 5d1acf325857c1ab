#include "flashmanager/client/system_utils.h"

#include <gtest/gtest.h>

#include "platform/serial/port_lister.h"

namespace {

using platform::serial::SerialPort;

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
    } rows[] = {
        {{{L"MARWICK DFU (ttyACM0)", "ttyACM0", ""}}, L"/dev/ttyACM0"},
        {{{L"USB MARWICK DFU (ttyACM0)", "ttyACM0", ""}}, L"/dev/ttyACM0"},
        {{{L"MARWICK DFU ttyACM0", "ttyACM0", ""}}, L""},
        {{{L"Other (ttyS0)", "ttyS0", ""}, {L"MARWICK DFU (ttyUSB1)", "ttyUSB1", ""}}, L"/dev/ttyUSB1"},
        // A product string that forges a port of its own: only the port's tty counts.
        {{{L"MARWICK DFU (sda) (ttyACM2)", "ttyACM2", ""}}, L""},
        {{{L"MARWICK DFU (sda)", "ttyACM3", ""}}, L""},
        {{}, L""},
    };
    for (const auto& row : rows) {
        ScriptedPorts ports(row.ports);
        std::wstring port;
        EXPECT_EQ(korvane::utility::System::FindSerialPort(port, L"MARWICK DFU"), !row.port.empty());
        EXPECT_EQ(port, row.port) << (row.ports.empty() ? L"" : row.ports[0].name);
    }
}

TEST(FindSerialPort, NoMatchKeepsThePortAndReportsWhetherItIsEmpty)
{
    ScriptedPorts ports({{L"Other (ttyS0)", "ttyS0", ""}});
    std::wstring port = L"/dev/ttyS9";
    EXPECT_TRUE(korvane::utility::System::FindSerialPort(port, L"MARWICK DFU"));
    EXPECT_EQ(port, L"/dev/ttyS9");
    std::wstring none;
    EXPECT_FALSE(korvane::utility::System::FindSerialPort(none, L"MARWICK [DFU"));
    EXPECT_EQ(Korvane::SystemUtils::MakeDevicePath(L"ttyACM12"), L"/dev/ttyACM12");
}

} // namespace
