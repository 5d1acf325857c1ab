#include "sim/busd/bus_server.h"

#include "sim/busd/busd_protocol.h"

#include "platform/json/json_file.h"
#include "platform/safefs/safe_files.h"
#include "platform/text/control_escape.h"
#include "platform/text/text_convert.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <malloc.h>
#include <optional>
#include <stdexcept>
#include <poll.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>

namespace sim::busd {

namespace {

// How often the accept loop looks for finished connections, and how long it
// pauses while out of descriptors.
constexpr int kReapIntervalMs = 100;
constexpr int kBusyPauseMs = 50;
// A reader's buffer that grew past this for one long line is given back
// once the line is handled.
constexpr size_t kKeptReadBuffer = 64u << 10;
// How long a release waits for its reports to leave (well within a client's
// default request time-out).
constexpr int kDeliveryWaitMs = 5000;

} // namespace

// The bytes all connections hold together, lines being read and answers
// waiting to be sent, against one cap.
class BusServer::Budget {
public:
    explicit Budget(size_t limit) : limit_(limit) {}
    bool take(size_t bytes)
    {
        size_t used = used_.load();
        do {
            if (bytes > limit_ - used)
                return false;
        } while (!used_.compare_exchange_weak(used, used + bytes));
        return true;
    }
    void give(size_t bytes) { used_ -= bytes; }

private:
    const size_t limit_;
    std::atomic<size_t> used_{0};
};

// One connection: its reader thread serves requests; what the socket does not
// take at once waits in a queue for its writer thread (started then). Queuing never blocks, so a client that stops
// reading holds up no one: once its queue passes the bound it is dropped.
struct BusServer::Client : std::enable_shared_from_this<BusServer::Client> {
    int socket = -1;
    size_t queueLimit = 0;
    std::shared_ptr<Budget> budget;
    bool events = false; // under the server's mutex
    std::vector<uint64_t> locks; // update locks held for this client, under the server's mutex
    Bus::LockHolder peer;        // the client's process and its end of the connection
    std::thread reader;
    std::atomic<bool> finished{false}; // the reader has ended

    // Queues a line; false (and the client dropped) past the bound.
    bool send(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed)
            return false;
        std::string data = line + "\n";
        // Nothing waiting and nothing being written: what the socket takes
        // at once goes straight out, the rest waits for the writer.
        if (queue.empty() && !writing) {
            const ssize_t n = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                closeLocked();
                return false;
            }
            if (n > 0)
                data.erase(0, size_t(n));
            if (data.empty())
                return true;
        }
        if (queuedBytes + data.size() > queueLimit || !budget->take(data.size())) {
            closeLocked();
            return false;
        }
        queuedBytes += data.size();
        queue.push_back(std::move(data));
        // The writer thread starts with the first line that has to wait.
        if (!writer.joinable())
            writer = std::thread([self = shared_from_this()] { self->writeLoop(); });
        ready.notify_one();
        return true;
    }
    // The writer, once the client is closed (joined outside the lock).
    std::thread takeWriter()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(writer);
    }
    void close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        closeLocked();
    }
    bool isClosed()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return closed;
    }
    void writeLoop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            ready.wait(lock, [&] { return closed || !queue.empty(); });
            if (closed)
                return;
            std::string data = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= data.size();
            writing = true;
            lock.unlock();
            const bool sent = sendAll(socket, data);
            budget->give(data.size());
            lock.lock();
            writing = false;
            if (!sent) {
                closeLocked();
                return;
            }
        }
    }

private:
    void closeLocked()
    {
        if (!closed)
            ::shutdown(socket, SHUT_RDWR);
        closed = true;
        queue.clear();
        budget->give(queuedBytes);
        queuedBytes = 0;
        ready.notify_all();
    }

    std::mutex mutex;
    std::condition_variable ready;
    std::thread writer;
    std::deque<std::string> queue; // whole lines with their '\n' (the first may be a rest)
    size_t queuedBytes = 0;
    bool writing = false; // the writer sends outside the lock
    bool closed = false;
};

