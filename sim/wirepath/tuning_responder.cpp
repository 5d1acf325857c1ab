#include "sim/wirepath/tuning_responder.h"

#include <algorithm>

namespace sim::wirepath {

namespace {

constexpr uint16_t kInitialise = 1;
constexpr uint16_t kEntryCount = 11;
constexpr uint16_t kEntries = 12;
constexpr uint16_t kClearDirectory = 15;
constexpr uint16_t kNotInitialised = 0xFFFF;

void putLE(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

std::optional<uint16_t> readLE(const Bytes& bytes, size_t at)
{
    if (bytes.size() < at + 2)
        return std::nullopt;
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

Bytes errorReply(const Bytes& request, uint16_t code)
{
    Bytes out{0xFF, 0x00};
    if (request.size() >= 2)
        out.insert(out.end(), request.begin(), request.begin() + 2);
    else
        out.insert(out.end(), {0x00, 0x00});
    putLE(out, code);
    return out;
}

SimMessage success(const Bytes& list)
{
    return deviceMessage(kCommandSuccess, PayloadWriter().u16(TuningResponder::kTuningCommand).bytes(list).data());
}

bool startsWith(const Bytes& bytes, const Bytes& prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

} // namespace

void TuningResponder::setDirectory(std::vector<uint16_t> versions)
{
    std::lock_guard lock(mutex_);
    directory_ = std::move(versions);
}

void TuningResponder::setReply(uint16_t packetId, Bytes fields)
{
    std::lock_guard lock(mutex_);
    replies_.emplace_back(packetId, std::move(fields));
}

void TuningResponder::setFault(Bytes prefix, Fault fault, int times, uint16_t errorCode)
{
    std::lock_guard lock(mutex_);
    faults_.insert(faults_.begin(), FaultRule{std::move(prefix), fault, times, errorCode});
}

void TuningResponder::clearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<Bytes> TuningResponder::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

std::optional<TuningResponder::FaultRule> TuningResponder::takeFault(const Bytes& request)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!startsWith(request, it->prefix))
            continue;
        FaultRule rule = *it;
        if (it->remaining > 0 && --it->remaining == 0)
            faults_.erase(it);
        return rule;
    }
    return std::nullopt;
}

// The list of the true answer to one tuning packet.
Bytes TuningResponder::replyTo(const Bytes& request)
{
    const auto packetId = readLE(request, 0);
    if (!packetId)
        return errorReply(request, kBadPacket);
    Bytes out(request.begin(), request.begin() + 2);
    switch (*packetId) {
    case kInitialise:
        break;
    case kEntryCount:
        putLE(out, directory_ ? static_cast<uint16_t>(directory_->size()) : kNotInitialised);
        break;
    case kEntries: {
        const auto index = readLE(request, 2);
        if (!index || !directory_ || *index >= directory_->size())
            return errorReply(request, kNoSuchEntry);
        putLE(out, *index);
        putLE(out, 1);
        putLE(out, 0);
        putLE(out, (*directory_)[*index]);
        break;
    }
    case kClearDirectory:
        directory_ = std::vector<uint16_t>{};
        break;
    default:
        break;
    }
    for (const auto& [id, fields] : replies_)
        if (id == *packetId)
            out.insert(out.end(), fields.begin(), fields.end());
    return out;
}

bool TuningResponder::onRequest(const SimMessage& request, std::vector<SimMessage>& answers)
{
    if (request.packetType != 1 || request.messageType != kPerformCommand)
        return false;
    PayloadReader reader(request.payload);
    if (reader.u16() != kTuningCommand)
        return false;
    std::lock_guard lock(mutex_);
    const auto list = reader.bytes();
    if (!list) {
        answers.push_back(deviceMessage(kCommandException, PayloadWriter().u16(kTuningCommand).data()));
        return true;
    }
    received_.push_back(*list);
    const auto fault = takeFault(*list);
    if (!fault) {
        answers.push_back(success(replyTo(*list)));
        return true;
    }
    switch (fault->fault) {
    case Fault::MismatchFirst: {
        // Other id bytes than the request's, and never FF 00.
        const uint16_t other = static_cast<uint16_t>(readLE(*list, 0).value_or(0x00FF) + 1);
        Bytes mismatch;
        putLE(mismatch, other == 0x00FF ? 0x0100 : other);
        answers.push_back(success(mismatch));
        answers.push_back(success(replyTo(*list)));
        break;
    }
    case Fault::Reject:
        answers.push_back(deviceMessage(kCommandException, PayloadWriter().u16(kTuningCommand).data()));
        break;
    case Fault::Silent:
        break;
    case Fault::ErrorReply:
        answers.push_back(success(errorReply(*list, fault->errorCode)));
        break;
    case Fault::ShortReply:
        answers.push_back(success(Bytes{list->empty() ? uint8_t{0xFF} : (*list)[0]}));
        break;
    }
    return true;
}

} // namespace sim::wirepath
