#include "flashmanager/drivers/sim_driver_rig.h"

#include "sim/descriptors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "devicecore/wirepath/wp_engine_clock.h"
#include "flashmanager/client/device_manager.h"
#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/host_version_read.h"
#include "flashmanager/manager/fw_update.h"
#include "platform/hid/hid_backend.h"
#include "platform/sysinfo/sysinfo.h"

namespace krvtest::drivers {

namespace fs = std::filesystem;

constexpr int kMaxBusyTicks = 500;

namespace {

// Virtual time whose sleeps still give the device models a moment of real
// time (1/100 of the sleep), as a device changes its mode while the host waits.
// A timed wait ends at its virtual deadline, which only the rig's ticker
// brings nearer, and the ticker moves only while the bus is quiet: a reply
// the model is still making or the reader is still handing on can never be
// overtaken by a time-out, however slowly the sanitizers run the threads.
class PacedSeam : public flashmanager::drivers::VirtualTimeSeam {
public:
    explicit PacedSeam(std::shared_ptr<sim::Bus> bus) : VirtualTimeSeam(std::chrono::milliseconds(5)), bus_(std::move(bus))
    {
    }
    // A sleep also lets a device finish what it is doing (a restart, a reply),
    // paced or not: an unpaced sleep gives the models no time of their own,
    // but what a device has already begun (the re-enumeration a command asked
    // for) is done before the host's clock moves on. Otherwise a wait of the
    // driver's spends its whole virtual deadline in a few microseconds of
    // real time, before the bus's restart thread has run.
    void sleepFor(std::chrono::milliseconds duration) override
    {
        std::function<void()> hold;
        {
            std::lock_guard<std::mutex> lock(settleMutex);
            hold = beforeSleep;
        }
        if (hold)
            hold();
        if (followsHost.load()) {
            waitSettled();
            advanceHeld(duration);
            return;
        }
        if (!paced.load())
            bus_->waitForRestarts(); // paced, a device away for a while stays away across the sleeps
        for (int round = 0; round < kMaxBusyTicks && !bus_->quiet(); ++round)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (paced.load()) {
            // In microseconds: a sleep under 100 ms still gives the models their moment.
            std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(duration) / 100);
            std::function<void()> settle;
            {
                std::lock_guard<std::mutex> lock(settleMutex);
                settle = settleAfterSleep;
            }
            if (settle)
                settle();
        }
        VirtualTimeSeam::sleepFor(duration);
    }
    bool waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done, const Pause& pause) override
    {
        if (followsHost.load())
            return waitHeld(limit, done, pause);
        const auto deadline = now() + std::max(limit, std::chrono::milliseconds(0));
        // Nor before a share of the wait has passed in real time: between the
        // driver's write and the model, and between the model and the driver,
        // the host's own threads carry a report where the bus cannot see it,
        // and a loaded machine may not run them for a while.
        const auto realFloor = Clock::now() + std::min(limit, kRealFloor);
        while (!done()) {
            if (now() >= deadline && Clock::now() >= realFloor)
                return false;
            pause(std::chrono::milliseconds(1));
        }
        if (wakesLate.load() && now() < deadline)
            advance(std::chrono::ceil<std::chrono::milliseconds>(deadline - now()));
        return true;
    }
    static constexpr std::chrono::milliseconds kRealFloor{250};
    std::atomic<bool> paced{true};
    std::atomic<bool> wakesLate{false};
    std::atomic<bool> followsHost{false};
    std::mutex settleMutex;
    std::function<void()> settleAfterSleep;
    std::function<void()> beforeSleep;

private:
    // Until the settled check holds twice in a row (a hang aside).
    void waitSettled()
    {
        const auto began = Clock::now();
        int streak = 0;
        while (!mayGiveUp(began, streak, std::chrono::milliseconds(0)))
            if (streak == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Moves the clock on by `duration`, but never past the end of a timed
    // wait under way, and only while every thread that waits on the clock
    // is inside such a wait: a thread that waits out a period (a watchdog)
    // has looked at the clock at the end of each of its waits before the
    // clock goes on, however late a loaded machine runs it.
    void advanceHeld(std::chrono::milliseconds duration)
    {
        const auto self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(waiters_->mutex);
        const auto target = now() + duration;
        const auto hung = Clock::now() + kHungWait;
        for (;;) {
            auto next = target;
            bool parked = true;
            for (const auto& [thread, waiter] : waiters_->byThread) {
                if (thread == self)
                    continue;
                parked = parked && waiter.waiting && waiter.end > now();
                next = std::min(next, waiter.end);
            }
            if (!parked) {
                if (waiters_->changed.wait_until(lock, hung) == std::cv_status::timeout)
                    waiters_->byThread.clear(); // a waiter that never came back: a hang, not a wait
                continue;
            }
            const auto current = now();
            if (next > current)
                advance(std::chrono::duration_cast<std::chrono::milliseconds>(next - current));
            if (next >= target)
                return;
        }
    }
    // A timed wait that only the host's sleeps bring to its end. Its thread
    // counts as a waiter on the clock from now until it ends or the run does.
    bool waitHeld(std::chrono::milliseconds limit, const std::function<bool()>& done, const Pause& pause)
    {
        const auto self = std::this_thread::get_id();
        thread_local WaiterLeaves leaves;
        leaves.waiters = waiters_;
        const auto end = now() + std::max(limit, std::chrono::milliseconds(0));
        {
            std::lock_guard<std::mutex> lock(waiters_->mutex);
            waiters_->byThread[self] = {true, end};
        }
        waiters_->changed.notify_all();
        const auto hung = Clock::now() + kHungWait;
        bool result = false;
        while (!(result = done()) && now() < end && Clock::now() < hung)
            pause(std::chrono::milliseconds(1));
        {
            std::lock_guard<std::mutex> lock(waiters_->mutex);
            auto found = waiters_->byThread.find(self);
            if (found != waiters_->byThread.end())
                found->second.waiting = false;
        }
        waiters_->changed.notify_all();
        return result;
    }

public:
    // The run is over: its waiters no longer hold the clock.
    void forgetWaiters()
    {
        {
            std::lock_guard<std::mutex> lock(waiters_->mutex);
            waiters_->byThread.clear();
        }
        waiters_->changed.notify_all();
    }

private:
    struct Waiter {
        bool waiting = false;
        Clock::time_point end;
    };
    struct Waiters {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::thread::id, Waiter> byThread;
    };
    // A thread that waited on the clock no longer holds it once it ends.
    struct WaiterLeaves {
        std::weak_ptr<Waiters> waiters;
        ~WaiterLeaves()
        {
            if (auto held = waiters.lock()) {
                {
                    std::lock_guard<std::mutex> lock(held->mutex);
                    held->byThread.erase(std::this_thread::get_id());
                }
                held->changed.notify_all();
            }
        }
    };

    const std::shared_ptr<sim::Bus> bus_;
    const std::shared_ptr<Waiters> waiters_ = std::make_shared<Waiters>();
};

// The Wirepath engines' answer waits on the rig's clock, from the waits of a
// device's arrival on (which the device manager runs before any driver can
// hand an engine its own clock). It holds the seam for as long as an engine
// may wait on it.
class EngineWaitClock final : public KRVDeviceCore::WPWaitClock {
public:
    explicit EngineWaitClock(std::shared_ptr<PacedSeam> seam) : seam_(std::move(seam)) {}
    std::chrono::milliseconds now() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(seam_->now().time_since_epoch());
    }
    bool waitUntil(std::condition_variable_any& signal, Lock& lock, std::chrono::milliseconds limit,
                   const std::function<bool()>& ready) override
    {
        return seam_->waitUntil(limit, ready, [&](std::chrono::milliseconds most) { signal.wait_for(lock, most); });
    }

private:
    const std::shared_ptr<PacedSeam> seam_;
};

} // namespace

