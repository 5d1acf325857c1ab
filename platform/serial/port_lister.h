#pragma once

// The serial ports of the machine, each under the name a port search matches
// against: "<USB product> (<tty>)" for a port on a USB device, "<tty> (<tty>)"
// for another, where <tty> is the kernel's name of the port (ttyACM0).

#include <functional>
#include <string>
#include <vector>

namespace platform::serial {

struct SerialPort {
    std::wstring name; // "<USB product> (<tty>)"
    std::string tty;   // "ttyACM0"; its node is /dev/<tty>
};

using PortLister = std::function<std::vector<SerialPort>()>;

// The ports under /sys/class/tty that belong to a device (not the virtual consoles).
std::vector<SerialPort> listSysfsPorts();

// The lister port searches use: sysfs, or the one a test put in place.
std::vector<SerialPort> listPorts();

namespace testhooks {
// Replaces the lister (an empty function restores sysfs).
void setPortLister(PortLister lister);
} // namespace testhooks

} // namespace platform::serial