namespace {

// The inode of the other end of a connected Unix socket, from the kernel's
// socket table (sock_diag); 0 when it cannot be told.
uint64_t peerSocketOf(int socket)
{
    struct stat own {};
    if (::fstat(socket, &own) != 0)
        return 0;
    const int table = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (table < 0)
        return 0;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_ino = static_cast<uint32_t>(own.st_ino);
    ask.request.udiag_show = UDIAG_SHOW_PEER;
    ask.request.udiag_cookie[0] = ~0u; // no cookie: the socket by its inode
    ask.request.udiag_cookie[1] = ~0u;
    uint64_t peer = 0;
    alignas(nlmsghdr) char answer[1024];
    if (::send(table, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
        const ssize_t length = ::recv(table, answer, sizeof answer, 0);
        const auto* message = reinterpret_cast<const nlmsghdr*>(answer);
        if (length >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(unix_diag_msg))) &&
            message->nlmsg_type == SOCK_DIAG_BY_FAMILY && message->nlmsg_len <= static_cast<size_t>(length) &&
            message->nlmsg_len >= NLMSG_LENGTH(sizeof(unix_diag_msg))) {
            const auto* found = static_cast<const unix_diag_msg*>(NLMSG_DATA(message));
            int rest = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
            if (found->udiag_ino == own.st_ino)
                for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(found) + 1);
                     RTA_OK(attribute, rest); attribute = RTA_NEXT(attribute, rest))
                    if (attribute->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(attribute) >= sizeof(uint32_t)) {
                        uint32_t inode = 0;
                        std::memcpy(&inode, RTA_DATA(attribute), sizeof inode);
                        peer = inode;
                    }
        }
    }
    ::close(table);
    return peer;
}

} // namespace

namespace {

bool fillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

// The record of the socket a daemon made, kept beside it under the
// socket's name with this suffix: its owner, device and inode.
constexpr const char* kRecordSuffix = ".krv-simbusd";
constexpr size_t kMaxRecordBytes = 128;

std::string recordText(uid_t owner, dev_t device, ino_t inode)
{
    return std::to_string(owner) + " " + std::to_string(device) + " " + std::to_string(inode) + "\n";
}

// The text of the record `name` in `folder` when it is a regular file of
// this user's with one link; nothing otherwise. Opened by the one opener of
// regular files: nothing is asked of a mount on the name before its mount
// passed, and no FIFO or device is opened.
std::optional<std::string> readRecord(int folder, const std::string& name)
{
    const platform::safefs::Fd fd = platform::safefs::openRegularFileAt(folder, name);
    if (!fd)
        return std::nullopt;
    std::optional<std::string> text;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
        st.st_size < off_t(kMaxRecordBytes)) {
        char buffer[kMaxRecordBytes];
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n >= 0)
            text = std::string(buffer, size_t(n));
    }
    return text;
}

// The entry `name` of `folder` (the whole path when `folder` is AT_FDCWD),
// looked at through a path-only descriptor whose mount passed: `info` is
// filled and the descriptor handed back; empty with errno ENOENT when there
// is no such entry, and with another errno, `why` saying why, when it cannot
// be looked at (EPERM: a mount on it, a FUSE daemon's, is refused unasked).
platform::safefs::Fd lookAtEntry(int folder, const std::string& name, const std::string& shown, struct stat& info,
                                 std::string& why)
{
    platform::safefs::Fd entry = platform::safefs::openEntryAt(folder, name, shown, &why);
    if (entry && ::fstat(entry.get(), &info) != 0) {
        why = "cannot look at " + shown + ": " + std::strerror(errno);
        return {};
    }
    return entry;
}

// Writes the record `name` in `folder` afresh: a record of this user's of an
// earlier run is replaced, anything else at the name is left and named.
bool writeRecord(int folder, const std::string& name, const std::string& shown, const std::string& text,
                 std::string& why)
{
    struct stat st {};
    const platform::safefs::Fd existing = lookAtEntry(folder, name, shown, st, why);
    if (!existing && errno != ENOENT)
        return false;
    if (existing) {
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            why = "it exists and is no record of this user's";
            return false;
        }
        ::unlinkat(folder, name.c_str(), 0);
    }
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    why = written ? "" : std::strerror(errno);
    if (::close(fd) != 0 && written)
        why = std::strerror(errno);
    if (!why.empty()) {
        ::unlinkat(folder, name.c_str(), 0);
        return false;
    }
    return true;
}