class SimDriverRig::Arrivals : public IDeviceManagerCallback {
public:
    void onDeviceAdded(IDevice* device, const wchar_t*, const wchar_t* deviceId) override
    {
        const uint16_t productId = static_cast<uint16_t>(device->getProductID());
        device->Release();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (deviceId)
                present_[deviceId] = productId;
        }
        changed(true);
    }
    void onDeviceRemoved(const wchar_t*, const wchar_t* deviceId) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (deviceId)
                present_.erase(deviceId);
        }
        changed(false);
    }
    void onSystemSuspending() override {}
    void onSystemResuming() override {}

    // Something a waiter may want to look at again has happened.
    void changed(bool arrival)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            added_ += arrival ? 1 : 0;
            ++changes_;
        }
        changed_.notify_all();
    }
    uint64_t changes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return changes_;
    }
    int added()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return added_;
    }
    // A device (of the product, if one is given) announced as added and not
    // yet as removed.
    bool announced(std::optional<uint16_t> productId)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [id, product] : present_)
            if (!productId || product == *productId)
                return true;
        return false;
    }
    // Until a change after `seen`, or `recheck` has passed.
    void waitForChange(uint64_t seen, std::chrono::milliseconds recheck)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, recheck, [&] { return changes_ != seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int added_ = 0;
    uint64_t changes_ = 0;
    std::map<std::wstring, uint16_t> present_; // device id -> product id
};

