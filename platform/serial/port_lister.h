#pragma once

// The serial ports of the machine, each under the name a port search matches
// against: "<USB product> (<tty>)" for a port on a USB device, "<tty> (<tty>)"
// for another, where <tty> is the kernel's name of the port (ttyACM0).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::serial {

struct SerialPort {
    std::wstring name; // "<USB product> (<tty>)"
    std::string tty;   // "ttyACM0"; its node is /dev/<tty>
    std::string node;  // empty: /dev/<tty>; a simulated port's own node otherwise
};

using PortLister = std::function<std::vector<SerialPort>()>;

// The name of the port `tty` whose USB device's "product" file holds
// `productFile`: the file's first line (bytes that are no UTF-8 become
// U+FFFD), or the tty when that line is empty or there is no such file, then
// " (<tty>)".
std::wstring portName(std::string_view productFile, const std::string& tty);

// The ports under /sys/class/tty that belong to a device (not the virtual consoles).
std::vector<SerialPort> listSysfsPorts();
// The same over a folder laid out as /sys/class/tty is (tests).
std::vector<SerialPort> listSysfsPortsIn(const std::string& ttyClassFolder);

// The lister port searches use: the one a test put in place, else the
// simulated bus's ports while the simulated backend is active, else sysfs.
std::vector<SerialPort> listPorts();

namespace testhooks {
// Replaces the lister (an empty function restores sysfs).
void setPortLister(PortLister lister);
} // namespace testhooks

} // namespace platform::serial