bool isPlugged(const Bus& bus, const std::shared_ptr<DeviceModel>& device)
{
    const auto plugged = bus.devices();
    return std::find(plugged.begin(), plugged.end(), device) != plugged.end();
}

Operation operationOf(const std::string& op)
{
    if (op == "write")
        return Operation::Write;
    if (op == "setOutput")
        return Operation::SetOutputReport;
    if (op == "setFeature")
        return Operation::SetFeature;
    if (op == "getFeature")
        return Operation::GetFeature;
    return Operation::GetInputReport;
}

} // namespace

BusServer::BusServer(std::shared_ptr<Bus> bus, std::string socketPath) : bus_(std::move(bus)), path_(std::move(socketPath))
{
}

BusServer::~BusServer()
{
    stop();
}

bool BusServer::start(std::string& error)
{
    // The socket's folder is opened once (walked from "/" by a privileged
    // daemon) and the socket looked at, bound, changed and removed only
    // inside it, never through its path again.
    std::string why;
    place_ = platform::env::openValue("socket", path_, platform::env::PathKind::TemporaryFile, &why);
    if (!place_) {
        error = path_.empty() ? "socket path empty or too long" : "socket " + path_ + " cannot be used: " + why;
        return false;
    }
    sockaddr_un address;
    if (!fillAddress(place_->viaDescriptor(), address)) {
        error = "socket path empty or too long";
        return false;
    }
    const int folder = place_->at();
    const std::string name = place_->entry();
    const std::string record = name + kRecordSuffix;
    const std::string recordPath = path_ + kRecordSuffix;
    struct stat st;
    const platform::safefs::Fd existing = lookAtEntry(folder, name, path_, st, why);
    if (!existing && errno != ENOENT) {
        error = why;
        return false;
    }
    if (existing) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path_ + " exists and is not a socket";
            return false;
        }
        // Another user's name (in a shared folder such as /tmp) is theirs.
        if (st.st_uid != ::geteuid()) {
            error = path_ + " exists and is a socket of user " + std::to_string(st.st_uid);
            return false;
        }
        // Only a socket that a daemon here made, as its record says, is ever
        // removed: anything else at the name (another service's socket of
        // any type, listening or not) is left alone.
        if (readRecord(folder, record) != recordText(st.st_uid, st.st_dev, st.st_ino)) {
            error = path_ + " exists and is a socket the bus daemon did not make (" + recordPath +
                    " does not name it): left alone";
            return false;
        }
        // It is stale only when nobody listens: a stream connect to the very
        // socket looked at is refused.
        sockaddr_un looked;
        fillAddress("/proc/self/fd/" + std::to_string(existing.get()), looked);
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int probed = probe < 0 ? errno
                           : ::connect(probe, reinterpret_cast<sockaddr*>(&looked), sizeof looked) == 0 ? 0
                                                                                                         : errno;
        if (probe >= 0)
            ::close(probe);
        if (probed == 0 || probed == EAGAIN) {
            error = "a bus daemon already listens on " + path_;
            return false;
        }
        if (probed != ECONNREFUSED) {
            error = path_ + " cannot be checked for a listener: " + std::strerror(probed);
            return false;
        }
        ::unlinkat(folder, name.c_str(), 0);
    }
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const mode_t old = ::umask(0077);
    const bool bound = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(old);
    // What was bound is remembered, so that stop removes only that socket.
    struct stat made {};
    const platform::safefs::Fd madeEntry =
        bound ? lookAtEntry(folder, name, path_, made, why) : platform::safefs::Fd();
    const std::string madeByDescriptor = "/proc/self/fd/" + std::to_string(madeEntry.get());
    if (!madeEntry || !S_ISSOCK(made.st_mode) || ::chmod(madeByDescriptor.c_str(), 0600) != 0 ||
        ::listen(listener_, 16) != 0) {
        error = std::string("cannot listen on ") + path_ + ": " + std::strerror(errno);
        ::close(listener_);
        listener_ = -1;
        // A socket bound here is this daemon's, and without its record no
        // later daemon would take it for stale.
        if (bound && S_ISSOCK(made.st_mode))
            ::unlinkat(folder, name.c_str(), 0);
        return false;
    }
    // The record beside it lets a later daemon take the socket for its own
    // once this one is gone without removing it.
    if (!writeRecord(folder, record, recordPath, recordText(made.st_uid, made.st_dev, made.st_ino), why)) {
        error = "cannot keep the record " + recordPath + " of the socket: " + why;
        ::close(listener_);
        listener_ = -1;
        ::unlinkat(folder, name.c_str(), 0);
        return false;
    }
    bound_ = {made.st_dev, made.st_ino};
    // The bus's lock is never taken under the server's (its listener takes
    // them the other way round).
    const auto present = bus_->devices();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& device : present) {
            if (const auto shared = devices_.try_emplace(device->id(), device).first->second; shared != device) {
                warnNotShared(*device, *shared);
                continue;
            }
            present_.push_back(device->id());
            presentLines_[device->id()] = nlohmann::json{{"event", "plugged"},
                {"device", configToJson(device->config(), device->generation())}}.dump();
        }
    }
    busListener_ = bus_->addListener([this](const BusEvent& event) { onBusEvent(event); });
    // Input of the devices plugged before the daemon started (unless an
    // event has already started a pump for one of them).
    for (auto& device : present) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (devices_[device->id()] == device && !pumps_.count(device->id()) && device->generation() != 0)
            startPump(device);
    }
    budget_ = std::make_shared<Budget>(bufferLimit_);
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void BusServer::stop()
{
    if (stopping_.exchange(true))
        return;
    if (busListener_)
        bus_->removeListener(busListener_);
    if (listener_ >= 0)
        ::shutdown(listener_, SHUT_RDWR);
    if (acceptThread_.joinable())
        acceptThread_.join();
    if (listener_ >= 0) {
        ::close(listener_);
        // Only the socket this daemon bound: a name someone else put there
        // since (or a folder swapped in under the path) is left alone.
        struct stat st {};
        std::string why;
        const std::string name = place_->entry();
        if (lookAtEntry(place_->at(), name, path_, st, why) && S_ISSOCK(st.st_mode) &&
            std::pair(st.st_dev, st.st_ino) == bound_)
            ::unlinkat(place_->at(), name.c_str(), 0);
        // Its record too, while it is the one this daemon wrote.
        const std::string record = name + kRecordSuffix;
        if (readRecord(place_->at(), record) == recordText(::geteuid(), bound_.first, bound_.second))
            ::unlinkat(place_->at(), record.c_str(), 0);
    }
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& client : clients_)
            client->close();
        while (!pumps_.empty())
            endPump(pumps_.begin()->first, true);
        clients.swap(clients_);
    }
    reapPumps();
    for (auto& client : clients)
        finish(*client);
}