namespace {

std::string devicesConfigFor(const std::vector<uint16_t>& products)
{
    std::string devices = R"({ "devices": [)";
    for (size_t i = 0; i < products.size(); ++i) {
        char pid[8];
        std::snprintf(pid, sizeof(pid), "%04X", products[i]);
        devices += std::string(i ? "," : "") + R"({ "Name": "Driver Device", "ProductID": ")" + pid +
                   R"(", "usagePage": "0xFFA0" })";
    }
    devices += "] }";
    return devices;
}

} // namespace

SimDriverRig::SimDriverRig(const std::vector<uint16_t>& products) : SimDriverRig(devicesConfigFor(products)) {}

SimDriverRig::SimDriverRig(const std::string& devices) : arrivals_(std::make_unique<Arrivals>())
{
    root_ = scratch_->path();
    const fs::path config = root_ / "common" / "Korvane" / "Calder" / "Config";
    fs::create_directories(config);
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "extract");
    std::ofstream(config / "Devices.config") << devices;
    const char* tmp = std::getenv("TMPDIR");
    savedTmp_ = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    platform::sysinfo::overrideFoldersForTests((root_ / "appdata").string(), (root_ / "common").string());
    krvtest::update::captureModuleLog();

    bus_ = std::make_shared<sim::Bus>();
    platform::hid::testhooks::setBackend(std::make_shared<platform::hid::SimBackend>(bus_));
    auto paced = std::make_shared<PacedSeam>(bus_);
    time_ = paced;
    time_->setSettledCheck(krvtest::update::hostSettled());
    flashmanager::drivers::setTimeSeamForTests(time_);
    KRVDeviceCore::testhooks::setEngineWaitClock(std::make_shared<EngineWaitClock>(paced));
    getDeviceManager(&manager_);
    // The drivers' device manager is made afresh from the export for this rig.
    flashmanager::testhooks::setDeviceManagerSource(nullptr);
    if (manager_)
        manager_->registerCallback(arrivals_.get());
    busListener_ = bus_->addListener([arrivals = arrivals_.get()](const sim::BusEvent&) { arrivals->changed(false); });
    // Virtual time runs up to 50 times faster than real time (a 15-s read
    // time-out comes after 0.3 s) but stands still while anything is in motion
    // on the bus. A model that never falls quiet (a ready signal repeated for
    // ever) holds the clock for at most a second of real time.
    ticker_ = std::thread([this] {
        int busyTicks = 0;
        while (ticking_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (static_cast<PacedSeam&>(*time_).followsHost.load())
                continue;
            if (bus_->quiet() || ++busyTicks >= kMaxBusyTicks) {
                busyTicks = 0;
                time_->advance(std::chrono::milliseconds(100));
            }
        }
    });
}

