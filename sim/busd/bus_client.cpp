#include "sim/busd/bus_client.h"

#include "platform/env/environment.h"
#include "platform/test_hook.h"

#include "sim/busd/busd_protocol.h"

#include "platform/text/control_escape.h"
#include "platform/text/text_convert.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace sim::busd {

namespace {

std::atomic<int64_t> gRequestTimeoutMs{kDefaultRequestTimeout.count()};

platform::TestHook<> gBeforeRequestSent;
std::mutex gHookMutex;
std::function<std::chrono::steady_clock::time_point()> gRequestClock; // under gHookMutex
std::atomic<bool> gOnTestClock{false};

std::chrono::milliseconds requestTimeout() { return std::chrono::milliseconds(gRequestTimeoutMs.load()); }

using Clock = std::chrono::steady_clock;

// Now on the clock the request time-out runs on.
Clock::time_point requestNow()
{
    if (gOnTestClock) {
        std::lock_guard<std::mutex> lock(gHookMutex);
        if (gRequestClock)
            return gRequestClock();
    }
    return Clock::now();
}

// How long the next wait for `deadline` may take in real time: all that is
// left on the steady clock; on a test's clock, which moves only when the test
// moves it, a short slice before the clock is read again. 0 once it passed.
std::chrono::milliseconds realWaitFor(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - requestNow());
    if (left.count() <= 0)
        return std::chrono::milliseconds(0);
    return gOnTestClock ? std::min(left, std::chrono::milliseconds(5)) : left;
}

// Waits on `changed` until `done` or `deadline` on the request clock; the
// last answer of `done`.
template <class Done>
bool waitWithin(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                Done done)
{
    while (!done()) {
        const auto wait = realWaitFor(deadline);
        if (wait.count() == 0)
            return done();
        changed.wait_for(lock, wait);
    }
    return true;
}

timeval timevalOf(std::chrono::milliseconds limit)
{
    timeval value{};
    value.tv_sec = limit.count() / 1000;
    value.tv_usec = (limit.count() % 1000) * 1000;
    return value;
}

