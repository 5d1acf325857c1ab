/*
 * Keeps the list of plugged simulated devices and tells the listeners of changes while mutex_ is
 * held, so events arrive in the order of the changes. Plugging, unplugging and re-enumerating go
 * through plugLocked and unplugLocked. restartLater queues a restart, and one thread takes the
 * device off, waits and plugs it back through restartStep; an unplug cancels that through
 * restartDropped_. Where mutex_ and restartMutex_ are held together, mutex_ is taken first. Update
 * locks and the subscription gate have mutexes of their own, while serial ports share mutex_.
 */
#include "sim/bus.h"

#include "platform/process/process_owner.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sim {

Bus::Bus() = default;

Bus::~Bus()
{
    {
        // Set under the mutex so that the restart thread cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(restartMutex_);
        stopping_ = true;
    }
    restartChanged_.notify_all();
    // Joined before mutex_ is taken below, because a restart step under way needs mutex_ to
    // finish. No thread exists if no restart was ever queued.
    if (restartThread_.joinable())
        restartThread_.join();
    restarts_.clear();
    std::vector<std::shared_ptr<DeviceModel>> devices;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapped out so that the models are detached and let go of with the bus unlocked. With
        // the listeners cleared too, no Unplugged events go out at destruction.
        devices.swap(plugged_);
        listeners_.clear();
    }
    for (auto& device : devices) {
        device->detach();
        // A caller may still own the model after the bus is gone, so its pointer to the bus is
        // cleared.
        device->setBus(nullptr);
    }
}

std::shared_ptr<DeviceModel> Bus::create(DeviceConfig config)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only configs without an id use up a number: the first gets "sim1", the next "sim2".
    if (config.id.empty())
        config.id = "sim" + std::to_string(nextName_++);
    return std::make_shared<DeviceModel>(std::move(config));
}

std::shared_ptr<DeviceModel> Bus::plug(DeviceConfig config)
{
    // create has released mutex_ again by the time plug takes it; the mutex is not recursive, so
    // the two cannot be nested.
    auto device = create(std::move(config));
    plug(device);
    return device;
}

void Bus::plug(const std::shared_ptr<DeviceModel>& device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(plugged_.begin(), plugged_.end(), device) == plugged_.end() && !awayInRestartLocked(device))
        plugLocked(device);
}

// The caller's reference keeps the model beyond the bus's lock.
void Bus::unplug(const std::shared_ptr<DeviceModel>& device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Dropped first and under the same hold of mutex_ as the removal, so the restart thread cannot
    // plug the device back in between.
    dropRestartsLocked(device);
    unplugLocked(device);
}

void Bus::unplugAll()
{
    // Let go of once the bus is unlocked: a model's last owner waits for its
    // responder, which may be asking the bus for a restart.
    std::vector<std::shared_ptr<DeviceModel>> devices;
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy, because unplugLocked erases from plugged_ and would upset a loop over it. A device
    // found both here and among the restarts is harmlessly met twice: the second unplugLocked
    // finds nothing.
    devices = plugged_;
    {
        std::lock_guard<std::mutex> restarts(restartMutex_);
        for (const auto& entry : restarts_)
            devices.push_back(entry.first);
    }
    dropRestartsLocked(nullptr);
    for (const auto& device : devices)
        unplugLocked(device);
}

void Bus::dropRestartsLocked(const std::shared_ptr<DeviceModel>& device)
{
    {
        std::lock_guard<std::mutex> restarts(restartMutex_);
        const auto dropped = [&](const std::shared_ptr<DeviceModel>& d) { return !device || d == device; };
        std::erase_if(restarts_, [&](const auto& entry) { return dropped(entry.first); });
        // The restart under way has already left the queue, so it is flagged instead and
        // restartStep gives up when it sees the flag. Clearing restartAway_ lets a later plug
        // bring the device back at once.
        if (restarting_ && dropped(restarting_)) {
            restartDropped_ = true;
            restartAway_ = false;
        }
    }
    restartChanged_.notify_all();
}

bool Bus::awayInRestartLocked(const std::shared_ptr<DeviceModel>& device) const
{
    std::lock_guard<std::mutex> restarts(restartMutex_);
    return restartAway_ && restarting_ == device;
}

