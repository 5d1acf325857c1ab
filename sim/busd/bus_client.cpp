#include "sim/busd/bus_client.h"

#include "sim/busd/busd_protocol.h"

#include "platform/text/text_convert.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace sim::busd {

namespace {

int connectTo(const std::string& path, std::string& error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "socket path empty or too long";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    // The daemon's socket must be our own user's: another user's socket
    // would hand our devices' traffic to a stranger.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        error = path + " is not a socket of this user";
        return -1;
    }
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = "cannot connect to " + path + ": " + std::strerror(errno);
        ::close(socket);
        return -1;
    }
    return socket;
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
    Connection(int socket, std::shared_ptr<Bus> bus) : socket_(socket), bus_(std::move(bus)) {}
    ~Connection() { ::close(socket_); }

    void start() { reader_ = std::thread([self = shared_from_this()] { self->readLoop(); }); }

    // Ends the connection and its reader (not from the reader itself).
    void stop()
    {
        ::shutdown(socket_, SHUT_RDWR);
        if (reader_.joinable())
            reader_.join();
    }

    // Waits until the devices present at the hello are mirrored.
    bool waitReady()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return ready_ || closed_; });
        return ready_;
    }

    std::optional<nlohmann::json> request(nlohmann::json message)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (closed_)
            return std::nullopt;
        const uint64_t seq = nextSeq_++;
        message["seq"] = seq;
        {
            std::lock_guard<std::mutex> send(sendMutex_);
            if (!sendLine(socket_, message.dump()))
                return std::nullopt;
        }
        changed_.wait(lock, [&] { return closed_ || answers_.count(seq); });
        auto it = answers_.find(seq);
        if (it == answers_.end())
            return std::nullopt;
        auto answer = std::move(it->second);
        answers_.erase(it);
        return answer;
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
        std::string pending;
        // The hello's answer comes after the present devices' events.
        const uint64_t helloSeq = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            nextSeq_ = 1;
        }
        sendLine(socket_, nlohmann::json{{"op", "hello"}, {"events", true}, {"seq", helloSeq}}.dump());
        while (auto line = readLine(socket_, pending)) {
            const auto message = nlohmann::json::parse(*line, nullptr, false);
            if (!message.is_object())
                break;
            if (message.contains("event")) {
                onEvent(message);
                continue;
            }
            const uint64_t seq = message.value("seq", uint64_t(0));
            std::lock_guard<std::mutex> lock(mutex_);
            if (seq == helloSeq)
                ready_ = true;
            else
                answers_[seq] = message;
            changed_.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            changed_.notify_all();
        }
        // The daemon is gone: so are its devices.
        for (auto& [id, device] : mirrors_)
            bus_->unplug(device);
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
    if (!answer || answer->value("error", 1) != 0)
        return std::nullopt;
    auto report = fromHex(answer->value("report", ""));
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
    if (!answer || answer->value("error", 1) != 0)
        return std::nullopt;
    return platform::text::utf8ToWide(answer->value("text", ""));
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
    const int socket = connectTo(socketPath, error);
    if (socket < 0)
        return nullptr;
    auto mirror = std::make_shared<Mirror>();
    mirror->bus = std::make_shared<Bus>();
    mirror->connection = std::make_shared<Connection>(socket, mirror->bus);
    mirror->connection->start();
    if (!mirror->connection->waitReady()) {
        error = "the bus daemon at " + socketPath + " closed the connection";
        return nullptr;
    }
    return std::shared_ptr<Bus>(mirror, mirror->bus.get());
}

std::optional<nlohmann::json> requestOnce(const std::string& socketPath, const nlohmann::json& request,
                                          std::string& error)
{
    const int socket = connectTo(socketPath, error);
    if (socket < 0)
        return std::nullopt;
    nlohmann::json message = request;
    message["seq"] = 1;
    std::optional<nlohmann::json> answer;
    std::string pending;
    if (sendLine(socket, message.dump())) {
        if (auto line = readLine(socket, pending)) {
            auto parsed = nlohmann::json::parse(*line, nullptr, false);
            if (parsed.is_object())
                answer = std::move(parsed);
        }
    }
    if (!answer)
        error = "no answer from the bus daemon";
    ::close(socket);
    return answer;
}

} // namespace sim::busd