SimDriverRig::~SimDriverRig()
{
    ticking_ = false;
    ticker_.join();
    KRVDeviceCore::testhooks::setEngineWaitClock(nullptr);
    flashmanager::drivers::setTimeSeamForTests(nullptr);
    time_.reset();
    if (manager_) {
        manager_->unregisterCallback(arrivals_.get());
        manager_->Release();
    }
    flashmanager::testhooks::setDeviceManagerSource(nullptr);
    bus_->removeListener(busListener_);
    for (const auto& device : bus_->devices())
        bus_->unplug(device);
    platform::hid::testhooks::setBackend(nullptr);
    platform::sysinfo::overrideFoldersForTests(std::nullopt, std::nullopt);
    if (savedTmp_)
        ::setenv("TMPDIR", savedTmp_->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    scratch_.reset();
}

bool SimDriverRig::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds recheck)
{
    // The limit moves on with every change: only a wait where nothing happens ends it.
    auto limit = std::chrono::steady_clock::now() + kHungWait;
    uint64_t seen = arrivals_->changes();
    while (!done()) {
        const uint64_t now = arrivals_->changes();
        if (now != seen)
            limit = std::chrono::steady_clock::now() + kHungWait;
        else if (std::chrono::steady_clock::now() >= limit) {
            // Said here, as the settle step of a sleep does not look at the result.
            ADD_FAILURE() << "a wait of the rig saw nothing change for " << kHungWait.count() << " s";
            return false;
        }
        seen = now;
        arrivals_->waitForChange(seen, recheck);
    }
    return true;
}

bool SimDriverRig::waitArrivals(int count)
{
    return waitUntil([&] { return arrivals_->added() >= count; });
}

namespace {

// Ends the shared rig after the last test, before static destruction: the
// device manager's threads must not outlive the HID backend they use (its
// worker may still be handing on an arrival the last test never waited for,
// and it reaches the backend through a static that exit() destroys).
class SharedRigEnvironment : public ::testing::Environment {
public:
    explicit SharedRigEnvironment(std::unique_ptr<SimDriverRig>& rig) : rig_(rig) {}
    void TearDown() override { rig_.reset(); }

private:
    std::unique_ptr<SimDriverRig>& rig_;
};

} // namespace

void printLogOnFailure(const std::vector<krvtest::update::LogLine>& lines)
{
    if (!::testing::Test::HasFailure())
        return;
    for (const auto& line : lines)
        if (line.level != 6)
            std::cerr << line.function << ": " << line.message << "\n";
}

void printLogOnFailure()
{
    if (::testing::Test::HasFailure())
        printLogOnFailure(krvtest::update::takeLog());
}

SimDriverRig& SimDriverRig::shared(const std::vector<uint16_t>& products)
{
    return sharedWithDevicesConfig(devicesConfigFor(products));
}

SimDriverRig& SimDriverRig::sharedWithDevicesConfig(const std::string& devicesConfig)
{
    static std::unique_ptr<SimDriverRig> rig;
    static bool environmentAdded = false;
    if (!rig)
        rig = std::make_unique<SimDriverRig>(devicesConfig);
    // Once: with --gtest_repeat the rig is ended after each round and made again.
    if (!environmentAdded) {
        environmentAdded = true;
        ::testing::AddGlobalTestEnvironment(new SharedRigEnvironment(rig));
    }
    return *rig;
}

void SimDriverRig::unplugAll()
{
    bus_->waitForRestarts();
    // A restart a device asks for from here on goes with it.
    bus_->unplugAll();
    // Until the device manager has taken every removal in (see waitDeviceGone).
    if (manager_ && !waitUntil([&] { return !arrivals_->announced(std::nullopt); }))
        ADD_FAILURE() << "the device manager never announced the removal of every device";
}

