/*
 * Answers the tuning packets that arrive as byte lists inside command 0x0301. onRequest unwraps
 * and records the list, then takes the first matching fault rule. Without a rule the answer comes
 * from replyTo, which tries the store packets in storeReply first and then the directory packets.
 * With a rule, the true answer is delayed, altered, replaced or left out. Directory, tokens, rules
 * and record share one mutex. The public methods take it and the private ones expect it held, so a
 * private method must not call a public one that locks.
 */
#include "sim/wirepath/tuning_responder.h"

#include <algorithm>
#include <thread>

namespace sim::wirepath {

namespace {

constexpr uint16_t kInitialise = 1;
constexpr uint16_t kEntryCount = 11;
constexpr uint16_t kEntries = 12;
constexpr uint16_t kClearDirectory = 15;
constexpr uint16_t kBaseToken = 10;
constexpr uint16_t kAddEntry = 13;
constexpr uint16_t kWriteHeader = 17;
constexpr uint16_t kWriteBlock = 19;
constexpr uint16_t kVerifyChecksum = 27;
constexpr size_t kHeaderBytes = 16;
constexpr int kLateMs = 30;
constexpr int kSlowMs = 400;
constexpr uint16_t kNotInitialised = 0xFFFF;

void putLE(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

std::optional<uint16_t> readLE(const Bytes& bytes, size_t at)
{
    // The bound covers both bytes: a two-byte list can be read at 0, while a read at 2 needs a
    // list of at least four.
    if (bytes.size() < at + 2)
        return std::nullopt;
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

Bytes errorReply(const Bytes& request, uint16_t code)
{
    // For request 0C 00 03 00 and code 2 the list becomes FF 00 0C 00 02 00. A request too short
    // to hold an id gets 00 00 in its place, so the length is six either way.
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
    // The size test comes first because std::equal would otherwise read past the end of a request
    // shorter than the prefix.
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

} // namespace

void TuningResponder::setDirectory(std::vector<uint16_t> versions)
{
    std::vector<Entry> entries;
    for (uint16_t version : versions)
        entries.push_back(Entry{0, version, 0, 0, 0});
    // No lock is taken here, since setEntries takes the mutex itself and a std::mutex cannot be
    // locked twice by one thread.
    setEntries(std::move(entries));
}

void TuningResponder::setEntries(std::vector<Entry> entries)
{
    std::lock_guard lock(mutex_);
    // The assignment makes the directory set even for an empty vector, so packet 11 then reports 0
    // and no longer 0xFFFF.
    directory_ = std::move(entries);
}

std::vector<TuningResponder::Entry> TuningResponder::entries() const
{
    std::lock_guard lock(mutex_);
    return directory_.value_or(std::vector<Entry>{});
}

void TuningResponder::setBaseToken(uint16_t token)
{
    std::lock_guard lock(mutex_);
    baseToken_ = token;
}

Bytes TuningResponder::stored(uint16_t token) const
{
    std::lock_guard lock(mutex_);
    const auto it = tokens_.find(token);
    return it == tokens_.end() ? Bytes{} : it->second;
}

Bytes TuningResponder::storedFile(uint16_t start) const
{
    std::lock_guard lock(mutex_);
    const auto header = tokens_.find(start);
    // The size test also protects the reads of bytes 8 to 11, as shorter blocks are kept in the
    // same map as headers.
    if (header == tokens_.end() || header->second.size() != kHeaderBytes)
        return {};
    Bytes file = header->second;
    const uint16_t dataWords = static_cast<uint16_t>(file[8] | (file[9] << 8));
    // Tokens follow the header's without gaps. With w4 = 5 the target is 16 + 10 = 26 bytes, and
    // blocks are appended until that is reached. A missing block ends the walk early and the part
    // found so far is returned.
    for (uint16_t token = static_cast<uint16_t>(start + 1); file.size() < kHeaderBytes + 2 * size_t(dataWords); ++token) {
        const auto block = tokens_.find(token);
        // The 16-bit token wraps from 0xFFFF to 0. Meeting the start again means the whole range
        // was walked, which ends the loop even if empty blocks never let the file grow.
        if (block == tokens_.end() || token == start)
            break;
        file.insert(file.end(), block->second.begin(), block->second.end());
    }
    return file;
}

void TuningResponder::setUnplugHook(std::function<void()> hook)
{
    std::lock_guard lock(mutex_);
    unplugHook_ = std::move(hook);
}

void TuningResponder::setReply(uint16_t packetId, Bytes fields)
{
    std::lock_guard lock(mutex_);
    replies_.emplace_back(packetId, std::move(fields));
}

void TuningResponder::setFault(Bytes prefix, Fault fault, int times, uint16_t errorCode)
{
    std::lock_guard lock(mutex_);
    // takeFault scans from the front, so inserting there lets the newest rule win. An older rule
    // with the same prefix applies again once the newer one is used up.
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
        // Copied before the erase below, which would leave the iterator and its rule invalid.
        FaultRule rule = *it;
        // Only a positive count runs down: 1 becomes 0 and the rule goes, while -1 stays as it is
        // and the rule remains until clearFaults.
        if (it->remaining > 0 && --it->remaining == 0)
            faults_.erase(it);
        return rule;
    }
    return std::nullopt;
}

// Under mutex_: the header under `start` and the blocks after it hold w4
// data words in blocks of at most w5 words each.
bool TuningResponder::checksumHolds(uint16_t start) const
{
    const auto header = tokens_.find(start);
    if (header == tokens_.end() || header->second.size() != kHeaderBytes)
        return false;
    const Bytes& h = header->second;
    const size_t dataWords = static_cast<size_t>(h[8] | (h[9] << 8));
    const size_t blockWords = static_cast<size_t>(h[10] | (h[11] << 8));
    // Without this test a header with w4 = 0 and w5 = 0 would hold, because the loop below would
    // not run at all.
    if (blockWords == 0)
        return false;
    size_t words = 0;
    // With w4 = 5 and w5 = 4, blocks of 4 and 1 words add up to 5 and hold. Blocks of 4 and 2
    // words end the loop at 6, which the final comparison refuses.
    for (uint16_t token = static_cast<uint16_t>(start + 1); words < dataWords; ++token) {
        const auto block = tokens_.find(token);
        if (block == tokens_.end() || token == start || block->second.size() > 2 * blockWords)
            return false;
        words += block->second.size() / 2;
    }
    return words == dataWords;
}

// Under mutex_: the answers of the tuning-file store.
std::optional<Bytes> TuningResponder::storeReply(uint16_t packetId, const Bytes& request, bool corrupt,
                                                 bool badChecksum)
{
    // Needs a request of at least two bytes; replyTo has read the id before it calls this.
    Bytes out(request.begin(), request.begin() + 2);
    switch (packetId) {
    case kBaseToken:
        putLE(out, baseToken_);
        return out;
    case kAddEntry: {
        // Without all five values: echoed, nothing added.
        if (request.size() < 12)
            return out;
        // The values come in the order w1, version, w3, block count, start. Packet 12 gives the
        // start before the block count and leaves w3 out, so the two layouts must not be mixed up.
        Entry entry;
        entry.w1 = *readLE(request, 2);
        entry.version = *readLE(request, 4);
        entry.w3 = *readLE(request, 6);
        entry.blocks = *readLE(request, 8);
        entry.start = *readLE(request, 10);
        // An add to an unset directory creates it, so the count goes from 0xFFFF straight to 1.
        if (!directory_)
            directory_ = std::vector<Entry>{};
        directory_->push_back(entry);
        return out;
    }
    case kWriteHeader:
    case kWriteBlock: {
        // May be empty here, but it is read only after a branch below has accepted the request,
        // and both accept only lists long enough to hold the token.
        const auto token = readLE(request, 2);
        Bytes kept;
        if (packetId == kWriteHeader && request.size() >= 4 + kHeaderBytes) {
            kept.assign(request.begin() + 4, request.begin() + 4 + kHeaderBytes);
        } else if (packetId == kWriteBlock) {
            // A block's length must match exactly: n = 3 needs 6 + 6 = 12 bytes. A header may be
            // followed by more bytes, which are ignored.
            const auto words = readLE(request, 4);
            if (!words || request.size() != 6 + 2 * size_t(*words))
                return errorReply(request, kBadPacket);
            kept.assign(request.begin() + 6, request.end());
        } else {
            return errorReply(request, kBadPacket);
        }
        // The answer still reports success. In a header the changed byte is the high byte of w7,
        // so w4 and w5 and with them the result of packet 27 stay the same. An empty block has no
        // last byte to change.
        if (corrupt && !kept.empty())
            kept.back() ^= 0x5A;
        tokens_[*token] = std::move(kept);
        return out;
    }
    case kVerifyChecksum: {
        const auto start = readLE(request, 2);
        if (!start)
            return errorReply(request, kBadPacket);
        putLE(out, !badChecksum && checksumHolds(*start) ? 0 : 1);
        return out;
    }
    default:
        return std::nullopt;
    }
}

// The list of the true answer to one tuning packet.
Bytes TuningResponder::replyTo(const Bytes& request, const std::optional<FaultRule>& fault)
{
    const auto packetId = readLE(request, 0);
    if (!packetId)
        return errorReply(request, kBadPacket);
    const bool corrupt = fault && fault->fault == Fault::CorruptStore;
    const bool badChecksum = fault && fault->fault == Fault::BadChecksum;
    // A store packet is answered right here, so fields given to setReply for its id are not added.
    if (auto stored = storeReply(*packetId, request, corrupt, badChecksum))
        return *stored;
    Bytes out(request.begin(), request.begin() + 2);
    switch (*packetId) {
    case kInitialise:
        break;
    case kEntryCount:
        putLE(out, directory_ ? static_cast<uint16_t>(directory_->size()) : kNotInitialised);
        break;
    case kEntries: {
        // Only the index is read; the number that follows it is ignored and the reply gives 1.
        const auto index = readLE(request, 2);
        if (!index || !directory_ || *index >= directory_->size())
            return errorReply(request, kNoSuchEntry);
        const Entry& entry = (*directory_)[*index];
        putLE(out, *index);
        putLE(out, 1);
        putLE(out, entry.w1);
        putLE(out, entry.version);
        putLE(out, entry.start);
        putLE(out, entry.blocks);
        break;
    }
    case kClearDirectory:
        // Set to an empty list rather than reset, so the count becomes 0 and not 0xFFFF. The base
        // token is left alone.
        directory_ = std::vector<Entry>{};
        tokens_.clear();
        break;
    default:
        break;
    }
    // Fields set for an id are appended in the order they were set, after the packet's own, so two
    // calls of setReply for one id both show. The error replies above return before this point.
    for (const auto& [id, fields] : replies_)
        if (id == *packetId)
            out.insert(out.end(), fields.begin(), fields.end());
    return out;
}

bool TuningResponder::onRequest(const SimMessage& request, std::vector<SimMessage>& answers)
{
    // Returning false leaves the request to the next feature or to the device's own answer.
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
    // Recorded before the fault is looked up, so a request that gets no answer is counted too.
    received_.push_back(*list);
    const auto fault = takeFault(*list);
    if (!fault) {
        answers.push_back(success(replyTo(*list, fault)));
        return true;
    }
    switch (fault->fault) {
    case Fault::Late:
    case Fault::Slow:
        // The device is busy meanwhile: a host's virtual clock stands still.
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->fault == Fault::Late ? kLateMs : kSlowMs));
        [[fallthrough]];
    case Fault::BadChecksum:
    case Fault::CorruptStore:
        answers.push_back(success(replyTo(*list, fault)));
        break;
    case Fault::EchoOnly: {
        Bytes echo = replyTo(*list, fault);
        // The packet has already taken effect in replyTo; only its answer is cut. An error reply
        // is reduced to FF 00 in the same way.
        echo.resize(std::min<size_t>(echo.size(), 2));
        answers.push_back(success(echo));
        break;
    }
    case Fault::Unplug:
        // The hook runs with mutex_ held, so it must not call a method of this object that locks.
        if (unplugHook_)
            unplugHook_();
        break;
    case Fault::MismatchFirst: {
        // Other id bytes than the request's, and never FF 00.
        const uint16_t other = static_cast<uint16_t>(readLE(*list, 0).value_or(0x00FF) + 1);
        Bytes mismatch;
        putLE(mismatch, other == 0x00FF ? 0x0100 : other);
        answers.push_back(success(mismatch));
        answers.push_back(success(replyTo(*list, std::nullopt)));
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
    // True even when nothing was added: with false the device would go on and answer the command
    // itself, and a silent fault would not be silent.
    return true;
}

} // namespace sim::wirepath
