/*
 * Connects one display phone with its subscribers. Commands go to the host command interfaces or
 * through encoder_, and device events come back as records sent to callbacks_. Display text takes
 * two steps: a pipe message parks it in pendingText_, and the next talk press moves it to the slot
 * GetDisplayText reads, both under displayLock_. Dialled keys take a detour: the listener that
 * sees the event reads the key and fires it into a channel found by device id, and each receiver
 * there passes it to its own subscribers. The constructor makes all subscriptions and the
 * destructor undoes them.
 */
#include "devicecore/events/base_display_device_listener.h"

#include "devicecore/events/hid_pipe_frame.h"
#include "devicecore/events/listener_tables.h"
#include "devicecore/hid/hidal_types.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/text_convert.h"
#include "krvdevicecore/icall_control.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/idevice_usage.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/ihost_command_internal.h"

#include <algorithm>
#include <span>

// Joins adjacent string literals at compile time, so op must itself be a literal.
#define BDDL_NAME(op) "KRVDeviceCore::BaseDisplayDeviceListener::" op

namespace KRVDeviceCore {
namespace {

constexpr const char* kLog = kLoggerDeviceManager;
constexpr uint16_t kPage = 0xFFA0;
constexpr int kInput = 0;
constexpr int kOutput = 1;
constexpr int kFeature = 2;
constexpr uint32_t kTalk = 7;

// Gives null both for a null device and for a failed call, so callers need only one check.
IDeviceAttributes* attributesOf(IDevice* device)
{
    IDeviceAttributes* attributes = nullptr;
    if (!device || device->getDeviceAttributes(&attributes) != DM_RESULT_SUCCESS)
        return nullptr;
    return attributes;
}

// Two different fallbacks: 0xFF when the attributes cannot be had, and 0 when they exist but there
// is no input usage or the lookup fails.
uint8_t pipeReportId(IDevice* device)
{
    IDeviceAttributes* attributes = attributesOf(device);
    if (!attributes)
        return 0xFF;
    uint8_t id = 0;
    if (IDeviceUsage* usage = attributes->GetDeviceUsage(kInput)) {
        // The failed call may already have written to id, so it is set back to 0.
        if (usage->GetReportID(kPage, 0x30, &id) != DM_RESULT_SUCCESS)
            id = 0;
        // The ID has been copied out by now, so the usage object is released whether or not the
        // lookup succeeded.
        usage->Release();
    }
    return id;
}

// Returns -1 when the attributes or the caps are missing, which keeps an unknown length distinct
// from a real length of 0.
int32_t inputReportLength(IDevice* device)
{
    IDeviceAttributes* attributes = attributesOf(device);
    const auto* caps = attributes ? attributes->GetDeviceCaps() : nullptr;
    return caps ? static_cast<int32_t>(caps->inputReportByteLength) : -1;
}

// The result is also null when the device has a host command that does not implement
// IDeviceSettings, so success of getHostCommand alone is not enough.
IDeviceSettings* settingsOf(IDevice* device)
{
    IHostCommand* command = nullptr;
    if (!device || device->getHostCommand(&command) != DM_RESULT_SUCCESS)
        return nullptr;
    return dynamic_cast<IDeviceSettings*>(command);
}

} // namespace

// The initialisers read the raw device argument through helpers that accept null. A supplied
// pacing object replaces the named timer. The two lambdas capture this and use device_, which is
// declared before mute_ and so outlives it.
BaseDisplayDeviceListener::BaseDisplayDeviceListener(IDevice* device, std::unique_ptr<MutePacingSeam> pacing)
    : owner_(device), encoder_(inputReportLength(device), settingsOf(device), pipeReportId(device)), device_(device),
      query_(static_cast<IDeviceListenerDisposable*>(this)),
      mute_(pacing ? std::move(pacing) : makeTimerPacing("Timer_BaseDisplayDeviceListener_DelayedMuteTimer"),
            PacedMuteRules{true, true},
            [this](bool* muted) {
                return device_.hostCommand ? device_.hostCommand->getMute(muted) : DM_RESULT_ERROR;
            },
            [this](bool muted) { return SetDeviceMute(muted); }, BDDL_NAME("DelayedMuteTimerExpired"))
{
    // Subscribing waits for the constructor body because events may arrive from here on and need
    // the members built. Each registration has its counterpart in the destructor, so an interface
    // added here must be added there too.
    if (IDeviceEvents* events = device_.events) {
        events->regCbDeviceEvents(this);
        subscribeIf(events, &IDeviceEventsExt::regCbDeviceEventsExt, static_cast<IDeviceEventsExtCallback*>(this));
        subscribeIf(events, &IBaseEvents::regCbBaseEvents, static_cast<IBaseEventsCallback*>(this));
        subscribeIf(events, &IMobilePresenceEvents::regCbMobilePresenceEvents,
                    static_cast<IMobilePresenceEventsCallback*>(this));
        subscribeIf(events, &IHIDPipeEvents::regCbHIDPipeEvents, static_cast<IHIDPipeEventsCallback*>(this));
    }
    // Listeners with the same device id meet in one channel. Holding the shared pointer lets the
    // destructor unsubscribe from the very channel joined here.
    channel_ = DialedKeyRegistry::channel(device_.id);
    DMUtility::subscribe(channel_->receivers, static_cast<IDialedKeyReceiver*>(this));
}

// Runs before any member is destroyed, so the event sources and the channel drop their pointers to
// this listener while its locks and lists still exist.
BaseDisplayDeviceListener::~BaseDisplayDeviceListener()
{
    if (IDeviceEvents* events = device_.events) {
        events->unregCbDeviceEvents(this);
        subscribeIf(events, &IDeviceEventsExt::unregCbDeviceEventsExt, static_cast<IDeviceEventsExtCallback*>(this));
        subscribeIf(events, &IBaseEvents::unregCbBaseEvents, static_cast<IBaseEventsCallback*>(this));
        subscribeIf(events, &IMobilePresenceEvents::unregCbMobilePresenceEvents,
                    static_cast<IMobilePresenceEventsCallback*>(this));
        subscribeIf(events, &IHIDPipeEvents::unregCbHIDPipeEvents, static_cast<IHIDPipeEventsCallback*>(this));
    }
    DMUtility::unsubscribe(channel_->receivers, static_cast<IDialedKeyReceiver*>(this));
}

// The listener must have been created with new. Afterwards the query object and any text pointer
// it handed out are gone as well.
void BaseDisplayDeviceListener::Release()
{
    delete this;
}

// Points at a member, so the caller must not delete it and may use it only while the listener
// lives.
IDeviceListenerQuery* BaseDisplayDeviceListener::getInterfaceQuery()
{
    return &query_;
}

// Like the audio state calls and getMute below, this passes the device's own result through and
// returns DM_RESULT_ERROR when there is no host command.
DMResult BaseDisplayDeviceListener::ring(bool on)
{
    return device_.hostCommand ? device_.hostCommand->setRing(on) : DM_RESULT_ERROR;
}

DMResult BaseDisplayDeviceListener::getAudioState(int32_t* state)
{
    return device_.hostCommand ? device_.hostCommand->getAudioState(state) : DM_RESULT_ERROR;
}

DMResult BaseDisplayDeviceListener::setAudioState(int32_t state)
{
    return device_.hostCommand ? device_.hostCommand->setAudioState(state) : DM_RESULT_ERROR;
}

DMResult BaseDisplayDeviceListener::getMute(bool* muted)
{
    return device_.hostCommand ? device_.hostCommand->getMute(muted) : DM_RESULT_ERROR;
}

// Does not write to the device itself: the request goes to mute_, whose write function is
// SetDeviceMute.
DMResult BaseDisplayDeviceListener::setMute(bool muted)
{
    KRV_TRACE_SCOPE(BDDL_NAME("setMute"), kLog);
    return DM_xcptnet([&] {
        LogWriter_info(muted ? "Enter setMute value: 1" : "Enter setMute value: 0", BDDL_NAME("setMute"), kLog);
        return mute_.request(muted);
    });
}

// The write step behind setMute. Missing attributes give DM_RESULT_ERROR, while a missing command
// interface or mute usage gives DM_RESULT_NOT_SUPPORTED, so callers can tell a failure from a lack
// of the feature.
DMResult BaseDisplayDeviceListener::SetDeviceMute(bool muted)
{
    IDeviceAttributes* attributes = attributesOf(owner_);
    if (!attributes)
        return DM_RESULT_ERROR;
    auto* ext = device_.command<IHostCommandExt>();
    if (!ext)
        return DM_RESULT_NOT_SUPPORTED;
    // One of the two is enough: a device that has the usage only as an output still passes.
    if (!attributes->HasBtnUsage(kPage, 0xB5, kFeature) && !attributes->HasBtnUsage(kPage, 0xB5, kOutput))
        return DM_RESULT_NOT_SUPPORTED;
    return ext->setHeadsetMute(muted);
}

// These refusals leave the output arguments untouched, unlike the three getters that follow.
DMResult BaseDisplayDeviceListener::getDocksense(bool*) { return DM_RESULT_NOT_SUPPORTED; }
DMResult BaseDisplayDeviceListener::setDocksense(bool) { return DM_RESULT_NOT_SUPPORTED; }
DMResult BaseDisplayDeviceListener::getAudioMixerState(uint32_t*) { return DM_RESULT_NOT_SUPPORTED; }
DMResult BaseDisplayDeviceListener::setAudioMixerState(uint32_t) { return DM_RESULT_NOT_SUPPORTED; }
DMResult BaseDisplayDeviceListener::setDefaultLine(uint32_t) { return DM_RESULT_NOT_SUPPORTED; }

DMResult BaseDisplayDeviceListener::getDefaultLine(uint32_t* line)
{
    if (line)
        *line = 1;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDisplayDeviceListener::getAudioLinkState(uint32_t* state)
{
    if (state)
        *state = 0;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDisplayDeviceListener::getAudioLocation(uint32_t* location)
{
    if (location)
        *location = 0;
    return DM_RESULT_NOT_SUPPORTED;
}

// Names success as the result for a device without IVOIPCall, where the line commands below name
// not supported and the line queries name an error. callLock_ lets one thread at a time change the
// call state through this listener.
DMResult BaseDisplayDeviceListener::inCall(bool active)
{
    return device_.through<IVOIPCall>(DM_RESULT_SUCCESS, [&](IVOIPCall& c) {
        std::lock_guard<std::mutex> lock(callLock_);
        c.setVOIPCallActive(active);
        return DM_RESULT_SUCCESS;
    });
}

DMResult BaseDisplayDeviceListener::setActiveLink(uint32_t line, bool on)
{
    return device_.through<IHostCommandExt>(DM_RESULT_NOT_SUPPORTED,
                                            [&](IHostCommandExt& e) { return e.setActiveLink(line, on); });
}

DMResult BaseDisplayDeviceListener::hold(uint32_t line, bool on)
{
    return device_.through<IHostCommandExt>(DM_RESULT_NOT_SUPPORTED, [&](IHostCommandExt& e) { return e.hold(line, on); });
}

DMResult BaseDisplayDeviceListener::isLineActive(uint32_t line, bool* active)
{
    return device_.through<IHostCommandExt>(DM_RESULT_ERROR,
                                            [&](IHostCommandExt& e) { return e.isLineActive(line, active); });
}

DMResult BaseDisplayDeviceListener::getHoldState(uint32_t line, bool* held)
{
    return device_.through<IHostCommandExt>(DM_RESULT_ERROR,
                                            [&](IHostCommandExt& e) { return e.getHoldState(line, held); });
}

DMResult BaseDisplayDeviceListener::registerCallback(IDeviceListenerCallback* callback)
{
    return DMUtility::subscribe(callbacks_, callback);
}

DMResult BaseDisplayDeviceListener::unregisterCallback(IDeviceListenerCallback* callback)
{
    return DMUtility::unsubscribe(callbacks_, callback);
}

DMResult BaseDisplayDeviceListener::unregisterAllCallbacks()
{
    KRV_TRACE_SCOPE(BDDL_NAME("unregisterAllCallbacks"), kLog);
    return callbacks_.cancel_all_subscriptions();
}

DMResult BaseDisplayDeviceListener::SetLocale(uint32_t locale)
{
    return encoder_.SetLocale(locale);
}

// Only the low byte of each argument reaches the encoder, so values must stay within 0 to 255:
// 0x101 would go out as 1. The softphone numbers below are narrowed in the same way.
DMResult BaseDisplayDeviceListener::SetPresence(uint32_t first, uint32_t second)
{
    return encoder_.SetPresence(static_cast<uint8_t>(first), static_cast<uint8_t>(second));
}

DMResult BaseDisplayDeviceListener::SetDefaultSoftphone(uint32_t softphone)
{
    return encoder_.SetDefaultSoftphone(static_cast<uint8_t>(softphone));
}

DMResult BaseDisplayDeviceListener::SetDateTime(const DisplayDateTime* dateTime)
{
    return encoder_.SetDateTime(dateTime);
}

DMResult BaseDisplayDeviceListener::SetDateTimeFormat(uint32_t locale)
{
    return encoder_.SetDateTimeFormat(locale);
}

DMResult BaseDisplayDeviceListener::SetSoftphoneName(uint32_t softphone, const wchar_t* name)
{
    return encoder_.SetSoftphoneName(static_cast<uint8_t>(softphone), name);
}

DMResult BaseDisplayDeviceListener::SetMultiCallState(uint8_t count, ICallInfo** calls)
{
    return encoder_.SetMultiCallState(count, calls);
}

// Changes as soon as a pipe message arrives, while the text waits for a talk press. Between the
// two, this value belongs to a newer message than GetDisplayText does.
uint32_t BaseDisplayDeviceListener::GetDisplayValue()
{
    std::lock_guard<std::mutex> lock(displayLock_);
    return displayValue_;
}

// The lock covers the choice of slot, not the caller's later reading. Before the first text is
// taken this is an empty string, as both slots start zeroed.
const wchar_t* BaseDisplayDeviceListener::GetDisplayText()
{
    std::lock_guard<std::mutex> lock(displayLock_);
    return displayTexts_[currentText_];
}

// Adds the device path and id, so the handlers choose only slot, kind and value.
void BaseDisplayDeviceListener::deliver(ListenerSlot slot, uint32_t kind, int32_t value)
{
    deliverListenerRecord(callbacks_, slot, kind, value, device_.path, device_.id);
}

// These four produce no record. A talk press is handled in onButtonPressed, by its button id.
void BaseDisplayDeviceListener::onTalkButtonPressed(const ButtonEventArgs&) {}
void BaseDisplayDeviceListener::onFlashButtonPressed(const ButtonEventArgs&) {}
void BaseDisplayDeviceListener::onSmartButtonPressed(const ButtonEventArgs&) {}
void BaseDisplayDeviceListener::onBatteryLevelChanged(const uint32_t&) {}

// A talk press that finds pending text takes it and is reported as a base event instead of a
// button. A second press with no new message in between finds pendingText_ empty and goes out as
// plain button 7.
void BaseDisplayDeviceListener::onButtonPressed(const ButtonEventArgs& args)
{
    bool took = false;
    if (args.buttonId == kTalk) {
        std::lock_guard<std::mutex> lock(displayLock_);
        if (!pendingText_.empty()) {
            wchar_t* next = displayTexts_[1 - currentText_];
            // Leaves room for the terminator: a slot holds 64 characters, so a text of 80 would be
            // cut to 63.
            const size_t n = std::min(pendingText_.size(), std::size(displayTexts_[0]) - 1);
            std::copy_n(pendingText_.begin(), n, next);
            next[n] = L'\0';
            // Switched only after the other slot is complete. With currentText_ at 0, slot 1 is
            // filled first and then becomes current.
            currentText_ = 1 - currentText_;
            pendingText_.clear();
            took = true;
        }
    }
    // Delivered after displayLock_ is released, because a subscriber may call GetDisplayText at
    // once, and that takes the same non-recursive mutex.
    if (took)
        deliver(ListenerSlot::BaseEvent, 3, 15);
    else
        deliver(ListenerSlot::HeadsetButton, 1, static_cast<int32_t>(args.buttonId));
}

void BaseDisplayDeviceListener::onMuteStateChanged(const ButtonEventArgs& args)
{
    deliver(ListenerSlot::HeadsetState, 2, args.onOff ? 5 : 6);
}

void BaseDisplayDeviceListener::onAudioStateChanged(const ButtonEventArgs& args)
{
    // States 1 and 2 pass unchanged and anything else becomes 0, so a pressState of 3 is still
    // reported, as 0.
    deliver(ListenerSlot::HeadsetState, 2, args.pressState == 1 || args.pressState == 2 ? args.pressState : 0);
}

void BaseDisplayDeviceListener::onHeadsetStateChanged(const HeadsetStateEventArgs& args)
{
    // Only kind 12 has a value of its own. Other kinds still send a record, with 0.
    deliver(ListenerSlot::HeadsetState, 2, args.kind == 12 ? 15 : 0);
}

void BaseDisplayDeviceListener::onBaseEventReceived(const BaseEventArgs& args)
{
    // Event 26 says that a key was dialled but not which one, so it goes to dialedKey and never
    // reaches the table lookup.
    if (args.eventType == 26) {
        dialedKey();
        return;
    }
    deliverMapped(callbacks_, listenertables::kDisplayBaseEvents, args.eventType, device_.path, device_.id);
}

// Fetches the key from the device and shares it with every receiver in the channel, this
// listener's own subscription included.
void BaseDisplayDeviceListener::dialedKey()
{
    auto* internal = device_.command<IHostCommandInternal>();
    if (!internal)
        return;
    std::shared_ptr<DialedKeyChannel> channel = DialedKeyRegistry::find(device_.id);
    if (!channel)
        return;
    // Held across both the read and the firing, so listeners of one device that see the same event
    // take turns. The mutex is not recursive, so a receiver must not start another dialedKey for
    // this device from its callback.
    std::lock_guard<std::mutex> lock(channel->lock);
    // 0xFF stands for no key. Starting from it means a call that succeeds without writing a key
    // fires nothing.
    uint32_t key = 0xFF;
    if (internal->retrieveDialedKey(&key) == DM_RESULT_SUCCESS && key != 0xFF)
        channel->receivers.stable_fire(&IDialedKeyReceiver::onDialedKeyReceived, key);
}

// Also runs for keys that another listener of the same device fetched. The record carries this
// listener's own path and id.
void BaseDisplayDeviceListener::onDialedKeyReceived(const uint32_t& key)
{
    callbacks_.stable_fire(&IDeviceListenerCallback::onBaseEvent,
                           makeListenerDialedKeyEventArgs(key, device_.path.c_str(), device_.id.c_str()));
}

void BaseDisplayDeviceListener::onPresenceChanged(const MobilePresenceEventArgs& args)
{
    const ListenerRecordRow* row = listenertables::kDisplayPresence.find(args.callState);
    // A call state missing from the table is still reported, with -1.
    deliver(ListenerSlot::MobileState, 6, row ? row->value : -1);
}

// A display-text message: value byte, then the text; never read past `data`.
void BaseDisplayDeviceListener::onHIDPipeDataReceived(const HidPipeEventArgs& args)
{
    using namespace hidpipe;
    // The stated size may exceed the array, so it is capped before it serves as the limit for the
    // reads below.
    const size_t size = std::min<size_t>(args.size, sizeof args.data);
    // The size must go beyond kFirstPayload so that the value byte exists. This also keeps the
    // subtraction for textBytes from going below zero.
    if (args.kind != 1 || size <= kFirstPayload || args.data[kType] != kDisplayText)
        return;
    // The total counts the value byte as well as the text: 11 means one value byte and ten text
    // bytes, or five UTF-16 units. A total of 0 is refused because total - 1 would wrap around.
    const size_t total = readU16(&args.data[kTotal]);
    if (total == 0)
        return;
    // A stated length past the record is cut at its end.
    const size_t textBytes = std::min(total - 1, size - kFirstPayload - 1);
    // The text is UTF-16LE: a surrogate pair is one wide character.
    std::wstring text = krv::utf16LeToWide(std::span<const uint8_t>(&args.data[kFirstPayload + 1], textBytes));
    // The text is converted before locking, so the lock covers just the two stores. A newer
    // message replaces text not yet taken, and one with a total of 1 empties it, so the next talk
    // press is an ordinary button.
    std::lock_guard<std::mutex> lock(displayLock_);
    displayValue_ = args.data[kFirstPayload];
    pendingText_ = std::move(text);
}

} // namespace KRVDeviceCore
