#pragma once

// The rig of the listener tests: a device of fakes whose host command is the
// older command with the operations the listeners call recorded, an
// application callback that notes every record, and a mute pacing whose clock
// and timer the test drives.

#include "devicecore/commands/base_host_command.h"
#include "devicecore/commands/host_command_test_fakes.h"
#include "devicecore/events/paced_mute.h"
#include "krvdevicecore/idevice_listener.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace krvtest::listeners {

using Strings = std::vector<std::string>;

// The older command with the listeners' operations noted instead of sent.
class RecordingCommand : public KRVDeviceCore::BaseHostCommand {
public:
    using BaseHostCommand::BaseHostCommand;

    DMResult getMute(bool* muted) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (muted)
            *muted = deviceMuted;
        return getMuteResult;
    }
    DMResult setHeadsetMute(bool mute) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(mute ? "mute 1" : "mute 0");
        if (setMuteResult == DM_RESULT_SUCCESS)
            deviceMuted = mute;
        return setMuteResult;
    }
    DMResult setPhoneLine(uint32_t value) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back("line " + std::to_string(value));
        return DM_RESULT_SUCCESS;
    }
    DMResult retrieveDialedKey(uint32_t* key) override
    {
        *key = dialedKey;
        return DM_RESULT_SUCCESS;
    }
    Strings take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(calls);
    }

    std::mutex mutex;
    Strings calls;
    bool deviceMuted = false;
    DMResult getMuteResult = DM_RESULT_SUCCESS;
    DMResult setMuteResult = DM_RESULT_SUCCESS;
    uint32_t dialedKey = 0xFF;
};

class ListenerDevice : public krvtest::hostcommand::FakeDevice {
public:
    ListenerDevice(IDeviceAttributes* attributes, std::wstring id)
        : FakeDevice(attributes), id_(std::move(id))
    {
    }
    DMResult getHostCommand(IHostCommand** out) override
    {
        *out = command;
        return command ? DM_RESULT_SUCCESS : DM_RESULT_NOT_SUPPORTED;
    }
    DMResult getDeviceEvents(IDeviceEvents** out) override
    {
        *out = events;
        return events ? DM_RESULT_SUCCESS : DM_RESULT_NOT_SUPPORTED;
    }
    DMResult getDevicePath(wchar_t* buffer, int size) override { return copy(L"path", buffer, size); }
    DMResult getDeviceID(wchar_t* buffer, int size) override { return copy(id_, buffer, size); }

    IHostCommand* command = nullptr;
    IDeviceEvents* events = nullptr;
    // The answer of the path and id reads, which write their text either way.
    DMResult textResult = DM_RESULT_SUCCESS;

private:
    DMResult copy(const std::wstring& text, wchar_t* buffer, int size) const
    {
        if (static_cast<int>(text.size()) >= size)
            return DM_RESULT_BUFFER_TOO_SMALL;
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = L'\0';
        return textResult;
    }
    std::wstring id_;
};

// Notes each record as "<slot> <kind> <value of the slot's field>".
class Application : public IDeviceListenerCallback {
public:
    void onHeadsetButtonEvent(const DeviceListenerEventArgs& a) override { note("button", a, a.headsetButton); }
    void onHeadsetStateEvent(const DeviceListenerEventArgs& a) override { note("state", a, a.headsetState); }
    void onBaseEvent(const DeviceListenerEventArgs& a) override
    {
        note(a.dialedKey ? "key" : "base", a, a.dialedKey ? a.dialedKey : a.baseEvent);
    }
    void onBaseStateEvent(const DeviceListenerEventArgs& a) override { note("basestate", a, a.baseState); }
    void onMobileStateEvent(const DeviceListenerEventArgs& a) override { note("mobile", a, a.mobileState); }

    Strings take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(records_);
    }

private:
    template <class V>
    void note(const char* slot, const DeviceListenerEventArgs& a, V value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(std::string(slot) + " " + std::to_string(a.kind) + " " + std::to_string(value));
    }
    std::mutex mutex_;
    Strings records_;
};

// The pacing's clock and timer in the test's hands: the clock moves when the
// test says, the timer fires when the test calls fire().
class ManualPacing final : public KRVDeviceCore::MutePacingSeam {
public:
    struct State {
        std::mutex mutex;
        std::chrono::milliseconds now{100000};
        std::function<void()> expiry;
        std::vector<int64_t> armed; // every interval armed
        bool running = false;
    };
    explicit ManualPacing(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::chrono::milliseconds now() override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->now;
    }
    void startOnce(std::function<void()> expiry, int64_t intervalMs) override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->expiry = std::move(expiry);
        state_->armed.push_back(intervalMs);
        state_->running = true;
    }
    void stop() override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->running = false;
        state_->expiry = nullptr;
    }
    bool isRunning() override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->running;
    }

private:
    std::shared_ptr<State> state_;
};

class Pacing {
public:
    std::unique_ptr<KRVDeviceCore::MutePacingSeam> seam() { return std::make_unique<ManualPacing>(state); }
    void advance(int64_t ms)
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->now += std::chrono::milliseconds(ms);
    }
    // Moves the clock by the armed interval and runs the expiry; false when nothing is armed.
    bool fire()
    {
        std::function<void()> expiry;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (!state->running || !state->expiry)
                return false;
            expiry = state->expiry;
            state->now += std::chrono::milliseconds(state->armed.back());
        }
        expiry();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->running = false;
        return true;
    }
    std::vector<int64_t> armed()
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->armed;
    }
    std::shared_ptr<ManualPacing::State> state = std::make_shared<ManualPacing::State>();
};

} // namespace krvtest::listeners
