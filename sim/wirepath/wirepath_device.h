#pragma once

// A simulated Wirepath device, message by message: it answers the host's
// protocol-version request and then sends its metadata, keeps a store of
// settings that it answers gets from and that set commands change, answers
// commands, and sends events when told to. Tests make it misbehave per id:
// stay silent, answer late (held until released), answer twice, reject, or
// send a malformed packet.
//
// Every message the device sends goes to the sink given at construction, on
// the thread that caused it (the host's send, or the test's call). The sink
// must not call back into the device.

#include "sim/wirepath/sim_message.h"
#include "sim/wirepath/wirepath_feature.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace sim::wirepath {

// How the device treats requests for one id.
enum class Behaviour {
    Answer,    // success answer (a get from the store, a command done)
    Silent,    // no answer at all
    Late,      // the answer is held until releaseHeld()
    Twice,     // the answer is sent two times
    Reject,    // an exception answer (setting or command exception)
    Malformed, // a message whose packet type no reader accepts
};

// How the device answers the host's protocol-version request.
enum class ProtocolMode {
    Answer,      // protocol version (lowest, highest), then metadata if enabled
    ShortAnswer, // protocol version with only the lowest version byte
    Reject,      // protocol rejection
    Silent,      // nothing
};

struct Metadata {
    std::vector<uint16_t> commands;
    std::vector<uint16_t> settings;
    std::vector<uint16_t> events;
    Bytes bytes;
};

class WirepathDevice {
public:
    using Sink = std::function<void(const Bytes& message)>;

    explicit WirepathDevice(Sink sink);

    // The route the device answers from and accepts requests for; 00 00 00 00
    // is a directly attached device. Messages for the route of a child (below)
    // go to that child; others are ignored.
    void setRoute(const Route& route);
    Route route() const;

    // Base-station mode: a device connected on one of this device's ports.
    // Its route is this device's route with the port in the first free
    // nibble; it answers from there through this device's sink. Connecting
    // sends event 0x0C00 {port} (a port already in use gets a new device),
    // disconnecting 0x0C02 {port}. With `announce` false the device is
    // connected quietly and announced after the next protocol answer to the
    // host (a base plugged in with its headsets already docked). Empty when
    // the route has no free nibble. `setUp` prepares the new device before
    // it is announced; it must not call back into this device.
    std::shared_ptr<WirepathDevice> connectChild(uint8_t port, bool announce = true,
                                                 const std::function<void(WirepathDevice&)>& setUp = {});
    void disconnectChild(uint8_t port);
    std::shared_ptr<WirepathDevice> child(uint8_t port) const;
    // Sends an event as if another device at `sender` sent it (e.g. a
    // connection event that names a reserved route).
    void sendEventFrom(const Route& sender, uint16_t id, const Bytes& elements);
    // `route` with the port in its first free nibble; empty when none is free.
    static std::optional<Route> routeOnPort(const Route& route, uint8_t port);

    void setProtocolVersions(uint8_t lowest, uint8_t highest);
    void setProtocolMode(ProtocolMode mode);
    void setSendsMetadata(bool sends);
    void setMetadata(Metadata metadata);

    // Settings store: the element bytes that follow the id in a get answer. A
    // perform-command whose id is in the store replaces them with its own
    // element bytes.
    void setSetting(uint16_t id, Bytes elements);
    std::optional<Bytes> setting(uint16_t id) const;
    // Element bytes that follow the id in the success answer of a command.
    void setCommandReply(uint16_t id, Bytes elements);
    // Element bytes that follow the id in an exception answer for the id.
    void setExceptionData(uint16_t id, Bytes elements);

    // The message the device sends for every host message of the packet type
    // (file-transfer answers are scripted this way); an empty one removes it.
    void setRawReply(uint8_t packetType, Bytes message);

    // Adds a part that answers some requests by rules of its own
    // (wirepath_feature.h); get and command requests still follow the
    // behaviour of their id.
    void addFeature(std::shared_ptr<WirepathFeature> feature);