bool SimDriverRig::waitDeviceGone(uint16_t pid)
{
    // Gone once the manager has also announced the removal: it stops handing
    // the device out as soon as the device has left the bus, while its
    // notifier may not have taken the removal in yet, and a device plugged
    // next under the same path is handed out only after that removal.
    return manager_ && waitUntil([&] {
               if (arrivals_->announced(pid))
                   return false;
               IDevice* device = nullptr;
               if (manager_->getDevice(0x047F, pid, &device) != DMResult(0) || !device)
                   return true;
               device->Release();
               return false;
           });
}

bool SimDriverRig::departedForGood(uint16_t pid, uint32_t count)
{
    // Quiet first: a restart asked for or under way, or a write a device has
    // yet to act on, may still bring one back.
    if (!bus_->quiet())
        return false;
    const auto devices = bus_->devices();
    const auto onBus = std::count_if(devices.begin(), devices.end(), [&](const auto& device) {
        const auto config = device->config();
        return config.vendorId == 0x047F && config.productId == pid;
    });
    return static_cast<uint32_t>(onBus) < count;
}

bool SimDriverRig::waitDevices(uint16_t pid, uint32_t count)
{
    bool found = false;
    return manager_ && waitUntil([&] {
               IDeviceGroup* group = nullptr;
               if (manager_->getDevices(0x047F, pid, &group) == DMResult(0) && group) {
                   const uint32_t listed = group->count();
                   while (IDevice* device = group->next())
                       device->Release();
                   group->Release();
                   found = listed == count;
               }
               return found || departedForGood(pid, count);
           }) && found;
}

bool SimDriverRig::waitDevice(uint16_t pid)
{
    bool ready = false;
    return manager_ && waitUntil([&] {
               IDevice* device = nullptr;
               if (manager_->getDevice(0x047F, pid, &device) == DMResult(0) && device) {
                   IDeviceAttributes* attributes = nullptr;
                   ready = device->getDeviceAttributes(&attributes) == DMResult(0) && attributes;
                   device->Release();
               }
               return ready || departedForGood(pid, 1);
           }) && ready;
}

