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
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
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

// Who holds the lock of the node open on `fd`, for the refusal's line: the
// processes that hold, now, the open file that the lock belongs to (a flock
// is an open file's, which a child inherits and keeps after its parent has
// gone), never its taker just because the kernel's table names it.
std::string holderOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return "another process";
    // One budget for the whole look: every process's locks and descriptors
    // are another's to make as long as they like.
    process::LookBudget budget;
    const int locks = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    std::optional<std::string> table;
    if (locks >= 0) {
        table = budget.read(locks);
        ::close(locks);
    }
    // The table names the lock's taker, the likely holder. It may name no
    // one: in a PID namespace it leaves out a lock whose taker has ended, or
    // lives outside the namespace, though a process here still holds it.
    const std::optional<uint32_t> taker = table ? flockHolder(*table, st.st_dev, st.st_ino) : std::nullopt;
    return process::nameHolders("/proc", taker.value_or(0),
                                [&](int pidFolder, const std::string& descriptor, process::LookBudget& left) {
                                    const auto info = process::descriptorInfo(pidFolder, descriptor, left);
                                    return info && fdinfoListsFlock(*info, st.st_dev, st.st_ino);
                                },
                                budget);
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

namespace {

// A holder's line of the kernel's lock table for a flock: the taker's pid
// field, and whether it is a lock of the file (`device`, `inode`).
struct FlockLine {
    std::string pid;
    bool ofFile = false;
};

// A number in `base` (16 or 10): its digits only, at least one, within 64 bits.
std::optional<uint64_t> numberOf(std::string_view text, unsigned base)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        if (value > (UINT64_MAX - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

std::optional<FlockLine> flockLine(const std::string& line, dev_t device, ino_t inode)
{
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (!(fields >> number >> kind) || kind != "FLOCK" || !(fields >> mode >> access >> pid >> file))
        return std::nullopt;
    // <major>:<minor>:<inode>, the first two in hex, the last in decimal.
    const size_t first = file.find(':');
    const size_t second = first == std::string::npos ? first : file.find(':', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    const std::string_view text = file;
    const auto major = numberOf(text.substr(0, first), 16);
    const auto minor = numberOf(text.substr(first + 1, second - first - 1), 16);
    const auto node = numberOf(text.substr(second + 1), 10);
    if (!major || !minor || !node)
        return std::nullopt;
    return FlockLine{pid, *major == ::major(device) && *minor == ::minor(device) &&
                              *node == static_cast<uint64_t>(inode)};
}

} // namespace

std::optional<uint32_t> flockHolder(std::string_view procLocks, dev_t device, ino_t inode)
{
    std::istringstream lines{std::string(procLocks)};
    for (std::string line; std::getline(lines, line);) {
        const auto lock = flockLine(line, device, inode);
        if (!lock || !lock->ofFile)
            continue;
        const auto holder = process::pidOfEntry(lock->pid);
        if (holder && *holder > 0)
            return holder;
    }
    return std::nullopt;
}

bool fdinfoListsFlock(std::string_view fdinfo, dev_t device, ino_t inode)
{
    while (!fdinfo.empty()) {
        const size_t end = fdinfo.find('\n');
        std::string_view line = fdinfo.substr(0, end);
        fdinfo.remove_prefix(end == std::string_view::npos ? fdinfo.size() : end + 1);
        if (!line.starts_with("lock:\t"))
            continue;
        line.remove_prefix(6);
        const auto lock = flockLine(std::string(line), device, inode);
        if (lock && lock->ofFile)
            return true;
    }
    return false;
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
