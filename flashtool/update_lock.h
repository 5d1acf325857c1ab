#pragma once

// One update per device across processes: an advisory lock (flock) on a file
// named after the device, in the user's runtime folder ($XDG_RUNTIME_DIR) or
// else in a folder of this user's own under /run/lock. The locks are held
// while the object lives and go with the process however it ends, so a
// killed run leaves none behind. Folders and files are opened by descriptor
// and never through a link; a folder that anyone else may write to is not
// used.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace flashtool {

class DeviceUpdateLock {
public:
    enum class Result {
        Taken,      // every named device is ours until the object goes
        Busy,       // another process updates one of them (none is held)
        Unavailable // no trusted lock folder or file: nothing is held
    };

    DeviceUpdateLock() = default;
    ~DeviceUpdateLock();
    DeviceUpdateLock(const DeviceUpdateLock&) = delete;
    DeviceUpdateLock& operator=(const DeviceUpdateLock&) = delete;

    // Takes the lock of each device (by its identifier text) in `folder`, or
    // in defaultFolder() when none is given. `why` says what failed.
    Result take(const std::vector<std::string>& devices, std::string& why,
                const std::optional<std::filesystem::path>& folder = std::nullopt);

    // $XDG_RUNTIME_DIR when set, else /run/lock/korvane (root) or
    // /run/lock/korvane-<uid>.
    static std::filesystem::path defaultFolder();
    // The lock file's name of a device: its identifier with every character
    // other than letters, digits, '.', '_' and '-' replaced, shortened, and a
    // hash of the whole identifier.
    static std::string fileName(const std::string& device);

private:
    void release();
    std::vector<int> held_;
};

} // namespace flashtool
