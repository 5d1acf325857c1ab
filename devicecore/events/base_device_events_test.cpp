// The older decoder on a simulated older headset: reports travel from the
// device model through the Device's reader to the decoder and its recorders.

#include "devicecore/events/base_device_events.h"

#include "devicecore/commands/base_host_command.h"
#include "devicecore/commands/host_command_test_fakes.h"
#include "devicecore/events/event_args_builders.h"
#include "devicecore/events/event_line_recorder.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "devicecore/runtime/dev_mgr_exc.h"
#include "platform/audio/memory_backend.h"
#include "platform/hid/sim_backend.h"
#include "sim/headset/older_headset.h"
#include "testsupport/component_lines.h"
#include "testsupport/log_capture.h"
#include "testsupport/sim_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using KRVDeviceCore::BaseDeviceEvents;
using sim::headset::OlderHeadset;
using sim::headset::OlderHeadsetOptions;
using krvtest::Strings;

// Every event as one line of text, in arrival order.
class Recorder : public krvtest::ButtonLineRecorder,
                 public IDeviceEventsExtCallback,
                 public IBaseEventsCallback,
                 public IMobilePresenceEventsCallback,
                 public IMOCEventsCallback,
                 public IHIDPipeEventsCallback,
                 public IAudioSenseEventsCallback,
                 public IDFUEventsCallback {
public:
    // The tests compare these lines literally, so the leading word and the order of the fields are
    // part of the expected values.
    void onBatteryLevelChanged(const uint32_t& level) override { add("battery " + std::to_string(level)); }
    void onHeadsetStateChanged(const HeadsetStateEventArgs& a) override
    {
        std::ostringstream s;
        s << "headset " << a.kind << " " << a.value;
        // The text itself is not printed, just that there is one: "headset 5 3 id" is kind 5,
        // value 3, with a text.
        if (a.text[0])
            s << " id";
        // First and last byte are enough to show that the 16 bytes were taken from the right
        // offset.
        if (a.kind == 12)
            s << " serial " << int(a.serialNumber[0]) << "-" << int(a.serialNumber[15]);
        add(s.str());
    }
    void onBaseEventReceived(const BaseEventArgs& a) override
    {
        std::ostringstream s;
        s << "base " << a.eventType;
        // The entries are printed as numbers and hold masked bits, so a mask of 5 reads 104 (1, 0,
        // 4).
        if (a.eventType == 1)
            s << " bits " << a.featureBits[0] << a.featureBits[1] << a.featureBits[2] << " size " << a.size;
        if (a.eventType == 30)
            s << " serial " << int(a.serialNumber[0]) << "-" << int(a.serialNumber[15]);
        add(s.str());
    }
    void onPresenceChanged(const MobilePresenceEventArgs& a) override
    {
        add("presence " + std::to_string(a.callState) + " '" + a.callerId + "'");
    }
    void onMOCStateChanged(const MOCEventArgs& a) override { moc("moc-state", a); }
    void onMOCHookChanged(const MOCEventArgs& a) override { moc("moc-hook", a); }
    void onMOCReportReceived(const MOCEventArgs& a) override { moc("moc", a); }
    void onHIDPipeDataReceived(const HidPipeEventArgs& a) override
    {
        // Byte 3 is the code by which the decoder chose this subscriber list; "pipe 33 1 15" is
        // size 33, kind 1, code 15.
        add("pipe " + std::to_string(a.size) + " " + std::to_string(a.kind) + " " + std::to_string(a.data[3]));
    }
    void onAudioSenseChanged(const AudioSenseEventArgs& a) override
    {
        add("sense " + std::to_string(a.on) + " " + std::to_string(a.kind));
    }
    void onDFUEventReceived(const DFUEventArgs& a) override
    {
        // The data size tells the sources apart: a firmware report gives "dfu 1 0" without data, a
        // base-station notice "dfu 3 33" with the whole report.
        add("dfu " + std::to_string(a.kind) + " " + std::to_string(a.data.size()));
    }

    // Waits for an event that ends with `last` and returns everything before it.
    Strings takeUntil(const std::string& last) { return EventLines::takeUntil(last, After::Drop); }
};

// The older host command with the operations the decoder calls answered from
// fields, noting what the decoder stores.
class FakeOlderCommand : public KRVDeviceCore::BaseHostCommand {
public:
    // Deriving from BaseHostCommand matters: several handlers go through baseHostCommand() and
    // raise nothing when it gives null.
    explicit FakeOlderCommand(IDevice* device) : BaseHostCommand(device) {}

    // Opens the way to the dial pad event and to the audio mixer; with false the decoder still
    // raises the volume button events.
    bool exclusive = false;
    // Set to an error to make the mute state unreadable while muted keeps its value.
    DMResult muteResult = DM_RESULT_SUCCESS;
    bool muted = false;
    // The defaults show up in the expected lines: battery 50 in "battery 50", conference 3 in
    // "headset 5 3 id", and states 0x12 as 18 in "moc-state 1 18".
    uint32_t battery = 50;
    uint32_t conference = 3;
    uint32_t mocStates = 0x12;
    bool speaker = true;
    // The setters append in call order, so comparing the whole list checks the order and that no
    // setter ran twice.
    std::vector<std::wstring> stored;
    std::vector<std::string> serials;
    bool muteState = false;

