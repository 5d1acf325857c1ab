/*
 * Carries input reports from a device to subscribers: a report enters through setInputReport, and
 * the events object calls the matching method of the registered callbacks. Each group of events
 * has a source interface with a register and unregister pair, and a callback interface that the
 * subscriber implements. A caller starts from IDeviceEvents, asks getInterfaceQuery for the query
 * object, checks it for null, and uses it to reach the other source interfaces. The callbacks run
 * on device threads, so state they share with the registering thread needs its own locking.
 */
#pragma once

// The events object of a device: it takes the device's input reports and
// raises events to the subscribers of its event interfaces. Registering slots
// answer 0 added, 1 already registered, 3 null; unregistering slots 0 cancelled,
// 3 null, 4 not registered.

#include "krvdevicecore/device_event_args.h"
#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"
#include "krvdevicecore/idisposable.h"

#include <cstdint>

// Declared ahead because IDeviceEvents returns a pointer to it, while its own definition has to
// follow the event interfaces named in its signatures.
struct IDeviceEventsQuery;

// Callback interfaces, implemented by subscribers; called on device threads.
struct KRV_API IDeviceEventsCallback {
    // All six methods take the same argument type, so the method called is what tells the events
    // apart. They are pure virtual: a subscriber interested in one still has to define the rest,
    // if only with empty bodies.
    virtual void onTalkButtonPressed(const ButtonEventArgs& args) = 0;
    virtual void onButtonPressed(const ButtonEventArgs& args) = 0;
    virtual void onMuteStateChanged(const ButtonEventArgs& args) = 0;
    virtual void onAudioStateChanged(const ButtonEventArgs& args) = 0;
    virtual void onFlashButtonPressed(const ButtonEventArgs& args) = 0;
    virtual void onSmartButtonPressed(const ButtonEventArgs& args) = 0;
    virtual ~IDeviceEventsCallback() = default;
};

struct KRV_API IDeviceEventsExtCallback {
    // The level is a bare number passed by reference; copy it if it is needed after the call
    // returns.
    virtual void onBatteryLevelChanged(const uint32_t& level) = 0;
    virtual void onHeadsetStateChanged(const HeadsetStateEventArgs& args) = 0;
    virtual ~IDeviceEventsExtCallback() = default;
};

struct KRV_API IBaseEventsCallback {
    virtual void onBaseEventReceived(const BaseEventArgs& args) = 0;
    virtual ~IBaseEventsCallback() = default;
};

struct KRV_API IMobilePresenceEventsCallback {
    virtual void onPresenceChanged(const MobilePresenceEventArgs& args) = 0;
    virtual ~IMobilePresenceEventsCallback() = default;
};

// Registered through IMOCEvents. Call information has its own callback, IMOCEventsExtCallback, and
// its own registration, so a subscriber that wants both registers twice.
struct KRV_API IMOCEventsCallback {
    virtual void onMOCStateChanged(const MOCEventArgs& args) = 0;
    virtual void onMOCHookChanged(const MOCEventArgs& args) = 0;
    virtual void onMOCReportReceived(const MOCEventArgs& args) = 0;
    virtual ~IMOCEventsCallback() = default;
};

struct KRV_API IMOCEventsExtCallback {
    virtual void onCallInfoReceived(const CallInfoEventArgs& args) = 0;
    virtual ~IMOCEventsExtCallback() = default;
};

struct KRV_API IHIDPipeEventsCallback {
    virtual void onHIDPipeDataReceived(const HidPipeEventArgs& args) = 0;
    virtual ~IHIDPipeEventsCallback() = default;
};

struct KRV_API IAudioSenseEventsCallback {
    virtual void onAudioSenseChanged(const AudioSenseEventArgs& args) = 0;
    virtual ~IAudioSenseEventsCallback() = default;
};

struct KRV_API IDFUEventsCallback {
    virtual void onDFUEventReceived(const DFUEventArgs& args) = 0;
    virtual ~IDFUEventsCallback() = default;
};

