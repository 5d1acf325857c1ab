#pragma once

// The simulated HID bus: devices are plugged, unplugged and re-enumerated
// here, and the host side (the simulated HID backend) finds them and hears of
// their arrival and removal. One bus lives in the process; a daemon that
// shares it between processes can later sit in front of the same interface.

#include "sim/device_model.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

struct BusEvent {
    enum class Kind { Plugged, Unplugged, Power };
    Kind kind = Kind::Plugged;
    std::shared_ptr<DeviceModel> device;  // null for Power
    DeviceConfig config;                  // the device as it was when the event happened
    uint32_t powerCode = 0;
};

class Bus {
public:
    using Listener = std::function<void(const BusEvent&)>;
    using ListenerId = uint64_t;

    Bus();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Creates a device model, not yet plugged in. A config without id gets "simN".
    std::shared_ptr<DeviceModel> create(DeviceConfig config);
    // Creates a device model and plugs it in.
    std::shared_ptr<DeviceModel> plug(DeviceConfig config);
    // Plugs a model in (again); nothing happens when it is plugged, nor while
    // it is away in a restart that brings it back (see restartLater).
    void plug(const std::shared_ptr<DeviceModel>& device);
    // Unplugging also drops the device's restarts: one asked for and not yet
    // run never starts, and one under way leaves the device away.
    void unplug(const std::shared_ptr<DeviceModel>& device);
    // Every device, and every restart with it, in one step: a restart asked
    // for meanwhile finds no device, so the bus is left empty.
    void unplugAll();
    // The device leaves and comes back with another product id, as a device
    // does when it switches to its boot loader.
    void reenumerate(const std::shared_ptr<DeviceModel>& device, uint16_t productId);
    // The same with a whole new identity (ids, strings, report descriptor), as
    // a boot loader shows itself; the model keeps its own id and responder.
    // Neither does anything while the device is away in a restart that brings
    // it back: that restart is its re-enumeration.
    void reenumerate(const std::shared_ptr<DeviceModel>& device, DeviceConfig config);
    void powerEvent(uint32_t code);

    // Plugged devices in the order they were plugged.
    std::vector<std::shared_ptr<DeviceModel>> devices() const;
    std::shared_ptr<DeviceModel> find(const std::string& id) const;

    // Listeners run on the thread that changed the bus, in event order, with
    // the bus locked: they must not call back into the bus. A listener that
    // passes its events on to a thread of the host gives `handedOn`: true
    // once that thread has taken in every event it was given (called with
    // the bus locked; see settled).
    ListenerId addListener(Listener listener, std::function<bool()> handedOn = {});
    void removeListener(ListenerId id);

    // Test gate: while held, subscriptions of the host side wait in
    // waitUntilSubscriptionsAllowed.
    void holdSubscriptions();
    void releaseSubscriptions();
    void waitUntilSubscriptionsAllowed();

    // --- serial ports: a device model that shows a serial port (a pty pair
    // it holds) lists it here while the port is there ---
    struct SerialPortEntry {
        std::wstring name; // "<name> (<tty>)"
        std::string tty;   // the name inside the parentheses ("pts3")
        std::string node;  // the path a host opens ("/dev/pts/3")
        // Nothing the host wrote waits for the device behind the port (asked
        // under the bus's lock, so never once the port is removed); none: always.
        std::function<bool()> quiet;
    };
    void addSerialPort(SerialPortEntry port);
    void removeSerialPort(const std::string& tty);
    std::vector<SerialPortEntry> serialPorts() const;

    // Restarts: a device leaves and comes back by itself, as it does when it
    // reboots. They run one after the other on a thread of the bus, which a
    // device's responder may ask from its own thread; the bus's destruction
    // ends them.
    // A device leaves once the host has taken what it answered before (as a
    // real device's last answer is on the wire before it reboots): however
    // slowly a loaded machine runs the host's reader, that answer does not go
    // with the device. kAnswerTakenWaitMs of real time only ends a hang (a
    // host that keeps the device open and never reads it again).
    static constexpr int kAnswerTakenWaitMs = 60000;
    struct Restart {
        std::chrono::milliseconds leaveAfter{0};  // from the request, then the answer taken
        std::chrono::milliseconds returnAfter{0}; // from the removal
        bool returns = true;                      // false: the device stays away
        // Runs while the device is away, before it comes back (bus not locked).
        std::function<void(DeviceModel&)> beforeReturn;
    };
    // The model itself restarts, not another interface of the same device id
    // (a headset's second interface keeps its id too). Nothing happens while
    // the model is not plugged, nor once it is unplugged. From its removal
    // until its return the device is away in its restart: a plug or a
    // re-enumeration does not bring it back early under the identity it left
    // with, and the host hears of it once, as it comes back (after
    // beforeReturn).
    void restartLater(const DeviceModel& device, Restart restart);
    // Waits until every restart asked so far has run.
    void waitForRestarts();