void BusServer::startPump(const std::shared_ptr<DeviceModel>& device)
{
    Pump pump;
    pump.queue = device->openInputQueue();
    pump.thread = std::thread([this, device, queue = pump.queue] { pumpInput(device, queue); });
    pumps_[device->id()] = std::move(pump);
}

// A pump whose device has left hands on what its queue still holds and
// ends; with `cancel` it ends at once. Its thread is joined by the next
// reapPumps.
void BusServer::endPump(const std::string& id, bool cancel)
{
    auto it = pumps_.find(id);
    if (it == pumps_.end())
        return;
    if (cancel)
        it->second.queue->cancel();
    endedPumps_.push_back(std::move(it->second));
    pumps_.erase(it);
}

void BusServer::reapPumps()
{
    std::vector<Pump> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended.swap(endedPumps_);
    }
    for (auto& pump : ended)
        pump.thread.join();
}

size_t BusServer::pumpCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pumps_.size() + endedPumps_.size();
}

// Joins a closed client's threads and closes its socket.
void BusServer::finish(Client& client)
{
    client.close();
    if (client.reader.joinable())
        client.reader.join();
    std::thread writer = client.takeWriter();
    if (writer.joinable())
        writer.join();
    ::close(client.socket);
    client.socket = -1;
}