struct KRV_API IQuillonEventsCallback {
    virtual void onQuillonReceived(const QuillonEventArgs& args) = 0;
    virtual ~IQuillonEventsCallback() = default;
};

struct KRV_API IAudioIntelligenceEventsCallback {
    // The spelling of these method names is part of the interface: an override spelled differently
    // is a new method, and the subscriber class stays abstract. Marking overrides with the
    // override keyword turns such a slip into a clear error.
    virtual void onAALAcousticIncidentReportRecieved(const AALAcousticIncidentReport& report) = 0;
    virtual void onAALTWAReportRecieved(const AALTWAReport& report) = 0;
    // No source of this report exists yet; the slot keeps its position.
    virtual void onAALReservedReportRecieved(const AALTWAReport& report) = 0;
    virtual ~IAudioIntelligenceEventsCallback() = default;
};

// Link-quality events have no source yet; the interface only takes registrations.
struct KRV_API ILinkQualityEventsCallback {
    virtual ~ILinkQualityEventsCallback() = default;
};

struct KRV_API IDeviceEvents {
    // Owned by the events object; null for classes that have none.
    virtual IDeviceEventsQuery* getInterfaceQuery() = 0;
    // Registering the same pointer twice gives 0 and then 1. That 1 has the value of
    // DM_RESULT_ERROR, but here it means the callback is already in place, so a caller should not
    // treat it as a lost subscription.
    virtual DMResult regCbDeviceEvents(IDeviceEventsCallback* callback) = 0;
    // Cancelling the same pointer twice gives 0 and then 4. The pointer has to be the one that was
    // registered, so keep it until the subscription is cancelled.
    virtual DMResult unregCbDeviceEvents(IDeviceEventsCallback* callback) = 0;
    // One input report, report id first: 0 handled, 1 not parsed.
    virtual DMResult setInputReport(const uint8_t* report, int32_t length) = 0;
    // Public, so deleting through this interface would compile, but the object is shared with the
    // device: end its use with Release on the disposable handle instead.
    virtual ~IDeviceEvents() = default;
};

// The handle a device keeps and callers release.
struct KRV_API IDeviceEventsDisposable : IDisposable, IDeviceEvents {
    // The two bases are separate subobjects with their own virtual tables, so converting a handle
    // to IDeviceEvents can change the address. Use an implicit conversion or static_cast, never
    // reinterpret_cast. IDeviceEvents alone has no Release, so keep the handle as well.
    virtual ~IDeviceEventsDisposable() = default;
};

// Obtained with query(IDeviceEventsExt**). The pointer is another view of the same events object
// and must not be used after that object has ended.
struct KRV_API IDeviceEventsExt {
    virtual DMResult regCbDeviceEventsExt(IDeviceEventsExtCallback* callback) = 0;
    virtual DMResult unregCbDeviceEventsExt(IDeviceEventsExtCallback* callback) = 0;
    virtual ~IDeviceEventsExt() = default;
};

struct KRV_API IBaseEvents {
    virtual DMResult regCbBaseEvents(IBaseEventsCallback* callback) = 0;
    virtual DMResult unregCbBaseEvents(IBaseEventsCallback* callback) = 0;
    virtual ~IBaseEvents() = default;
};

struct KRV_API IMobilePresenceEvents {
    virtual DMResult regCbMobilePresenceEvents(IMobilePresenceEventsCallback* callback) = 0;
    virtual DMResult unregCbMobilePresenceEvents(IMobilePresenceEventsCallback* callback) = 0;
    virtual ~IMobilePresenceEvents() = default;
};

struct KRV_API IMOCEvents {
    virtual DMResult regCbMOCEvents(IMOCEventsCallback* callback) = 0;
    virtual DMResult unregCbMOCEvents(IMOCEventsCallback* callback) = 0;
    virtual ~IMOCEvents() = default;
};

struct KRV_API IMOCEventsExt {
    virtual DMResult regCbMOCEventsExt(IMOCEventsExtCallback* callback) = 0;
    virtual DMResult unregCbMOCEventsExt(IMOCEventsExtCallback* callback) = 0;
    virtual ~IMOCEventsExt() = default;
};

