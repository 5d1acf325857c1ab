/*
 * Plays the management side of a device: requests from the host read and change the same state
 * that a test prepares and inspects through the setters and getters. onRequest reads the id, takes
 * mutex_ and lets answerGet or answerCommand build the answer from the remaining values. Those two
 * helpers take no lock themselves and rely on the one onRequest holds. The power-state handler is
 * the one step left until the lock is released. File contents arrive by another way, through
 * storeInTarget, which depends on a target partition chosen by an earlier command.
 */
#include "sim/wirepath/device_management_model.h"

#include <algorithm>

namespace sim::wirepath {

namespace {

constexpr uint16_t kPartitionInfo = 0x0E1C;
constexpr uint16_t kTargetPartition = 0x0E24;
constexpr uint16_t kPowerState = 0x0814;
constexpr uint16_t kOTADFUReady = 0x0818;
constexpr uint16_t kMountPartition = 0x0E26;
constexpr uint16_t kLanguage = 0x0E1A;
constexpr uint16_t kSupportedLanguages = 0x0E1B;
constexpr uint16_t kStackVersion = 0x0A1F;
constexpr uint16_t kSingleRemoteLock = 0x0A4C;
constexpr uint16_t kClearTombstone = 0x0A3A;
constexpr uint16_t kTestInterface = 0x1000;
constexpr uint16_t kIndirectEventSimulation = 0x1004;
constexpr size_t kSimulationBytes = 310;

} // namespace

// These ids match the cases of answerGet, as commandIds matches those of answerCommand; an id
// added to one place needs the other, or the metadata and the answers disagree.
std::vector<uint16_t> DeviceManagementModel::settingIds()
{
    return {kPartitionInfo, kTargetPartition, kPowerState, kOTADFUReady, kLanguage, kSupportedLanguages, kStackVersion};
}

std::vector<uint16_t> DeviceManagementModel::commandIds()
{
    return {kPartitionInfo, kTargetPartition, kPowerState,      kMountPartition,          kLanguage,
            kSingleRemoteLock, kClearTombstone, kTestInterface, kIndirectEventSimulation};
}

void DeviceManagementModel::setPartitions(std::vector<Partition> partitions)
{
    std::lock_guard lock(mutex_);
    partitions_ = std::move(partitions);
}

std::vector<DeviceManagementModel::Partition> DeviceManagementModel::partitions() const
{
    std::lock_guard lock(mutex_);
    return partitions_;
}

uint16_t DeviceManagementModel::targetPartition() const
{
    std::lock_guard lock(mutex_);
    return targetPartition_;
}

// This value is what a get of the mode reports. A power-state command does not change it; the
// command is only recorded in powerStatesSet_.
void DeviceManagementModel::setPowerStateValue(uint8_t mode, uint16_t value)
{
    std::lock_guard lock(mutex_);
    powerValues_[mode] = value;
}

std::vector<uint8_t> DeviceManagementModel::powerStatesSet() const
{
    std::lock_guard lock(mutex_);
    return powerStatesSet_;
}

void DeviceManagementModel::setOTAReady(bool ready)
{
    std::lock_guard lock(mutex_);
    otaReady_ = ready;
}

std::vector<std::array<uint16_t, 3>> DeviceManagementModel::mounts() const
{
    std::lock_guard lock(mutex_);
    return mounts_;
}

void DeviceManagementModel::setLanguage(uint16_t language)
{
    std::lock_guard lock(mutex_);
    language_ = language;
}

uint16_t DeviceManagementModel::language() const
{
    std::lock_guard lock(mutex_);
    return language_;
}

void DeviceManagementModel::setSupportedLanguages(std::vector<uint16_t> languages)
{
    std::lock_guard lock(mutex_);
    languages_ = std::move(languages);
}

void DeviceManagementModel::setStackVersion(uint8_t a, uint16_t b, uint16_t c)
{
    std::lock_guard lock(mutex_);
    stackA_ = a;
    stackB_ = b;
    stackC_ = c;
}

bool DeviceManagementModel::singleRemoteLock() const
{
    std::lock_guard lock(mutex_);
    return singleRemoteLock_;
}

size_t DeviceManagementModel::tombstoneClears() const
{
    std::lock_guard lock(mutex_);
    return tombstoneClears_;
}

bool DeviceManagementModel::testInterface() const
{
    std::lock_guard lock(mutex_);
    return testInterface_;
}

std::vector<DeviceManagementModel::Simulation> DeviceManagementModel::simulations() const
{
    std::lock_guard lock(mutex_);
    return simulations_;
}

// Returns false, with nothing added to answers, for another packet type, a payload too short for
// an id, a message type other than get or command, and an id the helpers do not know. A known id
// with bad values still returns true, because its exception message is an answer too.
bool DeviceManagementModel::onRequest(const SimMessage& request, std::vector<SimMessage>& answers)
{
    if (request.packetType != 1)
        return false;
    PayloadReader values(request.payload);
    const auto id = values.u16();
    if (!id)
        return false;
    std::optional<SimMessage> answer;
    std::optional<uint8_t> powerState;
    std::function<void(uint8_t)> onPowerState;
    {
        std::lock_guard lock(mutex_);
        if (request.messageType == kGetSetting)
            answer = answerGet(*id, values);
        else if (request.messageType == kPerformCommand)
            answer = answerCommand(*id, values);
        // The swap takes the mode that answerCommand left and empties the member, so a later
        // request cannot report the same mode again. The handler is copied under the lock because
        // setOnPowerState may replace it at any time.
        powerState.swap(powerStateSet_);
        onPowerState = onPowerState_;
    }
    if (!answer)
        return false;
    answers.push_back(std::move(*answer));
    // Runs after the lock is released, so the handler may call this model's own methods, and after
    // the answer was added to the list.
    if (powerState && onPowerState)
        onPowerState(*powerState);
    return true;
}

void DeviceManagementModel::setRemovalEmpties(bool empties)
{
    std::lock_guard lock(mutex_);
    removalEmpties_ = empties;
}

bool DeviceManagementModel::storeInTarget(const Bytes& data, bool complete)
{
    std::lock_guard lock(mutex_);
    // targetPartition_ starts as 0, which could also be a partition's id; the flag tells a chosen
    // target 0 from no choice at all.
    if (!targetSet_)
        return false;
    for (auto& partition : partitions_) {
        if (partition.id != targetPartition_)
            continue;
        // Replaces whatever an earlier file left under this partition id, including its complete
        // flag.
        stored_[partition.id] = Stored{data, complete};
        return true;
    }
    return false;
}

std::optional<DeviceManagementModel::Stored> DeviceManagementModel::stored(uint16_t partitionId) const
{
    std::lock_guard lock(mutex_);
    auto it = stored_.find(partitionId);
    if (it == stored_.end())
        return std::nullopt;
    return it->second;
}

void DeviceManagementModel::setContentVersion(uint16_t content, uint16_t version)
{
    std::lock_guard lock(mutex_);
    for (auto& partition : partitions_)
        if (partition.content == content)
            partition.version = version;
}

void DeviceManagementModel::setOnPowerState(std::function<void(uint8_t mode)> handler)
{
    std::lock_guard lock(mutex_);
    onPowerState_ = std::move(handler);
}

// A successful answer repeats the id and then carries the values; a refusal carries the id alone.
// Call with mutex_ held.
std::optional<SimMessage> DeviceManagementModel::answerGet(uint16_t id, PayloadReader& values)
{
    PayloadWriter out;
    out.u16(id);
    const SimMessage refused = deviceMessage(kSettingException, PayloadWriter().u16(id).data());
    switch (id) {
    case kPartitionInfo: {
        const auto index = values.u16();
        // Valid indexes run from 0 to size - 1. With two partitions, index 1 is answered and index
        // 2 refused, so a host can walk the table until the first exception.
        if (!index || *index >= partitions_.size())
            return refused;
        const Partition& p = partitions_[*index];
        out.u16(*index).u16(p.content).u16(p.version).u16(p.id);
        break;
    }
    case kTargetPartition:
        out.u16(targetPartition_);
        break;
    case kPowerState: {
        const auto mode = values.u8();
        if (!mode)
            return refused;
        const auto value = powerValues_.find(*mode);
        // A mode that was never given a value is answered with 0, not refused.
        out.u8(*mode).u16(value == powerValues_.end() ? 0 : value->second);
        break;
    }
    case kOTADFUReady:
        out.u8(otaReady_ ? 1 : 0);
        break;
    case kLanguage:
        out.u16(language_);
        break;
    case kSupportedLanguages:
        out.u16List(languages_);
        break;
    case kStackVersion:
        out.u8(stackA_).u16(stackB_).u16(stackC_);
        break;
    default:
        // No answer at all, unlike a refusal: onRequest turns this into false.
        return std::nullopt;
    }
    return deviceMessage(kSettingSuccess, out.data());
}

// Values are read and checked before any state changes, so a refused command leaves the model as
// it was. Call with mutex_ held.
std::optional<SimMessage> DeviceManagementModel::answerCommand(uint16_t id, PayloadReader& values)
{
    const SimMessage done = deviceMessage(kCommandSuccess, PayloadWriter().u16(id).data());
    const SimMessage refused = deviceMessage(kCommandException, PayloadWriter().u16(id).data());
    switch (id) {
    case kPartitionInfo: {
        const auto content = values.u16();
        // A missing content value ends at end() just like an unknown content, so both take the one
        // refusal below. Among several partitions with the same content, the first is removed.
        const auto it = content ? std::find_if(partitions_.begin(), partitions_.end(),
                                               [&](const Partition& p) { return p.content == *content; })
                                : partitions_.end();
        if (it == partitions_.end())
            return refused;
        // An emptied partition keeps its index. A dropped one moves the later ones down: after
        // removing the middle one of three, the former index 2 is read at index 1, and index 2 is
        // refused.
        if (removalEmpties_) {
            *it = Partition{0, 0, it->id};
            stored_.erase(it->id);
        } else
            partitions_.erase(it);
        return done;
    }
    case kTargetPartition: {
        const auto partition = values.u16();
        if (!partition)
            return refused;
        // The id is not compared with the table here; a target that no partition has shows up
        // later, when storeInTarget returns false.
        targetPartition_ = *partition;
        targetSet_ = true;
        return done;
    }
    case kPowerState: {
        const auto mode = values.u8();
        if (!mode)
            return refused;
        powerStatesSet_.push_back(*mode);
        // Left for onRequest, which passes it to the handler once the lock is released.
        powerStateSet_ = *mode;
        return done;
    }
    case kMountPartition: {
        const auto a = values.u16();
        const auto b = values.u16();
        const auto c = values.u16();
        if (!a || !b || !c)
            return refused;
        // Recorded even when no partition has the id *a. With a fixed table, a mount of 3, 7, 2
        // also gives partition 3 the content 7 and the version 2.
        mounts_.push_back({*a, *b, *c});
        if (removalEmpties_) // a fixed table: the partition now holds that language
            for (auto& partition : partitions_)
                if (partition.id == *a) {
                    partition.content = *b;
                    partition.version = *c;
                }
        return done;
    }
    case kLanguage: {
        const auto language = values.u16();
        if (!language)
            return refused;
        language_ = *language;
        return done;
    }
    case kSingleRemoteLock: {
        const auto locked = values.u8();
        if (!locked)
            return refused;
        singleRemoteLock_ = *locked != 0;
        return done;
    }
    case kClearTombstone:
        ++tombstoneClears_;
        return done;
    case kTestInterface: {
        const auto enabled = values.u8();
        if (!enabled)
            return refused;
        testInterface_ = *enabled != 0;
        return done;
    }
    case kIndirectEventSimulation: {
        const auto value = values.u16();
        auto bytes = values.bytes();
        // The list must hold exactly 310 bytes; a shorter or longer one is refused and not
        // recorded.
        if (!value || !bytes || bytes->size() != kSimulationBytes)
            return refused;
        simulations_.push_back({*value, std::move(*bytes)});
        return done;
    }
    default:
        return std::nullopt;
    }
}

} // namespace sim::wirepath
