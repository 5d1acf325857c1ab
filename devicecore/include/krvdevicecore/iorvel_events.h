#pragma once

// The Orvel product line's own events: base-station keys and base events, the
// call-mute state, a snapshot of the device configuration and the version
// report. The Orvel decoder implements IOrvelEvents; its events query does not
// answer it, so a holder of the decoder's IDeviceEvents reaches it by a
// dynamic cast. Slot order is fixed.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"

#include <cstdint>
#include <string>
#include <vector>

// Base event codes (see OrvelBaseEventArgs::baseEvent).
using OrvelBaseEvent = uint32_t;

// A plain value record. Built from a report, it keeps the whole report and its
// payload: the bytes at offsets 3 to 32, or those of them that the report
// has when it is shorter.
class KRV_API OrvelBaseEventArgs {
public:
    explicit OrvelBaseEventArgs(OrvelBaseEvent code);
    OrvelBaseEventArgs(OrvelBaseEvent code, const uint8_t* report, uint32_t size);
    OrvelBaseEventArgs(OrvelBaseEvent code, uint32_t value);
    OrvelBaseEventArgs(const OrvelBaseEventArgs&) = default;
    OrvelBaseEventArgs& operator=(const OrvelBaseEventArgs&) = default;
    ~OrvelBaseEventArgs();

    OrvelBaseEvent get_OrvelBaseEvent() const;

    uint32_t baseEvent = 0;
    std::vector<uint8_t> report;
    std::vector<uint8_t> payload;
    uint32_t value = 0;
    uint32_t reserved = 0;
};

struct DeviceVersionEventArgs {
    uint32_t headsetType = 0;
    std::wstring baseVersion;
    std::wstring headsetVersion;
    std::wstring processorVersion;
};

struct DeviceConfigEventArgs {
    std::wstring baseVersion;
    std::wstring headsetVersion;
    std::wstring processorVersion;
    uint32_t batteryLevel = 0;
    uint32_t muteState = 0;
    uint32_t dockState = 0;       // 4 when 0xD0 reads 1, else 3
    uint32_t usage82State = 0;    // 1 when 0x82 reads 1, else 2
    uint32_t conferenceCount = 0; // raw value of 0x81
    uint32_t usageA2State = 0;    // 2 when 0xA2 reads 1, else 1
    uint32_t rfLinkState = 0;     // 1 when 0xA1 reads 1, else 2
    uint32_t line1State = 0;      // 1 when 0xD4 reads 1, else 2
    uint32_t line0State = 0;      // 1 when 0xD3 reads 1, else 2
    uint32_t usageD1State = 0;    // 2 when 0xD1 reads 1, else 1
    uint8_t dectMode = 0;
};

// Implemented by subscribers, who keep ownership; called on the device's
// report-reader thread. Every subscriber of one delivery sees the same copy.
struct KRV_API IOrvelEventsCallback {
    virtual void onBaseButtonPressed(const OrvelBaseEventArgs& args) = 0;
    virtual void onCallMuteChanged(const uint32_t& state) = 0;
    virtual void onDeviceConfigReceived(const DeviceConfigEventArgs& args) = 0;
    virtual void onDeviceVersionReceived(const DeviceVersionEventArgs& args) = 0;
    virtual ~IOrvelEventsCallback() = default;
};

// Register: 0 added or re-activated, 1 already registered, 3 null.
// Unregister: 0 cancelled, 3 null, 4 not registered or already cancelled.
struct KRV_API IOrvelEvents {
    virtual DMResult regCbOrvelEvents(IOrvelEventsCallback* callback) = 0;
    virtual DMResult unregCbOrvelEvents(IOrvelEventsCallback* callback) = 0;
    virtual ~IOrvelEvents() = default;
};
