#pragma once

// The mixer on the platform's audio endpoints. Changes it makes carry
// MixerEventContext; the endpoints' notifications tell it whether the last
// change was its own.

#include "devicecore/audiomixer/audio_mixer.h"
#include "platform/audio/audio_endpoints.h"

#include <atomic>
#include <memory>

namespace KRVAudioMixer {

// Ours alone: changes that come back with it were made by this library.
extern const platform::audio::EventContext MixerEventContext;

using Guid = std::array<uint8_t, 16>;
extern const Guid IID_IUnknown;
extern const Guid IID_IAudioEndpointVolumeCallback;

inline constexpr int32_t S_OK = 0;
inline constexpr int32_t E_INVALIDARG = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002u);

// The notification sink registered on both endpoints; it lives and dies as a
// member of its mixer, whatever its reference count says.
class CAudioEndpointVolumeCallback : public platform::audio::ChangeSink {
public:
    explicit CAudioEndpointVolumeCallback(IEndpointMuteState* state) : state_(state) {}

    int32_t QueryInterface(const Guid& iid, void** out);
    int32_t AddRef();
    int32_t Release();
    int32_t OnNotify(const platform::audio::ChangeNotification* data);

    void onNotify(const platform::audio::ChangeNotification* data) override { OnNotify(data); }

private:
    std::atomic<int32_t> refCount_{1};
    IEndpointMuteState* state_;
};

class WinAudioMixer : public IAudioMixer, public IAudioMixerExt, public IEndpointMuteState {
public:
    // Throws AudioMixerException when the audio service cannot be initialised
    // on this thread.
    explicit WinAudioMixer(std::shared_ptr<platform::audio::AudioSystem> system);
    virtual ~WinAudioMixer();

    void Release() override;
    bool attach(const wchar_t* name) override;
    void detach() override;
    void setMicrophoneMute(bool mute) override;
    bool getMicrophoneMute() override;
    void decrementVolume() override;
    void incrementVolume() override;
    bool getNexoModifiedMuteState() override;
    void SaveEndpointMuteState(int32_t origin, int32_t muted) override;

    float volumeStepDb() const { return volumeStepDb_; }

private:
    using Volume = std::shared_ptr<platform::audio::EndpointVolume>;
    Volume attach_endpoint(platform::audio::Flow flow);
    bool ensureEndpoint(Volume& endpoint, platform::audio::Flow flow, const char* operation);
    void unregister(Volume& endpoint);
    bool matches(const std::wstring& friendlyName) const;
    void readRange();
    void stepVolume(bool up);

    std::shared_ptr<platform::audio::AudioSystem> system_;
    std::wstring deviceName_;
    Volume volume_;
    Volume mute_;
    CAudioEndpointVolumeCallback callback_;
    // origin_ in the high half, muted_ in the low half: read and written as one.
    std::atomic<uint64_t> originMuted_{0};
    float maxVolumeDb_ = 0;
    float minVolumeDb_ = 0;
    float volumeIncrementDb_ = 0;
    float currentVolumeDb_ = 0;
    float volumeStepDb_ = 0;
    bool rangeRead_ = false;
};

} // namespace KRVAudioMixer
