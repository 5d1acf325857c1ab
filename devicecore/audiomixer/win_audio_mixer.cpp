/*
 * Finds the desktop's playback and recording endpoints whose friendly name contains the headset's
 * name, then steps the volume of the first and mutes the second. attach_endpoint registers the
 * mixer's one callback on whichever endpoint it returns; OnNotify tells the mixer's own changes
 * from others by their event context and hands the result to SaveEndpointMuteState. That leaves
 * one packed word, from which detach learns whether the mixer itself muted the microphone and must
 * unmute it. Endpoint failures travel as AudioMixerException and become a logged false in attach
 * and ensureEndpoint. getAudioMixer creates the mixer, and Release detaches and deletes it.
 */
#include "devicecore/audiomixer/win_audio_mixer.h"

#include "devicecore/logwriter/log_writer.h"

#include <cmath>
#include <cstring>
#include <sstream>

using platform::audio::ChangeNotification;
using platform::audio::Flow;

namespace KRVAudioMixer {

// Goes along with setMute and setMasterVolumeLevel and comes back in the notification, where
// OnNotify compares it. A change made without it would be recorded as somebody else's, and detach
// would then not undo the mute.
const platform::audio::EventContext MixerEventContext = {0x6b, 0x1f, 0x3c, 0x52, 0x9e, 0x04, 0x4d, 0x8a,
                                                         0xb7, 0x21, 0x5e, 0xc3, 0x90, 0x6d, 0x2f, 0x17};
const Guid IID_IUnknown = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
const Guid IID_IAudioEndpointVolumeCallback = {0x5b, 0x5f, 0x79, 0x65, 0x81, 0x10, 0x19, 0x4b,
                                               0xbc, 0x33, 0x41, 0x6e, 0x96, 0xc1, 0xe5, 0x1b};

namespace {

constexpr const char* kLogger = kLoggerPlain;

void debug(const std::ostringstream& text, const char* function)
{
    LogWriter_debugStream(text, function, kLogger);
}

// The digits carry no 0x prefix. For example, -2147467259 becomes 80004005.
std::string hex(int32_t result)
{
    std::ostringstream s;
    s << std::hex << static_cast<uint32_t>(result);
    return s.str();
}

// Folds only a to z, whatever the locale; other letters, accented ones included, must match
// exactly.
wchar_t asciiUpper(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c;
}

} // namespace

int32_t CAudioEndpointVolumeCallback::QueryInterface(const Guid& iid, void** out)
{
    constexpr const char* fn = "CAudioEndpointVolumeCallback::QueryInterface";
    KRV_TRACE_SCOPE(fn, kLogger);
    if (iid == IID_IUnknown || iid == IID_IAudioEndpointVolumeCallback) {
        LogWriter_debug(iid == IID_IUnknown ? "IID_IUnknown" : "__uuidof(IAudioEndpointVolumeCallback)", fn,
                        kLogger);
        AddRef();
        *out = this;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

int32_t CAudioEndpointVolumeCallback::AddRef()
{
    constexpr const char* fn = "CAudioEndpointVolumeCallback::AddRef";
    KRV_TRACE_SCOPE(fn, kLogger);
    const int32_t count = ++refCount_;
    std::ostringstream s;
    s << "ref = " << count;
    debug(s, fn);
    return count;
}

// Reaching zero deletes nothing, since the sink is a part of the mixer and not a heap object of
// its own.
int32_t CAudioEndpointVolumeCallback::Release()
{
    constexpr const char* fn = "CAudioEndpointVolumeCallback::Release";
    KRV_TRACE_SCOPE(fn, kLogger);
    const int32_t count = --refCount_;
    std::ostringstream s;
    s << "ref = " << count;
    debug(s, fn);
    return count;
}

// Translates a change into the origin codes of IEndpointMuteState. Null data is refused, and a
// sink without a state only logs. Exceptions stop here, because the caller is the audio system,
// and the answer is S_OK even then.
int32_t CAudioEndpointVolumeCallback::OnNotify(const ChangeNotification* data)
{
    constexpr const char* fn = "CAudioEndpointVolumeCallback::OnNotify";
    KRV_TRACE_SCOPE(fn, kLogger);
    if (!data)
        return E_INVALIDARG;
    try {
        std::ostringstream s;
        s << "state_ = " << static_cast<const void*>(state_) << ", data = " << static_cast<const void*>(data)
          << ", this = " << static_cast<const void*>(this);
        debug(s, fn);
        if (state_) {
            const int32_t origin = data->context == MixerEventContext ? 1 : 2;
            state_->SaveEndpointMuteState(origin, data->muted ? 1 : 0);
        }
    } catch (...) {
        LogWriter_debug("exception caught!", fn, kLogger);
    }
    return S_OK;
}

WinAudioMixer::WinAudioMixer(std::shared_ptr<platform::audio::AudioSystem> system)
    : system_(std::move(system)), callback_(this)
{
    // Only negative results are failures, so a positive success code passes. The exception leaves
    // no mixer behind, and getAudioMixer turns it into -1.
    const int32_t hr = system_->initializeThread();
    if (hr < 0) {
        std::ostringstream s;
        s << "Unable to initialise COM: " << hex(hr);
        throw AudioMixerException(s);
    }
}

// Unregisters what it still holds, so that no notification reaches a freed mixer.
WinAudioMixer::~WinAudioMixer()
{
    // After Release both handles are already empty and these calls return at once. Unlike detach,
    // this path does not unmute the microphone.
    unregister(mute_);
    unregister(volume_);
}

// The mixer must not be used after this call. The inner block ends the trace scope and the log
// stream before the object goes.
void WinAudioMixer::Release()
{
    constexpr const char* fn = "KRVAudioMixer::WinAudioMixer::Release";
    {
        KRV_TRACE_SCOPE(fn, kLogger);
        std::ostringstream s;
        s << "this = " << static_cast<const void*>(this);
        debug(s, fn);
        detach();
    }
    delete this;
}

// Looks for the stored name anywhere in the friendly name, ignoring ASCII case: "usb" matches
// "Headset (USB Audio)" at start 9. With no stored name, any endpoint that has a name matches.
bool WinAudioMixer::matches(const std::wstring& friendlyName) const
{
    if (deviceName_.empty())
        return !friendlyName.empty();
    if (deviceName_.size() > friendlyName.size())
        return false;
    for (size_t start = 0; start + deviceName_.size() <= friendlyName.size(); ++start) {
        size_t i = 0;
        while (i < deviceName_.size() && asciiUpper(friendlyName[start + i]) == asciiUpper(deviceName_[i]))
            ++i;
        if (i == deviceName_.size())
            return true;
    }
    return false;
}

// Returns the first matching endpoint that both activates and accepts the callback. One that fails
// either step is passed over and its error kept in last, which matters only if no later endpoint
// succeeds. The exception therefore carries the last such error, or the default text when nothing
// matched.
WinAudioMixer::Volume WinAudioMixer::attach_endpoint(Flow flow)
{
    constexpr const char* fn = "KRVAudioMixer::WinAudioMixer::attach_endpoint";
    KRV_TRACE_SCOPE(fn, kLogger);
    std::vector<std::shared_ptr<platform::audio::Endpoint>> endpoints;
    int32_t hr = system_->activeEndpoints(flow, endpoints);
    if (hr < 0) {
        std::ostringstream s;
        s << "COM call failed with HR = " << hr;
        throw AudioMixerException(s);
    }
    int32_t last = 0;
    for (auto& endpoint : endpoints) {
        std::wstring name;
        if (!endpoint || endpoint->friendlyName(name) < 0 || !matches(name))
            continue;
        Volume volume;
        hr = endpoint->activate(volume);
        if (hr < 0 || !volume) {
            // Success with a null volume is turned into a failure code, so that last becomes
            // negative and the error is not mistaken for "no match".
            last = hr < 0 ? hr : platform::audio::kFail;
            continue;
        }
        void* sink = nullptr;
        callback_.QueryInterface(IID_IAudioEndpointVolumeCallback, &sink);
        hr = volume->registerChangeNotify(&callback_);
        if (hr < 0) {
            last = hr;
            continue;
        }
        std::ostringstream s;
        s << "this = " << static_cast<const void*>(this) << " volume->RegisterControlChangeNotify";
        debug(s, fn);
        return volume;
    }
    if (last < 0) {
        std::ostringstream s;
        s << "COM call failed with HR = " << last;
        throw AudioMixerException(s);
    }
    throw AudioMixerException();
}

// The sink's count is left alone: it never frees the sink, which lives as long
// as the mixer.
void WinAudioMixer::unregister(Volume& endpoint)
{
    if (!endpoint)
        return;
    // Needs the live handle, so it comes before the reset.
    endpoint->unregisterChangeNotify(&callback_);
    endpoint.reset();
}

// Derives the step that stepVolume uses: a 24th of the range, but at least 1 dB. A range of -96 to
// 0 gives 4 dB; -12 to 0 gives 0.5, raised to 1. If either query fails, the step and rangeRead_
// keep their earlier values.
void WinAudioMixer::readRange()
{
    constexpr const char* fn = "KRVAudioMixer::WinAudioMixer::attach";
    uint32_t step = 0, count = 0;
    int32_t hr = volume_->getVolumeStepInfo(&step, &count);
    std::ostringstream s;
    s << "step: " << step << ", count: " << count;
    debug(s, fn);
    if (hr < 0)
        return;
    float minDb = 0, maxDb = 0, incrementDb = 0;
    hr = volume_->getVolumeRange(&minDb, &maxDb, &incrementDb);
    // A failed read leaves the fields as they were; they are logged either way.
    if (hr >= 0) {
        minVolumeDb_ = minDb;
        maxVolumeDb_ = maxDb;
        volumeIncrementDb_ = incrementDb;
    }
    std::ostringstream r;
    r << " Volume min: " << minVolumeDb_ << ", Volume max: " << maxVolumeDb_
      << ", Volume increment: " << volumeIncrementDb_;
    debug(r, fn);
    if (hr < 0)
        return;
    volumeStepDb_ = static_cast<float>(std::fabs((maxVolumeDb_ - minVolumeDb_) / 24.0));
    if (volumeStepDb_ < 1.0f)
        volumeStepDb_ = 1.0f;
    rangeRead_ = true;
}

// Succeeds only when both endpoints are found. A null name keeps the one stored before, and the
// name stays stored after a failure for ensureEndpoint to search with.
bool WinAudioMixer::attach(const wchar_t* name)
{
    constexpr const char* fn = "KRVAudioMixer::WinAudioMixer::attach";
    KRV_TRACE_SCOPE(fn, kLogger);
    try {
        if (name && deviceName_ != name)
            deviceName_ = name;
        // A second attach lets go of what the first one held.
        unregister(volume_);
        volume_ = attach_endpoint(Flow::Render);
        readRange();
        unregister(mute_);
        mute_ = attach_endpoint(Flow::Capture);
        return true;
    } catch (const AudioMixerException& e) {
        LogWriter_debug(e.what(), fn, kLogger);
        // Lets go of the playback endpoint too when only the recording one was missing, so a
        // failed attach holds neither.
        detach();
        return false;
    }
}

void WinAudioMixer::detach()
{
    constexpr const char* fn = "KRVAudioMixer::WinAudioMixer::detach";
    KRV_TRACE_SCOPE(fn, kLogger);
    void* sink = nullptr;
    callback_.QueryInterface(IID_IAudioEndpointVolumeCallback, &sink);
    // Comes before the unregistering, because setMicrophoneMute needs the recording endpoint and,
    // through ensureEndpoint, may attach it anew. The code below then releases that one as well.
    if (getNexoModifiedMuteState())
        setMicrophoneMute(false);
    if (mute_) {
        LogWriter_debug("mute_->UnregisterControlChangeNotify", fn, kLogger);
        unregister(mute_);
    }
    if (volume_) {
        LogWriter_debug("volume_->UnregisterControlChangeNotify", fn, kLogger);
        unregister(volume_);
    }
}

// Attaches on demand, so mute and volume calls can work again after a detach or a failed attach.
// The search runs on each call while the handle is empty.
bool WinAudioMixer::ensureEndpoint(Volume& endpoint, Flow flow, const char* operation)
{
    if (endpoint)
        return true;
    try {
        endpoint = attach_endpoint(flow);
        return true;
    } catch (const AudioMixerException& e) {
        LogWriter_debug(e.what(), operation, kLogger);
        return false;
    }
}

void WinAudioMixer::setMicrophoneMute(bool mute)
{
    constexpr const char* fn = "KRVAudioMixer::WinAudioMixer::setMicrophoneMute";
    KRV_TRACE_SCOPE(fn, kLogger);
    if (!ensureEndpoint(mute_, Flow::Capture, fn))
        return;
    const int32_t hr = mute_->setMute(mute, MixerEventContext);
    if (hr < 0)
        LogWriter_debug(("Unable to set microphone mute: " + hex(hr)).c_str(), fn, kLogger);
}

// False also stands for a missing endpoint or a failed read, not just for an open microphone.
bool WinAudioMixer::getMicrophoneMute()
{
    constexpr const char* fn = "KRVAudioMixer::WinAudioMixer::getMicrophoneMute";
    KRV_TRACE_SCOPE(fn, kLogger);
    if (!ensureEndpoint(mute_, Flow::Capture, fn))
        return false;
    bool muted = false;
    const int32_t hr = mute_->getMute(&muted);
    if (hr < 0) {
        LogWriter_debug(("Unable to get microphone mute: " + hex(hr)).c_str(), fn, kLogger);
        return false;
    }
    return muted;
}

// Moves to the next multiple of the step in the wanted direction, or a whole step on if already
// there. With a 4 dB step, -10.5 goes up to -8 and down to -12, while -8 goes to -4 or -12.
void WinAudioMixer::stepVolume(bool up)
{
    const char* fn = up ? "KRVAudioMixer::WinAudioMixer::incrementVolume"
                        : "KRVAudioMixer::WinAudioMixer::decrementVolume";
    if (!ensureEndpoint(volume_, Flow::Render, fn))
        return;
    // Without a range there is no step to take.
    if (!rangeRead_)
        return;
    float current = 0;
    if (volume_->getMasterVolumeLevel(&current) < 0)
        return;
    currentVolumeDb_ = current;
    std::ostringstream s;
    s << "Current Volume: " << currentVolumeDb_;
    debug(s, fn);
    int level = static_cast<int>(up ? std::ceil(currentVolumeDb_) : std::floor(currentVolumeDb_));
    const int step = static_cast<int>(volumeStepDb_);
    // Integer division cuts toward zero, so a negative level lands on the multiple above it: both
    // -10 and -11 become -8 for a step of 4.
    if (step != 0 && level % step != 0)
        level = level / step * step;
    const float rounded = std::round(currentVolumeDb_);
    float target;
    if (up) {
        // If the multiple lies beyond the current level it is the target itself; otherwise a step
        // is added. Going up from -10.5, -8 is above the rounded -11 and is taken as it is. Going
        // down, -8 is not below -11, so the other branch subtracts 4.
        target = static_cast<float>(level) <= rounded ? level + volumeStepDb_ : static_cast<float>(level);
        if (target > maxVolumeDb_)
            target = maxVolumeDb_;
    } else {
        target = static_cast<float>(level) >= rounded ? level - volumeStepDb_ : static_cast<float>(level);
        if (target < minVolumeDb_)
            target = minVolumeDb_;
    }
    std::ostringstream t;
    t << "Master Volume set: " << target;
    debug(t, fn);
    const int32_t hr = volume_->setMasterVolumeLevel(target, MixerEventContext);
    if (hr < 0) {
        const std::string text = (up ? "Unable to set new volume: " : "Unable to set new master volume: ") + hex(hr);
        LogWriter_debug(text.c_str(), fn, kLogger);
    }
}

void WinAudioMixer::decrementVolume()
{
    KRV_TRACE_SCOPE("KRVAudioMixer::WinAudioMixer::decrementVolume", kLogger);
    stepVolume(false);
}

void WinAudioMixer::incrementVolume()
{
    KRV_TRACE_SCOPE("KRVAudioMixer::WinAudioMixer::incrementVolume", kLogger);
    stepVolume(true);
}

// True only for origin 1 with muted 1. One load reads both halves, so they belong to the same
// notification.
bool WinAudioMixer::getNexoModifiedMuteState()
{
    KRV_TRACE_SCOPE("KRVAudioMixer::WinAudioMixer::getNexoModifiedMuteState", kLogger);
    const uint64_t word = originMuted_.load();
    return static_cast<int32_t>(word >> 32) == 1 && static_cast<int32_t>(word & 0xFFFFFFFFu) == 1;
}

void WinAudioMixer::SaveEndpointMuteState(int32_t origin, int32_t muted)
{
    KRV_TRACE_SCOPE("KRVAudioMixer::WinAudioMixer::SaveEndpointMuteState", kLogger);
    // Origin goes in the upper 32 bits, muted in the lower: 1 and 1 give 0x100000001. Origin is
    // widened before the shift, and muted passes through uint32_t so that a negative value cannot
    // spread into the upper half.
    originMuted_.store((static_cast<uint64_t>(static_cast<uint32_t>(origin)) << 32) | static_cast<uint32_t>(muted));
}

} // namespace KRVAudioMixer

// Attaches no endpoint yet; the caller does that with attach. Exceptions other than
// AudioMixerException pass through to the caller.
int32_t getAudioMixer(IAudioMixer** out)
{
    constexpr const char* fn = "getAudioMixer";
    KRV_TRACE_SCOPE(fn, kLoggerPlain);
    if (!out)
        return -1;
    try {
        *out = new KRVAudioMixer::WinAudioMixer(platform::audio::audioSystem());
        return 0;
    } catch (const AudioMixerException& e) {
        LogWriter_debug(e.what(), fn, kLoggerPlain);
        *out = nullptr;
        return -1;
    }
}