    // Update locks: at most one holder per device, named by the model's id,
    // which a device keeps when it re-enumerates (a boot loader's identity
    // among them). A lock goes when unlock is called with its token; a bus
    // that mirrors a daemon's passes both to the daemon (setLockDelegate), which
    // also lets go of a client's locks when its connection ends.
    enum class LockResult { Taken, Busy, Failed };
    // The process a lock is taken for: this one, or a daemon's client, which
    // holds it by its connection: the processes that hold the client's end
    // now (whoever took it, a child it handed the connection to), named by
    // the inode of that end.
    struct LockHolder {
        uint32_t pid = 0;
        uint64_t socket = 0; // the client's end of the connection; 0: this process
    };
    static LockHolder thisProcess();
    // Taken (with the token) only for a plugged device nobody holds; `why`
    // says what failed otherwise, for a held device naming its holder's
    // program, process and user.
    LockResult tryLock(const std::string& deviceId, uint64_t& token, std::string& why);
    LockResult tryLock(const std::string& deviceId, uint64_t& token, std::string& why, const LockHolder& holder);
    void unlock(uint64_t token);
    struct LockDelegate {
        std::function<LockResult(const std::string& deviceId, uint64_t& token, std::string& why)> take;
        std::function<void(uint64_t token)> release;
    };
    void setLockDelegate(LockDelegate delegate);

    // Nothing in motion: no restart pending, every plugged device quiet
    // (writes handled, input reports handed to the readers), every serial
    // port quiet. A test's virtual clock moves only then, so a reply on its
    // way is never late.
    bool quiet() const;
    // Quiet, and every event the bus announced taken in by the host's
    // threads that listen (the listeners' handedOn). A test's clock that
    // waits for this never runs out while an arrival or a removal is still
    // on its way to the host.
    bool settled() const;

private:
    void plugLocked(const std::shared_ptr<DeviceModel>& device);
    void unplugLocked(const std::shared_ptr<DeviceModel>& device);
    // Drops the restarts of the device (of every device when null); bus locked.
    void dropRestartsLocked(const std::shared_ptr<DeviceModel>& device);
    // One step of the running restart, taken with the bus locked unless an
    // unplug dropped the restart first; false then.
    // `returns`: the restart brings the device back after it left.
    bool restartStep(const std::shared_ptr<DeviceModel>& device, bool back, bool returns);
    // The device has left in the restart under way, which is to bring it
    // back; bus locked.
    bool awayInRestartLocked(const std::shared_ptr<DeviceModel>& device) const;
    bool waitAnswerTaken(const DeviceModel& device, std::unique_lock<std::mutex>& lock);
    void emitLocked(const BusEvent& event);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<DeviceModel>> plugged_;
    std::map<ListenerId, Listener> listeners_;
    std::map<ListenerId, std::function<bool()>> handedOn_;
    ListenerId nextListener_ = 1;
    uint64_t nextGeneration_ = 1;
    unsigned nextName_ = 1;

    std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    bool held_ = false;

    std::vector<SerialPortEntry> serialPorts_; // under mutex_

    mutable std::mutex lockMutex_;
    struct HeldLock {
        uint64_t token = 0;
        LockHolder holder;
    };
    std::map<std::string, HeldLock> locks_; // device id -> its lock
    uint64_t nextToken_ = 1;
    LockDelegate lockDelegate_;

    // Restarts.
    void runRestarts();
    mutable std::mutex restartMutex_;
    std::condition_variable restartChanged_;
    std::deque<std::pair<std::shared_ptr<DeviceModel>, Restart>> restarts_;
    bool restartRunning_ = false;
    std::shared_ptr<DeviceModel> restarting_; // the device of the restart under way
    bool restartDropped_ = false;             // an unplug ended the restart under way
    bool restartAway_ = false;                // its device has left and is to come back
    bool stopping_ = false;
    std::thread restartThread_;
};

} // namespace sim
