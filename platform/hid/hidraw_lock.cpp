#include "platform/hid/hidraw_lock.h"

#include "platform/hid/interface_path.h"
#include "platform/process/process_list.h"
#include "platform/process/process_owner.h"
#include "platform/text/text_convert.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>

namespace platform::hid::hidraw {

namespace {

// The locked nodes of one physical device, each by an open descriptor of its own.
class NodeSet {
public:
    explicit NodeSet(std::string physicalId) : physicalId_(std::move(physicalId)) {}
    ~NodeSet();
    NodeSet(const NodeSet&) = delete;
    NodeSet& operator=(const NodeSet&) = delete;

    enum class Outcome { Locked, Busy, Failed };
    // Locks one more node; `why` says what failed.
    Outcome add(const std::string& devnode, std::string& why);

private:
    const std::string physicalId_;
    std::mutex mutex_;
    std::vector<int> fds_;
    std::vector<std::pair<dev_t, ino_t>> nodes_;
};

// The devices this process holds locks of, for nodes opened later.
struct HeldLocks {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<NodeSet>> held;
};

// Who holds the lock of the node open on `fd`, for the refusal's line.
std::string holderOf(int fd)
{
    struct stat st {};
    const int locks = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    std::optional<std::string> table;
    if (locks >= 0) {
        table = process::readOpenedText(locks);
        ::close(locks);
    }
    std::optional<uint32_t> pid;
    if (table && ::fstat(fd, &st) == 0)
        pid = flockHolder(*table, st.st_dev, st.st_ino);
    return pid ? process::describeProcess(*pid) : std::string("another process");
}

HeldLocks& heldLocks()
{
    static HeldLocks* instance = new HeldLocks(); // outlives every lock, at exit too
    return *instance;
}

NodeSet::~NodeSet()
{
    for (const int fd : fds_)
        ::close(fd);
    HeldLocks& r = heldLocks();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (auto it = r.held.find(physicalId_); it != r.held.end() && it->second.expired())
        r.held.erase(it);
}

NodeSet::Outcome NodeSet::add(const std::string& devnode, std::string& why)
{
    // The node itself, never a link to something else; an open that leaves no
    // controlling terminal and does not wait.
    const int fd = ::open(devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        why = "cannot lock " + devnode + ": " + (fd < 0 ? std::strerror(errno) : "not a device node");
        if (fd >= 0)
            ::close(fd);
        return Outcome::Failed;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const std::pair<dev_t, ino_t> node{st.st_dev, st.st_ino};
    if (std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end()) {
        ::close(fd);
        return Outcome::Locked;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            why = "the device of " + devnode + " is held by " + holderOf(fd);
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Outcome::Busy;
        why = "cannot lock " + devnode + ": " + std::strerror(error);
        return Outcome::Failed;
    }
    fds_.push_back(fd);
    nodes_.push_back(node);
    return Outcome::Locked;
}

class HidrawDeviceLock : public DeviceLock {
public:
    explicit HidrawDeviceLock(std::shared_ptr<NodeSet> nodes) : nodes_(std::move(nodes)) {}

private:
    std::shared_ptr<NodeSet> nodes_;
};

} // namespace

std::optional<uint32_t> flockHolder(std::string_view procLocks, dev_t device, ino_t inode)
{
    std::istringstream lines{std::string(procLocks)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file;
        if (!(fields >> number >> kind) || kind == "->" || kind != "FLOCK" || !(fields >> mode >> access >> pid >> file))
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long node = 0;
        char tail = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu%c", &major, &minor, &node, &tail) != 3)
            continue;
        const auto holder = process::pidOfEntry(pid);
        if (holder && *holder > 0 && major == ::major(device) && minor == ::minor(device) &&
            node == static_cast<unsigned long long>(inode))
            return holder;
    }
    return std::nullopt;
}

std::optional<std::vector<DeviceNodes>> devicesOf(const std::vector<NodeInfo>& nodes,
                                                  const std::vector<std::wstring>& paths, std::string& why)
{
    std::vector<DeviceNodes> devices;
    for (const std::wstring& path : paths) {
        const std::wstring wanted = lowerPath(path);
        const auto node = std::find_if(nodes.begin(), nodes.end(), [&](const NodeInfo& info) {
            const auto own = nodePaths(info);
            return std::find(own.begin(), own.end(), wanted) != own.end();
        });
        if (node == nodes.end()) {
            why = "no hidraw node has the interface " + text::wideToUtf8(path);
            return std::nullopt;
        }
        const bool known = std::any_of(devices.begin(), devices.end(), [&](const DeviceNodes& device) {
            return device.physicalId == node->physicalId;
        });
        if (known)
            continue;
        DeviceNodes device{node->physicalId, {}};
        for (const NodeInfo& info : nodes)
            if (info.physicalId == node->physicalId)
                device.devnodes.push_back(info.devnode);
        devices.push_back(std::move(device));
    }
    return devices;
}

DeviceLockResult lockNodes(const std::string& physicalId, const std::vector<std::string>& devnodes)
{
    DeviceLockResult result;
    auto nodes = std::make_shared<NodeSet>(physicalId);
    // One order for every taker: of two at once, one gets them all.
    std::vector<std::string> sorted = devnodes;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.empty()) {
        result.why = "the device " + physicalId + " has no hidraw node";
        return result;
    }
    for (const std::string& devnode : sorted) {
        const NodeSet::Outcome outcome = nodes->add(devnode, result.why);
        if (outcome != NodeSet::Outcome::Locked) {
            result.status = outcome == NodeSet::Outcome::Busy ? DeviceLockResult::Status::Busy
                                                              : DeviceLockResult::Status::Failed;
            return result;
        }
    }
    {
        HeldLocks& r = heldLocks();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.held[physicalId] = nodes;
    }
    result.status = DeviceLockResult::Status::Taken;
    result.lock = std::make_unique<HidrawDeviceLock>(std::move(nodes));
    return result;
}

uint32_t joinHeldLock(const std::string& physicalId, const std::string& devnode)
{
    std::shared_ptr<NodeSet> nodes;
    {
        HeldLocks& r = heldLocks();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (auto it = r.held.find(physicalId); it != r.held.end())
            nodes = it->second.lock();
    }
    if (!nodes)
        return WinError::kSuccess;
    std::string why;
    switch (nodes->add(devnode, why)) {
    case NodeSet::Outcome::Locked:
        return WinError::kSuccess;
    case NodeSet::Outcome::Busy:
        return WinError::kAccessDenied;
    case NodeSet::Outcome::Failed:
        break;
    }
    return WinError::kGenFailure;
}

} // namespace platform::hid::hidraw
