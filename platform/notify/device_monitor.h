#pragma once

// Arrival and removal of the interfaces of one interface class, delivered in
// order to the one thread that calls next(). The Linux source is a udev
// monitor; the simulated one is the simulated bus.

#include <cstdint>
#include <string>

namespace platform::notify {

struct DeviceEvent {
    enum class Kind {
        Arrival,  // an interface arrived; path is its lower-case interface path
        Removal,  // an interface went away
        Changed,  // some other device change; code carries its kind
        Power,    // a power event; code carries its number
    };
    Kind kind = Kind::Changed;
    std::wstring path;
    uint32_t code = 0;
};

// Codes of the Changed kind.
inline constexpr uint32_t kDevNodesChanged = 0x0007;

class DeviceMonitor {
public:
    virtual ~DeviceMonitor() = default;

    // Starts the delivery of events; 0 or a Windows error number.
    virtual uint32_t subscribe() = 0;
    // Blocks until the next event; false once close() was called.
    virtual bool next(DeviceEvent& event) = 0;
    // Ends next() (now or at its next call); callable from any thread.
    virtual void close() = 0;
    // What identifies the subscription in log lines.
    virtual const void* handle() const = 0;
};

// Names the calling thread (as tools such as top and gdb show it), cut to
// the 15 characters the system keeps.
void nameCurrentThread(const std::string& name);

} // namespace platform::notify