// The connections whose reader has ended leave the list, their threads
// joined and their sockets closed.
void BusServer::reapFinished()
{
    std::vector<std::shared_ptr<Client>> done;
    bool none = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::stable_partition(clients_.begin(), clients_.end(),
                                        [](const std::shared_ptr<Client>& c) { return !c->finished.load(); });
        done.assign(it, clients_.end());
        clients_.erase(it, clients_.end());
        none = clients_.empty();
    }
    for (auto& client : done)
        finish(*client);
    // What the connections freed stays with the allocator: once the last
    // has gone, it goes back to the system.
    if (!done.empty() && none) {
        done.clear();
        ::malloc_trim(0);
    }
}

size_t BusServer::clientCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t open = 0;
    for (auto& client : clients_)
        open += client->isClosed() ? 0 : 1;
    return open;
}

size_t BusServer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return clients_.size();
}

void BusServer::acceptLoop()
{
    while (!stopping_) {
        reapFinished();
        reapPumps();
        pollfd listening{listener_, POLLIN, 0};
        if (::poll(&listening, 1, kReapIntervalMs) <= 0)
            continue;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            if (stopping_ || errno == EINVAL)
                return;
            // Out of descriptors (or memory) pauses accepting: finished
            // connections are reaped and the next try comes a little later.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPauseMs));
            continue;
        }
        admit(socket);
    }
}

// Serves a new connection, unless its peer is another user or the
// connections are at their limit: that one is told so and closed.
void BusServer::admit(int socket)
{
    // Only the daemon's own user may drive its devices.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
        ::close(socket);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
        ::close(socket);
        return;
    }
    const auto open = std::count_if(clients_.begin(), clients_.end(),
                                    [](const std::shared_ptr<Client>& c) { return !c->finished.load(); });
    if (size_t(open) >= connectionLimit_) {
        // The refusal is the connection's first line, which the client reads
        // before it sends anything: closed now, the connection holds nothing
        // unread, so the client gets the line rather than a reset. A short
        // line fits the new socket's buffer: this never waits.
        const std::string line = refusalLine("the bus daemon serves at most " + std::to_string(connectionLimit_) +
                                             " connections at once") +
                                 "\n";
        (void)!::send(socket, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(socket);
        return;
    }
    auto client = std::make_shared<Client>();
    client->socket = socket;
    // The lock a client takes is its connection's: named by the processes
    // that hold the client's end when it is asked for (by the connecting
    // process alone when the kernel's socket table cannot tell that end).
    client->peer = {static_cast<uint32_t>(peer.pid), peerSocketOf(socket)};
    client->queueLimit = queueLimit_;
    client->budget = budget_;
    // The first line says who listens here; a client sends nothing before it.
    // (A send that fails closes the client, whose reader then ends at once.)
    client->send(greetingLine());
    clients_.push_back(client);
    client->reader = std::thread([this, client] { serve(client); });
}

// Only a client that waits for events may be silent for long, and then
// only between lines: with `due`, input must come within the idle time-out
// after `since`.
BusServer::Input BusServer::awaitInput(int socket, bool due, std::chrono::steady_clock::time_point since) const
{
    int waitMs = -1;
    if (due) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(since + idleTimeout_.load() - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Input::TimedOut;
        waitMs = int(std::min<int64_t>(left.count(), INT32_MAX));
    }
    pollfd readable{socket, POLLIN, 0};
    const int ready = ::poll(&readable, 1, waitMs);
    // A failed poll is left to the read that follows it.
    return ready == 0 || (ready < 0 && errno == EINTR) ? Input::None : Input::Ready;
}

