/*
 * Keeps endpoints as plain settings behind a mutex, so no sound server is needed. A set call
 * checks for an injected failure, changes the setting and takes a snapshot under the endpoint's
 * lock, then queues the snapshot with the system; run(), on the system's thread, hands it to the
 * endpoint's sinks. An endpoint's mutex and the system's are never held together. Endpoints refer
 * to their system by plain reference, so the system must outlive any set call made through them.
 */
#include "platform/audio/memory_backend.h"

#include <algorithm>

namespace platform::audio {

MemoryEndpoint::MemoryEndpoint(MemoryAudioSystem& system, MemoryEndpointConfig config)
    : system_(system), config_(std::move(config))
{
}

// The caller holds mutex_; failures_ is read here without taking it.
Result MemoryEndpoint::failure(MemoryOp op) const
{
    auto it = failures_.find(op);
    return it == failures_.end() ? kOk : it->second;
}

void MemoryEndpoint::fail(MemoryOp op, Result result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // kOk is not stored, because failure() reads a missing entry as success.
    if (result == kOk)
        failures_.erase(op);
    else
        failures_[op] = result;
}

Result MemoryEndpoint::friendlyName(std::wstring& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (Result r = failure(MemoryOp::Name); r != kOk)
        return r;
    name = config_.name;
    return kOk;
}

Result MemoryEndpoint::activate(std::shared_ptr<EndpointVolume>& volume)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Result r = failure(MemoryOp::Activate); r != kOk)
            return r;
    }
    // The endpoint is its own volume control, so the caller shares ownership of the whole object,
    // which then lives on after removeEndpoint().
    volume = shared_from_this();
    return kOk;
}

Result MemoryEndpoint::registerChangeNotify(ChangeSink* sink)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Result r = failure(MemoryOp::Register); r != kOk)
            return r;
    }
    return sinks_.add(sink);
}

Result MemoryEndpoint::unregisterChangeNotify(ChangeSink* sink)
{
    return sinks_.remove(sink);
}

Result MemoryEndpoint::getVolumeStepInfo(uint32_t* step, uint32_t* count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (Result r = failure(MemoryOp::StepInfo); r != kOk)
        return r;
    // Places the level on stepCount positions counted from 0, rounding by adding 0.5. With the
    // default range and 100 steps, -32.625 dB is half way: 0.5 * 99 + 0.5 = 50, so step 50. An
    // empty range would divide by zero and a count of 0 would wrap in stepCount - 1; both give
    // step 0.
    const float span = config_.maxDb - config_.minDb;
    *count = config_.stepCount;
    *step = span > 0 && config_.stepCount > 1
                ? static_cast<uint32_t>((config_.levelDb - config_.minDb) / span * (config_.stepCount - 1) + 0.5f)
                : 0;
    return kOk;
}

Result MemoryEndpoint::getVolumeRange(float* minDb, float* maxDb, float* incrementDb)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (Result r = failure(MemoryOp::Range); r != kOk)
        return r;
    *minDb = config_.minDb;
    *maxDb = config_.maxDb;
    *incrementDb = config_.incrementDb;
    return kOk;
}

Result MemoryEndpoint::getMasterVolumeLevel(float* levelDb)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (Result r = failure(MemoryOp::GetLevel); r != kOk)
        return r;
    *levelDb = config_.levelDb;
    return kOk;
}

// The caller holds mutex_, so the mute state and level in the notification belong to the same
// moment.
ChangeNotification MemoryEndpoint::snapshot(const EventContext& context) const
{
    ChangeNotification n;
    n.context = context;
    n.muted = config_.muted;
    n.masterVolumeDb = config_.levelDb;
    return n;
}

Result MemoryEndpoint::setMasterVolumeLevel(float levelDb, const EventContext& context)
{
    ChangeNotification n;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Result r = failure(MemoryOp::SetLevel); r != kOk)
            return r;
        // Both ends of the range are accepted; a refused level changes nothing and notifies no
        // one.
        if (levelDb < config_.minDb || levelDb > config_.maxDb)
            return kInvalidArg;
        config_.levelDb = levelDb;
        levels_.push_back(levelDb);
        n = snapshot(context);
    }
    system_.post(shared_from_this(), n);
    return kOk;
}

