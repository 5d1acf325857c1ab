#pragma once

// The rig of the Vardel, Ravik and KA70 decoder tests: a family model on the
// simulated bus opened as a library device with the family's command and
// decoder on it, a recorder subscribed to the decoder's lists, and the
// in-memory audio system with the device's render and capture endpoints.

#include "devicecore/commands/host_command_test_fakes.h"
#include "devicecore/events/event_line_recorder.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "platform/audio/memory_backend.h"
#include "platform/hid/sim_backend.h"
#include "testsupport/log_capture.h"
#include "testsupport/sim_device.h"
#include "testsupport/trace_lines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace krvtest::familyevents {

using krvtest::Strings;
using Bytes = std::vector<uint8_t>;

// Every event as one line of text.
class Recorder : public krvtest::ButtonLineRecorder,
                 public IDeviceEventsExtCallback,
                 public IMobilePresenceEventsCallback,
                 public IBaseEventsCallback {
public:
    void onBatteryLevelChanged(const uint32_t& level) override { add("battery " + std::to_string(level)); }
    // "headset <kind> state <state> <param1>,<param2>,<param3> [data <data>] [id]"
    void onHeadsetStateChanged(const HeadsetStateEventArgs& a) override
    {
        std::string text = "headset " + std::to_string(a.kind) + " state " + std::to_string(a.subKind) + " " +
                           std::to_string(a.extra1) + "," + std::to_string(a.extra2) + "," +
                           std::to_string(a.extra3);
        if (a.name[0])
            text += " data " + std::string(a.name);
        if (a.text[0])
            text += " id";
        add(text);
    }
    void onPresenceChanged(const MobilePresenceEventArgs& a) override
    {
        add("presence " + std::to_string(a.callState) + " " + std::string(a.callerId));
    }
    void onBaseEventReceived(const BaseEventArgs& a) override { add("base " + std::to_string(a.eventType)); }
};

// The device's endpoints in the in-memory audio system, named after its product.
struct AudioRig {
    explicit AudioRig(const std::wstring& product)
    {
        speaker = system->addEndpoint(platform::audio::Flow::Render, {L"Headset Earphone (" + product + L")"});
        microphone = system->addEndpoint(platform::audio::Flow::Capture, {L"Headset Microphone (" + product + L")"});
        platform::audio::testhooks::setAudioSystem(system);
    }
    ~AudioRig() { platform::audio::testhooks::setAudioSystem(nullptr); }
    // Volume steps the speaker took so far.
    size_t steps()
    {
        system->waitIdle();
        return speaker->levelHistory().size();
    }

    std::shared_ptr<platform::audio::MemoryAudioSystem> system =
        std::make_shared<platform::audio::MemoryAudioSystem>();
    std::shared_ptr<platform::audio::MemoryEndpoint> speaker;
    std::shared_ptr<platform::audio::MemoryEndpoint> microphone;
};

// A host command of no family: none of the family commands' classes.
using krvtest::hostcommand::BareCommand;

// `Model` is the family's responder over the plugged device model.
template <class Model>
class FamilyEventsRig {
public:
    explicit FamilyEventsRig(const sim::DeviceConfig& config) : audio(config.product.value_or(L""))
    {
        model = bus->plug(config);
        device_model = std::make_shared<Model>(*model);
        model->setResponder(device_model);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
    }
    ~FamilyEventsRig()
    {
        if (events)
            events->unregCbDeviceEvents(&recorder);
        device->Release();
    }

    void setCommand(IHostCommandDisposable* command)
    {
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
    }
    // The decoder goes on the device, which owns it; the recorder subscribes.
    template <class Events>
    Events* setEvents(Events* decoder)
    {
        events = decoder;
        device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(decoder, IDisposableDeleter()));
        decoder->regCbDeviceEvents(&recorder);
        return decoder;
    }
    int32_t send(const Bytes& report)
    {
        return events->setInputReport(report.data(), static_cast<int32_t>(report.size()));
    }

    platform::hid::testhooks::ScopedSimBus bus;
    AudioRig audio;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<Model> device_model;
    KRVDeviceCore::Device* device = nullptr;
    IDeviceEvents* events = nullptr;
    Recorder recorder;
};

// One report of a line table: what is decoded before the capture, the report
// (empty: a null one), its result and the lines it writes.
struct ReportLines {
    const char* name;
    Bytes before;
    Bytes report;
    int result;
    krvtest::LogLines expected;
};

// Each row on a fresh rig: the lines of `functions` that its report writes
// under the family loggers, compared whole and in order.
template <class Rig>
void expectReportLines(const std::vector<ReportLines>& rows, const std::vector<std::string>& functions)
{
    for (const ReportLines& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        krvtest::LogCapture log;
        if (!row.before.empty())
            rig.send(row.before);
        log.clear();
        EXPECT_EQ(row.report.empty() ? rig.events->setInputReport(nullptr, 0) : rig.send(row.report), row.result);
        EXPECT_EQ(log.componentLines({{"<>", "DeviceManager"}, functions}), row.expected);
    }
}

// The lines of `functions` that making a decoder on a rig's device and
// releasing it write.
template <class Rig, class Decoder>
krvtest::LogLines linesOfMakingAndReleasing(const std::vector<std::string>& functions)
{
    Rig rig;
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    (new Decoder(rig.device))->Release();
    return log.componentLines({{"<>", "DeviceManager"}, functions});
}

} // namespace krvtest::familyevents
