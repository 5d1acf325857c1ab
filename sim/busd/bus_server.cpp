#include "sim/busd/bus_server.h"

#include "sim/busd/busd_protocol.h"

#include "platform/text/text_convert.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim::busd {

struct BusServer::Client {
    int socket = -1;
    std::mutex sendMutex;
    bool events = false; // under the server's mutex
    bool closed = false; // under sendMutex

    void send(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        if (!closed && !sendLine(socket, line)) {
            closed = true;
            ::shutdown(socket, SHUT_RDWR);
        }
    }
    void close()
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        closed = true;
        ::shutdown(socket, SHUT_RDWR);
    }
};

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
    sockaddr_un address;
    if (!fillAddress(path_, address)) {
        error = "socket path empty or too long";
        return false;
    }
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path_ + " exists and is not a socket";
            return false;
        }
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        if (live) {
            error = "a bus daemon already listens on " + path_;
            return false;
        }
        ::unlink(path_.c_str());
    }
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const mode_t old = ::umask(0077);
    const bool bound = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(old);
    if (!bound || ::chmod(path_.c_str(), 0600) != 0 || ::listen(listener_, 16) != 0) {
        error = std::string("cannot listen on ") + path_ + ": " + std::strerror(errno);
        ::close(listener_);
        listener_ = -1;
        return false;
    }
    // The bus's lock is never taken under the server's (its listener takes
    // them the other way round).
    const auto present = bus_->devices();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& device : present) {
            devices_[device->id()] = device;
            present_.push_back(device->id());
            presentLines_[device->id()] = nlohmann::json{{"event", "plugged"},
                {"device", configToJson(device->config(), device->generation())}}.dump();
        }
    }
    busListener_ = bus_->addListener([this](const BusEvent& event) { onBusEvent(event); });
    // Input of the devices plugged before the daemon started.
    for (auto& device : present) {
        auto queue = device->openInputQueue();
        std::lock_guard<std::mutex> lock(mutex_);
        queues_.push_back(queue);
        threads_.emplace_back([this, device, queue] { pumpInput(device, queue); });
    }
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
        ::unlink(path_.c_str());
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& client : clients_)
            client->close();
        for (auto& queue : queues_)
            queue->cancel();
        threads.swap(threads_);
    }
    for (auto& thread : threads)
        thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& client : clients_)
        ::close(client->socket);
    clients_.clear();
    queues_.clear();
}

size_t BusServer::clientCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t open = 0;
    for (auto& client : clients_) {
        std::lock_guard<std::mutex> send(client->sendMutex);
        open += client->closed ? 0 : 1;
    }
    return open;
}

void BusServer::acceptLoop()
{
    while (!stopping_) {
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // Only the daemon's own user may drive its devices.
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
            ::close(socket);
            continue;
        }
        auto client = std::make_shared<Client>();
        client->socket = socket;
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            ::close(socket);
            return;
        }
        clients_.push_back(client);
        threads_.emplace_back([this, client] { serve(client); });
    }
}

void BusServer::serve(const std::shared_ptr<Client>& client)
{
    std::string pending;
    while (auto line = readLine(client->socket, pending)) {
        if (!handle(*client, *line))
            break;
    }
    client->close();
}

std::shared_ptr<DeviceModel> BusServer::known(const std::string& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : it->second;
}

bool BusServer::handle(Client& client, const std::string& line)
{
    const auto request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string() || !request.contains("seq") ||
        !request["seq"].is_number_unsigned())
        return false;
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
            answer["devices"] = nlohmann::json::array();
            for (auto& device : bus_->devices())
                answer["devices"].push_back(configToJson(device->config(), device->generation()));
        } else if (op == "plug" || op == "unplug" || op == "reenumerate") {
            auto device = known(request.at("id").get<std::string>());
            if (!device)
                answer["error"] = 2;
            else if (op == "plug")
                bus_->plug(device);
            else if (op == "unplug")
                bus_->unplug(device);
            else
                bus_->reenumerate(device, request.at("productId").get<uint16_t>());
        } else if (op == "setFeature" || op == "write" || op == "setOutput" || op == "getFeature" ||
                   op == "getInput" || op == "indexedString") {
            auto device = known(request.at("id").get<std::string>());
            const uint64_t generation = request.at("generation").get<uint64_t>();
            if (!device || device->generation() != generation || generation == 0) {
                answer["error"] = 1167;
            } else if (op == "indexedString") {
                std::wstring text;
                answer["error"] = device->readIndexedString(request.at("index").get<uint32_t>(), text);
                answer["text"] = platform::text::wideToUtf8(text);
            } else if (op == "getFeature" || op == "getInput") {
                const size_t length = request.at("length").get<size_t>();
                if (length == 0 || length > 65536)
                    return false;
                std::vector<uint8_t> buffer(length, 0);
                buffer[0] = request.at("reportId").get<uint8_t>();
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
    devices_[id] = event.device;
    std::erase(present_, id);
    presentLines_.erase(id);
    if (plugged) {
        present_.push_back(id);
        presentLines_[id] = line;
    }
    broadcast(line);
    if (plugged) {
        auto device = event.device;
        auto queue = device->openInputQueue();
        queues_.push_back(queue);
        threads_.emplace_back([this, device, queue] { pumpInput(device, queue); });
    }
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
