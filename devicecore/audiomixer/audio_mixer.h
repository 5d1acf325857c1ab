#pragma once

// The audio mixer: keeps the desktop's playback and recording endpoints of a
// headset in step with the headset's own volume and mute controls.

#include "krvdevicecore/idisposable.h"

#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

struct IAudioMixer : IDisposable {
    virtual bool attach(const wchar_t* name) = 0;
    virtual void detach() = 0;
    virtual void setMicrophoneMute(bool mute) = 0;
    virtual bool getMicrophoneMute() = 0;
    virtual void decrementVolume() = 0;
    virtual void incrementVolume() = 0;

protected:
    ~IAudioMixer() = default;
};

struct IAudioMixerExt {
    virtual bool getNexoModifiedMuteState() = 0;

protected:
    ~IAudioMixerExt() = default;
};

struct IEndpointMuteState {
    // origin: 0 none yet, 1 our own change, 2 anybody else's.
    virtual void SaveEndpointMuteState(int32_t origin, int32_t muted) = 0;

protected:
    ~IEndpointMuteState() = default;
};

class AudioMixerException : public std::exception {
public:
    AudioMixerException() : text_("Could not find a matching audio end point") {}
    explicit AudioMixerException(const std::ostringstream& stream) : text_(stream.str()) {}
    AudioMixerException(const AudioMixerException&) = default;
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// 0 and a new mixer owned by the caller (ended with Release), or -1 and null.
int32_t getAudioMixer(IAudioMixer** out);

// A mixer that moves nothing; it only remembers the mute it was given.
class NullAudioMixer : public IAudioMixer {
public:
    void Release() override {}
    bool attach(const wchar_t* name) override { return name != nullptr; }
    void detach() override {}
    void setMicrophoneMute(bool mute) override { mute_ = mute; }
    bool getMicrophoneMute() override { return mute_; }
    void decrementVolume() override {}
    void incrementVolume() override {}

private:
    bool mute_ = false;
};
