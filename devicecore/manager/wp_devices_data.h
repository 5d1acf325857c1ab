#pragma once

// The Wirepath state of one device: the bytes of a message being reassembled
// from its input reports and the table of the devices connected behind it.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

struct IDevice;

namespace KRVDeviceCore {

// Orders route addresses by their byte forms: the shorter first, then the
// first differing byte.
struct RouteBytesLess {
    bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const
    {
        if (a.size() != b.size())
            return a.size() < b.size();
        return a < b;
    }
};

// One counted reference on a device, released when the holder goes.
class DeviceReference {
public:
    explicit DeviceReference(IDevice* device = nullptr) : device_(device) {}
    DeviceReference(DeviceReference&& other) noexcept : device_(other.device_) { other.device_ = nullptr; }
    DeviceReference& operator=(DeviceReference&& other) noexcept;
    DeviceReference(const DeviceReference&) = delete;
    DeviceReference& operator=(const DeviceReference&) = delete;
    ~DeviceReference();

    IDevice* get() const { return device_; }

private:
    IDevice* device_;
};

struct WPDevicesData {
    std::deque<uint8_t> reassemblyBuffer;
    // Devices connected behind this one, keyed by the byte form of their route.
    std::map<std::vector<uint8_t>, DeviceReference, RouteBytesLess> children;
    // Keeps the reader thread's table changes apart from the manager's clearing.
    std::mutex childrenLock;

    // Empties the table; the references are released after the lock is let go.
    void clearChildren();
};

} // namespace KRVDeviceCore
