#pragma once

// A serial port a simulated device shows: a pseudo-terminal pair whose slave
// the host opens as the port, listed on the bus as "<name> (<tty>)" while it
// is there. The device side reads and writes the master.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/bus.h"

namespace sim::serial {

class PtyPort {
public:
    // Opens the pair and lists it on `bus`; throws std::runtime_error when no pty can be had.
    PtyPort(std::shared_ptr<Bus> bus, const std::wstring& name);
    ~PtyPort(); // takes it off the bus and closes both sides
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    const std::string& node() const { return node_; }
    const std::string& tty() const { return tty_; }

    // Reads exactly n bytes from the host; false when the port went away or
    // the wait was stopped.
    bool read(std::vector<uint8_t>& bytes, size_t n);
    bool write(const std::vector<uint8_t>& bytes);
    // Ends a read in progress and every later one (from any thread).
    void stop();
    // The device leaves: the port goes off the bus and the host's side fails.
    void unplug();
    // Nothing the host wrote waits to be read, and the device waits in read
    // for more (or is stopped): what came before has been answered.
    bool quiet() const;

private:
    std::shared_ptr<Bus> bus_;
    int master_ = -1;
    int slave_ = -1;  // kept open so the host's closing does not hang up the line
    int wake_[2] = {-1, -1};
    std::string node_;
    std::string tty_;
    bool listed_ = false;
    std::atomic<int> waiting_{0}; // reads blocked for the host's next bytes
    std::atomic<bool> stopped_{false};
};

} // namespace sim::serial
