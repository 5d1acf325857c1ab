/*
 * Drives the newer event decoder from a simulated headset and turns what it fires into lines of
 * text that a test can compare. A report sent through the rig reaches the decoder, which asks the
 * fake command for state and calls the recorder's callbacks. A test sets the command's fields
 * first, sends its reports, then calls events_(), which sends one marker report and collects the
 * lines recorded ahead of it. What the decoder stores through the command is read from the
 * command's own lists afterwards.
 */
#pragma once

// A simulated newer headset opened as a library device, with the newer
// decoder on it and a recorder subscribed to every list. The host command is
// the newer command with the few state reads the decoder makes answered from
// fields; the rest (feature flags, Wirepath engine) is the real command's.

#include "devicecore/commands/base_host_command2.h"
#include "devicecore/events/base_device_events2.h"
#include "devicecore/events/event_line_recorder.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "platform/audio/memory_backend.h"
#include "platform/hid/sim_backend.h"
#include "sim/headset/newer_headset_reports.h"
#include "testsupport/sim_device.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace krvtest::events2 {

using krvtest::Strings;

// Every event as one line of text, with the thread it arrived on.
class Recorder : public krvtest::ButtonLineRecorder,
                 public IDeviceEventsExtCallback,
                 public IBaseEventsCallback,
                 public IMobilePresenceEventsCallback,
                 public IMOCEventsCallback,
                 public IQuillonEventsCallback,
                 public IAudioIntelligenceEventsCallback,
                 public ILinkQualityEventsCallback {
public:
    void onBatteryLevelChanged(const uint32_t& level) override { add("battery " + std::to_string(level)); }
    // Only the presence of a text is recorded, not its content: kind 1 and value 2 with a text
    // give "headset 1 2 id".
    void onHeadsetStateChanged(const HeadsetStateEventArgs& a) override
    {
        add("headset " + std::to_string(a.kind) + " " + std::to_string(a.value) + (a.text[0] ? " id" : ""));
    }
    void onBaseEventReceived(const BaseEventArgs& a) override
    {
        // The size is reduced to zero or not: event 19 gives "base 19" without one and "base 19
        // size" with one.
        add("base " + std::to_string(a.eventType) + (a.size ? " size" : ""));
    }
    void onPresenceChanged(const MobilePresenceEventArgs& a) override
    {
        add("presence " + std::to_string(a.callState));
    }
    void onMOCStateChanged(const MOCEventArgs& a) override { moc("moc-state", a); }
    void onMOCHookChanged(const MOCEventArgs& a) override { moc("moc-hook", a); }
    void onMOCReportReceived(const MOCEventArgs& a) override { moc("moc", a); }
    void onQuillonReceived(const QuillonEventArgs& a) override
    {
        {
            // The bytes are copied and stored before the line is added, so a test that has seen
            // the quillon line finds its payload in takeQuillon.
            std::lock_guard<std::mutex> lock(quillonMutex_);
            quillon_.emplace_back(a.data, a.data + a.length);
        }
        add("quillon " + std::to_string(a.length));
    }
    void onAALAcousticIncidentReportRecieved(const AALAcousticIncidentReport&) override { add("aal"); }
    void onAALTWAReportRecieved(const AALTWAReport&) override { add("aal"); }
    void onAALReservedReportRecieved(const AALTWAReport&) override { add("aal"); }

    std::vector<std::vector<uint8_t>> takeQuillon()
    {
        // The exchange leaves an empty list behind, so a second call returns only the payloads
        // that came after the first.
        std::lock_guard<std::mutex> lock(quillonMutex_);
        return std::exchange(quillon_, {});
    }

private:
    std::mutex quillonMutex_;
    std::vector<std::vector<uint8_t>> quillon_;
};

// The newer command with the decoder's state reads answered from fields and
// what the decoder stores noted.
class FakeNewerCommand : public KRVDeviceCore::BaseHostCommand2 {
public:
    explicit FakeNewerCommand(IDevice* device) : BaseHostCommand2(device, nullptr) {}

    // These are plain fields without a lock, so set them before sending the report that makes the
    // decoder read them. With exclusive left false, a mute change still fires its event but does
    // not touch the mixer, and dial pad keys are dropped.
    bool exclusive = false;
    DMResult muteResult = DM_RESULT_SUCCESS;
    bool muted = false;
    uint32_t battery = 50;
    uint32_t conference = 3;
    bool docked = true;
    uint32_t callState = 1;
    std::vector<std::wstring> stored;
    std::vector<uint32_t> keys;

