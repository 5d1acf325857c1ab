/*
 * Serves the endpoint interfaces from a PulseAudio server through libpulse's threaded mainloop. A
 * call that needs the server connects if necessary, starts an operation under the mainloop lock
 * and sleeps until a callback on the mainloop thread has filled in its result. Changes travel the
 * other way: a subscription event starts an info query, and its reply is passed to the endpoint's
 * sinks. Both paths meet in the shared EndpointState, where a setter leaves its context for the
 * change notification to pick up. Sinks run on the mainloop thread, which may not take the
 * mainloop lock or wait, so they must not make blocking calls back into this service.
 */
#include "platform/audio/pulse_backend.h"

#include "platform/audio/sink_list.h"
#include "platform/env/environment.h"
#include "platform/safefs/safe_files.h"
#include "platform/text/text_convert.h"

#include <pulse/pulseaudio.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

namespace platform::audio {
namespace {

// libpulse's software volume is cubic: 10 % is 0.1 cubed, or 0.001 of full amplitude, which is -60
// dB.
constexpr float kMinDb = -60.0f;
constexpr float kMaxDb = 0.0f;
constexpr uint32_t kSteps = 91; // 10 % .. 100 %

// Silence lies below the range and amplified volumes above 0 dB; the clamp brings both into what
// getVolumeRange() reports. A volume of 50 % is 0.5 cubed, 0.125, or about -18 dB.
float toDb(pa_volume_t volume)
{
    float db = static_cast<float>(pa_sw_volume_to_dB(volume));
    return std::clamp(db, kMinDb, kMaxDb);
}

// The server numbers sinks and sources separately, so an index names an endpoint only together
// with its flow.
struct EndpointKey {
    Flow flow;
    uint32_t index;
    bool operator<(const EndpointKey& o) const
    {
        return flow != o.flow ? flow < o.flow : index < o.index;
    }
};

struct Info {
    std::string description;
    pa_cvolume volume{};
    bool muted = false;
    bool monitor = false;
};

class PulseSystem;

// The sinks and pending context of one endpoint, shared by every volume
// object activated on it.
struct EndpointState {
    SinkList sinks;
    std::mutex mutex;
    // Stored by a setter and taken by the next change notification. While it is unset, a
    // notification carries an all-zero context, as for a change by another program.
    std::optional<EventContext> pending;
};

class PulseVolume : public EndpointVolume {
public:
    PulseVolume(std::shared_ptr<PulseSystem> system, EndpointKey key, std::shared_ptr<EndpointState> state)
        : system_(std::move(system)), key_(key), state_(std::move(state))
    {
    }
    Result registerChangeNotify(ChangeSink* sink) override { return state_->sinks.add(sink); }
    Result unregisterChangeNotify(ChangeSink* sink) override { return state_->sinks.remove(sink); }
    Result getVolumeStepInfo(uint32_t* step, uint32_t* count) override;
    // Fixed figures, given without asking the server: 60 dB over 90 intervals makes an increment
    // of about 0.67 dB.
    Result getVolumeRange(float* minDb, float* maxDb, float* incrementDb) override
    {
        *minDb = kMinDb;
        *maxDb = kMaxDb;
        *incrementDb = (kMaxDb - kMinDb) / (kSteps - 1);
        return kOk;
    }
    Result getMasterVolumeLevel(float* levelDb) override;
    Result setMasterVolumeLevel(float levelDb, const EventContext& context) override;
    Result getMute(bool* muted) override;
    Result setMute(bool muted, const EventContext& context) override;

private:
    std::shared_ptr<PulseSystem> system_;
    EndpointKey key_;
    std::shared_ptr<EndpointState> state_;
};

// Keeps the description read at enumeration, so friendlyName() needs no server and does not follow
// a later rename. Its share of the system keeps the connection alive as long as the endpoint.
class PulseEndpoint : public Endpoint {
public:
    PulseEndpoint(std::shared_ptr<PulseSystem> system, EndpointKey key, std::string description)
        : system_(std::move(system)), key_(key), description_(std::move(description))
    {
    }
    Result friendlyName(std::wstring& name) override
    {
        name = platform::text::utf8ToWideKeepingBytes(description_); // a malformed byte stands for itself
        return kOk;
    }
    Result activate(std::shared_ptr<EndpointVolume>& volume) override;

private:
    std::shared_ptr<PulseSystem> system_;
    EndpointKey key_;
    std::string description_;
};

// The server a privileged process connects to: the sound server of its own
// user at the usual place in that user's runtime folder, found by the walk
// from "/" and reached through the folder's descriptor. Empty when there is
// none that passes (the folder another user's, or no socket there).
std::string ownServer()
{
    const std::string path = "/run/user/" + std::to_string(::geteuid()) + "/pulse/native";
    std::string name;
    const safefs::Fd folder = safefs::openTrustedParent(path, &name);
    struct stat info {};
    // A symbolic link is examined as itself, so one in the socket's place fails the S_ISSOCK test.
    if (!folder || ::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
        return {};
    const std::string kept = safefs::keepForNames(folder.get());
    return kept.empty() ? std::string() : "unix:" + kept + "/" + name;
}

// A cookie of the product's choosing that is no one's secret: 256 zero
// bytes in a file of memory only this process holds, so libpulse reads no
// cookie file of its own and makes none.
safefs::Fd anonymousCookie()
{
    safefs::Fd cookie(::memfd_create("pulse-cookie", MFD_CLOEXEC));
    const std::string zeros(256, '\0');
    if (!cookie || !safefs::writeAll(cookie.get(), zeros))
        return {};
    return cookie;
}

// Owns the mainloop and the connection. connectMutex_ serialises connection attempts and guards
// ready_, the mainloop lock guards the libpulse objects, and statesMutex_ guards the endpoint map.
// connectMutex_ may be held while taking the mainloop lock but not the reverse, or two threads
// could block each other. The object must be owned by a shared_ptr, because activeEndpoints()
// hands out shares of it.
class PulseSystem : public AudioSystem, public std::enable_shared_from_this<PulseSystem> {
public:
    // `server`: nothing for libpulse's own choice (an unprivileged user's
    // session, PULSE_SERVER and client.conf as that user set them); else the
    // server text to connect to, with the anonymous cookie, and when empty no
    // server at all.
    explicit PulseSystem(std::optional<std::string> server, bool chooseOwn = false)
        : server_(std::move(server)), chooseOwn_(chooseOwn)
    {
    }

    ~PulseSystem() override
    {
        // Stopping the loop first ends its thread, so no callback from it can use this object
        // while the context is taken down. The context uses the loop's API, so the loop is freed
        // last.
        if (loop_)
            pa_threaded_mainloop_stop(loop_);
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_)
            pa_threaded_mainloop_free(loop_);
    }

    Result initializeThread() override { return kOk; }

    Result activeEndpoints(Flow flow, std::vector<std::shared_ptr<Endpoint>>& endpoints) override
    {
        endpoints.clear();
        std::vector<std::pair<uint32_t, Info>> list;
        if (Result r = listInfos(flow, list); r != kOk)
            return r;
        // A monitor source records what a sink plays; it is not a capture device and is left out.
        for (auto& [index, info] : list)
            if (!info.monitor)
                endpoints.push_back(std::make_shared<PulseEndpoint>(shared_from_this(), EndpointKey{flow, index},
                                                                    info.description));
        return kOk;
    }

    // Creates the state on first use and keeps it in the map, so volume objects activated at
    // different times on one endpoint share their sinks and pending context.
    std::shared_ptr<EndpointState> stateOf(EndpointKey key)
    {
        std::lock_guard<std::mutex> lock(statesMutex_);
        auto& state = states_[key];
        if (!state)
            state = std::make_shared<EndpointState>();
        return state;
    }

    // Asks the server afresh on each call, listing the whole direction and picking out the index.
    // An endpoint that has gone since it was enumerated gives kNotFound.
    Result readInfo(EndpointKey key, Info& info)
    {
        std::vector<std::pair<uint32_t, Info>> list;
        if (Result r = listInfos(key.flow, list); r != kOk)
            return r;
        for (auto& [index, i] : list)
            if (index == key.index) {
                info = i;
                return kOk;
            }
        return kNotFound;
    }

    Result setVolume(EndpointKey key, const pa_cvolume& volume)
    {
        return run([&](pa_context_success_cb_t cb, void* data) {
            return key.flow == Flow::Render ? pa_context_set_sink_volume_by_index(context_, key.index, &volume, cb, data)
                                            : pa_context_set_source_volume_by_index(context_, key.index, &volume, cb, data);
        });
    }

    Result setMute(EndpointKey key, bool muted)
    {
        return run([&](pa_context_success_cb_t cb, void* data) {
            return key.flow == Flow::Render ? pa_context_set_sink_mute_by_index(context_, key.index, muted, cb, data)
                                            : pa_context_set_source_mute_by_index(context_, key.index, muted, cb, data);
        });
    }

private:
    // Lives on the calling thread's stack while callbacks write to it by address, so the caller
    // must not return before the operation has finished or been cancelled.
    struct Wait {
        PulseSystem* self;
        bool done = false;
        bool success = false;
        std::vector<std::pair<uint32_t, Info>>* list = nullptr;
    };

    // Connects on first use; the caller holds no mainloop lock.
    bool connect()
    {
        // Held for the whole attempt, so threads arriving together build one context and the later
        // ones find ready_ set.
        std::lock_guard<std::mutex> lock(connectMutex_);
        if (ready_)
            return true;
        if (!loop_) {
            loop_ = pa_threaded_mainloop_new();
            if (!loop_ || pa_threaded_mainloop_start(loop_) < 0)
                return false;
        }
        pa_threaded_mainloop_lock(loop_);
        // A context that has failed cannot be connected again, so each attempt starts with a new
        // one.
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        // Looked for at each attempt: the user's server may start later.
        if (chooseOwn_)
            server_ = ownServer();
        if (server_ && server_->empty()) {
            pa_threaded_mainloop_unlock(loop_);
            return false;
        }
        if (server_ && !cookie_)
            cookie_ = anonymousCookie();
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Korvane device layer");
        bool ok = context_ != nullptr;
        if (ok)
            pa_context_set_state_callback(context_, &PulseSystem::onState, this);
        // libpulse reads the cookie from the name when it connects: the
        // descriptor stays open as long as this object.
        if (ok && server_)
            ok = cookie_ && pa_context_load_cookie_from_file(
                                context_, ("/proc/self/fd/" + std::to_string(cookie_.get())).c_str()) >= 0;
        // A null server leaves the choice to libpulse; the flag keeps it from starting a server
        // itself when none is running.
        ok = ok && pa_context_connect(context_, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                                      nullptr) >= 0;
        // Connecting passes through several intermediate states, which PA_CONTEXT_IS_GOOD accepts;
        // failed and terminated end the loop. The wait releases the mainloop lock, and onState()
        // wakes it at each change.
        while (ok) {
            pa_context_state_t s = pa_context_get_state(context_);
            if (s == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(s)) {
                ok = false;
                break;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        if (ok) {
            pa_context_set_subscribe_callback(context_, &PulseSystem::onEvent, this);
            pa_operation* op = pa_context_subscribe(
                context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE),
                nullptr, nullptr);
            // Only this reference is dropped; the request goes on, and its reply is not waited
            // for.
            if (op)
                pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(loop_);
        ready_ = ok;
        return ok;
    }

    static void onState(pa_context*, void* data)
    {
        pa_threaded_mainloop_signal(static_cast<PulseSystem*>(data)->loop_, 0);
    }

    // ready_ records that a connection was made, not that it still stands. If it has dropped, this
    // call fails and clears the flag, so the next call connects anew. The mainloop lock is
    // released before connectMutex_ is taken, to keep the lock order.
    bool usable()
    {
        if (!connect())
            return false;
        pa_threaded_mainloop_lock(loop_);
        bool good = pa_context_get_state(context_) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(loop_);
        if (!good) {
            std::lock_guard<std::mutex> lock(connectMutex_);
            ready_ = false;
        }
        return good;
    }

    // Runs one request that answers with a plain success flag. `start` is called under the
    // mainloop lock with a live context and must pass on the callback and data it is given; a null
    // operation becomes kFail.
    template <class Start>
    Result run(Start start)
    {
        if (!usable())
            return kServerUnavailable;
        Wait wait{this};
        pa_threaded_mainloop_lock(loop_);
        pa_operation* op = start(&PulseSystem::onSuccess, &wait);
        if (op) {
            // If the connection drops, the reply never comes; the operation then leaves the
            // running state and onState()'s signal wakes this wait, so testing `done` alone could
            // hang.
            while (!wait.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
                pa_threaded_mainloop_wait(loop_);
            pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(loop_);
        return op && wait.success ? kOk : kFail;
    }

    static void onSuccess(pa_context*, int success, void* data)
    {
        auto* wait = static_cast<Wait*>(data);
        wait->success = success != 0;
        wait->done = true;
        pa_threaded_mainloop_signal(wait->self->loop_, 0);
    }

    // libpulse calls this once per item with eol 0, then a last time with a null info and eol
    // positive at the end of the list or negative on error. Two sinks thus make three calls. The
    // fields are copied because `info` is valid only during the call.
    template <class InfoT>
    static void collect(const InfoT* info, int eol, void* data, bool monitor)
    {
        auto* wait = static_cast<Wait*>(data);
        if (eol) {
            wait->done = true;
            wait->success = eol > 0;
            pa_threaded_mainloop_signal(wait->self->loop_, 0);
            return;
        }
        Info i;
        i.description = info->description ? info->description : (info->name ? info->name : "");
        i.volume = info->volume;
        i.muted = info->mute != 0;
        i.monitor = monitor;
        wait->list->emplace_back(info->index, i);
    }
    static void onSink(pa_context*, const pa_sink_info* info, int eol, void* data)
    {
        collect(info, eol, data, false);
    }
    static void onSource(pa_context*, const pa_source_info* info, int eol, void* data)
    {
        // `info` is null in the closing call, so it is tested before being read.
        collect(info, eol, data, info && info->monitor_of_sink != PA_INVALID_INDEX);
    }

    Result listInfos(Flow flow, std::vector<std::pair<uint32_t, Info>>& list)
    {
        if (!usable())
            return kServerUnavailable;
        Wait wait{this};
        wait.list = &list;
        pa_threaded_mainloop_lock(loop_);
        pa_operation* op = flow == Flow::Render ? pa_context_get_sink_info_list(context_, &PulseSystem::onSink, &wait)
                                                : pa_context_get_source_info_list(context_, &PulseSystem::onSource, &wait);
        if (op) {
            while (!wait.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
                pa_threaded_mainloop_wait(loop_);
            pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(loop_);
        if (!op || !wait.success)
            return kFail;
        // Sorting by index gives the stable order that activeEndpoints() promises.
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return kOk;
    }

    // A change event: read the endpoint's state and tell its sinks. Runs on
    // the mainloop thread; the info reply arrives there too.
    struct Pending {
        PulseSystem* self;
        EndpointKey key;
    };

    // Runs on the mainloop thread, where waiting for a reply would block the thread that delivers
    // it. It therefore starts a query and returns, leaving the rest to changed().
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* data)
    {
        auto* self = static_cast<PulseSystem*>(data);
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE)
            return;
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        // The subscription covers sinks and sources alone, so whatever is not a sink is a source.
        EndpointKey key{facility == PA_SUBSCRIPTION_EVENT_SINK ? Flow::Render : Flow::Capture, index};
        {
            std::lock_guard<std::mutex> lock(self->statesMutex_);
            auto it = self->states_.find(key);
            if (it == self->states_.end() || it->second->sinks.empty())
                return;
        }
        // On the heap because the reply arrives after this function has returned; changed() frees
        // it in the closing call.
        auto* pending = new Pending{self, key};
        pa_operation* op = key.flow == Flow::Render
                               ? pa_context_get_sink_info_by_index(context, index, &PulseSystem::onChangedSink, pending)
                               : pa_context_get_source_info_by_index(context, index, &PulseSystem::onChangedSource, pending);
        if (op)
            pa_operation_unref(op);
        else
            delete pending;
    }

    template <class InfoT>
    static void changed(const InfoT* info, int eol, void* data)
    {
        auto* pending = static_cast<Pending*>(data);
        if (eol) {
            delete pending;
            return;
        }
        auto state = pending->self->stateOf(pending->key);
        ChangeNotification n;
        n.muted = info->mute != 0;
        n.masterVolumeDb = toDb(pa_cvolume_avg(&info->volume));
        {
            // The context is taken under the lock, so it goes out with one notification, and the
            // lock is released before the sinks run.
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->pending) {
                n.context = *state->pending;
                state->pending.reset();
            }
        }
        state->sinks.deliver(n);
    }
    static void onChangedSink(pa_context*, const pa_sink_info* info, int eol, void* data)
    {
        changed(info, eol, data);
    }
    static void onChangedSource(pa_context*, const pa_source_info* info, int eol, void* data)
    {
        changed(info, eol, data);
    }

    std::optional<std::string> server_;
    bool chooseOwn_ = false;
    safefs::Fd cookie_;
    std::mutex connectMutex_;
    bool ready_ = false;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::mutex statesMutex_;
    std::map<EndpointKey, std::shared_ptr<EndpointState>> states_;
};

Result PulseEndpoint::activate(std::shared_ptr<EndpointVolume>& volume)
{
    volume = std::make_shared<PulseVolume>(system_, key_, system_->stateOf(key_));
    return kOk;
}

Result PulseVolume::getVolumeStepInfo(uint32_t* step, uint32_t* count)
{
    Info info;
    if (Result r = system_->readInfo(key_, info); r != kOk)
        return r;
    // Channels are averaged first: 100 % and 50 % give 75 %, about -7.5 dB. The step is then
    // rounded to the nearest of 0 to 90; -30 dB gives 0.5 * 90 + 0.5 = 45.5, cut to 45.
    const float db = toDb(pa_cvolume_avg(&info.volume));
    *count = kSteps;
    *step = static_cast<uint32_t>((db - kMinDb) / (kMaxDb - kMinDb) * (kSteps - 1) + 0.5f);
    return kOk;
}

Result PulseVolume::getMasterVolumeLevel(float* levelDb)
{
    Info info;
    if (Result r = system_->readInfo(key_, info); r != kOk)
        return r;
    *levelDb = toDb(pa_cvolume_avg(&info.volume));
    return kOk;
}

Result PulseVolume::setMasterVolumeLevel(float levelDb, const EventContext& context)
{
    if (levelDb < kMinDb || levelDb > kMaxDb)
        return kInvalidArg;
    Info info;
    if (Result r = system_->readInfo(key_, info); r != kOk)
        return r;
    pa_cvolume volume = info.volume;
    // Sets all channels to the same volume, so a left-right balance is evened out. libpulse needs
    // at least one channel, hence the fallback to 1. A level of -20 dB is 0.1 of full amplitude,
    // whose cube root is about 46 %.
    pa_cvolume_set(&volume, volume.channels ? volume.channels : 1, pa_sw_volume_from_dB(levelDb));
    {
        // Stored before the request, because the change event can arrive before setVolume()
        // returns. The lock must be gone by then: changed() takes it on the mainloop thread, and
        // holding it here while waiting for that thread would deadlock.
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->pending = context;
    }
    return system_->setVolume(key_, volume);
}

Result PulseVolume::getMute(bool* muted)
{
    Info info;
    if (Result r = system_->readInfo(key_, info); r != kOk)
        return r;
    *muted = info.muted;
    return kOk;
}

Result PulseVolume::setMute(bool muted, const EventContext& context)
{
    {
        // Same order as in setMasterVolumeLevel(): context first, lock released, then the blocking
        // request.
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->pending = context;
    }
    return system_->setMute(key_, muted);
}

} // namespace

std::shared_ptr<AudioSystem> makePulseAudioSystem()
{
    // The null server is just a starting value here: with chooseOwn set, connect() replaces it by
    // ownServer()'s answer at each attempt. Nothing is connected yet.
    if (env::privileged())
        return std::make_shared<PulseSystem>(std::nullopt, true);
    return std::make_shared<PulseSystem>(std::nullopt);
}

std::shared_ptr<AudioSystem> makePulseAudioSystem(const std::string& socketPath)
{
    // An empty path becomes an empty server text, not a null one, so calls that need the server
    // return kServerUnavailable instead of falling back to libpulse's choice.
    return std::make_shared<PulseSystem>(socketPath.empty() ? std::string() : "unix:" + socketPath);
}

} // namespace platform::audio
