/*
 * Reads a device's version through its host command and compares it with an expected one, either
 * once or repeatedly until a deadline. readHostVersion makes a single attempt and sorts it into
 * departed, pending or named; readBackWithinWait repeats attempts while the device is away or
 * names nothing; readHostVersionWithinWait joins the two with a new device lookup each round. The
 * test hook is the state these calls share, guarded by its mutex.
 */
#include "flashmanager/drivers/host_version_read.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "devicecore/commands/base_host_command2.h"
#include "flashmanager/drivers/wirepath_transfer_driver.h"
#include "flashmanager/manager/decimal_version.h"

namespace flashmanager::drivers {

namespace {

std::mutex hookMutex;
std::function<void()> beforeRead; // under hookMutex

} // namespace

void setBeforeVersionReadForTests(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    beforeRead = std::move(hook);
}

VersionReadBack readHostVersion(DFUVersionType kind, HostCommand& command, DeviceManager& manager,
                                const Device& device, const std::string& version)
{
    std::function<void()> hook;
    {
        // Copied under the lock but called outside it, so a hook may itself call
        // setBeforeVersionReadForTests without deadlock.
        std::lock_guard<std::mutex> lock(hookMutex);
        hook = beforeRead;
    }
    if (hook)
        hook();
    // A device that names it over Wirepath is awaited on the drivers' time seam.
    if (auto* newer = dynamic_cast<KRVDeviceCore::BaseHostCommand2*>(command.get()))
        newer->setWirepathWaitClock(driverWaitClock());
    std::wstring text;
    const bool answered = command.get() && command.getVersion(static_cast<int>(kind), text) == 0;
    VersionReadBack read;
    // Asked after the read, so a device found gone by then counts as departed even if it had
    // answered.
    read.departed = device.empty() || manager.hasLeft(device);
    if (read.departed)
        return read;
    if (!answered || text.empty()) {
        read.pending = true;
        return read;
    }
    read.named = toUtf8(text);
    read.archives = hostVersionIsComponents(text, version);
    if (!read.archives)
        read.unconfirmed = "the device cannot name the archive's version " + version + " in the form it names its own";
    return read;
}

VersionReadBack readBackWithinWait(TimeSeam::Clock::time_point deadline, std::chrono::milliseconds pause,
                                   const std::function<Device()>& lookUp,
                                   const std::function<VersionReadBack(Device)>& read,
                                   const std::function<void(std::chrono::milliseconds)>& pauseFor)
{
    VersionReadBack last;
    for (;;) {
        const Device device = lookUp();
        if (device.empty()) {
            last = VersionReadBack{};
            last.departed = true;
        } else {
            last = read(device);
            if (!last.departed && !last.pending)
                return last;
        }
        // Tested after the attempt, so even a deadline already past gets one read. The last pause
        // may run beyond the deadline, and one more attempt follows it.
        if (steadyNow() >= deadline)
            break;
        if (pauseFor)
            pauseFor(pause);
        else
            sleepMs(pause.count());
    }
    // Once time is up, pending turns into a stated reason; a departed result goes back as it is.
    if (last.pending) {
        last.pending = false;
        last.unconfirmed = "the device named no version within the wait";
    }
    return last;
}

VersionReadBack readHostVersionWithinWait(TimeSeam::Clock::time_point deadline, std::chrono::milliseconds pause,
                                          DeviceManager& manager, uint16_t vendorId, uint16_t productId,
                                          const Device& sentAway, DFUVersionType kind, const std::string& version)
{
    return readBackWithinWait(
        deadline, pause, [&] { return manager.getReturnedDevice(vendorId, productId, sentAway); },
        [&](Device device) {
            // Each round takes the command from the device just looked up, not one kept from an
            // earlier round.
            HostCommand command = device.getHostCommand();
            return readHostVersion(kind, command, manager, device, version);
        });
}

} // namespace flashmanager::drivers
