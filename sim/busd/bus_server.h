#pragma once

// The simulated bus behind a Unix socket, so that several processes (a
// service and the programs it starts) see the same devices. The socket is
// the owner's alone (mode 0600), and a peer running as another user is
// refused. Every connection begins with the daemon's greeting. Whatever its clients do, the daemon stays bounded: so many
// connections at once, a time limit on a line begun and on a request due,
// and a cap on what all connections together may buffer.

#include "platform/env/environment.h"
#include "sim/bus.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

namespace sim::busd {

class BusServer {
public:
    BusServer(std::shared_ptr<Bus> bus, std::string socketPath);
    ~BusServer();
    BusServer(const BusServer&) = delete;
    BusServer& operator=(const BusServer&) = delete;

    // Listens; false (with the reason) when the socket cannot be made. The
    // socket's folder is opened once (for a privileged daemon only a folder
    // that passes the trust walk) and the socket bound, changed and removed
    // through it. Beside the socket a record (its name with ".krv-simbusd")
    // keeps its owner, device and inode. An existing file at the path is
    // replaced only when it is a socket that record names and a stream
    // connect to it is refused (a daemon gone without removing it); anything
    // else there is an error naming the path.
    bool start(std::string& error);
    // Closes every connection and the socket, and removes its file when it
    // is still the socket this server bound (and the record, while it is
    // this server's).
    void stop();
    // What may wait to be sent to one client before it is dropped (set
    // before start): far more than a reading client lets pile up.
    void setQueueLimit(size_t bytes) { queueLimit_ = bytes; }
    static constexpr size_t kDefaultQueueLimit = 8u << 20;
    // Connections served at once (set before start); one more is told so in
    // one line and closed.
    void setConnectionLimit(size_t connections) { connectionLimit_ = connections; }
    static constexpr size_t kDefaultConnectionLimit = 64;
    // How long a line may take once begun, and how long a connection that
    // has not asked for events may stay silent (set before start, or later:
    // each connection's next wait takes it). A client that asked for events
    // may wait for them as long as it likes.
    void setIdleTimeout(std::chrono::milliseconds timeout) { idleTimeout_ = timeout; }
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout{10000};
    // What all connections together may hold, lines being read and answers
    // waiting to be sent (set before start): the connection that would pass
    // it is dropped.
    void setBufferLimit(size_t bytes) { bufferLimit_ = bytes; }
    static constexpr size_t kDefaultBufferLimit = 32u << 20;
    // Connections still open, and connections not yet reaped (closed ones
    // whose threads are still to be joined among them).
    size_t clientCount() const;
    size_t connectionCount() const;
    // Input pumps not yet joined: one per device present, and those of
    // devices that left until they are joined.
    size_t pumpCount() const;

private:
    struct Client;
    class Budget;
    void acceptLoop();
    void admit(int socket);
    enum class Input { Ready, None, TimedOut };
    Input awaitInput(int socket, bool due, std::chrono::steady_clock::time_point since) const;
    void serve(const std::shared_ptr<Client>& client);
    void finish(Client& client);
    void reapFinished();
    bool handle(Client& client, const std::string& line);
    void onBusEvent(const BusEvent& event);
    struct Pump {
        std::shared_ptr<InputQueue> queue;
        std::thread thread;
    };
    void startPump(const std::shared_ptr<DeviceModel>& device); // lock held
    void endPump(const std::string& id, bool cancel);          // lock held
    // Says on standard error that `device` stays inside the daemon, as
    // `shared`, of the same id, is shared.
    static void warnNotShared(const DeviceModel& device, const DeviceModel& shared);
    void reapPumps();
    void pumpInput(std::shared_ptr<DeviceModel> device, std::shared_ptr<InputQueue> queue);
    std::shared_ptr<DeviceModel> known(const std::string& id);
    void broadcast(const std::string& line);

    std::shared_ptr<Bus> bus_;
    const std::string path_;
    std::optional<platform::env::Place> place_;  // the socket's folder, opened at start
    std::pair<dev_t, ino_t> bound_{};            // the socket made there
    int listener_ = -1;
    size_t queueLimit_ = kDefaultQueueLimit;
    size_t connectionLimit_ = kDefaultConnectionLimit;
    std::atomic<std::chrono::milliseconds> idleTimeout_{kDefaultIdleTimeout};
    size_t bufferLimit_ = kDefaultBufferLimit;
    std::shared_ptr<Budget> budget_;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    Bus::ListenerId busListener_ = 0;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::map<std::string, std::shared_ptr<DeviceModel>> devices_; // every device seen, for plug
    std::vector<std::string> present_; // plugged devices' lines, in plug order, kept by the listener
    std::map<std::string, std::string> presentLines_;
    std::map<std::string, Pump> pumps_; // the present devices' input pumps, by device id
    std::vector<Pump> endedPumps_;      // pumps of devices that left, to be joined outside the lock
};

} // namespace sim::busd
