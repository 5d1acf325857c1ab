#pragma once

// A rig for running an update driver against device models on the simulated
// bus through the real device manager of libKRVDeviceCore.so: the product
// folders with a Devices.config for the given product ids, the bus, the
// device manager, virtual time for the drivers' waits (moving on by itself so
// that a silent device's time-outs come within real fractions of a second),
// and the manager's sequence of calls on a driver.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/manager/dfu_configuration.h"
#include "flashmanager/manager/dfu_rules.h"
#include "flashmanager/manager/update_test_support.h"
#include "krvdevicecore/idevice_manager.h"
#include "platform/hid/sim_backend.h"
#include "testsupport/temp_dir.h"

namespace krvtest::drivers {

// When the running test has failed: the lines of the driver log (all but the
// trace lines) on stderr, to show what the driver did. Without lines, the
// log is taken only then.
void printLogOnFailure(const std::vector<krvtest::update::LogLine>& lines);
void printLogOnFailure();

class SimDriverRig {
public:
    // `products`: the ids the device manager is to attach (vendor page 0xFFA0).
    explicit SimDriverRig(const std::vector<uint16_t>& products);
    // With the product folder's Devices.config as given (JSON text).
    explicit SimDriverRig(const std::string& devicesConfig);
    ~SimDriverRig();

    std::shared_ptr<sim::Bus> bus() { return bus_; }
    flashmanager::drivers::VirtualTimeSeam& time() { return *time_; }
    // Lets the pending restarts run, then unplugs every device of the bus and
    // waits until the device manager has announced each removal.
    void unplugAll();
    // The waits below follow events, not a budget of real time: `done` is
    // looked at again whenever the bus changes or the device manager announces
    // an arrival or a removal, and every `recheck` for what it takes in without
    // a word. Only a wait that sees nothing come for a long time (kHungWait)
    // gives up, and says so as a test failure: a slow machine makes a wait
    // longer, never fail.
    static constexpr std::chrono::seconds kHungWait{60};
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds recheck = std::chrono::milliseconds(5));
    // Waits until the device manager has announced `count` arrivals in all.
    bool waitArrivals(int count);
    // Waits until the device manager hands out the device (vendor 0x047F).
    // After a restart that is the device that came back: the manager hands out
    // no device object whose connection is gone. False at once when the
    // device has left for good (departedForGood).
    bool waitDevice(uint16_t pid);
    // Waits until the device manager hands out `count` devices of the ids;
    // false at once when fewer than `count` are left for good.
    bool waitDevices(uint16_t pid, uint32_t count);
    // Fewer than `count` devices of the id (vendor 0x047F) are on the bus,
    // and nothing under way can bring one back: the bus is quiet (no restart
    // asked for or running, no device with a write to act on).
    bool departedForGood(uint16_t pid, uint32_t count);
    // Waits until the device manager no longer hands out the device.
    bool waitDeviceGone(uint16_t pid);
    // The one rig of a test program (the device manager is one per process),
    // ended after the last test, before static destruction, so that the
    // device manager's threads are joined while what they use still exists.
    static SimDriverRig& shared(const std::vector<uint16_t>& products);
    static SimDriverRig& sharedWithDevicesConfig(const std::string& devicesConfig);
    // Writes the file and runs the driver as the manager does.
    // `filename`: the component's file name (its extension can matter to a driver).
    bool run(const std::string& driver, uint16_t pid, const std::vector<uint8_t>& file,
             const flashmanager::DFUConfiguration& configuration = {}, const std::string& filename = "firmware.bin");
    std::vector<std::pair<int, std::string>> reports();
    std::vector<std::string> errors();
    // The percentages of the progress reports, in order.
    std::vector<uint32_t> percentages();
    // Every report of the last run, whole (ids, phase and all).
    std::vector<flashmanager::FWUpdateProgress> progress() { return sink_->reports(); }
    const std::filesystem::path& root() const { return root_; }
    // False: sleeps give the models no real time, for a run whose device does
    // nothing more while the host waits out minutes (true again for the next run).
    void setPaced(bool paced);
    // For the next run: the clock moves only through the host's own waits,
    // and only once the host and the bus are settled. A sleep moves it by its
    // length, a timed wait ends when sleeps have brought the clock to its end,
    // and no sleep carries the clock past the end of a timed wait under way,
    // nor on while a thread that waited on it is not back in a wait. The
    // ticker stands still. For a run that waits out minutes on a device that
    // says nothing more (a watchdog): what happens in it follows from virtual
    // time alone, however late a loaded machine runs the driver's threads.
    void followHost();
    // For the next run: `hold` runs on the driver's thread at the start of
    // each of its sleeps (a test that holds the thread as a loaded machine may).
    void holdSleeps(std::function<void()> hold);
    // For the next run: a timed wait whose condition came true returns only
    // once the clock has reached the wait's end, as a loaded machine may run
    // the waiting thread again only after the time it waited for is over.
    void wakeLate();
    // With a product id: every paced sleep of the driver also waits (real
    // time) until the bus's pending restarts have run and the device manager
    // hands out the device whenever it is on the bus in normal mode, as a host
    // has long attached a device when a driver's one-second sleep ends.
    void settleOnSleep(std::optional<uint16_t> pid);
    // The same for each of the ids (a device that comes back under another).
    void settleOnSleep(const std::vector<uint16_t>& pids);

