/*
 * Plays one device in a tree of routed devices. receive decodes a host message, records and counts
 * it, hands it to a direct child if the route is the child's, and otherwise answers it. Commands
 * and gets first meet the behaviour rule of their id, then the features, then the device's own
 * settings and replies. Their answers are shaped and leave through the sink. Each device has one
 * mutex, held while its messages go out; the private methods expect it to be held already.
 */
#include "sim/wirepath/wirepath_device.h"

#include <algorithm>

namespace sim::wirepath {
namespace {

constexpr uint16_t kConnectedDeviceEvent = 0x0C00;
constexpr uint16_t kDisconnectedDeviceEvent = 0x0C02;

} // namespace

WirepathDevice::WirepathDevice(Sink sink) : sink_(std::move(sink)) {}

void WirepathDevice::setRoute(const Route& route)
{
    std::lock_guard lock(mutex_);
    route_ = route;
    // The low half of the fourth byte belongs to the message type, so a stored route keeps it
    // zero.
    route_[3] &= 0xF0;
}

Route WirepathDevice::route() const
{
    std::lock_guard lock(mutex_);
    return route_;
}

std::optional<Route> WirepathDevice::routeOnPort(const Route& route, uint8_t port)
{
    // Seven nibbles carry ports, high nibble first; the eighth is the
    // message type's.
    Route child = route;
    // The first zero nibble takes the port: on route 00 00 00 00 port 2 gives 20 00 00 00, and
    // port 1 below that gives 21 00 00 00. Zero marks a free place, so ports count from 1 to 15.
    // With all seven nibbles taken there is no route for a child.
    for (size_t nibble = 0; nibble < 7; ++nibble) {
        uint8_t& byte = child[nibble / 2];
        const bool high = nibble % 2 == 0;
        const uint8_t value = high ? byte >> 4 : byte & 0x0F;
        if (value != 0)
            continue;
        byte = high ? static_cast<uint8_t>((byte & 0x0F) | (port << 4))
                    : static_cast<uint8_t>((byte & 0xF0) | (port & 0x0F));
        return child;
    }
    return std::nullopt;
}

Bytes WirepathDevice::connectionEvent(uint16_t id, uint8_t port) const
{
    // The event leaves from this device's route and names the port, since it is the parent that
    // reports a child.
    return fromDevice(kEvent, PayloadWriter().u16(id).u8(port).data()).encode();
}

std::shared_ptr<WirepathDevice> WirepathDevice::connectChild(uint8_t port, bool announce,
                                                             const std::function<void(WirepathDevice&)>& setUp)
{
    std::lock_guard lock(mutex_);
    const auto route = routeOnPort(route_, port & 0x0F);
    if (!route)
        return nullptr;
    // The child gets a copy of the sink, so its messages go out directly and not through this
    // device.
    auto child = std::make_shared<WirepathDevice>(sink_);
    child->setRoute(*route);
    // Runs before the child is entered in children_, so no host message is passed to it half set
    // up. This device's lock is held meanwhile.
    if (setUp)
        setUp(*child);
    children_[port] = child;
    if (announce) {
        // A child left unannounced on this port earlier would otherwise be reported a second time
        // at the next protocol answer.
        unannounced_.erase(port);
        emit({connectionEvent(kConnectedDeviceEvent, port)});
    } else {
        // Kept until the host asks for the protocol version; answerProtocol then sends the
        // connected event.
        unannounced_.insert(port);
    }
    return child;
}

void WirepathDevice::disconnectChild(uint8_t port)
{
    std::lock_guard lock(mutex_);
    children_.erase(port);
    // Without this, the next protocol answer would announce a child that is gone.
    unannounced_.erase(port);
    // Sent whether or not a child was on the port, as erasing a missing entry does nothing.
    emit({connectionEvent(kDisconnectedDeviceEvent, port)});
}

std::shared_ptr<WirepathDevice> WirepathDevice::child(uint8_t port) const
{
    std::lock_guard lock(mutex_);
    auto it = children_.find(port);
    return it == children_.end() ? nullptr : it->second;
}

std::shared_ptr<WirepathDevice> WirepathDevice::childFor(const Route& route) const
{
    // Looks at direct children only, and works out each route from the port instead of asking the
    // child, so no child's lock is needed.
    for (const auto& [port, child] : children_)
        if (routeOnPort(route_, port & 0x0F) == route)
            return child;
    return nullptr;
}

void WirepathDevice::sendEventFrom(const Route& sender, uint16_t id, const Bytes& elements)
{
    std::lock_guard lock(mutex_);
    SimMessage m;
    // The sender may be a route for which no child exists; the event still goes out under this
    // device's lock, in order with its own messages.
    m.route = sender;
    m.route[3] &= 0xF0;
    m.messageType = kEvent;
    m.payload = PayloadWriter().u16(id).raw(elements).data();
    emit({m.encode()});
}

void WirepathDevice::setProtocolVersions(uint8_t lowest, uint8_t highest)
{
    std::lock_guard lock(mutex_);
    lowest_ = lowest;
    highest_ = highest;
}

void WirepathDevice::setProtocolMode(ProtocolMode mode)
{
    std::lock_guard lock(mutex_);
    protocolMode_ = mode;
}

void WirepathDevice::setSendsMetadata(bool sends)
{
    std::lock_guard lock(mutex_);
    sendsMetadata_ = sends;
}

void WirepathDevice::setMetadata(Metadata metadata)
{
    std::lock_guard lock(mutex_);
    metadata_ = std::move(metadata);
}

void WirepathDevice::setSetting(uint16_t id, Bytes elements)
{
    std::lock_guard lock(mutex_);
    settings_[id] = std::move(elements);
}

std::optional<Bytes> WirepathDevice::setting(uint16_t id) const
{
    std::lock_guard lock(mutex_);
    auto it = settings_.find(id);
    if (it == settings_.end())
        return std::nullopt;
    return it->second;
}

void WirepathDevice::setCommandReply(uint16_t id, Bytes elements)
{
    std::lock_guard lock(mutex_);
    commandReplies_[id] = std::move(elements);
}

void WirepathDevice::setExceptionData(uint16_t id, Bytes elements)
{
    std::lock_guard lock(mutex_);
    exceptionData_[id] = std::move(elements);
}

void WirepathDevice::setRawReply(uint8_t packetType, Bytes message)
{
    std::lock_guard lock(mutex_);
    // An empty message removes the raw reply, so the normal answers for that packet type come
    // back.
    if (message.empty())
        rawReplies_.erase(packetType);
    else
        rawReplies_[packetType] = std::move(message);
}

void WirepathDevice::setBehaviour(uint16_t id, Behaviour behaviour, int times)
{
    std::lock_guard lock(mutex_);
    // Replaces the id's earlier rule together with what was left of its count.
    rules_[id] = Rule{behaviour, times};
}

void WirepathDevice::setDefaultBehaviour(Behaviour behaviour)
{
    std::lock_guard lock(mutex_);
    defaultBehaviour_ = behaviour;
}

void WirepathDevice::receive(std::span<const uint8_t> hostMessage)
{
    // A unique_lock, because the lock has to be released before a child takes the message.
    std::unique_lock lock(mutex_);
    auto message = SimMessage::decode(hostMessage);
    if (!message) {
        // Counted only: an undecodable message is neither recorded nor answered.
        ++unreadable_;
        return;
    }
    // The record holds the message encoded again from its decoded form, not the bytes as they came
    // in.
    receivedBytes_.push_back(message->encode());
    // The oldest messages go first; a limit of 0 keeps none.
    while (receivedBytes_.size() > recordLimit_)
        receivedBytes_.pop_front();
    PayloadReader idReader(message->payload);
    // Counted before the route is looked at, so requests meant for a child count here and again in
    // the child. A payload too short for an id is not counted.
    if (const auto id = idReader.u16())
        ++requestCounts_[{message->messageType, *id}];
    if (message->route != route_) {
        // A child answers on its own; this device's lock is not held then.
        if (auto child = childFor(message->route)) {
            // The child pointer is a shared copy, so the child stays alive even if disconnectChild
            // removes it once the lock is released.
            lock.unlock();
            child->receive(hostMessage);
        }
        // A message for a route that is neither this device's nor a direct child's ends here
        // without an answer.
        return;
    }

    Outbox out;
    // A raw reply replaces everything below for its packet type: features, behaviour rules and
    // shaping are all passed over.
    if (auto raw = rawReplies_.find(message->packetType); raw != rawReplies_.end()) {
        out.push_back(raw->second);
        emit(out);
        return;
    }
    // Other packet types are offered to the features alone. Behaviour rules do not apply, but cuts
    // and trailing bytes do, looked up under the payload's first two bytes or 0 if there are none.
    if (message->packetType != 1) {
        std::vector<SimMessage> answers;
        offerToFeatures(*message, answers);
        const uint16_t id = PayloadReader(message->payload).u16().value_or(0);
        for (const SimMessage& answer : answers)
            out.push_back(shaped(id, answer));
        emit(out);
        return;
    }
    if (message->messageType == kHostProtocolVersion) {
        answerProtocol(out);
        // Cleared after answerProtocol has read it, so a repeated protocol request does not send
        // the same connected events again.
        unannounced_.clear();
    } else if (message->messageType == kGetSetting || message->messageType == kPerformCommand) {
        PayloadReader reader(message->payload);
        if (auto id = reader.u16())
            answerRequest(*message, *id, out);
    }
    emit(out);
}

void WirepathDevice::answerProtocol(Outbox& out) const
{
    // Silent and Reject return at once, so neither metadata nor connected events follow. The other
    // two modes go on to both, in that order after the version message.
    switch (protocolMode_) {
    case ProtocolMode::Silent:
        return;
    case ProtocolMode::Reject:
        out.push_back(fromDevice(kProtocolRejection, {}).encode());
        return;
    case ProtocolMode::ShortAnswer:
        // One version byte where a full answer has two.
        out.push_back(fromDevice(kProtocolVersion, PayloadWriter().u8(lowest_).data()).encode());
        break;
    case ProtocolMode::Answer:
        out.push_back(fromDevice(kProtocolVersion, PayloadWriter().u8(lowest_).u8(highest_).data()).encode());
        break;
    }
    if (sendsMetadata_) {
        PayloadWriter metadata;
        metadata.u16List(metadata_.commands).u16List(metadata_.settings).u16List(metadata_.events).bytes(metadata_.bytes);
        out.push_back(fromDevice(kMetadata, metadata.data()).encode());
    }
    for (uint8_t port : unannounced_)
        out.push_back(connectionEvent(kConnectedDeviceEvent, port));
}

void WirepathDevice::answerRequest(const SimMessage& request, uint16_t id, Outbox& out)
{
    // Uses up one of the rule's times whatever comes of the request.
    const Behaviour behaviour = takeBehaviour(id);
    if (behaviour == Behaviour::Silent)
        return;
    // Rejected and silent requests end before the features and the settings, so they change no
    // stored value and no feature sees them.
    if (behaviour == Behaviour::Reject) {
        out.push_back(exceptionFor(request, id).encode());
        return;
    }

    std::vector<SimMessage> answers;
    // The features come first. Only if none takes the request does the device answer from its own
    // settings and replies.
    if (!offerToFeatures(request, answers)) {
        PayloadReader reader(request.payload);
        // Steps over the id so that rest() gives just the values.
        reader.u16();
        answers.push_back(successFor(request, id, reader.rest()));
    }
    // The behaviour applies to each answer: with Twice, two answers from a feature become four
    // messages.
    for (const SimMessage& answer : answers)
        applyBehaviour(behaviour, shaped(id, answer), out);
}

void WirepathDevice::cutAnswers(uint16_t id, size_t bytes)
{
    std::lock_guard lock(mutex_);
    // Zero removes the cut, so answers for the id are whole again.
    if (bytes == 0)
        cuts_.erase(id);
    else
        cuts_[id] = bytes;
}

void WirepathDevice::addTrailingBytes(uint16_t id, Bytes bytes)
{
    std::lock_guard lock(mutex_);
    if (bytes.empty())
        trailing_.erase(id);
    else
        trailing_[id] = std::move(bytes);
}

// With a cut of 10, a payload of 6 bytes loses min(10, 4) = 4 and keeps its id. The answer is
// taken by value, so the caller's copy stays whole.
Bytes WirepathDevice::shaped(uint16_t id, SimMessage answer) const
{
    // The id (the payload's first two bytes) always stays.
    if (auto cut = cuts_.find(id); cut != cuts_.end() && answer.payload.size() > 2)
        answer.payload.resize(answer.payload.size() - std::min(cut->second, answer.payload.size() - 2));
    // The cut comes before encoding and the trailing bytes after it, so the message is encoded
    // from the shortened payload while the extra bytes are no part of it.
    Bytes bytes = answer.encode();
    if (auto extra = trailing_.find(id); extra != trailing_.end())
        bytes.insert(bytes.end(), extra->second.begin(), extra->second.end());
    return bytes;
}

void WirepathDevice::applyBehaviour(Behaviour behaviour, Bytes bytes, Outbox& out)
{
    switch (behaviour) {
    case Behaviour::Late:
        // Already shaped, so later changes to cuts or trailing bytes do not touch it. It waits for
        // releaseHeld.
        held_.push_back(bytes);
        break;
    case Behaviour::Twice:
        out.push_back(bytes);
        out.push_back(bytes);
        break;
    case Behaviour::Malformed:
        // Only the high half of the first byte is replaced: 0x10 becomes 0x40.
        bytes[0] = static_cast<uint8_t>(0x40 | (bytes[0] & 0x0F));
        out.push_back(bytes);
        break;
    // Silent and Reject do not reach this switch, as answerRequest returns on them earlier.
    default:
        out.push_back(bytes);
        break;
    }
}

void WirepathDevice::addFeature(std::shared_ptr<WirepathFeature> feature)
{
    std::lock_guard lock(mutex_);
    // The order of adding is the order of asking, so an earlier feature can keep a request from a
    // later one.
    features_.push_back(std::move(feature));
}

// The answers of the first feature that takes the request, after whatever
// the features before it added; every answer leaves from this device's route.
bool WirepathDevice::offerToFeatures(const SimMessage& request, std::vector<SimMessage>& answers)
{
    bool taken = false;
    for (const auto& feature : features_) {
        // Runs with this device's lock held, so a feature that waits, as TuningResponder does for
        // its Late and Slow faults, holds up other callers of the device too.
        if (feature->onRequest(request, answers)) {
            taken = true;
            break;
        }
    }
    for (SimMessage& answer : answers)
        answer.route = route_;
    return taken;
}

Behaviour WirepathDevice::takeBehaviour(uint16_t id)
{
    auto it = rules_.find(id);
    if (it == rules_.end())
        return defaultBehaviour_;
    // Copied before the rule may be erased below.
    const Behaviour behaviour = it->second.behaviour;
    // With times 2 the rule covers two requests, and the third gets the default behaviour. A count
    // of -1 is not touched and stays in force.
    if (it->second.remaining > 0 && --it->second.remaining == 0)
        rules_.erase(it);
    return behaviour;
}

// A get is answered from the store; a command stores its elements when the id
// is a stored setting, else answers with its configured reply. Anything the
// device does not know gets an exception answer.
SimMessage WirepathDevice::successFor(const SimMessage& request, uint16_t id, const Bytes& values)
{
    PayloadWriter payload;
    payload.u16(id);
    if (request.messageType == kGetSetting) {
        // A get looks only in the settings; a reply configured for a command with the same id is
        // not used.
        auto it = settings_.find(id);
        if (it == settings_.end())
            return exceptionFor(request, id);
        payload.raw(it->second);
        return fromDevice(kSettingSuccess, payload.data());
    }
    if (auto it = settings_.find(id); it != settings_.end()) {
        // The new values replace the old ones as a whole, and the answer carries only the id. This
        // branch comes before the configured replies, so a stored setting hides a reply set for
        // its id.
        it->second = values;
        return fromDevice(kCommandSuccess, payload.data());
    }
    if (auto it = commandReplies_.find(id); it != commandReplies_.end()) {
        payload.raw(it->second);
        return fromDevice(kCommandSuccess, payload.data());
    }
    // A command listed in the metadata but given no reply still succeeds, with the id alone. This
    // is why a device's command list has an effect even if metadata is not sent.
    if (std::find(metadata_.commands.begin(), metadata_.commands.end(), id) != metadata_.commands.end())
        return fromDevice(kCommandSuccess, payload.data());
    return exceptionFor(request, id);
}

SimMessage WirepathDevice::exceptionFor(const SimMessage& request, uint16_t id) const
{
    PayloadWriter payload;
    payload.u16(id);
    if (auto it = exceptionData_.find(id); it != exceptionData_.end())
        payload.raw(it->second);
    // The exception matches the request's kind: a get receives the setting type and a command the
    // command type.
    const uint8_t type = request.messageType == kGetSetting ? kSettingException : kCommandException;
    return fromDevice(type, payload.data());
}

SimMessage WirepathDevice::fromDevice(uint8_t messageType, Bytes payload) const
{
    SimMessage m;
    m.route = route_;
    m.messageType = messageType;
    m.payload = std::move(payload);
    return m;
}

void WirepathDevice::sendEvent(uint16_t id, const Bytes& elements)
{
    std::lock_guard lock(mutex_);
    emit({fromDevice(kEvent, PayloadWriter().u16(id).raw(elements).data()).encode()});
}

void WirepathDevice::sendRaw(const Bytes& message)
{
    std::lock_guard lock(mutex_);
    // Leaves exactly as given, without encoding, shaping or a behaviour rule.
    emit({message});
}

size_t WirepathDevice::releaseHeld()
{
    std::lock_guard lock(mutex_);
    Outbox out;
    // The swap empties held_ and keeps the order of the messages. emit does not change out, so its
    // size is still the number released.
    out.swap(held_);
    emit(out);
    return out.size();
}

std::vector<Bytes> WirepathDevice::hostMessages() const
{
    std::lock_guard lock(mutex_);
    return {receivedBytes_.begin(), receivedBytes_.end()};
}

void WirepathDevice::setRecordLimit(size_t messages)
{
    std::lock_guard lock(mutex_);
    recordLimit_ = messages;
    // A lower limit takes effect at once instead of at the next message. The request counts are
    // kept apart and do not shrink.
    while (receivedBytes_.size() > recordLimit_)
        receivedBytes_.pop_front();
}

size_t WirepathDevice::requestCount(uint8_t messageType, uint16_t id) const
{
    std::lock_guard lock(mutex_);
    const auto found = requestCounts_.find({messageType, id});
    // A pair that was not seen gives 0, and looking it up does not add an entry.
    return found == requestCounts_.end() ? 0 : found->second;
}

size_t WirepathDevice::unreadableCount() const
{
    std::lock_guard lock(mutex_);
    return unreadable_;
}

// Called with mutex_ held so that the device's messages leave in order.
void WirepathDevice::emit(const Outbox& out)
{
    // Without a sink the messages are dropped, though settings, counts and records have changed as
    // usual.
    if (!sink_)
        return;
    for (const Bytes& message : out)
        sink_(message);
}

} // namespace sim::wirepath
