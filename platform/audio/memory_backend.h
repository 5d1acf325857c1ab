#pragma once

// An audio system held in memory, for tests and simulated scenarios: the test
// adds endpoints, sets their range and level, injects failures and makes
// changes "from another program". Every change made through an endpoint's
// volume controls (or from outside) is notified asynchronously on the system's
// own notification thread, carrying the setter's context.

#include "platform/audio/audio_endpoints.h"
#include "platform/audio/sink_list.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace platform::audio {

class MemoryAudioSystem;

struct MemoryEndpointConfig {
    std::wstring name;
    float minDb = -65.25f;
    float maxDb = 0.0f;
    float incrementDb = 0.0f;
    uint32_t stepCount = 100;
    float levelDb = 0.0f;
    bool muted = false;
};

// Operations that a test can make fail with a chosen result.
enum class MemoryOp { Name, Activate, Register, StepInfo, Range, GetLevel, SetLevel, GetMute, SetMute };

class MemoryEndpoint : public Endpoint,
                       public EndpointVolume,
                       public std::enable_shared_from_this<MemoryEndpoint> {
public:
    MemoryEndpoint(MemoryAudioSystem& system, MemoryEndpointConfig config);

    // Endpoint
    Result friendlyName(std::wstring& name) override;
    Result activate(std::shared_ptr<EndpointVolume>& volume) override;
    // EndpointVolume
    Result registerChangeNotify(ChangeSink* sink) override;
    Result unregisterChangeNotify(ChangeSink* sink) override;
    Result getVolumeStepInfo(uint32_t* step, uint32_t* count) override;
    Result getVolumeRange(float* minDb, float* maxDb, float* incrementDb) override;
    Result getMasterVolumeLevel(float* levelDb) override;
    Result setMasterVolumeLevel(float levelDb, const EventContext& context) override;
    Result getMute(bool* muted) override;
    Result setMute(bool muted, const EventContext& context) override;

    // --- for the test ---
    void fail(MemoryOp op, Result result); // kOk clears
    float level() const;
    bool muted() const;
    void setLevel(float levelDb);          // no notification
    bool hasSinks() const { return !sinks_.empty(); }
    // Every level the endpoint was set to through its volume controls.
    std::vector<float> levelHistory() const;

private:
    friend class MemoryAudioSystem;
    Result failure(MemoryOp op) const;
    ChangeNotification snapshot(const EventContext& context) const;

    MemoryAudioSystem& system_;
    mutable std::mutex mutex_;
    MemoryEndpointConfig config_;
    std::map<MemoryOp, Result> failures_;
    std::vector<float> levels_;
    SinkList sinks_;
};

class MemoryAudioSystem : public AudioSystem {
public:
    MemoryAudioSystem();
    ~MemoryAudioSystem() override;

    Result initializeThread() override;
    Result activeEndpoints(Flow flow, std::vector<std::shared_ptr<Endpoint>>& endpoints) override;

    // --- for the test ---
    std::shared_ptr<MemoryEndpoint> addEndpoint(Flow flow, MemoryEndpointConfig config);
    void removeEndpoint(const std::shared_ptr<MemoryEndpoint>& endpoint);
    void failInitialize(Result result);
    void failEnumerate(Result result);
    // A change made by another program (a context that is not the caller's).
    void muteFromOutside(const std::shared_ptr<MemoryEndpoint>& endpoint, bool muted,
                         const EventContext& context = EventContext{});
    // Returns once every notification queued so far was delivered.
    void waitIdle();

private:
    friend class MemoryEndpoint;
    void post(std::shared_ptr<MemoryEndpoint> endpoint, ChangeNotification notification);
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<Flow, std::shared_ptr<MemoryEndpoint>>> endpoints_;
    Result initializeResult_ = kOk;
    Result enumerateResult_ = kOk;
    std::deque<std::pair<std::shared_ptr<MemoryEndpoint>, ChangeNotification>> queue_;
    bool delivering_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace platform::audio