// A device away in its restart is not there to leave and come back: its
// restart brings it back, under the identity the restart gives it (plugged
// now, it would be listed under the old one while the restart changes it).
void Bus::reenumerate(const std::shared_ptr<DeviceModel>& device, uint16_t productId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (awayInRestartLocked(device))
        return;
    // The identity changes between the two events, so Unplugged carries the old config and Plugged
    // the new one. A device that was not plugged gives no Unplugged event but is plugged all the
    // same.
    unplugLocked(device);
    device->setProductId(productId);
    plugLocked(device);
}

void Bus::reenumerate(const std::shared_ptr<DeviceModel>& device, DeviceConfig config)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (awayInRestartLocked(device))
        return;
    unplugLocked(device);
    device->setIdentity(std::move(config));
    plugLocked(device);
}

void Bus::powerEvent(uint32_t code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    BusEvent event;
    event.kind = BusEvent::Kind::Power;
    event.powerCode = code;
    emitLocked(event);
}

std::vector<std::shared_ptr<DeviceModel>> Bus::devices() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return plugged_;
}

std::shared_ptr<DeviceModel> Bus::find(const std::string& id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Interfaces of one device can share an id; the one plugged first is returned.
    for (auto& device : plugged_)
        if (device->id() == id)
            return device;
    return nullptr;
}

Bus::LockHolder Bus::thisProcess()
{
    return {static_cast<uint32_t>(::getpid()), 0};
}

namespace {

// The processes that hold the lock now, for the refusal's line.
std::string describeHolder(const Bus::LockHolder& holder)
{
    if (holder.socket == 0)
        return platform::process::describeProcess(holder.pid);
    // Linux shows a socket descriptor in /proc as a link with its inode: for inode 48213 the text
    // to match is "socket:[48213]".
    const std::string link = "socket:[" + std::to_string(holder.socket) + "]";
    platform::process::LookBudget budget;
    return platform::process::nameHolders(
        "/proc", holder.pid,
        [&](int pidFolder, const std::string& fd, platform::process::LookBudget& left) {
            return platform::process::descriptorLink(pidFolder, fd, left) == link;
        },
        budget);
}

} // namespace

Bus::LockResult Bus::tryLock(const std::string& deviceId, uint64_t& token, std::string& why)
{
    return tryLock(deviceId, token, why, thisProcess());
}

Bus::LockResult Bus::tryLock(const std::string& deviceId, uint64_t& token, std::string& why, const LockHolder& holder)
{
    LockDelegate delegate;
    {
        std::lock_guard<std::mutex> lock(lockMutex_);
        // Copied so that the delegate runs without lockMutex_. When it is set, it decides alone:
        // neither the local table nor the holder given here is consulted.
        delegate = lockDelegate_;
    }
    if (delegate.take)
        return delegate.take(deviceId, token, why);
    if (!find(deviceId)) {
        why = "no device " + deviceId + " on the bus";
        return LockResult::Failed;
    }
    LockHolder other;
    {
        std::lock_guard<std::mutex> lock(lockMutex_);
        const auto held = locks_.find(deviceId);
        if (held == locks_.end()) {
            // Tokens count up from 1 and are not reused, so a late unlock with an old token cannot
            // free a lock taken since. On Busy and Failed the local path leaves the caller's token
            // untouched.
            token = nextToken_++;
            locks_[deviceId] = {token, holder};
            return LockResult::Taken;
        }
        other = held->second.holder;
    }
    // Named outside the lock: the look through /proc takes its time.
    why = "the device " + deviceId + " is held by " + describeHolder(other);
    return LockResult::Busy;
}

void Bus::unlock(uint64_t token)
{
    LockDelegate delegate;
    {
        std::lock_guard<std::mutex> lock(lockMutex_);
        delegate = lockDelegate_;
        if (!delegate.release) {
            // An unknown token matches no entry and changes nothing.
            std::erase_if(locks_, [token](const auto& entry) { return entry.second.token == token; });
            return;
        }
    }
    delegate.release(token);
}