    // An update through FlashManager as an application starts it: an archive
    // whose rules.json names one component of the type (its file the image),
    // a dfu.config giving the driver every handler of the product (with the
    // configuration's corrupt ids), StartDFU with the retries, version check
    // off, a replug request answered at once; `filename` names the component's
    // file in the archive (its extension can matter to a driver). `calls`: every callback up to
    // and including the final one, one line each ("Started 1",
    // "Progress <pid> <code> <percent>", "Error <pid> <phase>", "Failed",
    // "Completed"); `ended` false when no final callback came within a minute.
    struct UpdateRun {
        int started = -1; // StartDFU's result (9: running)
        bool ended = false;
        std::vector<std::string> calls;
        int count(const std::string& call) const;
    };
    UpdateRun update(const std::string& driver, uint16_t pid, const std::string& type,
                     const std::vector<uint8_t>& image, uint32_t retries,
                     const flashmanager::DFUConfiguration& configuration = {},
                     const std::string& filename = "image.bin");

    // The component's "version": in the rules.json of update() (SetID reads
    // its value there) and in the component run() gives the driver.
    std::string componentVersion = "1";

private:
    class Arrivals;
    // After a run: paced, the ticker moving, no hold.
    void endRun();
    std::optional<krvtest::TempDir> scratch_{std::in_place};  // the rig's own folder
    std::filesystem::path root_;
    std::optional<std::string> savedTmp_;
    std::shared_ptr<sim::Bus> bus_;
    IDeviceManager* manager_ = nullptr;
    std::unique_ptr<Arrivals> arrivals_;
    uint64_t busListener_ = 0;
    std::shared_ptr<flashmanager::drivers::VirtualTimeSeam> time_;
    std::atomic<bool> ticking_{true};
    std::thread ticker_;
    std::unique_ptr<krvtest::update::RecordingSink> sink_ = std::make_unique<krvtest::update::RecordingSink>();
};

// Holds the device manager's notifier thread as a loaded machine may: the
// manager announces a foreign arrival to the generic callbacks on that
// thread, so a foreign gate device plugged by close() keeps it there, and what
// the bus does meanwhile waits behind it, until the driver has slept
// `sleeps` times from a mark: from the hold itself, from mark(), or from the
// moment a device of the product id given to markWhenLeaving leaves the bus.
// A run that ended first (runEnded) ends the hold too; `held` tells which.
// From then on the rig's sleeps settle on `settle`, as in the other runs.
class NotifierGate : public IGenericDeviceCallback {
public:
    enum class Count { FromHold, FromMark };

    NotifierGate(SimDriverRig& rig, std::vector<uint16_t> settle, int sleeps = 3);
    ~NotifierGate() override;
    NotifierGate(const NotifierGate&) = delete;
    NotifierGate& operator=(const NotifierGate&) = delete;

    // Registers with the device manager.
    void open();
    // Plugs the gate device (from a model's thread or before a run; bus not locked).
    void close(Count count = Count::FromHold);
    void mark();
    // Marks when a device of the product id leaves the bus, the first time
    // after this call.
    void markWhenLeaving(uint16_t productId);
    // Until the notifier thread is held (false after kHungWait).
    bool waitHolding();
    // The driver has returned: no more sleeps come.
    void runEnded() { ended_ = true; }

    void onNonKrvDeviceAdded(const wchar_t*) override;
    void onGenericDeviceAdded(void*, const wchar_t*) override {}
    void onGenericDeviceRemoved(const wchar_t*) override {}
    void onSystemSuspending() override {}
    void onSystemResuming() override {}

    std::atomic<bool> holding{false};
    std::atomic<bool> held{false};

private:
    static constexpr int kAtHold = -1;
    static constexpr int kUnmarked = -2;
    SimDriverRig& rig_;
    const std::vector<uint16_t> settle_;
    const int sleeps_;
    IDeviceManager* manager_ = nullptr;
    uint64_t busListener_ = 0;
    std::atomic<bool> armed_{false};
    std::atomic<bool> ended_{false};
    std::atomic<int> from_{kAtHold};
};

// For its life: the first time a driver reads a device's version back from
// its update through the host command, the device with `pid` leaves and
// comes back (the same model plugged again) just before the read, once the
// device manager has taken its removal in: the object the driver holds is
// gone, and another one is there.
class ReplugBeforeVersionRead {
public:
    ReplugBeforeVersionRead(SimDriverRig& rig, uint16_t pid);
    ~ReplugBeforeVersionRead();
    ReplugBeforeVersionRead(const ReplugBeforeVersionRead&) = delete;
    ReplugBeforeVersionRead& operator=(const ReplugBeforeVersionRead&) = delete;
    bool replugged() const { return replugged_; }

private:
    std::atomic<bool> replugged_{false};
};

} // namespace krvtest::drivers
