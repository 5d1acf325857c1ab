#pragma once

// Test rig of the Wirepath engine: an engine whose output reports go to a
// simulated Wirepath device, whose input reports come back on a delivery
// thread of their own (as a device's reader thread delivers them), joined into
// messages and handed to the engine's receive path. The rig's clock runs the
// engine's waits in virtual time: a wait times out at once when nothing is on
// its way from the device, so time-outs cost no real time.

#include "devicecore/hid/hidal_access.h"
#include "devicecore/wirepath/wp_device_settings.h"
#include "devicecore/wirepath/wp_log_lines.h"
#include "krvdevicecore/worker_tasks.h"
#include "sim/bus.h"
#include "sim/wirepath/delivery_thread.h"
#include "sim/wirepath/wirepath_hid_endpoint.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace krvtest {

// Virtual milliseconds: a wait ends when its condition holds, or, once the
// simulated device has nothing in flight, after exactly its limit.
class VirtualWaitClock final : public KRVDeviceCore::WPWaitClock {
public:
    explicit VirtualWaitClock(std::function<bool()> quiet) : quiet_(std::move(quiet)) {}

    std::chrono::milliseconds now() override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }

    bool waitUntil(std::condition_variable_any& signal, Lock& lock, std::chrono::milliseconds limit,
                   const std::function<bool()>& ready) override
    {
        {
            std::lock_guard guard(mutex_);
            waits_.push_back(limit);
        }
        for (;;) {
            if (ready())
                return true;
            if (quiet_()) {
                std::lock_guard guard(mutex_);
                now_ += limit;
                return false;
            }
            signal.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

    // The limits of every wait so far, in order.
    std::vector<std::chrono::milliseconds> waits()
    {
        std::lock_guard lock(mutex_);
        return waits_;
    }

    void clearWaits()
    {
        std::lock_guard lock(mutex_);
        waits_.clear();
    }

private:
    std::function<bool()> quiet_;
    std::mutex mutex_;
    std::chrono::milliseconds now_{0};
    std::vector<std::chrono::milliseconds> waits_;
};

// A virtual clock for an engine on a device of the simulated bus: a wait runs
// out once the bus has nothing in motion and the device core's workers have
// handed on every report (upstream first, so that nothing is on its way
// between the two looks), however slowly a loaded machine runs the threads.
inline std::shared_ptr<VirtualWaitClock> busSettledClock(sim::Bus& bus)
{
    return std::make_shared<VirtualWaitClock>(
        [&bus] { return bus.settled() && KRVDeviceCore::testhooks::workerTasksPending() == 0; });
}

// The engine's output: reports go straight to the simulated device.
class SimOutputPort final : public KRVDeviceCore::WPOutputPort {
public:
    SimOutputPort(sim::wirepath::WirepathHidEndpoint& endpoint, uint16_t reportLength, bool speaksWirepath = true)
        : endpoint_(endpoint), reportLength_(reportLength), speaksWirepath_(speaksWirepath)
    {
    }

    bool speaksWirepath() override { return speaksWirepath_; }

    bool outputReport(KRVDeviceCore::WPOutputReport& report) override
    {
        if (reportLength_ <= 3)
            return false;
        report.reportId = endpoint_.reportId();
        report.length = reportLength_;
        return true;
    }

    // Each write is logged as the HID layer logs it, masked when secret.
    DMResult writeReport(const uint8_t* report, uint32_t length) override
    {
        return write(report, length, KRVHID::ReportSecrecy::Plain);
    }
    DMResult writeSecretReport(const uint8_t* report, uint32_t length) override
    {
        return write(report, length, KRVHID::ReportSecrecy::Secret);
    }

    // The next writes that fail, as a port whose device has gone, and with what.
    std::atomic<int> failingWrites{0};
    DMResult writeError = DM_RESULT_ERROR;

private:
    DMResult write(const uint8_t* report, uint32_t length, KRVHID::ReportSecrecy secrecy)
    {
        if (failingWrites > 0) {
            --failingWrites;
            return writeError;
        }
        KRVHID::LogWriteReport(report, length, secrecy);
        endpoint_.onOutputReport(std::span<const uint8_t>(report, length));
        return DM_RESULT_SUCCESS;
    }

    sim::wirepath::WirepathHidEndpoint& endpoint_;
    uint16_t reportLength_;
    bool speaksWirepath_;
};

struct EngineRigOptions {
    uint8_t reportId = 2;
    uint16_t reportLength = 64;
    bool speaksWirepath = true;
    // The route the device sits at; 00 00 00 00 is a directly attached device
    // (the engine then has no route address).
    sim::wirepath::Route route{};
    bool virtualTime = true;
};

class EngineRig {
public:
    explicit EngineRig(const EngineRigOptions& options = {})
        : endpoint_(options.reportId, options.reportLength,
                    [this](const sim::wirepath::Bytes& report) { delivery_.post([this, report] { onInput(report); }); })
    {
        endpoint_.device().setRoute(options.route);
        std::shared_ptr<WPAddress> routeAddress;
        if (options.route != sim::wirepath::Route{}) {
            routeAddress = std::make_shared<WPType1Address>();
            routeAddress->setRoute({options.route.begin(), options.route.end()});
        }
        port_ = std::make_shared<SimOutputPort>(endpoint_, options.reportLength, options.speaksWirepath);
        engine_ = std::make_unique<KRVDeviceCore::WPDeviceSettings>(port_, routeAddress);
        clock_ = std::make_shared<VirtualWaitClock>([this] { return delivery_.idle(); });
        if (options.virtualTime)
            engine_->setWaitClock(clock_);
    }

    ~EngineRig()
    {
        // Input in flight reaches the engine before it goes.
        delivery_.drain();
    }

    KRVDeviceCore::WPDeviceSettings& engine() { return *engine_; }
    sim::wirepath::WirepathDevice& device() { return endpoint_.device(); }
    sim::wirepath::WirepathHidEndpoint& endpoint() { return endpoint_; }
    VirtualWaitClock& clock() { return *clock_; }
    SimOutputPort& port() { return *port_; }
    // Waits until everything the device sent has reached the engine.
    void settle() { delivery_.drain(); }

private:
    void onInput(const sim::wirepath::Bytes& report)
    {
        if (auto message = joiner_.add(report))
            engine_->setWPData(10, message->data(), static_cast<uint32_t>(message->size()));
    }

    std::unique_ptr<KRVDeviceCore::WPDeviceSettings> engine_;
    std::shared_ptr<SimOutputPort> port_;
    std::shared_ptr<VirtualWaitClock> clock_;
    sim::wirepath::SegmentJoiner joiner_;
    sim::wirepath::DeliveryThread delivery_;
    sim::wirepath::WirepathHidEndpoint endpoint_;
};

} // namespace krvtest