void Bus::setLockDelegate(LockDelegate delegate)
{
    std::lock_guard<std::mutex> lock(lockMutex_);
    lockDelegate_ = std::move(delegate);
}

Bus::ListenerId Bus::addListener(Listener listener, std::function<bool()> handedOn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const ListenerId id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    // Stored only when given, since settled calls each entry and calling an empty std::function
    // throws.
    if (handedOn)
        handedOn_.emplace(id, std::move(handedOn));
    return id;
}

void Bus::removeListener(ListenerId id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.erase(id);
    handedOn_.erase(id);
}

void Bus::holdSubscriptions()
{
    std::lock_guard<std::mutex> lock(gateMutex_);
    held_ = true;
}

void Bus::releaseSubscriptions()
{
    {
        std::lock_guard<std::mutex> lock(gateMutex_);
        held_ = false;
    }
    gateChanged_.notify_all();
}

void Bus::waitUntilSubscriptionsAllowed()
{
    std::unique_lock<std::mutex> lock(gateMutex_);
    gateChanged_.wait(lock, [&] { return !held_; });
}

void Bus::restartLater(const DeviceModel& model, Restart restart)
{
    // Looked up and queued under the bus's lock: an unplug either comes first
    // (no device) or drops what was queued.
    std::lock_guard<std::mutex> busLock(mutex_);
    // Compared by address, not by id, and the bus's own shared pointer is then queued to keep the
    // model alive until its restart has run.
    const auto it = std::find_if(plugged_.begin(), plugged_.end(), [&](const auto& d) { return d.get() == &model; });
    if (it == plugged_.end())
        return;
    std::shared_ptr<DeviceModel> device = *it;
    std::lock_guard<std::mutex> lock(restartMutex_);
    if (stopping_)
        return;
    restarts_.emplace_back(std::move(device), std::move(restart));
    // Started on the first request. The new thread waits for restartMutex_ until this call
    // returns.
    if (!restartThread_.joinable())
        restartThread_ = std::thread([this] { runRestarts(); });
    restartChanged_.notify_all();
}

void Bus::waitForRestarts()
{
    std::unique_lock<std::mutex> lock(restartMutex_);
    // An empty queue is not enough, as the restart under way has already been taken off it.
    // Calling this from beforeReturn would wait for itself.
    restartChanged_.wait(lock, [&] { return stopping_ || (restarts_.empty() && !restartRunning_); });
}

void Bus::runRestarts()
{
    std::unique_lock<std::mutex> lock(restartMutex_);
    // Sleeps until the time has passed or an unplug dropped the restart;
    // false when the bus is going away.
    const auto pause = [&](std::chrono::milliseconds delay) {
        const auto until = std::chrono::steady_clock::now() + delay;
        // A dropped restart ends the sleep early but still gives true; the restartStep that
        // follows is what refuses to go on.
        restartChanged_.wait_until(lock, until, [&] { return stopping_ || restartDropped_; });
        return !stopping_;
    };
    while (true) {
        restartChanged_.wait(lock, [&] { return stopping_ || !restarts_.empty(); });
        if (stopping_)
            return;
        auto [device, restart] = std::move(restarts_.front());
        restarts_.pop_front();
        restartRunning_ = true;
        restarting_ = device;
        restartDropped_ = false;
        // The delay counts from here, so a restart queued behind another begins it once the
        // earlier one is done. With leaveAfter 50 and returnAfter 200, the device leaves after 50
        // ms at the earliest and stays away at least 200 ms.
        if (!pause(restart.leaveAfter) || !waitAnswerTaken(*device, lock))
            return;
        lock.unlock();
        const bool going = restartStep(device, false, restart.returns);
        lock.lock();
        if (going && restart.returns) {
            if (!pause(restart.returnAfter))
                return;
            // Unlocked because beforeReturn may take its time or call the bus, and restartStep
            // takes mutex_ before restartMutex_.
            lock.unlock();
            if (restart.beforeReturn)
                restart.beforeReturn(*device);
            restartStep(device, true, true);
            lock.lock();
        }
        restarting_.reset();
        restartAway_ = false;
        // Let go of the model with nothing locked (see unplugAll).
        lock.unlock();
        // Released before restartRunning_ goes false, so this thread's reference is gone when
        // waitForRestarts returns.
        device.reset();
        lock.lock();
        restartRunning_ = false;
        restartChanged_.notify_all();
    }
}

