/*
 * Finds a serial port's device path by matching a name pattern against the listed ports in order,
 * stopping at the first port whose name gives its own tty in parentheses after the wanted text.
 */
#include "flashmanager/client/system_utils.h"

#include <regex>

#include "flashmanager/client/device_utility.h"
#include "platform/text/text_convert.h"
#include "flashmanager/manager/module_log.h"
#include "platform/serial/port_lister.h"

namespace korvane::utility::System {
namespace {

constexpr const char* kFunction = "korvane::utility::System::FindSerialPort";

void logLine(const std::string& text)
{
    flashmanager::moduleLog(flashmanager::kLogDebug, text.c_str(), kFunction, flashmanager::kClientLogger);
}

} // namespace

// port is written only on a match, so a non-empty value passed in survives a failed search and
// makes the result true.
bool FindSerialPort(std::wstring& port, const std::wstring& wantedName)
{
    flashmanager::TraceScope trace(kFunction, flashmanager::kClientLogger);
    try {
        // wantedName goes in as regex text, unescaped: a capturing group inside it would move the
        // tty out of group 1.
        const std::wregex pattern(wantedName + L" \\((\\w+)\\)", std::regex::ECMAScript);
        for (const auto& candidate : platform::serial::listPorts()) {
            logLine("Name: " + NarrowAscii(candidate.name));
            // A product string may carry a forged "(tty)" of its own: only the
            // port's own tty counts.
            const std::wstring ownTty = platform::text::utf8ToWideKeepingBytes(candidate.tty);
            bool found = false;
            // Later matches count too: for wanted name "DFU" and tty ttyS0, "DFU (sda) DFU
            // (ttyS0)" is accepted on its second match.
            for (std::wsregex_iterator it(candidate.name.begin(), candidate.name.end(), pattern), end; it != end;
                 ++it) {
                if ((*it)[1].str() == ownTty) {
                    found = true;
                    break;
                }
            }
            if (found) {
                port = candidate.node.empty() ? Korvane::SystemUtils::MakeDevicePath(ownTty)
                                              : platform::text::utf8ToWideKeepingBytes(candidate.node);
                break;
            }
        }
    } catch (const std::regex_error& e) {
        logLine(std::string("Not a usable port name pattern: ") + e.what());
    }
    logLine("Port: " + NarrowAscii(port));
    return !port.empty();
}

} // namespace korvane::utility::System