// connect(), waiting at most `limit` for a listener whose queue of
// connections is full (a stream socket's send time-out bounds that wait);
// the time-out stays set for the socket's sends. 0 or the errno.
int connectWithin(int socket, const sockaddr* address, socklen_t length, std::chrono::milliseconds limit)
{
    const timeval timeout = timevalOf(limit);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    for (;;) {
        if (::connect(socket, address, length) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

// A socket named by text, checked as the variable would be.
std::optional<platform::env::Place> placeOf(const std::string& path, std::string& error)
{
    auto place = socketPlace("socket", path, error);
    if (!place && error.empty())
        error = "socket path empty or too long";
    return place;
}

// A daemon's refusal of a connection, in one line.
std::string refusedBy(const std::string& path, const nlohmann::json& refusal);

// The peer's first line, read within the request time-out: true for the
// bus daemon's greeting; false, with the reason, for anything else (the
// daemon's refusal among them). What came after the line stays in `pending`.
bool readGreeting(int socket, const std::string& path, std::string& pending, std::string& error)
{
    const auto deadline = requestNow() + requestTimeout();
    const std::string peer = "the socket " + path;
    size_t end = std::string::npos;
    while ((end = pending.find('\n')) == std::string::npos) {
        if (pending.size() > kMaxGreetingBytes) {
            error = peer + " is not the bus daemon's: its first line is no greeting of the bus daemon";
            return false;
        }
        const auto left = realWaitFor(deadline).count();
        pollfd readable{socket, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&readable, 1, int(std::min<int64_t>(left, INT32_MAX))) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0 && requestNow() < deadline)
            continue;
        if (ready == 0) {
            error = peer + " gave no greeting of the bus daemon within " + std::to_string(requestTimeout().count()) +
                    " ms: not used";
            return false;
        }
        char buffer[512];
        const ssize_t n = ready > 0 ? ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT) : -1;
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0) {
            error = peer + " closed the connection without the bus daemon's greeting";
            return false;
        }
        pending.append(buffer, size_t(n));
    }
    const auto first = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
    pending.erase(0, end + 1);
    const auto said = [&first](const char* key) {
        const auto it = first.is_object() ? first.find(key) : first.end();
        return first.is_object() && it != first.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (said("daemon") == kDaemonName && said("event") == "greeting")
        return true;
    if (said("daemon") == kDaemonName && said("event") == "refused")
        error = refusedBy(path, first);
    else
        error = peer + " is not the bus daemon's: its first line is no greeting of the bus daemon";
    return false;
}

// The socket is looked at and connected to through the descriptor of the
// entry itself, opened as a path only inside the folder that was checked and
// its mount checked first: a file system mounted on the name (a user's FUSE
// daemon's) is asked nothing, and the connect reaches the very socket looked
// at, never its path again.
int connectTo(const platform::env::Place& place, std::string& error, std::string& pending)
{
    const std::string& path = place.text;
    std::string why;
    const platform::safefs::Fd entry = place.lookAt(&why);
    if (!entry) {
        const int failed = errno;
        error = failed == ENOENT ? place.origin + "=" + path + " does not exist (no bus daemon listens there)"
                : failed == EPERM ? platform::text::escapeControls(why)
                                  : "cannot look at " + path + ": " + std::strerror(failed);
        return -1;
    }
    const std::string target = "/proc/self/fd/" + std::to_string(entry.get());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, target.c_str(), target.size());
    // The daemon's socket must be our own user's: another user's socket
    // would hand our devices' traffic to a stranger.
    struct stat st;
    if (::fstat(entry.get(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        error = platform::text::escapeControls(path) + " is not a socket of this user";
        return -1;
    }
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (const int failed = connectWithin(socket, reinterpret_cast<sockaddr*>(&address), sizeof address,
                                         requestTimeout())) {
        error = "cannot connect to " + path + ": " +
                (failed == EAGAIN || failed == EINPROGRESS
                     ? "the bus daemon takes no connection within " + std::to_string(requestTimeout().count()) + " ms"
                     : std::string(std::strerror(failed)));
        ::close(socket);
        return -1;
    }
    // The path was checked before the connect, the listener is checked
    // after it: the socket may have been swapped meanwhile, and the daemon
    // must be root or this user, whoever made the socket file.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        (peer.uid != 0 && peer.uid != ::geteuid())) {
        error = "the bus daemon at " + path + " runs as user " +
                (length == sizeof peer ? std::to_string(peer.uid) : std::string("unknown")) +
                ", neither root nor this user: not used";
        ::close(socket);
        return -1;
    }
    // Nothing is sent before the peer has said it is the bus daemon: any
    // other listener (a service of this user's or, for root, of the
    // system's) is left without a word from us.
    if (!readGreeting(socket, path, pending, error)) {
        ::close(socket);
        return -1;
    }
    // The connect's time-out stays for the sends: a daemon that stops
    // reading fails a send after the request time-out instead of holding the
    // sender for ever.
    return socket;
}

// An answer with error 0; an answer whose error is no such number is a failure.
bool answeredOk(const std::optional<nlohmann::json>& answer)
{
    return answer && unsignedField(*answer, "error", UINT32_MAX).value_or(1) == 0;
}

std::string textField(const nlohmann::json& answer, const char* key)
{
    const auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The reason carries the daemon's own text: escaped, so that it stays one
// line and a terminal takes none of it as control.
void logDropped(const std::string& why)
{
    std::fprintf(stderr, "simulated bus: %s; the connection to the bus daemon is dropped\n",
                 platform::text::escapeControls(why).c_str());
}

// A daemon's refusal of a connection, in one line.
std::string refusedBy(const std::string& path, const nlohmann::json& refusal)
{
    return "the bus daemon at " + path + " refused the connection: " +
           platform::text::escapeControls(textField(refusal, "text"));
}

// The start of a daemon's line that a log shows, never ending inside a character.
std::string excerpt(const std::string& line)
{
    return std::string(platform::text::cutAtCharacter(line, 200));
}

class Connection;

// Plays a mirrored device's protocol by asking the daemon's device.
class ForwardingResponder : public Responder {
public:
    ForwardingResponder(std::weak_ptr<Connection> connection, std::string id)
        : connection_(std::move(connection)), id_(std::move(id))
    {
    }
    void onReport(DeviceModel& device, const WriteRecord& report) override;
    std::optional<std::vector<uint8_t>> onGetFeature(DeviceModel& device, uint8_t reportId) override;
    std::optional<std::vector<uint8_t>> onGetInputReport(DeviceModel& device, uint8_t reportId) override;
    std::optional<std::wstring> onGetIndexedString(DeviceModel& device, uint32_t index) override;

private:
    std::optional<std::vector<uint8_t>> get(const char* op, DeviceModel& device, uint8_t reportId);
    std::optional<nlohmann::json> ask(nlohmann::json message);
    std::weak_ptr<Connection> connection_; // the connection owns the mirrored devices
    std::string id_;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // `pending`: what the daemon sent after its greeting, read with it.
    Connection(int socket, std::shared_ptr<Bus> bus, std::string pending)
        : socket_(socket), bus_(std::move(bus)), pending_(std::move(pending))
    {
    }
    ~Connection() { ::close(socket_); }

    void start() { reader_ = std::thread([self = shared_from_this()] { self->readLoop(); }); }

    // Ends the connection and its reader (not from the reader itself). A
    // request that meets the closed socket from here on fails without a word:
    // the connection was closed here, the daemon lost nothing.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        ::shutdown(socket_, SHUT_RDWR);
        if (reader_.joinable())
            reader_.join();
    }

    // Waits until the devices present at the hello are mirrored; a daemon
    // that does not get that far within the request time-out is dropped.
    // False with the reason, which names the daemon at `path`.
    bool waitReady(const std::string& path, std::string& why)
    {
        const auto deadline = requestNow() + requestTimeout();
        std::unique_lock<std::mutex> lock(mutex_);
        if (!waitWithin(changed_, lock, deadline, [&] { return ready_ || closed_; })) {
            lock.unlock();
            drop("no answer to the hello");
            why = "the bus daemon at " + path + " gave no answer within " +
                  std::to_string(requestTimeout().count()) + " ms";
            return false;
        }
        if (!ready_)
            why = "the bus daemon at " + path + " closed the connection";
        return ready_;
    }

    // One request and its answer. A daemon that does not answer within the
    // request time-out is taken for gone: the connection is dropped and its
    // devices leave the bus, as when the daemon exits.
    std::optional<nlohmann::json> request(nlohmann::json message)
    {
        // The time-out counts from the request's start, its send included.
        const auto deadline = requestNow() + requestTimeout();
        std::unique_lock<std::mutex> lock(mutex_);
        if (closed_ || closing_)
            return std::nullopt;
        const uint64_t seq = nextSeq_++;
        message["seq"] = seq;
        lock.unlock();
        testhooks::beforeRequestSent();
        bool sent = false;
        {
            std::lock_guard<std::mutex> send(sendMutex_);
            sent = sendLine(socket_, message.dump());
        }
        if (!sent) {
            lock.lock();
            const bool closing = closing_;
            lock.unlock();
            if (!closing)
                drop("a request could not be sent");
            return std::nullopt;
        }
        lock.lock();
        if (!waitWithin(changed_, lock, deadline, [&] { return closed_ || answers_.count(seq) > 0; })) {
            lock.unlock();
            drop("no answer within " + std::to_string(requestTimeout().count()) + " ms");
            return std::nullopt;
        }
        auto it = answers_.find(seq);
        if (it == answers_.end())
            return std::nullopt;
        auto answer = std::move(it->second);
        answers_.erase(it);
        return answer;
    }

    // Ends the connection from any thread: the reader sees the end and
    // removes the devices.
    void drop(const std::string& why)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dropped_ = true;
        }
        logDropped(why);
        ::shutdown(socket_, SHUT_RDWR);
    }

    uint64_t generationOf(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = generations_.find(id);
        return it == generations_.end() ? 0 : it->second;
    }