// Under restartMutex_ (`lock`), released while the device is asked; false
// when the bus is going away.
bool Bus::waitAnswerTaken(const DeviceModel& device, std::unique_lock<std::mutex>& lock)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTakenWaitMs);
    for (;;) {
        lock.unlock();
        const bool quiet = device.quiet();
        lock.lock();
        // Running out of time counts as success, so the device leaves even if its answer was not
        // taken.
        if (quiet || stopping_ || restartDropped_ || std::chrono::steady_clock::now() >= until)
            return !stopping_;
        // Polled every millisecond, as a model turning quiet does not signal restartChanged_; a
        // drop or the bus's end wakes it sooner.
        restartChanged_.wait_for(lock, std::chrono::milliseconds(1), [&] { return stopping_ || restartDropped_; });
    }
}

bool Bus::restartStep(const std::shared_ptr<DeviceModel>& device, bool back, bool returns)
{
    std::lock_guard<std::mutex> lock(mutex_);
    {
        std::lock_guard<std::mutex> restarts(restartMutex_);
        // Checked with mutex_ held, which an unplug also needs, so a drop comes either wholly
        // before this step or after it. A device leaving for good is not marked away, and a later
        // plug can bring it back.
        if (restartDropped_)
            return false;
        // Away from its removal until the step that plugs it again.
        restartAway_ = !back && returns;
    }
    if (!back)
        unplugLocked(device);
    else if (std::find(plugged_.begin(), plugged_.end(), device) == plugged_.end())
        plugLocked(device);
    return true;
}

void Bus::plugLocked(const std::shared_ptr<DeviceModel>& device)
{
    // Each plugging gets a fresh generation number, also when the same model returns.
    device->attach(nextGeneration_++);
    device->setBus(this);
    plugged_.push_back(device);
    emitLocked({BusEvent::Kind::Plugged, device, device->config(), 0});
}

void Bus::unplugLocked(const std::shared_ptr<DeviceModel>& device)
{
    auto it = std::find(plugged_.begin(), plugged_.end(), device);
    if (it == plugged_.end())
        return;
    // The reference passed in must not be an element of plugged_, because this erase would change
    // or destroy what it refers to.
    plugged_.erase(it);
    device->detach();
    emitLocked({BusEvent::Kind::Unplugged, device, device->config(), 0});
}

void Bus::emitLocked(const BusEvent& event)
{
    for (auto& [id, listener] : listeners_)
        listener(event);
}

// --- serial ports ---

void Bus::addSerialPort(SerialPortEntry port)
{
    std::lock_guard<std::mutex> lock(mutex_);
    serialPorts_.push_back(std::move(port));
}

void Bus::removeSerialPort(const std::string& tty)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(serialPorts_, [&](const SerialPortEntry& port) { return port.tty == tty; });
}

std::vector<Bus::SerialPortEntry> Bus::serialPorts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return serialPorts_;
}

bool Bus::quiet() const
{
    {
        // Released before devices() takes mutex_; holding both in this order could deadlock with
        // restartLater, which takes them the other way round.
        std::lock_guard<std::mutex> lock(restartMutex_);
        if (!restarts_.empty() || restartRunning_)
            return false;
    }
    // Works on a copy of the list, so the models are asked with the bus unlocked.
    for (const auto& device : devices())
        if (!device->quiet())
            return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return std::all_of(serialPorts_.begin(), serialPorts_.end(),
                       [](const SerialPortEntry& port) { return !port.quiet || port.quiet(); });
}

bool Bus::settled() const
{
    // Upstream first: an event the bus sends on after its own check is seen
    // in the listener's queue.
    if (!quiet())
        return false;
    // quiet has let go of mutex_ by now. With no handedOn entries the answer is true.
    std::lock_guard<std::mutex> lock(mutex_);
    return std::all_of(handedOn_.begin(), handedOn_.end(), [](const auto& entry) { return entry.second(); });
}

} // namespace sim