    // The device owns this object through IDisposableDeleter, so it must be created with new and
    // is not deleted by the tests.
    void Release() override { delete this; }
    IHostCommandQuery* getInterfaceQuery() override { return nullptr; }
    DMResult setRing(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioState(int32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setAudioState(int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    // The flag is written even when the result is an error, so a decoder that ignored the result
    // would report a mute state it must not.
    DMResult getMute(bool* m) override
    {
        *m = muted;
        return muteResult;
    }
    DMResult registerCommand(int32_t) override { return DM_RESULT_SUCCESS; }
    DMResult getVersion(int32_t, wchar_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    bool isSupported(int32_t) override { return false; }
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
    DMResult setHeadsetMute(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getHeadsetType(uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult sendVersionRequest() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setActiveLink(uint32_t, bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult isLineActive(uint32_t, bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult isLineConnected(uint32_t, bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult hold(uint32_t, bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getHoldState(uint32_t, bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioLinkState(uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult isHeadsetDocked(bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getHeadsetProductName(wchar_t*, uint32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioLocation(uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getBatteryInfo(uint32_t*, uint32_t*, uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult sendSerialNumberReq(int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getSerialNumber(uint32_t, uint8_t*, uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    bool isConstant(uint16_t) override { return false; }
    DMResult getProximity() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult enableProximity(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getHeadsetState(uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult HeadsetPairing(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    bool isExclusive() override { return exclusive; }
    bool checkCallActive() override { return false; }
    bool getMuteState() override { return muteState; }
    void setMuteState(bool m) override { muteState = m; }
    DMResult getBaseVersion(wchar_t*, uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    void setBaseVersion(const wchar_t* v) override { stored.push_back(std::wstring(L"base ") + v); }
    DMResult getRemoteVersion(wchar_t*, uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    void setRemoteVersion(const wchar_t* v) override { stored.push_back(std::wstring(L"remote ") + v); }
    DMResult getPICVersion(wchar_t*, uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    void setPICVersion(const wchar_t* v) override { stored.push_back(std::wstring(L"pic ") + v); }
    DMResult getBTFWVersion(wchar_t*, uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    void setBTFWVersion(const wchar_t* v) override { stored.push_back(std::wstring(L"bt ") + v); }
    void setTuningFileVersion(const wchar_t*) override {}
    void setHeadsetID(uint32_t id) override { stored.push_back(L"headset " + std::to_wstring(id)); }
    uint32_t getFeatureSupported() override { return DM_RESULT_SUCCESS; }
    void setFeatureSupported(uint32_t f) override { stored.push_back(L"features " + std::to_wstring(f)); }
    void setCallerId(const wchar_t* id) override { stored.push_back(std::wstring(L"caller ") + id); }
    void setProductId(uint32_t p) override { stored.push_back(L"product " + std::to_wstring(p)); }
    void setVersionNumber(uint32_t v) override { stored.push_back(L"version " + std::to_wstring(v)); }
    bool isPeripheralDevice() override { return false; }
    DMResult retrieveDialedKey(uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    // Usage 0xF8 follows speaker and other usages read as off, so asking for the wrong usage would
    // show as "moc 0 64".
    DMResult getFeatureUsage(uint16_t usage, bool* on) override
    {
        *on = usage == 0xF8 && speaker;
        return DM_RESULT_SUCCESS;
    }
    uint32_t getMOCStates() override { return mocStates; }
    // Reads bytes 0 and 15, so the caller must pass 16 bytes. "1:2-17" is type 1 with a first byte
    // of 2 and a last byte of 17.
    void persistSerialNumber(int32_t type, const uint8_t* serial) override
    {
        serials.push_back(std::to_string(type) + ":" + std::to_string(serial[0]) + "-" + std::to_string(serial[15]));
    }
};

// Notes what reaches the HID-pipe codec.
class RecordingCodec : public KRVDeviceCore::HidPipeDecoding {
public:
    // Static because the decoder makes the codec itself through the factory, and the tests hold no
    // pointer to it. It is therefore shared between rigs, and the rig's constructor empties it.
    static inline std::vector<std::string> calls;
    // Calls may come from the reader thread while the test takes the list.
    static inline std::mutex mutex;
    // Matches the factory the decoder's constructor takes; the arguments do not matter to a codec
    // that just notes its calls.
    static std::unique_ptr<KRVDeviceCore::HidPipeDecoding> make(int32_t, IDeviceSettings*, uint8_t)
    {
        return std::make_unique<RecordingCodec>();
    }
    // Noted as well, to show that the decoder hands these registrations to the codec.
    DMResult regCbMOCEventsExt(IMOCEventsExtCallback*) override { note("reg"); return DM_RESULT_SUCCESS; }
    DMResult unregCbMOCEventsExt(IMOCEventsExtCallback*) override { note("unreg"); return DM_RESULT_SUCCESS; }
    // The size alone is noted; equal to the length of the report, it shows that the report was
    // passed uncut.
    void DecodeMultiCallState(const std::vector<uint8_t>& r) override { note("multi " + std::to_string(r.size())); }
    void DecodeCallerName(const std::vector<uint8_t>& r) override { note("caller " + std::to_string(r.size())); }
    void DecodeFriendlyName(const std::vector<uint8_t>& r) override { note("friendly " + std::to_string(r.size())); }
    void AppendPacket(const std::vector<uint8_t>& r) override { note("append " + std::to_string(r.size())); }
    static Strings take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        Strings taken;
        // The swap empties the shared list in the same step, so a call cannot be lost between
        // reading and clearing.
        taken.swap(calls);
        return taken;
    }

private:
    void note(std::string text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(text));
    }
};

// Sent after the reports of a step. Reports are decoded in order, so once this line is recorded
// the events of the earlier ones are too, and an empty result proves silence without a timed wait.
// A step must not produce this line itself, or the wait ends early.
const char* const kSentinel = "moc 1 1"; // the MOC report {0x09, 1}

// An older headset opened as a library device with the decoder under test.
class OlderRig {
public:
    // The device is opened but not attached. Tests that send from the headset model call attach()
    // to get the reader; the others hand reports to setInputReport() on their own thread. With
    // attributes false the decoder finds no usage information on the device.
    explicit OlderRig(OlderHeadsetOptions options = {}, bool attributes = true)
    {
        model = bus->plug(sim::headset::olderHeadsetConfig("older", 0xAD99, options));
        headset = std::make_shared<OlderHeadset>(*model, options);
        // The model gets its responder before the device is opened, so a request made from then on
        // has something to answer it.
        model->setResponder(headset);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        KRVHID::HIDAL_Device* hid = opened.hid;
        device = opened.device;
        // Attributes and command go onto the device before the decoder is built from it, since the
        // decoder looks its reports up in its constructor.
        if (attributes)
            device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(hid));
        // The raw pointer is for the tests to set and read; ownership passes to the device in the
        // next step.
        command = new FakeOlderCommand(device);
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
        // Owned by the device in the same way. The codec factory is given here, so HID-pipe
        // traffic ends in the recording codec.
        events = new BaseDeviceEvents(device, &RecordingCodec::make);
        device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter()));
        subscribe(recorder);
        // Drops what an earlier rig, or the construction just done, left in the shared list.
        RecordingCodec::take();
    }

    ~OlderRig()
    {
        // The order matters: detaching ends the delivery of reports, releasing then frees the
        // decoder and command, and the global audio system is cleared last, after the decoder that
        // may have a mixer on it. The recorder is a member and outlives all of this.
        device->detach();
        device->Release();
        platform::audio::testhooks::setAudioSystem(nullptr);
    }

    // Puts one recorder on eight lists, so that events of different kinds land in one sequence and
    // their order can be compared. The extended MOC events are left out, as they go to the codec.
    void subscribe(Recorder& r)
    {
        events->regCbDeviceEvents(&r);
        events->regCbDeviceEventsExt(&r);
        events->regCbBaseEvents(&r);
        events->regCbMobilePresenceEvents(&r);
        events->regCbMOCEvents(&r);
        events->regCbHIDPipeEvents(&r);
        events->regCbAudioSenseEvents(&r);
        events->regCbDFUEvents(&r);
    }

    // What the reports sent since the last call gave.
    Strings events_()
    {
        // Needs an attached device, because the report travels through the reader. The sentinel
        // has a MOC report id and so does not disturb the comparison of button reports.
        headset->sendMoc(0x09, 1);
        return recorder.takeUntil(kSentinel);
    }

    // First member, so it is created before the device is plugged and destroyed after everything
    // that uses the bus.
    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<OlderHeadset> headset;
    // The three raw pointers are valid until the destructor releases the device, which owns the
    // other two.
    KRVDeviceCore::Device* device = nullptr;
    FakeOlderCommand* command = nullptr;
    BaseDeviceEvents* events = nullptr;
    Recorder recorder;
};

std::string debugLine(const char* op, const char* text)
{
    // The captured text has the form function - text; the texts in the tables begin with a space
    // of their own, which gives two spaces after the dash.
    return std::string("KRVDeviceCore::BaseDeviceEvents::") + op + " - " + text;
}

TEST(OlderDecoderRoads, EachReportIdTakesItsRoad)
{
    OlderRig rig;
    ASSERT_TRUE(rig.device->attach());
    // Traced through GetVersion: 0x1234 is base 12.34, 0x0A is pic a without a leading zero, and
    // 0x0507 splits into headset 7 and features 5.
    rig.headset->sendVersion(0x1234, 0x0102, 0x0A, 0x01020304, 0x0507);
    rig.headset->sendLiskVersion(0xAD99, 0x0210);
    rig.headset->sendWearing(1);
    // Two firmware reports but one event: 0x01 gives "dfu 1 0", 0xFF gives nothing.
    rig.headset->sendFirmware(0x01);
    rig.headset->sendFirmware(0xFF);
    // The report id goes in front, so the 15 lands in byte 3 and the report takes the HID-pipe
    // road with its full 33 bytes.
    rig.headset->sendBaseStation({0x00, 0x00, 15});
    rig.headset->sendMoc(0x20, 1);
    // Report id 7 takes the same road as 6. Code 0x17 gives state bit 2, and the last byte is not
    // 1, so the line is "moc 0 2".
    rig.headset->sendRaw({7, 0x17, 2});
    rig.headset->press({0xB7});
    // One comparison across several subscriber lists, which also shows that the events keep the
    // order of the reports. The version reports raise no event and are checked through the
    // command.
    EXPECT_EQ(rig.events_(), (Strings{"headset 6 0", "dfu 1 0", "pipe 33 1 15", "moc 1 32", "moc 0 2",
                                      "talk 7 0 0", "button 7 0 0"}));
    EXPECT_EQ(rig.command->stored,
              (std::vector<std::wstring>{L"base 12.34", L"remote 01.02", L"pic a", L"bt 01.02.03, 04", L"headset 7",
                                         L"features 5", L"product 44441", L"version 528"}));
}

// One usage pressed and then let go, with the log text and the events of both steps. A null text
// goes with an empty event list on release, but not on press: 0x35 has no text and still gives a
// button event with id 0.
struct TableRow {
    uint16_t usage;
    const char* makeText; // null: no entry
    Strings onMake;
    const char* breakText;
    Strings onBreak;
};

TEST(OlderDecoderUsages, MakeAndBreakTables)
{
    // Press and release can differ in more than their event: 0x82 is kind 1 then 2, 0xD0 is 4 then
    // 3, and some texts differ in spelling, as with RFLink and RF Link. The texts are compared
    // exactly, so that difference has to stay.
    const TableRow rows[] = {
        {0x21, " Interface Hold State", {"base 19"}, " Interface Hold State", {"base 19"}},
        {0x34, " Mobile Connection", {"base 32"}, " Mobile Connection", {"base 33"}},
        {0x59, " Headset Voice Mute Alert", {"headset 16 0 id"}, nullptr, {}},
        {0x5B, " Redial", {"button 34 0 0"}, nullptr, {}},
        {0x60, " Pstn Talk", {"base 6"}, nullptr, {}},
        {0x73, " Mobile Talk Held", {"base 10"}, nullptr, {}},
        {0x80, " Battery Level", {"battery 50"}, " Battery Level", {"battery 50"}},
        {0x81, " Headsets In Conference", {"headset 5 3 id"}, " Headsets In Conference", {"headset 5 3 id"}},
        {0x82, " Headset Range", {"headset 1 0 id"}, " Headset Range", {"headset 2 0 id"}},
        {0x8A, " MOC state changed", {"moc-state 1 18"}, " MOC State Changed", {"moc-state 1 18"}},
        {0x8B, " MOC hook changed", {"moc-hook 1 18"}, " MOC Hook Changed", {"moc-hook 1 18"}},
        {0x9D, " DialPad", {}, nullptr, {}},
        {0xA1, " RFLink", {"audio 8 1 0"}, " RF Link", {"audio 8 2 0"}},
        {0xB3, " Volume up held", {"button 3 0 0", "flash 3 0 0"}, nullptr, {}},
        {0xB4, " Volume down held", {"button 4 0 0"}, nullptr, {}},
        {0xB5, " Mute", {"mute 5 0 0", "button 5 0 0"}, " Mute", {}},
        {0xB7, " Talk", {"talk 7 0 0", "button 7 0 0"}, nullptr, {}},
        {0xBF, " Stop", {"button 15 0 0"}, nullptr, {}},
        {0xD0, " Headset Dock State", {"headset 4 0"}, " Headset Dock State", {"headset 3 0"}},
        {0xD1, " Pstn Incoming Call", {"base 17"}, " Pstn Incoming Call", {"base 18"}},
        {0xDD, " Reject", {"button 33 0 0"}, nullptr, {}},
        {0xF8, " Windows Speaker", {"moc 1 64", "sense 1 1"}, nullptr, {}},
        {0xF9, " Windows Microphone", {"moc 1 128", "sense 1 2"}, " Windows Microphone", {"moc 0 128", "sense 0 2"}},
        {0x35, nullptr, {"button 0 0 0"}, nullptr, {}},
    };
    OlderRig rig;
    ASSERT_TRUE(rig.device->attach());
    for (const auto& row : rows) {
        // A new capture for each row, so that a text logged by an earlier usage cannot satisfy
        // this one.
        krvtest::LogCapture log;
        // Press and release are drained separately, which ties the events to the step that caused
        // them.
        rig.headset->press({row.usage});
        EXPECT_EQ(rig.events_(), row.onMake) << std::hex << row.usage;
        rig.headset->press({});
        EXPECT_EQ(rig.events_(), row.onBreak) << std::hex << row.usage;
        const Strings texts = log.texts();
        auto has = [&](const std::string& line) { return std::find(texts.begin(), texts.end(), line) != texts.end(); };
        // A null text is just skipped here; that nothing is logged for it is checked by the test
        // of whole line sequences further down.
        if (row.makeText) {
            EXPECT_TRUE(has(debugLine("ProcessMakeUsage", row.makeText))) << std::hex << row.usage;
        }
        if (row.breakText) {
            EXPECT_TRUE(has(debugLine("ProcessBreakUsage", row.breakText))) << std::hex << row.usage;
        }
    }
}

TEST(OlderDecoderUsages, ReportsAreComparedWhateverTheirId)
{
    OlderRig rig;
    ASSERT_TRUE(rig.device->attach());
    // Both usages are new, so both give a make event: base 17 for 0xD1 and base 6 for 0x60.
    rig.headset->press({0x60, 0xD1});
    rig.headset->press({0x60, 0xD1}); // equal: nothing
    // This report has another id but is compared with the one before: 0x60 is still down and gives
    // nothing, 0xD1 is gone and gives base 18. Were the state kept per id, 0x60 would be announced
    // again and 0xD1 would not be released.
    rig.headset->press({0x60}, sim::headset::older::kButtons2);
    // The make list comes in the order the HID layer lists the usages.
    EXPECT_EQ(rig.events_(), (Strings{"base 17", "base 6", "base 18"}));
}

TEST(OlderDecoderUsages, DialPadAndVolumeNeedAnExclusiveCommand)
{
    auto system = std::make_shared<platform::audio::MemoryAudioSystem>();
    // The endpoint starts at a level of -20, from which the one volume step below is measured.
    auto speaker = system->addEndpoint(platform::audio::Flow::Render,
                                       {L"Speakers (Simulated Older Headset)", -65.25f, 0.0f, 0.0f, 100, -20.0f});
    system->addEndpoint(platform::audio::Flow::Capture, {L"Microphone (Simulated Older Headset)"});
    // Put in place before the first volume key, because the decoder looks for its mixer when a key
    // needs it.
    platform::audio::testhooks::setAudioSystem(system);
    OlderRig rig;
    ASSERT_TRUE(rig.device->attach());
    // Both passes use one rig and send the same keys, so the flag is the one thing that differs.
    // It is changed after events_() has drained the previous pass, when no report is still being
    // decoded.
    for (bool exclusive : {false, true}) {
        rig.command->exclusive = exclusive;
        rig.headset->press({0x9D});
        rig.headset->press({0xB2});
        rig.headset->press({});
        // The dial pad event, base 26, needs the exclusive command. The volume button event comes
        // either way, as just the mixer step depends on the flag.
        const Strings expected = exclusive ? Strings{"base 26", "button 2 0 0"} : Strings{"button 2 0 0"};
        EXPECT_EQ(rig.events_(), expected);
    }
    // A single entry for two passes: the first one left the mixer alone, the second lowered the
    // level by 2.71875, from -20 to -22.71875.
    EXPECT_EQ(speaker->levelHistory(), std::vector<float>{-22.71875f});
}

TEST(OlderDecoderUsages, MuteOnQuorvexAndOtherDevices)
{
    // The options are, in order, quorvex, muteChangedUsage and dockValidUsage. The command reports
    // muted in all four cases, so a 1 in a line is either that state or the key itself.
    struct Case {
        OlderHeadsetOptions options;
        DMResult readResult;
        Strings onMake;
        Strings onBreak;
    } cases[] = {
        {{true, false, false}, DM_RESULT_SUCCESS, {"mute 5 0 1", "button 5 0 1"}, {"mute 5 0 0", "button 5 0 0"}},
        {{false, false, false}, DM_RESULT_SUCCESS, {"mute 5 0 1", "button 5 0 1"}, {}},
        // The device reports the change itself by 0x9C.
        {{false, true, false}, DM_RESULT_SUCCESS, {}, {}},
        // A state that cannot be read is no change.
        {{false, false, false}, DM_RESULT_ERROR, {}, {}},
    };
    for (const auto& c : cases) {
        // The usages a headset declares depend on its options, so a case needs a device of its
        // own.
        OlderRig rig(c.options);
        // This tells the two ways apart: a Quorvex device reports mute 0 on release although the
        // command still says muted, so its value comes from the key going down and up and not from
        // a query.
        rig.command->muted = true;
        rig.command->muteResult = c.readResult;
        ASSERT_TRUE(rig.device->attach());
        rig.headset->press({0xB5});
        EXPECT_EQ(rig.events_(), c.onMake);
        // Release matters on the Quorvex device alone; elsewhere the press has already reported
        // the new state.
        rig.headset->press({});
        EXPECT_EQ(rig.events_(), c.onBreak);
    }
}

TEST(OlderDecoderUsages, UnmuteReachesTheMixerOnlyWhenRead)
{
    auto system = std::make_shared<platform::audio::MemoryAudioSystem>();
    system->addEndpoint(platform::audio::Flow::Render, {L"Simulated older headset"});
    // The microphone starts muted, so an unmute that wrongly gets through is visible.
    auto mic = system->addEndpoint(platform::audio::Flow::Capture, {L"Simulated older headset mic", -10, 0, 0, 100, 0,
                                                                    true});
    platform::audio::testhooks::setAudioSystem(system);
    OlderRig rig({false, true, false});
    // Without this the decoder would leave the mixer alone, and the first half of the test would
    // pass for the wrong reason.
    rig.command->exclusive = true;
    ASSERT_TRUE(rig.device->attach());
    // muted is false by default, so a decoder that ignored the error would take this for an unmute
    // and open the microphone.
    rig.command->muteResult = DM_RESULT_ERROR;
    rig.headset->press({0x9C});
    // Lets the usage go, so that the second press is a change again; an equal report would be
    // ignored.
    rig.headset->press({});
    // Also the point of synchronisation: once the sentinel is through, the key has been handled
    // and the microphone can be checked.
    EXPECT_EQ(rig.events_(), Strings{});
    EXPECT_TRUE(mic->muted());
    rig.command->muteResult = DM_RESULT_SUCCESS;
    rig.command->muted = false;
    rig.headset->press({0x9C});
    EXPECT_EQ(rig.events_(), (Strings{"mute 5 0 0", "button 5 0 0"}));
    EXPECT_FALSE(mic->muted());
}

TEST(OlderDecoderUsages, DockEventsNeedAValidDockState)
{
    // This headset declares the usage that tells whether its dock state is valid. A device without
    // it gets the dock events unchecked, as the table of usages above shows.
    OlderRig rig({false, false, true});
    ASSERT_TRUE(rig.device->attach());
    rig.headset->press({0xD0});
    rig.headset->press({});
    // Docking is kind 4, undocking kind 3.
    EXPECT_EQ(rig.events_(), (Strings{"headset 4 0", "headset 3 0"}));
    // From here on the same key press has to be held back, and the log says why.
    rig.headset->setDockValid(false);
    krvtest::LogCapture log;
    rig.headset->press({0xD0});
    EXPECT_EQ(rig.events_(), Strings{});
    EXPECT_TRUE(log.contains("GetDockStateValid() returned false; will not notify listeners that headset state changed"));
}

TEST(OlderDecoderUsages, MobilePresenceCarriesTheCallState)
{
    OlderRig rig;
    ASSERT_TRUE(rig.device->attach());
    krvtest::LogCapture log;
    // The call state is read when 0x32 changes, so it is set before the key. Letting the key go is
    // a change too and reports the state of that moment.
    rig.headset->setMobileCallState(1);
    rig.headset->press({0x32});
    rig.headset->setMobileCallState(9);
    rig.headset->press({});
    // 9 has no name, but the number reaches the subscriber unchanged; just the log falls back to
    // the unknown text. The caller ID is empty because it comes with another report.
    EXPECT_EQ(rig.events_(), (Strings{"presence 1 ''", "presence 9 ''"}));
    EXPECT_TRUE(log.contains("presence changed; state: MOBILE_CALL_STATE_INCOMING"));
    EXPECT_TRUE(log.contains("presence changed; state: Unknown Mobile call state"));
}

TEST(OlderDecoderReports, WearingStates)
{
    OlderRig rig;
    ASSERT_TRUE(rig.device->attach());
    krvtest::LogCapture log;
    // Seven states give four events: 1 and 4 are kind 6, 2 and 5 are kind 7, 0 is silent, and 3
    // and 6 are logged as invalid.
    for (uint8_t v : {0, 1, 2, 3, 4, 5, 6})
        rig.headset->sendWearing(v);
    EXPECT_EQ(rig.events_(), (Strings{"headset 6 0", "headset 7 0", "headset 6 0", "headset 7 0"}));
    EXPECT_TRUE(log.contains("Invalid data (wearing state) value read from the device: 3"));
    EXPECT_TRUE(log.contains("Invalid data (wearing state) value read from the device: 6"));
}

TEST(OlderDecoderReports, MocReports)
{
    // Not attached: the reports are handed over on this thread, so the events are recorded when
    // setInputReport() returns and take() needs no sentinel.
    OlderRig rig;
    struct Case {
        std::vector<uint8_t> report;
        Strings events;
        // Null means that no state name may be logged, as for code 0x21, which has no entry and is
        // still announced with states 0.
        const char* logged;
    } cases[] = {
        {{6, 0x20, 1}, {"moc 1 32"}, " MOC_STATE_HOLD"},
        {{6, 0x20, 2}, {"moc 0 32"}, " MOC_STATE_HOLD"},
        {{7, 0x21, 1}, {"moc 1 0"}, nullptr},
        {{6, 0x20}, {}, " report too short (length=2)"},
    };
    for (const auto& c : cases) {
        krvtest::LogCapture log;
        // The result is 0 for the short report as well: it is dropped and logged, not returned as
        // an error.
        EXPECT_EQ(rig.events->setInputReport(c.report.data(), static_cast<int32_t>(c.report.size())), static_cast<DMResult>(0));
        EXPECT_EQ(rig.recorder.take(), c.events);
        if (c.logged)
            EXPECT_TRUE(log.contains(c.logged));
        else
            EXPECT_FALSE(log.contains("MOC_STATE_"));
    }
}

TEST(OlderDecoderReports, VersionReadFailuresStoreTheirDefaults)
{
    // A version report of 3 bytes: only 0x84 can be read.
    OlderRig rig;
    // The two bytes after the id are the base version, here 0. That reads 00.00, the same as the
    // default; the other versions stay empty.
    const uint8_t report[] = {3, 0x00, 0x00};
    rig.events->setInputReport(report, 3);
    // Six entries: the values that could not be read are stored too and replace what the command
    // had.
    EXPECT_EQ(rig.command->stored, (std::vector<std::wstring>{L"base 00.00", L"remote ", L"pic ", L"bt ",
                                                              L"headset 0", L"features 0"}));
}

TEST(OlderDecoderReports, BaseStationCodes)
{
    OlderRig rig;
    std::vector<uint8_t> serial(33, 0);
    serial[0] = 5;
    // Bytes 2 to 17 hold their own offsets, so "2-17" in a line shows at once that the serial
    // number was taken from the right place.
    for (int i = 2; i < 18; ++i)
        serial[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> mask(33, 0);
    // The mask starts at byte 3, so this is mask 5: bits 0 and 2.
    mask[0] = 5, mask[1] = 22, mask[3] = 5;
    std::vector<uint8_t> dfu(33, 0);
    dfu[0] = 5, dfu[1] = 26;
    // One byte shorter than the other reports, which is too short for the password: the builder
    // logs it and the event is still raised.
    std::vector<uint8_t> password(32, 0);
    password[0] = 5, password[1] = 17;

    krvtest::LogCapture log;
    // The report is fed on this thread, so the events below can be taken without waiting.
    auto feed = [&](std::vector<uint8_t> r) { rig.events->setInputReport(r.data(), static_cast<int32_t>(r.size())); };
    serial[1] = 80;
    feed(serial);
    serial[1] = 82;
    feed(serial);
    feed({5, 80, 1, 2});   // too short: the event, nothing stored
    feed(mask);
    feed(dfu);
    // The same bytes with another code: 26 gave kind 3, 92 gives kind 2.
    dfu[1] = 92;
    feed(dfu);
    feed(password);
    // The third line comes from the 4-byte serial report, whose record keeps its zeros. "bits 104"
    // is 1, 0, 4: the entries hold the masked bits of 5.
    EXPECT_EQ(rig.recorder.take(), (Strings{"base 30 serial 2-17", "headset 12 0 serial 2-17", "base 30 serial 0-0",
                                            "base 1 bits 104 size 32", "dfu 3 33", "dfu 2 33", "base 2"}));
    // Two entries for three serial reports: storing needs 18 bytes, so the short one does not
    // overwrite a good number with zeros.
    EXPECT_EQ(rig.command->serials, (std::vector<std::string>{"1:2-17", "2:2-17"}));
    EXPECT_TRUE(log.contains("Invalid report size (password)"));
    EXPECT_TRUE(log.contains("feature mask is received: 5"));

    // Short reports of fixed layout are dropped.
    feed({5, 22, 0, 5});
    feed({5});
    feed({5, 0xFF, 0});
    feed({8, 0, 1});
    EXPECT_EQ(rig.recorder.take(), Strings{});
    // The four fail at different checks: the feature mask needs 7 bytes, the first dispatch 2, the
    // second 4 and the Lisk version 6. The short password above is logged in other words and does
    // not count here.
    EXPECT_EQ(log.count("report too short"), 4u);
}

TEST(OlderDecoderReports, CallerIdIsWidenedByteForByteBySignExtension)
{
    OlderRig rig;
    auto feed = [&](std::vector<uint8_t> r) { rig.events->setInputReport(r.data(), static_cast<int32_t>(r.size())); };
    // Nine bytes leave 9 - 5 = 4 of text: J, 0xE9, r and a NUL, which is removed. The last three
    // bytes are not text.
    feed({5, 95, 'J', 0xE9, 'r', 0, 1, 2, 3});
    // Five bytes is the shortest accepted report. Its text is empty, and that is still stored and
    // announced.
    feed({5, 95, 0, 0, 0});
    // One byte less is refused: nothing stored, no event.
    feed({5, 95, 0, 0});
    EXPECT_EQ(rig.command->stored, (std::vector<std::wstring>{std::wstring(L"caller J") + wchar_t(0xFFE9) + L"r", L"caller "}));
    // The event keeps the single byte 0xE9; widening applies just to the text stored in the
    // command.
    EXPECT_EQ(rig.recorder.take(), (Strings{"presence 4 'J\xe9r'", "presence 4 ''"}));
}

TEST(OlderDecoderReports, HidPipeTrafficGoesToTheCodecOrTheSubscribers)
{
    OlderRig rig;
    auto feed = [&](std::vector<uint8_t> r) { rig.events->setInputReport(r.data(), static_cast<int32_t>(r.size())); };
    // 0xFF is not a code of the first dispatch, so byte 3 decides in these reports.
    feed({5, 0xFF, 0, 9, 1});
    feed({5, 0xFF, 0, 10});
    feed({5, 0xFF, 0, 11});
    feed({5, 0xFF, 0, 16, 1, 2});
    feed({5, 0xFF, 0, 15, 1});
    feed({5, 0xFF, 0, 17});
    // 12 is in neither group and is dropped without a trace in both lists.
    feed({5, 0xFF, 0, 12});
    // The sizes are those of the full reports, so the header bytes reach the codec too.
    EXPECT_EQ(RecordingCodec::take(), (Strings{"multi 5", "caller 4", "friendly 4", "append 6"}));
    EXPECT_EQ(rig.recorder.take(), (Strings{"pipe 5 1 15", "pipe 4 1 17"}));
    // The decoder passes the pointer on as it is; the result comes from the codec, which here
    // accepts null.
    EXPECT_EQ(rig.events->regCbMOCEventsExt(nullptr), static_cast<DMResult>(0));
    EXPECT_EQ(RecordingCodec::take(), Strings{"reg"});
}

TEST(OlderDecoderObject, WithoutUsageListOrAttributes)
{
    // Without attributes the decoder has no usages to compare, which is the point of this test.
    OlderRig rig({}, false);
    krvtest::LogCapture log;
    const uint8_t buttons[] = {1, 0, 0, 0, 0, 0};
    // A button report needs the usage list to be understood, so it fails with 1. The MOC report
    // below is read at fixed offsets and still works.
    EXPECT_EQ(rig.events->setInputReport(buttons, 6), static_cast<DMResult>(1));
    const uint8_t moc[] = {7, 0x09, 1};
    EXPECT_EQ(rig.events->setInputReport(moc, 3), static_cast<DMResult>(0));
    EXPECT_EQ(rig.recorder.take(), Strings{"moc 1 1"});
    // A null report is refused with the same code, whatever length comes with it.
    EXPECT_EQ(rig.events->setInputReport(nullptr, 3), static_cast<DMResult>(1));
}

// An exception out of the usage layer stays in the decoder: its code is the
// report's result.
TEST(OlderDecoderObject, AnExceptionWhileDecodingIsTheResult)
{
    // The fakes are declared before the decoder, so they are destroyed after it.
    krvtest::hostcommand::FakeAttributes attributes;
    krvtest::hostcommand::FakeDevice device(&attributes);
    std::unique_ptr<BaseDeviceEvents, IDisposableDeleter> events(new BaseDeviceEvents(&device, &RecordingCodec::make));
    // Set after construction, because the constructor looks reports up as well and would otherwise
    // run into the exception itself.
    attributes.onGetDeviceUsage = [] { throw DevMgrExc(7, "no usage object"); };
    const uint8_t buttons[] = {1, 0, 0, 0, 0, 0};
    EXPECT_EQ(events->setInputReport(buttons, 6), static_cast<DMResult>(7));
}

TEST(OlderDecoderObject, QueryAndRegistrationResults)
{
    OlderRig rig;
    IDeviceEventsQuery* query = rig.events->getInterfaceQuery();
    ASSERT_NE(query, nullptr);
    IMOCEvents* moc = nullptr;
    // The query tells what this decoder offers: MOC events are among it, audio intelligence events
    // are not.
    EXPECT_TRUE(query->query(&moc));
    IQuillonEvents* quillon = reinterpret_cast<IQuillonEvents*>(1);
    IAudioIntelligenceEvents* intelligence = nullptr;
    EXPECT_FALSE(query->query(&intelligence));
    (void)quillon;
    Recorder other;
    // The list codes in turn: 0 for success, 1 for a subscriber already on the list, 3 for null
    // and 4 for one that is not on it. Taking it off again also keeps the list from holding a
    // recorder that is about to go.
    EXPECT_EQ(rig.events->regCbBaseEvents(&other), static_cast<DMResult>(0));
    EXPECT_EQ(rig.events->regCbBaseEvents(&other), static_cast<DMResult>(1));
    EXPECT_EQ(rig.events->regCbBaseEvents(nullptr), static_cast<DMResult>(3));
    EXPECT_EQ(rig.events->unregCbBaseEvents(&other), static_cast<DMResult>(0));
    EXPECT_EQ(rig.events->unregCbBaseEvents(&other), static_cast<DMResult>(4));
}

TEST(OlderDecoderObject, MobileCallStateNames)
{
    EXPECT_STREQ(KRVDeviceCore::MobileCallStateToString(0), "MOBILE_CALL_STATE_IDLE");
    EXPECT_STREQ(KRVDeviceCore::MobileCallStateToString(4), "MOBILE_CALL_STATE_CALLER_ID");
    // 5 is just past the last named state; the function returns a text here as well, so callers
    // can append the result without a check.
    EXPECT_STREQ(KRVDeviceCore::MobileCallStateToString(5), "Unknown Mobile call state");
}

} // namespace

namespace {

TEST(EventRecordBuilders, SizesAndTexts)
{
    krvtest::LogCapture log;
    std::vector<uint8_t> report(65, 0xAB);
    // Both sizes lie outside what the builder copies. The size is still handed on, while the data
    // stays zero although the report is filled with 0xAB.
    for (int size : {0, 65}) {
        const BaseEventArgs args = KRVDeviceCore::makeBaseEventArgs(2, size, report.data());
        EXPECT_EQ(args.size, static_cast<uint32_t>(size));
        EXPECT_EQ(args.data[0], 0);
    }
    // Three messages for two calls: one per size, and one more because a report of size 0 cannot
    // hold the password. The 65 bytes are enough for that part.
    EXPECT_EQ(log.count("KRVDeviceCore::makeBaseEventArgs - Invalid report size"), 3u) << "size 0 also lacks the password";
    // 33 bytes are enough for the password, down to its last checked byte at index 29.
    const BaseEventArgs password = KRVDeviceCore::makeBaseEventArgs(2, 33, report.data());
    EXPECT_EQ(password.password[29], 0xAB);
    UsageEntry usage;
    // The value is unsigned, so -1 is stored as 0xFFFFFFFF; it gives press state 1, and 0 gives 2.
    usage.value = static_cast<uint32_t>(-1);
    EXPECT_EQ(KRVDeviceCore::makeButtonEventArgs(8, usage).pressState, 1u);
    usage.value = 0;
    EXPECT_EQ(KRVDeviceCore::makeButtonEventArgs(8, usage).pressState, 2u);
    const std::string name(64, 'n');
    // A name of 64 characters is cut to 63, which leaves the field terminated.
    EXPECT_EQ(std::strlen(KRVDeviceCore::makeHeadsetTextEventArgs(1, L"", name.c_str()).name), 63u);
    const std::wstring text(1024, L't');
    // The same rule for the wide text: 1024 characters become 1023 and the terminator.
    EXPECT_EQ(std::wcslen(KRVDeviceCore::makeHeadsetValueEventArgs(5, 1, text.c_str()).text), 1023u);
}

} // namespace

// Every road, every usage of the make and break tables, the handlers and their
// failure paths, fed to the decoder as the reader thread would, with the whole
// ordered list of the decoder's lines.
namespace {

using krvtest::Lines;
using krvtest::operator+;
using Report = std::vector<uint8_t>;

// The qualified prefix of the decoder's functions in the log, used both to build the expected
// lines and to pick out the written ones.
const std::string kDecoder = "KRVDeviceCore::BaseDeviceEvents::";

// Puts the trace lines of a function around the lines written inside it. Nesting the calls mirrors
// the call tree, so an expected sequence also states who called whom.
Lines traced(const std::string& op, const Lines& body = {})
{
    return krvtest::tracedLines("DeviceManager", kDecoder + op, body);
}

std::string said(char level, const std::string& op, const std::string& text)
{
    return krvtest::logLine("DeviceManager", level, kDecoder + op, text);
}

// For the common handler that opens its scope, logs one notice and fires its event.
Lines notifying(const std::string& op, const std::string& text)
{
    return traced(op, {said('D', op, " notifying listeners that " + text)});
}

// The lines of one make or break usage: its log text, then its handler's.
Lines usageLines(const char* op, const char* text, Lines handler)
{
    return traced("setInputReport", traced(op, Lines{said('D', op, text)} + handler));
}

// What a volume or mute key leaves when the command is not exclusive: the mixer is asked for, and
// nothing is attached or logged. The constants here are built from kDecoder and used by the table
// below, so their order in the file has to stay.
const Lines kNoMixer = traced("InitAudioMixer");
const Lines kHeadsetState = notifying("HeadsetStateChanged", "headset state changed");
// The step that reports a known mute state. When the state had to be read first, the callers put
// this inside a second MuteChanged scope, since one function of that name calls the other.
Lines muteChanged(bool mute, Lines mixer)
{
    return traced("MuteChanged", Lines{said('D', "MuteChanged", mute ? "bMute: true" : "bMute: false"),
                                       said('D', "MuteChanged", "updateAudioMix: true")} +
                                     mixer +
                                     Lines{said('D', "MuteChanged",
                                                " notifying listeners that mute state changed and button pressed")});
}

// The log counterpart of the event table: the lines a usage writes when pressed and when let go. A
// null text stands for a usage that has no entry, for which the processing scope is still traced.
struct UsageRow {
    uint16_t usage;
    const char* makeText; // null: no entry
    Lines onMake;         // the handler's lines after the text
    const char* breakText;
    Lines onBreak;
};

// These rows hold for a plain headset with the fake command's defaults: not exclusive, so the
// mixer stays out, and not muted, so 0xB5 ends in "bMute: false". Most entries just log their
// text; handler lines appear where a usage has a handler of its own.
const UsageRow kUsages[] = {
    {0x21, " Interface Hold State", {}, " Interface Hold State", {}},
    {0x32, " Mobile Presence", notifying("MobilePresenceChanged", "presence changed; state: MOBILE_CALL_STATE_IDLE"),
     " Mobile Presence", notifying("MobilePresenceChanged", "presence changed; state: MOBILE_CALL_STATE_IDLE")},
    {0x34, " Mobile Connection", {}, " Mobile Connection", {}},
    {0x35, nullptr, {}, nullptr, {}},
    {0x59, " Headset Voice Mute Alert", kHeadsetState, nullptr, {}},
    {0x5B, " Redial", {}, nullptr, {}},
    {0x60, " Pstn Talk", {}, nullptr, {}},
    {0x61, " Voip Talk", {}, nullptr, {}},
    {0x62, " Subscribe", {}, nullptr, {}},
    {0x63, " Pstn Talk Held", {}, nullptr, {}},
    {0x64, " Voip Talk Held", {}, nullptr, {}},
    {0x65, " Subscribe Held", {}, nullptr, {}},
    {0x66, " Pstn Talk And Subscribe Held", {}, nullptr, {}},
    {0x67, " Pstn Talk And Voip Talk Held", {}, nullptr, {}},
    {0x6A, " Mobile Talk", {}, nullptr, {}},
    {0x6B, " Mobile Talk And Subscribe Held", {}, nullptr, {}},
    {0x6C, " Voip Talk And Subscribe Held", {}, nullptr, {}},
    {0x6F, " Deskphone Headset", {}, nullptr, {}},
    {0x70, " Pstn Talk And Mobile Talk Held", {}, nullptr, {}},
    {0x72, " Voip Talk And Mobile Talk Held", {}, nullptr, {}},
    {0x73, " Mobile Talk Held", {}, nullptr, {}},
    {0x80, " Battery Level", notifying("BatteryPowerChanged", "battery level changed"), " Battery Level",
     notifying("BatteryPowerChanged", "battery level changed")},
    {0x81, " Headsets In Conference",
     notifying("ConferenceHeadsetChanged", "headset state changed, state: HEADSET_STATE_IN_CONFERENCE"),
     " Headsets In Conference",
     notifying("ConferenceHeadsetChanged", "headset state changed, state: HEADSET_STATE_IN_CONFERENCE")},
    {0x82, " Headset Range", kHeadsetState, " Headset Range", kHeadsetState},
    {0x8A, " MOC state changed", notifying("MOCStateChange", "MOC state changed"), " MOC State Changed",
     notifying("MOCStateChange", "MOC state changed")},
    {0x8B, " MOC hook changed", notifying("MOCHookChange", "MOC hook changed"), " MOC Hook Changed",
     notifying("MOCHookChange", "MOC hook changed")},
    {0x9D, " DialPad", {}, nullptr, {}},
    {0xA1, " RFLink", notifying("RFLinkChanged", "audio state changed"), " RF Link",
     notifying("RFLinkChanged", "audio state changed")},
    {0xA6, " RF Power Mode", {}, " RF Power Mode", {}},
    {0xB1, " Volume up", traced("AudioMixerIncreaseVolume", kNoMixer), nullptr, {}},
    {0xB2, " Volume down", traced("AudioMixerDecreaseVolume", kNoMixer), nullptr, {}},
    {0xB3, " Volume up held", {}, nullptr, {}},
    {0xB4, " Volume down held", {}, nullptr, {}},
    {0xB5, " Mute",
     traced("MuteButtonPressed", traced("IsQuorvexDevice") + traced("HasMuteChangedUsage") +
                                     traced("MuteChanged", muteChanged(false, traced("AudioMixerMicrophoneMute", kNoMixer)))),
     " Mute", traced("IsQuorvexDevice")},
    {0xB6, " Mute held", {}, nullptr, {}},
    {0xB7, " Talk", {}, nullptr, {}},
    {0xB9, " Play", {}, nullptr, {}},
    {0xBA, " Pause", {}, nullptr, {}},
    {0xBB, " Fast forward", {}, nullptr, {}},
    {0xBC, " Rewind", {}, nullptr, {}},
    {0xBD, " Next", {}, nullptr, {}},
    {0xBE, " Previous", {}, nullptr, {}},
    {0xBF, " Stop", {}, nullptr, {}},
    {0xC6, " Audio Location", {}, " Audio Location", {}},
    {0xD0, " Headset Dock State", notifying("HeadsetDockChanged", "headset state changed"), " Headset Dock State",
     notifying("HeadsetDockChanged", "headset state changed")},
    {0xD1, " Pstn Incoming Call", {}, " Pstn Incoming Call", {}},
    {0xD2, " Mobile Link State", {}, " Mobile Link State", {}},
    {0xD3, " Pstn Link State", {}, " Pstn Link State", {}},
    {0xD4, " Voip Link State", {}, " Voip Link State", {}},
    {0xD5, " RF Link Type", {}, " RF Link Type", {}},
    {0xDD, " Reject", {}, nullptr, {}},
    {0xF8, " Windows Speaker", notifying("MOCWindowsSpeakerChange", "audio sense changed"), nullptr, {}},
    {0xF9, " Windows Microphone", notifying("MOCMicrophoneChange", "audio sense changed"), " Windows Microphone",
     notifying("MOCMicrophoneChange", "audio sense changed")},
};

// The button report of the simulated headset with these usages down.
Report buttons(const OlderHeadsetOptions& options, std::vector<uint16_t> usages)
{
    // The list depends on the options, so they must be those of the rig that gets the report;
    // otherwise the indexes would point at other usages.
    const auto all = sim::headset::olderButtonUsages(options);
    Report report(sim::headset::older::kInputLength, 0);
    report[0] = sim::headset::older::kButtons;
    size_t slot = 1;
    for (uint16_t u : usages)
        report[slot++] = static_cast<uint8_t>(std::find(all.begin(), all.end(), u) - all.begin() + 1);
    return report;
}

Report padded(Report report)
{
    // Lengthens to the full input length but does not shorten. The rows about reports that are too
    // short leave this out.
    report.resize(std::max(report.size(), sim::headset::older::kInputLength), 0);
    return report;
}

// One road as a name for failure messages, a headset, an optional change to the rig, the reports
// in order and the lines they leave together. setup runs after the rig is built and before the
// first report.
struct RoadRow {
    std::string name;
    OlderHeadsetOptions options;
    std::function<void(OlderRig&)> setup;
    std::vector<Report> reports;
    Lines lines;
};

std::vector<RoadRow> roadRows()
{
    const OlderHeadsetOptions plain;
    OlderHeadsetOptions quorvex;
    quorvex.quorvex = true;
    OlderHeadsetOptions reportsMute;
    reportsMute.muteChangedUsage = true;
    OlderHeadsetOptions dock;
    dock.dockValidUsage = true;
    auto exclusive = [](OlderRig& rig) { rig.command->exclusive = true; };
    // Makes a setup that installs an audio system and turns the exclusive flag on. Without
    // endpoints there is nothing to attach to, which gives the failure row at the end.
    const auto mixerSystem = [](bool endpoints) {
        return [endpoints](OlderRig& rig) {
            auto system = std::make_shared<platform::audio::MemoryAudioSystem>();
            if (endpoints) {
                system->addEndpoint(platform::audio::Flow::Render, {L"Speakers (Simulated Older Headset)"});
                system->addEndpoint(platform::audio::Flow::Capture, {L"Microphone (Simulated Older Headset)"});
            }
            // Installing it after the decoder was built is early enough, because the mixer is
            // looked for at the first key that needs it. The rig's destructor clears it again.
            platform::audio::testhooks::setAudioSystem(system);
            rig.command->exclusive = true;
        };
    };
    // Written the first time alone: in the volume row the second key finds the mixer attached, and
    // its InitAudioMixer scope is empty.
    const Lines attached = traced("InitAudioMixer", {said('I', "InitAudioMixer", "Attaching to audio mixer")});
    const Lines notAttached = traced("InitAudioMixer", {said('I', "InitAudioMixer", "Attaching to audio mixer"),
                                                        said('W', "InitAudioMixer", "Mixer Attach failed")});
    Report serial(33, 0);
    // The serial number itself stays zero; these rows compare log lines, which do not show it.
    serial[0] = 5, serial[1] = 80;
    Report password(33, 0);
    password[0] = 5, password[1] = 17;
    const std::string serialText = "base event received, event: BASE_EVENT_TYPE_SERIAL_NUMBER";
    return {
        {"version", plain, nullptr, {padded({3, 0x34, 0x12, 2, 1, 0x0A, 4, 3, 2, 1, 7, 5})},
         traced("setInputReport", Lines{said('D', "setInputReport", "Version report received")} + traced("GetVersion"))},
        {"Lisk version", plain, nullptr, {padded({8, 0, 0x99, 0xAD, 0x10, 0x02})},
         traced("setInputReport", Lines{said('D', "setInputReport", "Lisk Version report received")} +
                                      traced("GetLiskVersion"))},
        {"wearing", plain, nullptr, {padded({9, 1})}, traced("setInputReport", traced("HandlePresence"))},
        {"wearing, an invalid state", plain, nullptr, {padded({9, 3})},
         traced("setInputReport",
                traced("HandlePresence",
                       {said('W', "HandlePresence", "Invalid data (wearing state) value read from the device: 3")}))},
        {"firmware update", plain, nullptr, {padded({4, 1}), padded({4, 0xFF})},
         traced("setInputReport") + traced("setInputReport")},
        {"password", plain, nullptr, {password},
         traced("setInputReport", notifying("PasswordReceived", "password received"))},
        {"feature mask", plain, nullptr, {padded({5, 22, 0, 5})},
         traced("setInputReport", notifying("FeatureMaskReceived", "feature mask is received: 5"))},
        {"base-station update notices", plain, nullptr, {padded({5, 26}), padded({5, 92})},
         traced("setInputReport") + traced("setInputReport")},
        {"base serial number", plain, nullptr, {serial},
         traced("setInputReport", notifying("BaseSerialNumberReceived", serialText))},
        {"headset serial number", plain, nullptr, {padded({5, 82})},
         traced("setInputReport", notifying("HeadsetSerialNumberReceived", serialText))},
        {"caller id", plain, nullptr, {padded({5, 95, 'J', 0, 0, 0})},
         traced("setInputReport",
                notifying("MobileCallerIDReceived", "presence changed; state: MOBILE_CALL_STATE_CALLER_ID"))},
        {"caller id, too short", plain, nullptr, {{5, 95, 0, 0}},
         traced("setInputReport",
                traced("MobileCallerIDReceived", {said('W', "MobileCallerIDReceived", "caller ID report buffer too small")}))},
        {"HID-pipe traffic", plain, nullptr, {padded({5, 0xFF, 0, 9}), padded({5, 0xFF, 0, 15})},
         traced("setInputReport", traced("ProcessMOCDisplayData")) + traced("setInputReport")},
        {"MOC report", plain, nullptr, {{6, 0x20, 1}, {7, 0x21, 1}},
         traced("setInputReport", Lines{said('D', "setInputReport", "MOC report received")} +
                                      traced("HandleMOCReport",
                                             {said('D', "HandleMOCReport", " MOC_STATE_HOLD"),
                                              said('D', "HandleMOCReport", " notifying listeners that MOC report received")})) +
             traced("setInputReport",
                    Lines{said('D', "setInputReport", "MOC report received")} +
                        notifying("HandleMOCReport", "MOC report received"))},
        {"MOC report, too short", plain, nullptr, {{6, 0x20}},
         traced("setInputReport", Lines{said('D', "setInputReport", "MOC report received")} +
                                      traced("HandleMOCReport", {said('E', "HandleMOCReport", " report too short (length=2)")}))},
        {"an empty report", plain, nullptr, {Report{}},
         traced("setInputReport", {said('W', "setInputReport", "Empty input report dropped (length=0)")})},
        {"firmware update, too short", plain, nullptr, {{4}},
         traced("setInputReport", {said('W', "setInputReport", "DFU report too short (length=1) dropped")})},
        // The usage layer refuses the id with a code other than 1: no warning.
        {"a report id the device does not declare", plain, nullptr, {padded({0x3F, 1})}, traced("setInputReport")},
        {"the same usages again", plain, nullptr, {buttons(plain, {0x60}), buttons(plain, {0x60})},
         usageLines("ProcessMakeUsage", " Pstn Talk", {}) + traced("setInputReport")},
        {"mute on a Quorvex device", quorvex, nullptr, {buttons(quorvex, {0xB5}), buttons(quorvex, {})},
         usageLines("ProcessMakeUsage", " Mute",
                    traced("MuteButtonPressed", traced("IsQuorvexDevice") + muteChanged(true, {}))) +
             usageLines("ProcessBreakUsage", " Mute",
                        traced("IsQuorvexDevice") +
                            muteChanged(false, traced("AudioMixerMicrophoneMute", kNoMixer)))},
        {"mute on a device that reports the change", reportsMute, nullptr, {buttons(reportsMute, {0xB5})},
         usageLines("ProcessMakeUsage", " Mute",
                    traced("MuteButtonPressed", traced("IsQuorvexDevice") + traced("HasMuteChangedUsage")))},
        {"mute changed", reportsMute, nullptr, {buttons(reportsMute, {0x9C})},
         usageLines("ProcessMakeUsage", " Mute changed",
                    traced("MuteChanged", muteChanged(false, traced("AudioMixerMicrophoneMute", kNoMixer))))},
        {"mute changed, the state unreadable", reportsMute,
         [](OlderRig& rig) { rig.command->muteResult = DM_RESULT_ERROR; }, {buttons(reportsMute, {0x9C})},
         usageLines("ProcessMakeUsage", " Mute changed",
                    traced("MuteChanged",
                           {said('W', "MuteChanged", "Unable to read the mute state; mute change not reported")}))},
        {"dial pad on an exclusive command", plain, exclusive, {buttons(plain, {0x9D})},
         usageLines("ProcessMakeUsage", " DialPad", {})},
        {"dock, the state valid", dock, [](OlderRig& rig) { rig.headset->setDockValid(true); },
         {buttons(dock, {0xD0})},
         usageLines("ProcessMakeUsage", " Headset Dock State",
                    traced("HeadsetDockChanged", traced("GetDockStateValid") +
                                                     Lines{said('D', "HeadsetDockChanged",
                                                                " notifying listeners that headset state changed")}))},
        {"dock, the state not valid", dock, [](OlderRig& rig) { rig.headset->setDockValid(false); },
         {buttons(dock, {0xD0})},
         usageLines("ProcessMakeUsage", " Headset Dock State",
                    traced("HeadsetDockChanged",
                           traced("GetDockStateValid") +
                               Lines{said('D', "HeadsetDockChanged",
                                          "GetDockStateValid() returned false; will not notify listeners that "
                                          "headset state changed")}))},
        {"volume through the mixer", plain, mixerSystem(true),
         {buttons(plain, {0xB1}), buttons(plain, {0xB2})},
         usageLines("ProcessMakeUsage", " Volume up",
                    traced("AudioMixerIncreaseVolume",
                           attached + Lines{said('D', "AudioMixerIncreaseVolume", "Incrementing audio mixer volume")})) +
             // Volume up is let go in the same report: a break without an entry.
             traced("setInputReport",
                    traced("ProcessMakeUsage",
                           Lines{said('D', "ProcessMakeUsage", " Volume down")} +
                               traced("AudioMixerDecreaseVolume",
                                      traced("InitAudioMixer") + Lines{said('D', "AudioMixerDecreaseVolume",
                                                                            "Decrementing audio mixer volume")})) +
                        traced("ProcessBreakUsage"))},
        {"unmute through the mixer", reportsMute,
         // The microphone is muted by another program before the decoder's mixer is made: a mixer
         // of our own would post its change to the audio thread and, if that arrived first, undo it
         // when released.
         [](OlderRig& rig) {
             auto system = std::make_shared<platform::audio::MemoryAudioSystem>();
             system->addEndpoint(platform::audio::Flow::Render, {L"Speakers (Simulated Older Headset)"});
             const auto microphone =
                 system->addEndpoint(platform::audio::Flow::Capture, {L"Microphone (Simulated Older Headset)"});
             system->muteFromOutside(microphone, true);
             // Lets the outside change settle before the decoder's mixer exists, so no late notice
             // of it can mix with the unmute under test.
             system->waitIdle();
             platform::audio::testhooks::setAudioSystem(system);
             rig.command->exclusive = true;
         },
         {buttons(reportsMute, {0x9C})},
         usageLines("ProcessMakeUsage", " Mute changed",
                    traced("MuteChanged",
                           muteChanged(false, traced("AudioMixerMicrophoneMute",
                                                     attached + Lines{said('D', "AudioMixerMicrophoneMute",
                                                                           "Setting audio mixer mute: 0")}))))},
        {"a mixer that cannot attach", plain, mixerSystem(false), {buttons(plain, {0xB1})},
         usageLines("ProcessMakeUsage", " Volume up", traced("AudioMixerIncreaseVolume", notAttached))},
    };
}

// The decoder's own lines, whatever logger they went to.
template <class Act>
Lines decoderLines(Act&& act)
{
    // The leading space and the closing colons of the prefix keep out lines of other classes,
    // including one whose name merely begins the same way.
    return krvtest::linesWritten(act, [](const std::string& line) { return line.find(" " + kDecoder) != std::string::npos; });
}

TEST(OlderDecoderLines, EveryRoadAndUsageWritesItsWholeSequence)
{
    // The usages are added to the roads as rows of two reports, press and release, so both kinds
    // run through the same loop.
    std::vector<RoadRow> rows = roadRows();
    const OlderHeadsetOptions plain;
    for (const auto& u : kUsages) {
        std::ostringstream name;
        name << "usage 0x" << std::hex << u.usage;
        // A usage without an entry still leaves the two scopes, which proves that it was processed
        // and had nothing to say.
        const Lines make = u.makeText ? usageLines("ProcessMakeUsage", u.makeText, u.onMake)
                                      : traced("setInputReport", traced("ProcessMakeUsage"));
        const Lines release = u.breakText ? usageLines("ProcessBreakUsage", u.breakText, u.onBreak)
                                          : traced("setInputReport", traced("ProcessBreakUsage"));
        rows.push_back({name.str(), plain, nullptr, {buttons(plain, {u.usage}), buttons(plain, {})}, make + release});
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new rig for each row, since the decoder remembers the last usages and its mixer. It is
        // not attached, so the lines are written on this thread in a fixed order.
        OlderRig rig(row.options);
        if (row.setup)
            row.setup(rig);
        // The reports of a row share one capture, because for rows such as a repeated report or a
        // second volume key the result depends on the one before.
        EXPECT_EQ(decoderLines([&] {
                      for (const Report& report : row.reports)
                          rig.events->setInputReport(report.data(), static_cast<int32_t>(report.size()));
                  }),
                  row.lines);
    }

    // Registering traces only through the lists.
    {
        OlderRig rig;
        Recorder other;
        // Not a single decoder line is expected from registering, unregistering or asking for the
        // query interface.
        EXPECT_EQ(decoderLines([&] {
                      rig.subscribe(other);
                      rig.events->unregCbDeviceEvents(&other);
                      rig.events->unregCbDFUEvents(&other);
                      rig.events->regCbMOCEventsExt(nullptr);
                      rig.events->getInterfaceQuery();
                  }),
                  Lines{});
    }

    // Construction looks the reports up; Release writes nothing of its own.
    OlderRig rig;
    // A second decoder on the same device, built and released inside the capture. The report
    // lookup is nested in the constructor's scope, and the destructor's lines show that Release()
    // did destroy the object.
    EXPECT_EQ(decoderLines([&] { (new BaseDeviceEvents(rig.device, &RecordingCodec::make))->Release(); }),
              traced("BaseDeviceEvents", traced("InitReportIDs")) + traced("~BaseDeviceEvents"));
}

} // namespace