private:
    void readLoop()
    {
        std::string pending = std::move(pending_);
        // The hello's answer comes after the present devices' events.
        const uint64_t helloSeq = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            nextSeq_ = 1;
        }
        sendLine(socket_, nlohmann::json{{"op", "hello"}, {"events", true}, {"seq", helloSeq}}.dump());
        bool told = false; // the reason the loop ended is on standard error
        while (auto line = readLine(socket_, pending)) {
            // A message we cannot read ends the connection: what follows it
            // could not be trusted either.
            try {
                if (!onMessage(nlohmann::json::parse(*line, nullptr, false), helloSeq)) {
                    logDropped("a message from the bus daemon is malformed: " + excerpt(*line));
                    told = true;
                    break;
                }
            } catch (const std::exception& e) {
                logDropped(std::string("a message from the bus daemon is malformed (") + e.what() +
                           "): " + excerpt(*line));
                told = true;
                break;
            }
        }
        ::shutdown(socket_, SHUT_RDWR);
        bool gone = false; // the daemon ended a connection in use, unasked
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            gone = ready_ && !closing_ && !dropped_ && !told;
            changed_.notify_all();
        }
        // A program whose devices vanish with the daemon says why, once.
        if (gone)
            std::fputs("simulated bus: the bus daemon closed the connection; its devices have left the bus\n", stderr);
        // The daemon is gone: so are its devices.
        for (auto& [id, device] : mirrors_)
            bus_->unplug(device);
    }

    // False for a message that is no object or whose answer number is not one.
    bool onMessage(const nlohmann::json& message, uint64_t helloSeq)
    {
        if (!message.is_object())
            return false;
        if (message.contains("event")) {
            onEvent(message);
            return true;
        }
        const auto seq = unsignedField(message, "seq", UINT64_MAX);
        if (!seq)
            return false;
        std::lock_guard<std::mutex> lock(mutex_);
        if (*seq == helloSeq)
            ready_ = true;
        else
            answers_[*seq] = message;
        changed_.notify_all();
        return true;
    }

    void onEvent(const nlohmann::json& message)
    {
        const std::string event = message["event"].is_string() ? message["event"].get<std::string>() : "";
        if (event == "input") {
            auto it = mirrors_.find(message.value("id", ""));
            auto report = fromHex(message.value("report", ""));
            if (it != mirrors_.end() && report)
                it->second->pushInput(std::move(*report));
            return;
        }
        uint64_t generation = 0;
        DeviceConfig config;
        try {
            config = configFromJson(message.at("device"), generation);
        } catch (const std::exception&) {
            return;
        }
        auto it = mirrors_.find(config.id);
        if (event == "unplugged") {
            if (it != mirrors_.end())
                bus_->unplug(it->second);
            return;
        }
        if (event != "plugged")
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            generations_[config.id] = generation;
        }
        if (it == mirrors_.end()) {
            auto device = bus_->create(config);
            device->setResponder(std::make_shared<ForwardingResponder>(weak_from_this(), config.id));
            it = mirrors_.emplace(config.id, device).first;
        } else {
            it->second->setIdentity(config);
        }
        bus_->plug(it->second);
    }

    const int socket_;
    std::shared_ptr<Bus> bus_;
    std::thread reader_;
    std::mutex sendMutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool closed_ = false;
    bool closing_ = false; // stop was called: this process closes the connection
    bool dropped_ = false; // this process dropped it, and said why
    std::string pending_; // read with the greeting, for the reader
    uint64_t nextSeq_ = 1;
    std::map<uint64_t, nlohmann::json> answers_;
    std::map<std::string, uint64_t> generations_;
    std::map<std::string, std::shared_ptr<DeviceModel>> mirrors_; // reader thread only
};