void BusServer::serve(const std::shared_ptr<Client>& client)
{
    using Clock = std::chrono::steady_clock;
    std::string pending;
    size_t held = 0; // of pending, charged to the budget
    const auto hold = [&](size_t bytes) {
        if (bytes > held && !budget_->take(bytes - held))
            return false;
        if (bytes < held)
            budget_->give(held - bytes);
        held = bytes;
        return true;
    };
    // When the line being read began, or the next request fell due.
    Clock::time_point since = Clock::now();
    size_t searched = 0; // of pending, known to hold no line end
    for (;;) {
        if (const auto end = pending.find('\n', searched); end != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            searched = 0;
            if (!handle(*client, line))
                break;
            if (pending.capacity() > kKeptReadBuffer)
                pending.shrink_to_fit();
            hold(pending.size());
            since = Clock::now();
            continue;
        }
        searched = pending.size();
        if (pending.size() > kMaxLineBytes)
            break;
        bool subscribed = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            subscribed = client->events;
        }
        const auto input = awaitInput(client->socket, !pending.empty() || !subscribed, since);
        if (input == Input::TimedOut)
            break;
        if (input == Input::None)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(client->socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !hold(pending.size() + size_t(n)))
            break;
        if (pending.empty() && subscribed)
            since = Clock::now();
        pending.append(buffer, size_t(n));
    }
    hold(0);
    client->close();
    // A client's update locks end with its connection, however its process ended.
    std::vector<uint64_t> locks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        locks.swap(client->locks);
    }
    for (const uint64_t token : locks)
        bus_->unlock(token);
    client->finished = true;
}

std::shared_ptr<DeviceModel> BusServer::known(const std::string& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : it->second;
}

bool BusServer::handle(Client& client, const std::string& line)
{
    nlohmann::json request;
    try {
        // Nesting is capped before parsing: a line of brackets would take
        // far more memory than its length.
        request = platform::json::parseText(line, "request", platform::json::Limits{kMaxLineBytes});
    } catch (const platform::json::JsonError&) {
        return false;
    }
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string() ||
        !unsignedField(request, "seq", UINT64_MAX))
        return false;
    // Every number is checked before use: a malformed one ends the connection
    // as any other malformed request does.
    const auto number = [&request](const char* key, uint64_t largest) {
        const auto value = unsignedField(request, key, largest);
        if (!value)
            throw std::invalid_argument(std::string("bad field ") + key);
        return *value;
    };
    const std::string op = request["op"];
    nlohmann::json answer = {{"seq", request["seq"]}, {"error", 0}};
    try {
        if (op == "hello") {
            if (request.value("events", false)) {
                // The devices present go out before any later event: the
                // listener keeps them under the server's lock.
                std::lock_guard<std::mutex> lock(mutex_);
                client.events = true;
                for (auto& id : present_)
                    client.send(presentLines_[id]);
            }
        } else if (op == "list") {
            // The interfaces the clients see: one per device id.
            answer["devices"] = nlohmann::json::array();
            for (auto& device : bus_->devices())
                if (known(device->id()) == device)
                    answer["devices"].push_back(configToJson(device->config(), device->generation()));
        } else if (op == "plug" || op == "unplug" || op == "reenumerate") {
            auto device = known(request.at("id").get<std::string>());
            if (!device)
                answer["error"] = 2;
            else if (op == "plug" && isPlugged(*bus_, device)) {
                answer["error"] = 2;
                answer["text"] = "already plugged";
            } else if (op == "plug")
                bus_->plug(device);
            else if (op == "unplug" && !isPlugged(*bus_, device)) {
                answer["error"] = 2;
                answer["text"] = "not plugged";
            } else if (op == "unplug")
                bus_->unplug(device);
            else
                bus_->reenumerate(device, uint16_t(number("productId", 0xFFFF)));
            // The pumps of the devices that left are joined before the answer.
            reapPumps();
        } else if (op == "held" || op == "release") {
            auto device = known(request.at("id").get<std::string>());
            if (!device)
                answer["error"] = 2;
            else if (op == "held")
                answer["held"] = device->heldInput();
            else {
                answer["released"] = device->releaseHeldInput();
                // The answer waits until the pump has handed the reports to
                // the clients' sockets: a script may stop the daemon next.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeliveryWaitMs);
                while (!device->quiet() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (!device->quiet()) {
                    answer["error"] = 1460;
                    answer["text"] = "the released reports were not sent within " +
                                     std::to_string(kDeliveryWaitMs) + " ms";
                }
            }
        } else if (op == "lock") {
            uint64_t token = 0;
            std::string why;
            switch (bus_->tryLock(request.at("id").get<std::string>(), token, why, client.peer)) {
            case Bus::LockResult::Taken: {
                std::lock_guard<std::mutex> lock(mutex_);
                client.locks.push_back(token);
                answer["token"] = token;
                break;
            }
            case Bus::LockResult::Busy:
                answer["error"] = kLockBusyError;
                answer["text"] = why;
                break;
            case Bus::LockResult::Failed:
                answer["error"] = 2;
                answer["text"] = why;
                break;
            }
        } else if (op == "unlock") {
            // Only a lock of this client's own.
            const uint64_t token = number("token", UINT64_MAX);
            bool own = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                own = std::erase(client.locks, token) > 0;
            }
            if (own)
                bus_->unlock(token);
            else
                answer["error"] = 87;
        } else if (op == "setFeature" || op == "write" || op == "setOutput" || op == "getFeature" ||
                   op == "getInput" || op == "indexedString") {
            auto device = known(request.at("id").get<std::string>());
            const uint64_t generation = number("generation", UINT64_MAX);
            if (!device || device->generation() != generation || generation == 0) {
                answer["error"] = 1167;
            } else if (op == "indexedString") {
                std::wstring text;
                answer["error"] = device->readIndexedString(uint32_t(number("index", UINT32_MAX)), text);
                answer["text"] = platform::text::wideToUtf8(text);
            } else if (op == "getFeature" || op == "getInput") {
                const size_t length = number("length", 65536);
                if (length == 0)
                    return false;
                std::vector<uint8_t> buffer(length, 0);
                buffer[0] = uint8_t(number("reportId", 0xFF));
                answer["error"] = device->answer(operationOf(op), buffer);
                // The host zero-fills past the answer: trailing zeros need not travel.
                while (buffer.size() > 1 && buffer.back() == 0)
                    buffer.pop_back();
                answer["report"] = toHex(buffer);
            } else {
                auto report = fromHex(request.at("report").get<std::string>());
                if (!report || report->empty())
                    return false;
                answer["error"] = device->receive(operationOf(op), *report);
            }
        } else {
            return false;
        }
    } catch (const nlohmann::json::exception&) {
        return false;
    } catch (const std::invalid_argument&) {
        return false;
    }
    client.send(answer.dump());
    return true;
}

