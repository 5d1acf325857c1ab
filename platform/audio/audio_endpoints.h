#pragma once

// The audio-endpoint service: the active playback and capture endpoints of the
// desktop's sound system, their friendly names, master volume in decibels,
// mute, and change notifications that carry the context of the change.
//
// Results are Windows-style status codes (negative on failure) because the
// callers log and compare them that way. A thread initialises the service for
// itself before using it. Notifications arrive on a thread of the service;
// unregistering a sink waits for a notification to it that is in progress
// (unless the sink unregisters from inside its own notification).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::audio {

using Result = int32_t;

inline constexpr Result kOk = 0;
inline constexpr Result kFail = static_cast<Result>(0x80004005u);
inline constexpr Result kInvalidArg = static_cast<Result>(0x80070057u);
inline constexpr Result kNotFound = static_cast<Result>(0x80070490u);
// The sound server cannot be reached.
inline constexpr Result kServerUnavailable = static_cast<Result>(0x8007274Du);

enum class Flow { Render, Capture };

// Who made a change: the setter's context comes back in the notification.
using EventContext = std::array<uint8_t, 16>;

struct ChangeNotification {
    EventContext context{};
    bool muted = false;
    float masterVolumeDb = 0.0f;
};

class ChangeSink {
public:
    // `data` is valid only during the call.
    virtual void onNotify(const ChangeNotification* data) = 0;

protected:
    ~ChangeSink() = default;
};

// The volume controls of one endpoint.
class EndpointVolume {
public:
    virtual ~EndpointVolume() = default;
    virtual Result registerChangeNotify(ChangeSink* sink) = 0;
    virtual Result unregisterChangeNotify(ChangeSink* sink) = 0;
    virtual Result getVolumeStepInfo(uint32_t* step, uint32_t* count) = 0;
    virtual Result getVolumeRange(float* minDb, float* maxDb, float* incrementDb) = 0;
    virtual Result getMasterVolumeLevel(float* levelDb) = 0;
    virtual Result setMasterVolumeLevel(float levelDb, const EventContext& context) = 0;
    virtual Result getMute(bool* muted) = 0;
    virtual Result setMute(bool muted, const EventContext& context) = 0;
};

class Endpoint {
public:
    virtual ~Endpoint() = default;
    virtual Result friendlyName(std::wstring& name) = 0;
    virtual Result activate(std::shared_ptr<EndpointVolume>& volume) = 0;
};

class AudioSystem {
public:
    virtual ~AudioSystem() = default;
    // Once per thread before any other call.
    virtual Result initializeThread() = 0;
    // The active endpoints of one direction, in a stable order.
    virtual Result activeEndpoints(Flow flow, std::vector<std::shared_ptr<Endpoint>>& endpoints) = 0;
};

// The process's audio system: the in-memory one while a simulated scenario
// runs (KRV_SIM_SCENARIO), the sound server's otherwise.
std::shared_ptr<AudioSystem> audioSystem();

namespace testhooks {
// Replaces the process's audio system; null restores the default choice.
void setAudioSystem(std::shared_ptr<AudioSystem> system);
} // namespace testhooks

} // namespace platform::audio