bool SimDriverRig::run(const std::string& driver, uint16_t pid, const std::vector<uint8_t>& file,
                       const flashmanager::DFUConfiguration& configuration, const std::string& filename)
{
    flashmanager::DFUComponent component{};
    component.pid = pid;
    component.version = componentVersion;
    component.filename = filename;
    std::ofstream(root_ / "extract" / component.filename, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    sink_ = std::make_unique<krvtest::update::RecordingSink>();
    krvtest::update::takeLog();
    const bool result = runAsManager(driver, component, configuration, (root_ / "extract").string(), *sink_);
    endRun();
    return result;
}

std::vector<std::pair<int, std::string>> SimDriverRig::reports()
{
    std::vector<std::pair<int, std::string>> result;
    for (const auto& report : sink_->reports())
        result.emplace_back(report.status, report.message);
    return result;
}

std::vector<std::string> SimDriverRig::errors() { return krvtest::update::errorMessages(sink_->reports()); }

std::vector<uint32_t> SimDriverRig::percentages() { return krvtest::update::transferPercentages(sink_->reports()); }

void SimDriverRig::setPaced(bool paced) { static_cast<PacedSeam&>(*time_).paced = paced; }

void SimDriverRig::followHost() { static_cast<PacedSeam&>(*time_).followsHost = true; }

void SimDriverRig::holdSleeps(std::function<void()> hold)
{
    auto& seam = static_cast<PacedSeam&>(*time_);
    std::lock_guard<std::mutex> lock(seam.settleMutex);
    seam.beforeSleep = std::move(hold);
}

void SimDriverRig::wakeLate() { static_cast<PacedSeam&>(*time_).wakesLate = true; }

void SimDriverRig::endRun()
{
    setPaced(true);
    auto& seam = static_cast<PacedSeam&>(*time_);
    seam.wakesLate = false;
    seam.followsHost = false;
    seam.forgetWaiters();
    holdSleeps(nullptr);
}

void SimDriverRig::settleOnSleep(std::optional<uint16_t> pid)
{
    settleOnSleep(pid ? std::vector<uint16_t>{*pid} : std::vector<uint16_t>{});
}

void SimDriverRig::settleOnSleep(const std::vector<uint16_t>& pids)
{
    auto& seam = static_cast<PacedSeam&>(*time_);
    std::function<void()> settle;
    if (!pids.empty())
        settle = [this, pids] {
            bus_->waitForRestarts();
            for (const auto& device : bus_->devices()) {
                const auto config = device->config();
                if (config.vendorId == 0x047F &&
                    std::find(pids.begin(), pids.end(), config.productId) != pids.end())
                    waitDevice(config.productId);
            }
        };
    std::lock_guard<std::mutex> lock(seam.settleMutex);
    seam.settleAfterSleep = std::move(settle);
}

NotifierGate::NotifierGate(SimDriverRig& rig, std::vector<uint16_t> settle, int sleeps)
    : rig_(rig), settle_(std::move(settle)), sleeps_(sleeps)
{
    getDeviceManager(&manager_);
}

NotifierGate::~NotifierGate()
{
    if (busListener_)
        rig_.bus()->removeListener(busListener_);
    runEnded();
    if (manager_)
        manager_->unregisterCallback(this);
}

void NotifierGate::open()
{
    if (manager_)
        manager_->registerCallback(this);
}

void NotifierGate::close(Count count)
{
    sim::DeviceConfig c;
    c.id = "notifier-gate";
    c.vendorId = 0x0B0B;
    c.productId = 0x0001;
    c.descriptor = sim::descriptors::kVendorHeadset;
    from_ = count == Count::FromMark ? kUnmarked : kAtHold;
    armed_ = true;
    rig_.bus()->plug(c);
}

void NotifierGate::mark() { from_ = rig_.time().sleeps(); }

void NotifierGate::markWhenLeaving(uint16_t productId)
{
    // Runs with the bus locked: it only reads the clock's count of sleeps.
    busListener_ = rig_.bus()->addListener([this, productId](const sim::BusEvent& event) {
        if (event.kind != sim::BusEvent::Kind::Unplugged || event.config.productId != productId)
            return;
        int expected = kUnmarked;
        from_.compare_exchange_strong(expected, rig_.time().sleeps());
    });
}

bool NotifierGate::waitHolding()
{
    const auto hung = std::chrono::steady_clock::now() + SimDriverRig::kHungWait;
    while (!holding && std::chrono::steady_clock::now() < hung)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return holding;
}

void NotifierGate::onNonKrvDeviceAdded(const wchar_t*)
{
    // The ids are hashes: the first foreign arrival after the gate is plugged is the gate's.
    if (!armed_.exchange(false))
        return;
    int expected = kAtHold;
    from_.compare_exchange_strong(expected, rig_.time().sleeps());
    holding = true;
    // The driver's sleeps are its polls for the device, which this gate keeps
    // from being handed out: they come, however slowly the machine runs the
    // driver. The bound only ends a hang.
    const auto hung = std::chrono::steady_clock::now() + SimDriverRig::kHungWait;
    const auto counted = [&] { return from_ >= 0 && rig_.time().sleeps() >= from_ + sleeps_; };
    while (!counted() && !ended_ && std::chrono::steady_clock::now() < hung)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    held = counted();
    rig_.settleOnSleep(settle_);
}

ReplugBeforeVersionRead::ReplugBeforeVersionRead(SimDriverRig& rig, uint16_t pid)
{
    flashmanager::drivers::setBeforeVersionReadForTests([this, &rig, pid] {
        if (replugged_.exchange(true))
            return;
        for (const auto& model : rig.bus()->devices())
            if (model->config().productId == pid) {
                rig.bus()->unplug(model);
                EXPECT_TRUE(rig.waitDeviceGone(pid));
                rig.bus()->plug(model);
            }
    });
}

ReplugBeforeVersionRead::~ReplugBeforeVersionRead() { flashmanager::drivers::setBeforeVersionReadForTests(nullptr); }

} // namespace krvtest::drivers