Result MemoryEndpoint::getMute(bool* muted)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (Result r = failure(MemoryOp::GetMute); r != kOk)
        return r;
    *muted = config_.muted;
    return kOk;
}

Result MemoryEndpoint::setMute(bool muted, const EventContext& context)
{
    ChangeNotification n;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Result r = failure(MemoryOp::SetMute); r != kOk)
            return r;
        config_.muted = muted;
        n = snapshot(context);
    }
    system_.post(shared_from_this(), n);
    return kOk;
}

float MemoryEndpoint::level() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return config_.levelDb;
}

bool MemoryEndpoint::muted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return config_.muted;
}

void MemoryEndpoint::setLevel(float levelDb)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.levelDb = levelDb;
}

std::vector<float> MemoryEndpoint::levelHistory() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return levels_;
}

// thread_ is declared last, so the mutex, queue and flags that run() uses exist before it starts.
MemoryAudioSystem::MemoryAudioSystem() : thread_([this] { run(); }) {}

MemoryAudioSystem::~MemoryAudioSystem()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so run() cannot miss it between testing its condition and going to
        // sleep.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

Result MemoryAudioSystem::initializeThread()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return initializeResult_;
}

Result MemoryAudioSystem::activeEndpoints(Flow flow, std::vector<std::shared_ptr<Endpoint>>& endpoints)
{
    std::lock_guard<std::mutex> lock(mutex_);
    endpoints.clear();
    if (enumerateResult_ != kOk)
        return enumerateResult_;
    for (const auto& [f, endpoint] : endpoints_)
        if (f == flow)
            endpoints.push_back(endpoint);
    return kOk;
}

std::shared_ptr<MemoryEndpoint> MemoryAudioSystem::addEndpoint(Flow flow, MemoryEndpointConfig config)
{
    auto endpoint = std::make_shared<MemoryEndpoint>(*this, std::move(config));
    std::lock_guard<std::mutex> lock(mutex_);
    endpoints_.emplace_back(flow, endpoint);
    return endpoint;
}

void MemoryAudioSystem::removeEndpoint(const std::shared_ptr<MemoryEndpoint>& endpoint)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Matches by identity. Notifications already queued hold their own share of the endpoint and
    // are still delivered.
    endpoints_.erase(std::remove_if(endpoints_.begin(), endpoints_.end(),
                                    [&](const auto& e) { return e.second == endpoint; }),
                     endpoints_.end());
}

void MemoryAudioSystem::failInitialize(Result result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    initializeResult_ = result;
}

void MemoryAudioSystem::failEnumerate(Result result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    enumerateResult_ = result;
}

void MemoryAudioSystem::muteFromOutside(const std::shared_ptr<MemoryEndpoint>& endpoint, bool muted,
                                        const EventContext& context)
{
    ChangeNotification n;
    {
        std::lock_guard<std::mutex> lock(endpoint->mutex_);
        endpoint->config_.muted = muted;
        n = endpoint->snapshot(context);
    }
    post(endpoint, n);
}

void MemoryAudioSystem::waitIdle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The queue is already empty while its last entry is being delivered, hence the second test. A
    // sink calling this from its own notification would wait for itself.
    changed_.wait(lock, [this] { return queue_.empty() && !delivering_; });
}

void MemoryAudioSystem::post(std::shared_ptr<MemoryEndpoint> endpoint, ChangeNotification notification)
{
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back(std::move(endpoint), notification);
    // run() and waitIdle() sleep on the same condition variable, so waking a single waiter could
    // wake the wrong one.
    changed_.notify_all();
}

void MemoryAudioSystem::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // An empty queue here means stopping_ is set; entries queued before shutdown are delivered
        // first.
        if (queue_.empty())
            return;
        auto [endpoint, notification] = std::move(queue_.front());
        queue_.pop_front();
        delivering_ = true;
        // Sinks run without this mutex, because a sink that sets a level or mute takes it again in
        // post().
        lock.unlock();
        endpoint->sinks_.deliver(notification);
        // Released before delivering_ is cleared, so once waitIdle() returns this thread keeps no
        // endpoint alive.
        endpoint.reset();
        lock.lock();
        delivering_ = false;
        changed_.notify_all();
    }
}

} // namespace platform::audio