void BusServer::broadcast(const std::string& line)
{
    for (auto& client : clients_)
        if (client->events)
            client->send(line);
}

void BusServer::warnNotShared(const DeviceModel& device, const DeviceModel& shared)
{
    std::fprintf(stderr, "krv-simbusd: device \"%s\" interface %d not shared: its interface %d is shared under that id\n",
                 platform::text::escapeControls(device.id()).c_str(), device.config().interfaceNumber,
                 shared.config().interfaceNumber);
}

// Runs with the bus locked: it only records and sends.
void BusServer::onBusEvent(const BusEvent& event)
{
    if (event.kind == BusEvent::Kind::Power || stopping_)
        return;
    const bool plugged = event.kind == BusEvent::Kind::Plugged;
    const std::string line =
        nlohmann::json{{"event", plugged ? "plugged" : "unplugged"},
                       {"device", configToJson(event.config, plugged ? event.device->generation() : 0)}}
            .dump();
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string& id = event.device->id();
    // Clients know a device by its id: while one interface of that id is
    // shared, another one of the same id stays inside the daemon.
    if (const auto shared = devices_.find(id); shared != devices_.end() && shared->second != event.device &&
                                                std::find(present_.begin(), present_.end(), id) != present_.end()) {
        if (plugged)
            warnNotShared(*event.device, *shared->second);
        return;
    }
    devices_[id] = event.device;
    std::erase(present_, id);
    presentLines_.erase(id);
    if (plugged) {
        present_.push_back(id);
        presentLines_[id] = line;
    }
    broadcast(line);
    // One pump per device present: a device that leaves gives up its pump,
    // joined outside the bus's lock.
    endPump(id, plugged);
    if (plugged)
        startPump(event.device);
}

void BusServer::pumpInput(std::shared_ptr<DeviceModel> device, std::shared_ptr<InputQueue> queue)
{
    std::vector<uint8_t> report;
    while (queue->pop(report) == InputQueue::Wait::Report) {
        const std::string line = nlohmann::json{{"event", "input"}, {"id", device->id()}, {"report", toHex(report)}}.dump();
        std::lock_guard<std::mutex> lock(mutex_);
        broadcast(line);
    }
}

} // namespace sim::busd