std::optional<nlohmann::json> ForwardingResponder::ask(nlohmann::json message)
{
    auto connection = connection_.lock();
    if (!connection)
        return std::nullopt;
    message["id"] = id_;
    message["generation"] = connection->generationOf(id_);
    return connection->request(std::move(message));
}

void ForwardingResponder::onReport(DeviceModel&, const WriteRecord& report)
{
    const char* op = report.operation == Operation::SetFeature        ? "setFeature"
                     : report.operation == Operation::SetOutputReport ? "setOutput"
                                                                      : "write";
    ask({{"op", op}, {"report", toHex(report.bytes)}});
}

std::optional<std::vector<uint8_t>> ForwardingResponder::get(const char* op, DeviceModel& device, uint8_t reportId)
{
    // The report's length as the daemon's device gives it; the host's buffer
    // takes what fits.
    auto answer = ask({{"op", op}, {"reportId", reportId}, {"length", 65536}});
    if (!answeredOk(answer))
        return std::nullopt;
    auto report = fromHex(textField(*answer, "report"));
    if (!report)
        return std::nullopt;
    return report;
}

std::optional<std::vector<uint8_t>> ForwardingResponder::onGetFeature(DeviceModel& device, uint8_t reportId)
{
    return get("getFeature", device, reportId);
}

std::optional<std::vector<uint8_t>> ForwardingResponder::onGetInputReport(DeviceModel& device, uint8_t reportId)
{
    return get("getInput", device, reportId);
}

std::optional<std::wstring> ForwardingResponder::onGetIndexedString(DeviceModel&, uint32_t index)
{
    auto answer = ask({{"op", "indexedString"}, {"index", index}});
    if (!answeredOk(answer))
        return std::nullopt;
    return platform::text::utf8ToWide(textField(*answer, "text"));
}

