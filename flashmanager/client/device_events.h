#pragma once

// Delivery of a device's raw input reports to the update drivers. A
// DeviceEvents registers itself with its device (as IDeviceCallback) exactly
// while it has subscribers, and hands every report to each of them in
// subscription order, on the device's report-reader thread.
//
// Threads: the list is guarded, and a delivery runs with no lock held. Once
// unsubscribe returns, no delivery to that subscriber runs any more (it waits
// for one in progress on another thread), so the subscriber may be freed; an
// unsubscribe from inside onReportData does not wait for itself. Changes of
// the registration with the device are made outside the list's lock.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "krvdevicecore/idevice.h"

class IReportDataCallback {
public:
    virtual void onReportData(std::vector<uint8_t> report, std::wstring devicePath) = 0;
    virtual ~IReportDataCallback() = default;
    // What DeviceEvents calls: the whole report as onReportData has it (the
    // report-field operations want the full length), with the number of bytes
    // the device sent; the rest is zero fill. A subscriber that judges a report
    // by where it ends takes this one.
    virtual void onReportBytes(std::vector<uint8_t> report, std::wstring devicePath, size_t received)
    {
        static_cast<void>(received);
        onReportData(std::move(report), std::move(devicePath));
    }
};

class DeviceEvents : public IDeviceCallback {
public:
    DeviceEvents();
    // Takes a reference of its own on the device.
    explicit DeviceEvents(IDevice* device);
    DeviceEvents(const DeviceEvents& other);
    DeviceEvents& operator=(DeviceEvents other);
    ~DeviceEvents() override;

    void subscribe(IReportDataCallback* callback);
    void unsubscribe(IReportDataCallback* callback);
    // Puts `next` in the place of `current` in one step: each report goes to
    // one of them, never to neither nor both. Once it returns, no delivery to
    // `current` runs any more (unless it is still listed). Without `current`
    // listed, `next` is subscribed.
    void replace(IReportDataCallback* current, IReportDataCallback* next);

    // IDeviceCallback: one report to every subscriber.
    void onDataReceived(const InputReportRecord& record) override;

    IDevice* device() const { return device_; }
    bool registered() const;
    size_t subscriberCount() const;

private:
    struct Delivery {
        std::thread::id thread;
        IReportDataCallback* callback;
    };
    // A place in the list: a report is handed to whoever holds the place
    // when its turn comes, so a replacement takes over a delivery under way.
    struct Subscriber {
        IReportDataCallback* callback;
        uint64_t place;
    };

    bool deliveringTo(IReportDataCallback* callback) const; // lock held
    bool listed(IReportDataCallback* callback) const;       // lock held
    void waitForDeliveries(std::unique_lock<std::mutex>& lock, IReportDataCallback* callback);
    void endRegistration();

    IDevice* device_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable delivered_;
    std::vector<Subscriber> subscribers_;
    uint64_t nextPlace_ = 0;
    std::vector<Delivery> inFlight_;
    bool registered_ = false;
};
