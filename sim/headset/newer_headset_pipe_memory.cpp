/*
 * Plays the device side of the pipe commands: a command is logged, matched against the planned
 * faults, then applied to a byte map, and any answer goes back to the caller. The headset methods
 * at the end hold the headset's mutex around this state, and push answers or ask the bus for a
 * restart only once it is released. The audio link is a separate small state machine, which
 * onAudioSwitch sets and linkState moves on as it is read.
 */
#include "sim/headset/newer_headset_pipe_memory.h"

#include <algorithm>

#include "sim/bus.h"
#include "sim/headset/newer_headset.h"

namespace sim::headset {

namespace {

constexpr uint8_t kCommandReport = 12;
constexpr uint8_t kWrite = 0x19;
constexpr uint8_t kRead = 0x1A;
constexpr uint8_t kReset = 0x3F;
constexpr uint8_t kPending = 1;

} // namespace

bool PipeMemory::handles(const std::vector<uint8_t>& report)
{
    return report.size() >= 6 && report[0] == kCommandReport &&
           (report[1] == kWrite || report[1] == kRead || report[1] == kReset);
}

// Counts the command under its code, then looks for a fault that covers it. With occurrence 1 and
// times 2, the second and third commands of the code get the fault. The search stops at the first
// fault with commands left, so one further down that falls due on the same command is not armed.
// left_ is keyed by address, so the entries must stay in place while a count runs.
const PipeFault* PipeMemory::takeFault(uint8_t code)
{
    const int nth = seen_[code]++;
    for (const PipeFault& fault : state_.faults) {
        if (fault.command != code)
            continue;
        if (fault.occurrence == nth)
            left_[&fault] = fault.times;
        auto it = left_.find(&fault);
        if (it != left_.end() && it->second > 0) {
            --it->second;
            return &fault;
        }
    }
    return nullptr;
}

PipeMemory::Outcome PipeMemory::onCommand(const std::vector<uint8_t>& report, size_t inputLength)
{
    Outcome outcome;
    // A late answer goes out ahead of this command's own, even when this command unplugs the
    // device.
    if (held_) {
        outcome.answers.push_back(std::move(*held_));
        held_.reset();
    }
    // Needs the six bytes that handles() checks for.
    const std::vector<uint8_t> command(report.begin() + 1, report.begin() + 6);
    state_.commands.push_back(command);
    const uint16_t address = static_cast<uint16_t>((command[1] << 8) | command[2]);
    const PipeFault* fault = takeFault(command[0]);
    // Without a fault the value is only a filler, so the tests below ask for `fault` too.
    const PipeReaction reaction = fault ? fault->reaction : PipeReaction::Corrupt;
    if (fault && (reaction == PipeReaction::Unplug || reaction == PipeReaction::NeverReturn)) {
        outcome.unplug = true;
        outcome.returns = reaction == PipeReaction::Unplug;
        return outcome;
    }
    switch (command[0]) {
    case kWrite:
        if (!fault || reaction != PipeReaction::Refuse)
            state_.memory[address] = command[4];
        break;
    case kReset:
        ++state_.resets;
        break;
    case kRead: {
        if (fault && (reaction == PipeReaction::Silent || reaction == PipeReaction::Refuse))
            break;
        // At least six bytes, so that index 5 exists for a short or zero inputLength.
        std::vector<uint8_t> answer(inputLength < 6 ? 6 : inputLength, 0);
        answer[0] = kCommandReport;
        answer[1] = kRead;
        answer[2] = command[1];
        answer[3] = command[2];
        answer[4] = 0x01;
        auto it = state_.memory.find(address);
        answer[5] = it == state_.memory.end() ? 0 : it->second;
        if (fault && reaction == PipeReaction::Corrupt)
            answer[5] = static_cast<uint8_t>(~answer[5]);
        if (fault && reaction == PipeReaction::Late)
            held_ = std::move(answer);
        else
            outcome.answers.push_back(std::move(answer));
        break;
    }
    default:
        break;
    }
    return outcome;
}

void PipeMemory::onAudioSwitch(uint32_t value)
{
    if (value == 2) {
        requested_ = false;
        const auto& plan = state_.link.afterRelease;
        // With the plan {4, 0} the first release reads 4 and later ones 0. The empty test comes
        // first because size() - 1 would wrap.
        link_ = plan.empty() ? 0 : plan[std::min(releases_, plan.size() - 1)];
        ++releases_;
    } else if (value == 1) {
        requested_ = true;
        pendingLeft_ = state_.link.pendingReads;
        link_ = kPending;
    }
}

std::optional<uint32_t> PipeMemory::linkState()
{
    if (!state_.link.enabled)
        return std::nullopt;
    if (requested_) {
        if (pendingLeft_ > 0) {
            --pendingLeft_;
            return kPending;
        }
        link_ = state_.link.afterRequest;
    }
    return link_;
}

void NewerHeadset::onPipeCommand(const std::vector<uint8_t>& bytes, size_t inputLength)
{
    PipeMemory::Outcome outcome;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outcome = pipeMemory_.onCommand(bytes, inputLength);
    }
    // Pushed before any restart, so a held answer still leaves ahead of the unplugging.
    for (const auto& answer : outcome.answers)
        pushInput(answer);
    if (!outcome.unplug)
        return;
    std::shared_ptr<DeviceModel> model = model_.lock();
    DeviceModel* device = owner_ ? owner_ : model.get();
    if (device && device->bus()) {
        Bus::Restart restart;
        restart.returns = outcome.returns;
        device->bus()->restartLater(*device, restart);
    }
}

PipeMemoryState NewerHeadset::pipeMemory() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pipeMemory_.state();
}

void NewerHeadset::setPipeMemory(PipeMemoryState state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pipeMemory_.state() = std::move(state);
}

} // namespace sim::headset