    // The value is written even when muteResult is a failure, which lets a test check that the
    // decoder goes by the result and not by the value.
    DMResult getMute(bool* m) override
    {
        *m = muted;
        return muteResult;
    }
    bool isExclusive() override { return exclusive; }
    DMResult getBatteryLevel(uint32_t* level) override
    {
        *level = battery;
        return DM_RESULT_SUCCESS;
    }
    DMResult getHeadsetsInConference(uint32_t* count) override
    {
        *count = conference;
        return DM_RESULT_SUCCESS;
    }
    DMResult isHeadsetDocked(bool* d) override
    {
        *d = docked;
        return DM_RESULT_SUCCESS;
    }
    DMResult getMobileCallState(uint32_t* state) override
    {
        *state = callState;
        return DM_RESULT_SUCCESS;
    }
    DMResult cacheDialedKey(uint32_t key) override
    {
        // Holds the key after the decoder's mapping, so a dial pad value of 12 shows up here as
        // 10.
        keys.push_back(key);
        return DM_RESULT_SUCCESS;
    }
    void setBaseVersion(const wchar_t* v) override { note(L"base ", v); }
    void setRemoteVersion(const wchar_t* v) override { note(L"remote ", v); }
    void setPICVersion(const wchar_t* v) override { note(L"pic ", v); }
    void setBTFWVersion(const wchar_t* v) override { note(L"bt ", v); }
    void setTuningFileVersion(const wchar_t* v) override { note(L"tuning ", v); }
    void setVoicePromptLanguage(const wchar_t* v) override { note(L"language ", v); }
    void setVoicePromptVersion(const wchar_t* v) override { note(L"prompts ", v); }
    void setDeviceType(uint32_t t) override { stored.push_back(L"type " + std::to_wstring(t)); }

private:
    // The value is appended to a string and so must not be null. The prefix tells the setters
    // apart in the one shared list, which also keeps their order.
    void note(const wchar_t* what, const wchar_t* value) { stored.push_back(std::wstring(what) + value); }
};

inline const char* const kSentinel = "moc 1 1"; // the MOC report {0x09, 1}

class NewerRig {
public:
    explicit NewerRig(sim::headset::NewerEventsOptions options = {}, bool attributes = true)
    {
        model = bus->plug(sim::headset::newerEventsHeadsetConfig("newer", 0xAC41, options));
        headset = sim::headset::attachNewerEventsHeadset(model, options);
        reports = std::make_unique<sim::headset::NewerHeadsetReports>(model);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        KRVHID::HIDAL_Device* hid = opened.hid;
        device = opened.device;
        if (attributes)
            device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(hid));
        // Ownership goes into the shared pointer handed to the device on the next line. The member
        // is only a borrowed pointer for setting fields and reading what was stored.
        command = new FakeNewerCommand(device);
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
        events = new KRVDeviceCore::BaseDeviceEvents2(device);
        device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter()));
        subscribe(recorder);
    }

    // This body runs before any member is destroyed, so the recorder and the simulated bus still
    // exist while the device is detached and released.
    ~NewerRig()
    {
        device->detach();
        device->Release();
        platform::audio::testhooks::setAudioSystem(nullptr);
    }

    void subscribe(Recorder& r)
    {
        // The lists are given the recorder's address, so a second recorder passed in by a test
        // must stay alive as long as events can arrive.
        events->regCbDeviceEvents(&r);
        events->regCbDeviceEventsExt(&r);
        events->regCbBaseEvents(&r);
        events->regCbMobilePresenceEvents(&r);
        events->regCbMOCEvents(&r);
        events->regCbQuillonEvents(&r);
    }

    // What the reports sent since the last call gave on the reader thread.
    Strings events_()
    {
        // The marker goes out last, so its line closes the batch. A test should not send this same
        // report itself, because its line could not be told from the marker.
        reports->sendMoc(0x09, 1);
        return recorder.takeUntil(kSentinel);
    }

    // Declared first and therefore destroyed last, after the model, the headset and the reports
    // that were built on it.
    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::headset::NewerHeadset> headset;
    std::unique_ptr<sim::headset::NewerHeadsetReports> reports;
    KRVDeviceCore::Device* device = nullptr;
    FakeNewerCommand* command = nullptr;
    KRVDeviceCore::BaseDeviceEvents2* events = nullptr;
    Recorder recorder;
};

} // namespace krvtest::events2