// The mirror's update locks are the daemon's: held for this connection, so
// they end with it (and with this process) at the latest.
Bus::LockDelegate lockThrough(const std::weak_ptr<Connection>& weak)
{
    Bus::LockDelegate delegate;
    delegate.take = [weak](const std::string& id, uint64_t& token, std::string& why) {
        auto connection = weak.lock();
        const auto answer = connection ? connection->request({{"op", "lock"}, {"id", id}}) : std::nullopt;
        if (!answer) {
            why = "no answer from the bus daemon";
            return Bus::LockResult::Failed;
        }
        const auto error = unsignedField(*answer, "error", UINT32_MAX);
        const auto held = unsignedField(*answer, "token", UINT64_MAX);
        if (error == 0u && held) {
            token = *held;
            return Bus::LockResult::Taken;
        }
        why = textField(*answer, "text");
        if (why.empty())
            why = "the bus daemon refused the lock of " + id;
        return error == uint64_t(kLockBusyError) ? Bus::LockResult::Busy : Bus::LockResult::Failed;
    };
    delegate.release = [weak](uint64_t token) {
        if (auto connection = weak.lock())
            connection->request({{"op", "unlock"}, {"token", token}});
    };
    return delegate;
}

// The bus and its connection: the connection ends before the bus goes.
struct Mirror {
    std::shared_ptr<Bus> bus;
    std::shared_ptr<Connection> connection;
    ~Mirror()
    {
        if (connection)
            connection->stop();
    }
};

} // namespace

std::shared_ptr<Bus> connectBusDaemon(const std::string& socketPath, std::string& error)
{
    const auto place = placeOf(socketPath, error);
    return place ? connectBusDaemon(*place, error) : nullptr;
}

std::shared_ptr<Bus> connectBusDaemon(const platform::env::Place& socketPlace, std::string& error)
{
    const std::string& socketPath = socketPlace.text;
    std::string pending;
    const int socket = connectTo(socketPlace, error, pending);
    if (socket < 0)
        return nullptr;
    auto mirror = std::make_shared<Mirror>();
    mirror->bus = std::make_shared<Bus>();
    mirror->connection = std::make_shared<Connection>(socket, mirror->bus, std::move(pending));
    mirror->bus->setLockDelegate(lockThrough(mirror->connection));
    mirror->connection->start();
    if (!mirror->connection->waitReady(socketPath, error))
        return nullptr;
    return std::shared_ptr<Bus>(mirror, mirror->bus.get());
}

namespace testhooks {

void setBeforeRequestSent(std::function<void()> hook) { gBeforeRequestSent.set(std::move(hook)); }

void beforeRequestSent() { gBeforeRequestSent.run(); }

void setRequestClock(std::function<std::chrono::steady_clock::time_point()> now)
{
    std::lock_guard<std::mutex> lock(gHookMutex);
    gOnTestClock = static_cast<bool>(now);
    gRequestClock = std::move(now);
}

} // namespace testhooks

void setRequestTimeout(std::chrono::milliseconds timeout)
{
    gRequestTimeoutMs = timeout.count() > 0 ? timeout.count() : kDefaultRequestTimeout.count();
}

std::optional<nlohmann::json> requestOnce(const std::string& socketPath, const nlohmann::json& request,
                                          std::string& error)
{
    const auto place = placeOf(socketPath, error);
    return place ? requestOnce(*place, request, error) : std::nullopt;
}

std::optional<nlohmann::json> requestOnce(const platform::env::Place& socketPlace, const nlohmann::json& request,
                                          std::string& error)
{
    std::string pending;
    const int socket = connectTo(socketPlace, error, pending);
    if (socket < 0)
        return std::nullopt;
    // The answer, too, comes within the request time-out or not at all.
    const timeval timeout = timevalOf(requestTimeout());
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    nlohmann::json message = request;
    message["seq"] = 1;
    std::optional<nlohmann::json> answer;
    if (sendLine(socket, message.dump())) {
        if (auto line = readLine(socket, pending)) {
            auto parsed = nlohmann::json::parse(*line, nullptr, false);
            if (parsed.is_object())
                answer = std::move(parsed);
        }
    }
    if (!answer && error.empty())
        error = "no answer from the bus daemon at " + socketPlace.text;
    ::close(socket);
    return answer;
}

} // namespace sim::busd