struct KRV_API IHIDPipeEvents {
    virtual DMResult regCbHIDPipeEvents(IHIDPipeEventsCallback* callback) = 0;
    virtual DMResult unregCbHIDPipeEvents(IHIDPipeEventsCallback* callback) = 0;
    virtual ~IHIDPipeEvents() = default;
};

struct KRV_API IAudioSenseEvents {
    virtual DMResult regCbAudioSenseEvents(IAudioSenseEventsCallback* callback) = 0;
    virtual DMResult unregCbAudioSenseEvents(IAudioSenseEventsCallback* callback) = 0;
    virtual ~IAudioSenseEvents() = default;
};

namespace KRVDeviceCore {
// Lies in KRVDeviceCore, although its callback interface is global. The namespace is part of the
// type's identity, so a forward declaration outside it would name a different, unrelated type.
struct KRV_API IDFUEvents {
    virtual DMResult regCbDFUEvents(IDFUEventsCallback* callback) = 0;
    virtual DMResult unregCbDFUEvents(IDFUEventsCallback* callback) = 0;
    virtual ~IDFUEvents() = default;
};
} // namespace KRVDeviceCore

struct KRV_API IAudioIntelligenceEvents {
    virtual DMResult regCbAudioIntelligenceEvents(IAudioIntelligenceEventsCallback* callback) = 0;
    virtual DMResult unregCbAudioIntelligenceEvents(IAudioIntelligenceEventsCallback* callback) = 0;
    virtual ~IAudioIntelligenceEvents() = default;
};

struct KRV_API ILinkQualityEvents {
    virtual DMResult regCbLinkQualityEvents(ILinkQualityEventsCallback* callback) = 0;
    virtual DMResult unregCbLinkQualityEvents(ILinkQualityEventsCallback* callback) = 0;
    virtual ~ILinkQualityEvents() = default;
};

// IDeviceEventsQuery has no overload for this interface or for IDFUEvents, so a caller needs
// another way to reach them, such as a dynamic_cast from the events object.
struct KRV_API IQuillonEvents {
    virtual DMResult regCbQuillonEvents(IQuillonEventsCallback* callback) = 0;
    virtual DMResult unregCbQuillonEvents(IQuillonEventsCallback* callback) = 0;
    virtual ~IQuillonEvents() = default;
};

// Each query stores the events object cast to the target (null when it does
// not implement it) and answers whether the result is not null.
struct KRV_API IDeviceEventsQuery {
    // The type of the caller's pointer selects the overload: with IMOCEvents* p, query(&p) picks
    // the IMOCEvents** version. A literal nullptr is ambiguous and does not compile. A failed
    // query overwrites the pointer with null, so do not pass one whose old value is still needed.
    virtual bool query(ILinkQualityEvents** out) = 0;
    // The callback overloads ask whether the events object can itself receive such events, which
    // would let it be registered as a subscriber of another source.
    virtual bool query(ILinkQualityEventsCallback** out) = 0;
    virtual bool query(IAudioIntelligenceEvents** out) = 0;
    virtual bool query(IAudioIntelligenceEventsCallback** out) = 0;
    virtual bool query(IAudioSenseEvents** out) = 0;
    virtual bool query(IAudioSenseEventsCallback** out) = 0;
    virtual bool query(IMOCEventsExt** out) = 0;
    virtual bool query(IMOCEventsExtCallback** out) = 0;
    virtual bool query(IMOCEvents** out) = 0;
    virtual bool query(IMOCEventsCallback** out) = 0;
    // From here on the targets are source interfaces only; no overload exists for their callback
    // counterparts.
    virtual bool query(IMobilePresenceEvents** out) = 0;
    virtual bool query(IHIDPipeEvents** out) = 0;
    virtual bool query(IBaseEvents** out) = 0;
    virtual bool query(IDeviceEventsExt** out) = 0;
    virtual bool query(IDeviceEvents** out) = 0;

protected:
    // Lives and dies with the events object that embeds it.
    ~IDeviceEventsQuery() = default;
};