    // Behaviour for requests of one id; `times` limits it to that many
    // requests, after which the id is answered normally (-1: no limit).
    void setBehaviour(uint16_t id, Behaviour behaviour, int times = -1);
    // Behaviour for ids that have none of their own.
    void setDefaultBehaviour(Behaviour behaviour);

    // Answers to requests of the id (file-transfer requests included) lose
    // their last `bytes` payload bytes, never the id itself, as a device that
    // leaves out its last elements; the length counts only what is left.
    // 0 ends it.
    void cutAnswers(uint16_t id, size_t bytes);
    // Answers to requests of the id are followed by these bytes, which their
    // length does not count (as non-zero report padding); empty ends it.
    void addTrailingBytes(uint16_t id, Bytes bytes);

    // One whole host message (report padding may follow it).
    void receive(std::span<const uint8_t> hostMessage);

    void sendEvent(uint16_t id, const Bytes& elements);
    void sendRaw(const Bytes& message);
    // Sends the held (late) answers in the order they were held; their count.
    size_t releaseHeld();

    // The last host messages as received, oldest first (padding stripped):
    // at most the record limit, so that a long transfer runs in constant
    // memory. The counts below cover every message.
    std::vector<Bytes> hostMessages() const;
    void setRecordLimit(size_t messages);
    static constexpr size_t kDefaultRecordLimit = 256;
    size_t requestCount(uint8_t messageType, uint16_t id) const;
    // Host messages that did not read as Wirepath messages.
    size_t unreadableCount() const;

private:
    using Outbox = std::vector<Bytes>;

    void answerProtocol(Outbox& out) const;
    void answerRequest(const SimMessage& request, uint16_t id, Outbox& out);
    Behaviour takeBehaviour(uint16_t id);
    SimMessage successFor(const SimMessage& request, uint16_t id, const Bytes& values);
    bool offerToFeatures(const SimMessage& request, std::vector<SimMessage>& answers);
    void applyBehaviour(Behaviour behaviour, Bytes bytes, Outbox& out);
    SimMessage exceptionFor(const SimMessage& request, uint16_t id) const;
    SimMessage fromDevice(uint8_t messageType, Bytes payload) const;
    void emit(const Outbox& out);
    // Under mutex_: the child whose route the message is for.
    std::shared_ptr<WirepathDevice> childFor(const Route& route) const;
    Bytes connectionEvent(uint16_t id, uint8_t port) const;
    // The answer's bytes, cut or followed by trailing bytes as set for the id.
    Bytes shaped(uint16_t id, SimMessage answer) const;

    struct Rule {
        Behaviour behaviour;
        int remaining;
    };

    Sink sink_;
    mutable std::mutex mutex_;
    Route route_{};
    uint8_t lowest_ = 1;
    uint8_t highest_ = 2;
    ProtocolMode protocolMode_ = ProtocolMode::Answer;
    bool sendsMetadata_ = true;
    Metadata metadata_;
    std::map<uint16_t, Bytes> settings_;
    std::map<uint16_t, Bytes> commandReplies_;
    std::map<uint16_t, Bytes> exceptionData_;
    std::map<uint8_t, Bytes> rawReplies_;
    std::vector<std::shared_ptr<WirepathFeature>> features_;
    std::map<uint16_t, Rule> rules_;
    Behaviour defaultBehaviour_ = Behaviour::Answer;
    std::map<uint16_t, size_t> cuts_;
    std::map<uint16_t, Bytes> trailing_;
    Outbox held_;
    size_t recordLimit_ = kDefaultRecordLimit;
    std::deque<Bytes> receivedBytes_;
    std::map<std::pair<uint8_t, uint16_t>, size_t> requestCounts_;
    size_t unreadable_ = 0;
    std::map<uint8_t, std::shared_ptr<WirepathDevice>> children_; // by port
    std::set<uint8_t> unannounced_;                               // ports
};

} // namespace sim::wirepath
