// The newer decoder on a simulated newer headset: reports travel from the
// device model through the Device's reader to the decoder and its recorder.

#include "devicecore/events/base_device_events2_test_rig.h"

#include "testsupport/component_lines.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <algorithm>
#include <array>
#include <functional>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

using namespace krvtest::events2;
using KRVDeviceCore::BaseDeviceEvents2;
using sim::headset::NewerEventsOptions;
namespace ev = sim::headset::events;

// A host command of the older kind: the decoder refuses to work beside it.
class OtherCommand : public IHostCommandDisposable {
public:
    // Deletes itself, so an instance has to come from new, as the one in
    // AnotherHostCommandIsRefused does.
    void Release() override { delete this; }
    IHostCommandQuery* getInterfaceQuery() override { return nullptr; }
    // The device operations here answer "not supported", since the test using this class goes no
    // further than a constructor that throws.
    DMResult setRing(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioState(int32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setAudioState(int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getMute(bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult registerCommand(int32_t) override { return DM_RESULT_SUCCESS; }
    DMResult getVersion(int32_t, wchar_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    bool isSupported(int32_t) override { return false; }
};

TEST(NewerDecoderInterfaces, RegistrationResultsAndSilentLists)
{
    NewerRig rig;
    ASSERT_TRUE(rig.device->attach());
    Recorder second;
    // A second registration of the same callback is refused with an error and adds no second
    // entry. The talk key further down proves it, because this recorder then hears one pair of
    // events, not two.
    EXPECT_EQ(rig.events->regCbDeviceEvents(&second), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.events->regCbDeviceEvents(&second), DM_RESULT_ERROR);
    EXPECT_EQ(rig.events->regCbQuillonEvents(&second), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.events->regCbQuillonEvents(&second), DM_RESULT_ERROR);
    EXPECT_EQ(rig.events->regCbMOCEvents(&second), DM_RESULT_SUCCESS);
    Recorder stranger;
    // A callback that was not registered is reported as not found, while a null one is an invalid
    // argument. The two results must stay distinct.
    EXPECT_EQ(rig.events->unregCbDeviceEvents(&stranger), DM_RESULT_NOT_FOUND);
    EXPECT_EQ(rig.events->unregCbQuillonEvents(&stranger), DM_RESULT_NOT_FOUND);
    EXPECT_EQ(rig.events->regCbDeviceEvents(nullptr), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.events->unregCbQuillonEvents(nullptr), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.events->regCbAudioIntelligenceEvents(&second), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.events->regCbLinkQualityEvents(&second), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.events->regCbAudioSenseEvents(nullptr), DM_RESULT_INVALID_ARGUMENT);
    // This list refuses registration with the general error, for null as well as for a real
    // pointer, whereas the audio sense list above answers null with an invalid argument.
    EXPECT_EQ(rig.events->regCbMOCEventsExt(nullptr), DM_RESULT_ERROR);
    // The cast serves only to pass a non-null pointer of the expected type; together with the null
    // call above it shows that the refusal does not depend on the argument.
    EXPECT_EQ(rig.events->regCbMOCEventsExt(reinterpret_cast<IMOCEventsExtCallback*>(&second)), DM_RESULT_ERROR);
    EXPECT_EQ(rig.events->unregCbMOCEventsExt(nullptr), DM_RESULT_ERROR);
    EXPECT_EQ(rig.events->getInterfaceQuery(), nullptr);

    // Registered twice, delivered once; audio intelligence never speaks.
    rig.reports->press({0xB7});
    // One talk key makes two events, and their order counts: the talk event comes before the
    // general button event.
    EXPECT_EQ(rig.events_(), (Strings{"talk 7 0 0", "button 7 0 0"}));
    EXPECT_EQ(second.takeUntil(kSentinel), (Strings{"talk 7 0 0", "button 7 0 0"}));
    // The second recorder has to join the base list before the next events are sent, because "base
    // 35" is the marker at which both recorders stop reading.
    EXPECT_EQ(rig.events->regCbBaseEvents(&second), DM_RESULT_SUCCESS);
    // The first event is the one under test and arrives as "quillon 9"; the second arrives as
    // "base 35" and closes the list. If anything else were delivered between them, the comparisons
    // below would show it.
    rig.headset->wirepath().sendEvent(0x0E99, {0x01});
    rig.headset->wirepath().sendEvent(0x0C00, {});
    // One worker delivers both in order: nothing comes between them.
    EXPECT_EQ(second.takeUntil("base 35"), Strings{"quillon 9"});
    EXPECT_EQ(rig.recorder.takeUntil("base 35"), Strings{"quillon 9"});
    EXPECT_EQ(rig.events->unregCbBaseEvents(&second), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.events->unregCbDeviceEvents(&second), DM_RESULT_SUCCESS);
    // The entry went with the call before, so repeating the call finds nothing.
    EXPECT_EQ(rig.events->unregCbDeviceEvents(&second), DM_RESULT_NOT_FOUND);
    EXPECT_EQ(rig.events->unregCbAudioIntelligenceEvents(&second), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.events->unregCbLinkQualityEvents(&second), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.events->unregCbQuillonEvents(&second), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.events->unregCbMOCEvents(&second), DM_RESULT_SUCCESS);
}

TEST(NewerDecoderInterfaces, AnotherHostCommandIsRefused)
{
    NewerRig rig;
    // The command is replaced after the rig has built its own decoder, so the refusal is met only
    // by the second decoder constructed below.
    rig.device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(new OtherCommand, IDisposableDeleter()));
    try {
        // The pointer is not kept: when a constructor throws, the language frees the memory of the
        // new expression. FAIL is reached only if construction succeeds.
        new BaseDeviceEvents2(rig.device);
        FAIL() << "constructed beside another host command";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Getting host command failed!");
    }
}

// --- usage lists ---

struct TableRow {
    // One row describes a usage entering the pressed list (make) and leaving it again (break). The
    // texts are the ends of log lines, and the string lists are the events in the order the
    // recorder must see them.
    uint16_t usage;
    const char* makeText; // null: nothing logged
    Strings onMake;
    const char* breakText;
    Strings onBreak;
};

// Builds the complete line, qualified name on both sides of the dash, and runs the text straight
// on. The space, or its absence, is therefore part of what is checked: " Subscribe" ends in
// "setInputReport Subscribe", but "Mobile Talk" ends in "setInputReportMobile Talk".
std::string roadLine(const char* text)
{
    return std::string("KRVDeviceCore::BaseDeviceEvents2::setInputReport - KRVDeviceCore::BaseDeviceEvents2::"
                       "setInputReport") +
           text;
}

TEST(NewerDecoderUsages, MakeAndBreakTables)
{
    // Rows with no make text and "button 0 0 0" are usages without a make entry of their own:
    // 0x50, for example, is reported as button 0 when it appears and as "base 16" when it leaves.
    // 0x8A and 0x8B differ between make and break only in capital letters, so their two texts are
    // counted separately.
    const TableRow rows[] = {
        {0x21, " Interface Hold State", {"base 19"}, " Interface Hold State", {"base 19"}},
        {0x32, "Mobile Call Status change", {"presence 1"}, "Mobile Call Status change", {"presence 1"}},
        {0x50, nullptr, {"button 0 0 0"}, " Mobile Link State", {"base 16"}},
        {0x52, nullptr, {"button 0 0 0"}, " Pstn Link State", {"base 12"}},
        {0x54, nullptr, {"button 0 0 0"}, " Voip Link State", {"base 14"}},
        {0x56, "Volume Orientation changed", {"base 40"}, "Volume Orientation changed", {"base 40"}},
        {0x5E, " DECT Density changed", {"base 39"}, " DECT Density changed", {"base 39"}},
        {0x60, " PSTN Talk", {"base 6"}, nullptr, {}},
        {0x61, " VOIP Talk", {"base 5"}, nullptr, {}},
        {0x62, " Subscribe", {"base 24"}, nullptr, {}},
        {0x63, "PSTN Talk Held", {"base 9"}, nullptr, {}},
        {0x64, "VOIP Talk Held", {"base 8"}, nullptr, {}},
        {0x65, " Subscribe Held", {"base 25"}, nullptr, {}},
        {0x66, " Pstn Talk And Subscribe Held", {"base 23"}, nullptr, {}},
        {0x67, " Pstn Talk And Voip Talk Held", {"base 20"}, nullptr, {}},
        {0x6A, "Mobile Talk", {"base 7"}, nullptr, {}},
        {0x6B, " Mobile Talk And Subscribe Held", {"base 29"}, nullptr, {}},
        {0x6C, " VOIP Talk And Subscribe Held", {"base 28"}, nullptr, {}},
        {0x6F, " Deskphone Headset", {"base 31"}, nullptr, {}},
        {0x70, " Pstn Talk And Mobile Talk Held", {"base 21"}, nullptr, {}},
        {0x72, " Voip Talk And Mobile Talk Held", {"base 22"}, nullptr, {}},
        {0x73, "Mobile Talk Held", {"base 10"}, nullptr, {}},
        {0x80, " Battery Level", {"battery 50"}, " Battery Level", {"battery 50"}},
        {0x81, " Headsets In Conference", {"headset 5 3 id"}, " Headsets In Conference", {"headset 5 3 id"}},
        {0x82, " Headset Range", {"headset 1 0"}, " Headset Range", {"headset 2 0"}},
        {0x8A, " MOC state changed", {}, " MOC State Changed", {}},
        {0x8B, " MOC hook changed", {}, " MOC Hook Changed", {}},
        {0x9E, " DialPadOC - make", {"moc 1 4096"}, " DialPadOC - break", {"moc 1 4096"}},
        {0xA0, nullptr, {"button 0 0 0"}, " RF Link", {"audio 8 2 0"}},
        {0xA1, " RFLink", {"audio 8 1 0"}, nullptr, {}},
        {0xA4, " OTA Subscription", {"base 37"}, " OTA Subscription", {"base 37"}},
        {0xA6, " RF Power Mode", {"base 3"}, " RF Power Mode", {"base 3"}},
        {0xB3, " Flash", {"button 3 0 0", "flash 3 0 0"}, nullptr, {}},
        {0xB5, " Mute", {"button 5 0 0"}, nullptr, {}},
        {0xB6, " Mute held", {"button 6 0 0"}, nullptr, {}},
        {0xB7, " Talk", {"talk 7 0 0", "button 7 0 0"}, nullptr, {}},
        {0xB9, " AVRCP Play", {"button 9 0 0"}, nullptr, {}},
        {0xBA, "AVRCP Pause", {"button 10 0 0"}, nullptr, {}},
        {0xBB, " AVRCP Fast forward", {"button 13 0 0"}, nullptr, {}},
        {0xBC, " AVRCP Rewind", {"button 14 0 0"}, nullptr, {}},
        {0xBD, " AVRCP Next", {"button 11 0 0"}, nullptr, {}},
        {0xBF, " AVRCP Stop", {"button 15 0 0"}, nullptr, {}},
        {0xC1, " Headset Type changed", {"base 34"}, " Headset Type changed", {"base 34"}},
        {0xC3, " Default Outgoing line", {"base 38"}, " Default Outgoing line", {"base 38"}},
        {0xC7, "BT Audio location change", {"base 27"}, "BT Audio location change", {"base 27"}},
        {0xD0, " Headset Dock State", {"headset 3 0"}, " Headset Dock State", {"headset 3 0"}},
        {0xD1, " Pstn Incoming Call", {"base 17"}, " Pstn Incoming Call", {"base 18"}},
        {0xD2, " Mobile Link State", {"base 15"}, nullptr, {}},
        {0xD3, " Pstn Link State", {"base 11"}, nullptr, {}},
        {0xD4, " Voip Link State", {"base 13"}, nullptr, {}},
        {0xD5, " RF Link Type", {"base 4"}, " RF Link Type", {"base 4"}},
        {0xDD, " Reject", {"button 33 0 0"}, nullptr, {}},
        {0xF8, " Windows Speaker", {}, nullptr, {}},
        {0xF9, " Windows Microphone", {"moc 1 128"}, " Windows Microphone", {"moc 0 128"}},
        {0x35, nullptr, {"button 0 0 0"}, nullptr, {}},
        {0x05, nullptr, {"button 0 0 0"}, nullptr, {}},
    };
    NewerRig rig;
    ASSERT_TRUE(rig.device->attach());
    for (const auto& row : rows) {
        // A fresh capture for each row keeps the counts below from including lines of earlier
        // rows.
        krvtest::LogCapture log;
        // The usage was not in the list before, so this report is its make. The empty report below
        // takes it out again, which is its break and also leaves the list clean for the next row.
        rig.reports->press({row.usage});
        EXPECT_EQ(rig.events_(), row.onMake) << std::hex << row.usage;
        rig.reports->press({});
        EXPECT_EQ(rig.events_(), row.onBreak) << std::hex << row.usage;
        const Strings texts = log.texts();
        // Compares whole texts, not substrings, so " Mute" is not also counted for " Mute held" or
        // " Mute changed".
        auto count = [&](const char* text) { return std::count(texts.begin(), texts.end(), roadLine(text)); };
        // When make and break log the same text, one count covers both and must be 2. For 0x21 the
        // line appears twice, for 0x60 once.
        const bool sameText = row.makeText && row.breakText && !std::strcmp(row.makeText, row.breakText);
        if (row.makeText) {
            EXPECT_EQ(count(row.makeText), sameText ? 2 : 1) << std::hex << row.usage;
        }
        if (row.breakText && !sameText) {
            EXPECT_EQ(count(row.breakText), 1) << std::hex << row.usage;
        }
    }
}

TEST(NewerDecoderUsages, ReportIdsKeepTheirOwnLists)
{
    NewerRig rig;
    ASSERT_TRUE(rig.device->attach());
    // The expected list can be followed from here: this report gives "base 17" and "base 6", the
    // repeat gives nothing, 0x61 under the other id gives "base 5", and the last report gives
    // "base 18" for the departing 0xD1.
    rig.reports->press({0x60, 0xD1});
    rig.reports->press({0x60, 0xD1}); // equal: nothing
    rig.reports->press({0x61}, ev::kButtons2);
    // Usage 0x61 has no break event, so this adds nothing. With one list shared by both ids, the
    // reports under the second id would make 0x60 and 0xD1 leave, and 0x60 would then be made
    // again with a second "base 6".
    rig.reports->press({}, ev::kButtons2);
    rig.reports->press({0x60}); // 0xD1 leaves report 0x10 only now
    // A make list comes in the order the HID layer lists the usages.
    EXPECT_EQ(rig.events_(), (Strings{"base 17", "base 6", "base 5", "base 18"}));
}

TEST(NewerDecoderUsages, VolumeKeysStepTheMixerUnlessTheDeviceSyncsVolume)
{
    auto system = std::make_shared<platform::audio::MemoryAudioSystem>();
    auto speaker = system->addEndpoint(platform::audio::Flow::Render,
                                       {L"Speakers (Simulated newer headset)", -65.25f, 0.0f, 0.0f, 100, -20.0f});
    system->addEndpoint(platform::audio::Flow::Capture, {L"Microphone (Simulated newer headset)"});
    // Has to be in place before the first key, because the mixer is initialised inside the volume
    // handler, as the nested InitAudioMixer trace in the line tests below shows.
    platform::audio::testhooks::setAudioSystem(system);
    NewerRig rig;
    rig.command->exclusive = true;
    ASSERT_TRUE(rig.device->attach());
    for (bool sync : {false, true}) {
        // The state is copied, changed in one field and written back, so the rest of the simulated
        // headset stays as it was.
        auto state = rig.headset->state();
        state.volumeSync = sync;
        rig.headset->setState(state);
        rig.reports->press({0xB1});
        rig.reports->press({});
        // Listeners hear of the key in both rounds; volume sync decides only whether the mixer is
        // stepped as well.
        EXPECT_EQ(rig.events_(), Strings{"button 1 0 0"}) << sync;
    }
    // Counted after both rounds, so a step made with volume sync on would raise the history to 2.
    EXPECT_EQ(speaker->levelHistory().size(), 1u) << "one step, from the key pressed without volume sync";
}

TEST(NewerDecoderUsages, MuteChangeAndTheMixer)
{
    // Each case sets up the device option, the mute state and the result of reading it, then names
    // the events and the microphone state that must follow.
    struct Case {
        bool muteLocal;
        bool muted;
        DMResult read;
        Strings events;
        bool micMutedAfter; // the microphone starts un-muted when muting, muted otherwise
    } cases[] = {
        {false, true, DM_RESULT_SUCCESS, {"mute 5 0 1"}, true},
        {true, true, DM_RESULT_SUCCESS, {"mute 5 0 1"}, false}, // the device mutes itself
        {true, false, DM_RESULT_SUCCESS, {"mute 5 0 0"}, false},
        {false, false, DM_RESULT_ERROR, {}, true},               // no state read: no change
    };
    for (const auto& c : cases) {
        auto system = std::make_shared<platform::audio::MemoryAudioSystem>();
        system->addEndpoint(platform::audio::Flow::Render, {L"Simulated newer headset"});
        // The microphone starts in the opposite state to the one reported, so a write by the mixer
        // always shows. In the third case it starts muted and must end un-muted although the
        // device mutes itself: that option holds back muting, not un-muting. In the fourth it
        // starts muted and stays so, because the state could not be read.
        auto mic = system->addEndpoint(platform::audio::Flow::Capture,
                                       {L"Simulated newer headset mic", -10, 0, 0, 100, 0, !c.muted});
        platform::audio::testhooks::setAudioSystem(system);
        NewerEventsOptions options;
        options.muteLocal = c.muteLocal;
        NewerRig rig(options);
        rig.command->exclusive = true;
        rig.command->muted = c.muted;
        rig.command->muteResult = c.read;
        ASSERT_TRUE(rig.device->attach());
        // Usage 0x9C says only that the mute state changed; the new state comes from the command,
        // prepared above with c.muted and c.read.
        rig.reports->press({0x9C});
        EXPECT_EQ(rig.events_(), c.events);
        EXPECT_EQ(mic->muted(), c.micMutedAfter) << c.muteLocal << c.muted;
    }
}

// A dialled number never reaches the log: the receive line of the report that
// carries the dial-pad value shows only its id, while the decoder still takes
// every key from the report it receives whole.
TEST(NewerDecoderUsages, DialledDigitsReachNoLog)
{
    NewerRig rig;
    ASSERT_TRUE(rig.device->attach());
    // Keys are handed on only beside an exclusive command, as DialPadKeys shows. Without this the
    // key list would stay empty, and the test would prove nothing about digits that were really
    // taken.
    rig.command->exclusive = true;
    krvtest::LogCapture log;
    // 0 1 2 ... 9 * #, as the pad sends them.
    const uint8_t values[] = {10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 17};
    for (uint8_t value : values) {
        rig.reports->press({0x9D}, ev::kButtons, value);
        // The usage must leave the list before the next key, or the following report would hold no
        // new make.
        rig.reports->press({}, ev::kButtons);
    }
    // Called for its waiting, not its result: the reports have to be through the decoder before
    // the keys and the log are looked at.
    rig.events_();
    EXPECT_EQ(rig.command->keys, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 25}));

    const auto records = log.records();
    // Shows that the capture really saw the reports, without which finding no digits would mean
    // little. Twelve values with one press and one release each make 24 receive lines for report
    // 0x10.
    const size_t receiveLines = std::count_if(records.begin(), records.end(), [](const krvtest::CapturedRecord& r) {
        return r.text.find("Rcv(<-): 10") != std::string::npos;
    });
    EXPECT_EQ(receiveLines, 2 * std::size(values)) << "each report has its receive line";
    // The report after its id, as any hex dump of it would read.
    const auto& usages = sim::headset::newerButtonUsages();
    // A pressed usage travels as its position in the device's usage list, counted from 1, because
    // 0 marks an empty slot. The buttons helper further down computes it in the same way.
    const auto slot = std::find(usages.begin(), usages.end(), 0x9D) - usages.begin() + 1;
    for (uint8_t value : values) {
        // Five bytes follow the id: four usage slots, of which only the first is filled, and then
        // the dial-pad value. Value 7 would therefore read as the slot, three zero bytes and "07".
        char body[32];
        std::snprintf(body, sizeof(body), "%02x 00 00 00 %02x", static_cast<unsigned>(slot), value);
        for (const auto& record : records) {
            std::string text = record.text;
            // Folded to lower case so that a dump in upper-case digits is found too. The lambda
            // takes unsigned char because std::tolower must not be given a negative value.
            std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
            EXPECT_EQ(text.find(body), std::string::npos) << record.text;
        }
    }
}

TEST(NewerDecoderUsages, DialPadKeys)
{
    // The reports are the same pair in each case, a make with the value and a break. What varies
    // is the command's exclusivity, the report id, the value, and whether the device describes the
    // value at all.
    struct Case {
        bool exclusive;
        uint8_t reportId;
        uint8_t value;
        Strings events;
        std::vector<uint32_t> keys;
        bool dialPadValue = true; // the device has the value 0x9B
    } cases[] = {
        {true, ev::kButtons, 12, {"base 26"}, {10}}, {true, ev::kButtons, 17, {"base 26"}, {25}},
        {true, ev::kButtons, 10, {"base 26"}, {0}},  {true, ev::kButtons, 7, {"base 26"}, {7}},
        {true, ev::kButtons, 0, {}, {}},             {false, ev::kButtons, 12, {}, {}},
        // Report 0x11 carries no dial-pad value of its own: it reads as 0, no key, no event.
        {true, ev::kButtons2, 12, {}, {}},
        // A value that cannot be read stays 255, the key that names none, and the
        // dial pad is announced all the same, on the make and on the break.
        {true, ev::kButtons, 12, {"base 26", "base 26"}, {255, 255}, false},
        {false, ev::kButtons, 12, {}, {}, false},
    };
    for (const auto& c : cases) {
        NewerEventsOptions options;
        options.dialPadValue = c.dialPadValue;
        NewerRig rig(options);
        ASSERT_TRUE(rig.device->attach());
        rig.command->exclusive = c.exclusive;
        krvtest::LogCapture log;
        // With a readable value the pair yields one key: 12 gives {10} on the make, and the break
        // adds none. With an unreadable value both halves give 255, hence two keys and two events.
        rig.reports->press({0x9D}, c.reportId, c.value);
        rig.reports->press({}, c.reportId);
        EXPECT_EQ(rig.events_(), c.events) << int(c.value) << " " << c.dialPadValue;
        EXPECT_EQ(rig.command->keys, c.keys) << int(c.value) << " " << c.dialPadValue;
        // Even the unreadable value must not be logged above debug level. The rfind at position 0
        // is a starts-with test, which limits the check to the decoder's own lines; log4cplus
        // gives more severe levels higher numbers.
        for (const auto& record : log.records())
            EXPECT_FALSE(record.text.rfind("KRVDeviceCore::BaseDeviceEvents2::", 0) == 0 &&
                         record.level > log4cplus::DEBUG_LOG_LEVEL)
                << record.text;
    }
}

TEST(NewerDecoderUsages, WithoutAttributesEveryReportAnswersOne)
{
    // The second argument leaves the device without attributes. The reports are handed straight to
    // setInputReport, so its result can be checked, and both must fail with nothing stored and no
    // event raised.
    NewerRig rig({}, false);
    const uint8_t buttons[] = {ev::kButtons, 44, 0, 0, 0, 0};
    const uint8_t version[] = {ev::kVersion, 0x20, 0x01};
    EXPECT_EQ(rig.events->setInputReport(buttons, sizeof(buttons)), DM_RESULT_ERROR);
    EXPECT_EQ(rig.events->setInputReport(version, sizeof(version)), DM_RESULT_ERROR);
    EXPECT_TRUE(rig.command->stored.empty());
    EXPECT_EQ(rig.recorder.take(), Strings{});
}

// --- state handlers and device reports ---

TEST(NewerDecoderHandlers, StatesReadFromTheHostCommand)
{
    NewerRig rig;
    ASSERT_TRUE(rig.device->attach());
    krvtest::LogCapture log;
    auto state = rig.headset->state();
    state.btConnection = true;
    state.headsetPlugged = true;
    rig.headset->setState(state);
    // The three reports give four events: 0x34 appears, then 0x78 appears while 0x34 leaves, then
    // 0x78 leaves. In the middle report the make is handled before the break, so "base 35"
    // precedes the second "base 41".
    rig.reports->press({0x34});
    rig.reports->press({0x78});
    rig.reports->press({});
    // Each change reads the state anew: 0x34 leaving the list reads it again.
    EXPECT_EQ(rig.events_(), (Strings{"base 41", "base 35", "base 41", "base 35"}));
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseDeviceEvents2::BTConnectionChanged BT Connect"));
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseDeviceEvents2::HeadsetQDStateChanged Headset Connect"));

    state.btConnection = false;
    state.headsetPlugged = false;
    rig.headset->setState(state);
    // Both usages now come in one report. The headset event precedes the connection event although
    // 0x34 is named first, since the order is that of the HID layer and not of the press.
    rig.reports->press({0x34, 0x78});
    EXPECT_EQ(rig.events_(), (Strings{"base 36", "base 42"}));

    // From here feature reads fail. The empty report makes both usages leave, so both handlers
    // run, and each must log its error and raise no event.
    rig.model->failOperation(sim::Operation::GetFeature, 31);
    rig.reports->press({});
    EXPECT_EQ(rig.events_(), Strings{});
    EXPECT_TRUE(log.contains("Unable to get BT Connection state"));
    EXPECT_TRUE(log.contains("Unable to get headset state"));
}

TEST(NewerDecoderHandlers, VersionReportIsStored)
{
    // The first case has every value described; the options of the second leave out the remote
    // version, which must then be stored as an empty text while the other values stay as they
    // were.
    struct Case {
        NewerEventsOptions options;
        std::vector<std::wstring> stored;
    } cases[] = {
        {{}, {L"base 0120", L"remote abcd", L"pic 0012", L"bt 0000", L"tuning 0305", L"language 0409",
              L"prompts 0007", L"type 2"}},
        {{true, false, false, {}}, {L"base 0120", L"remote ", L"pic 0012", L"bt 0000", L"tuning 0305",
                                L"language 0409", L"prompts 0007", L"type 2"}},
    };
    for (const auto& c : cases) {
        NewerRig rig(c.options);
        ASSERT_TRUE(rig.device->attach());
        sim::headset::NewerVersions versions;
        // The Bluetooth version is not set, so it reads as 0 and is stored as "0000". That differs
        // from the empty remote version in the second case, which could not be read at all.
        versions.base = 0x120;
        versions.remote = 0xABCD;
        versions.pic = 0x12;
        versions.tuning = 0x305;
        versions.voicePromptLanguage = 0x409;
        versions.voicePromptVersion = 7;
        versions.deviceType = 2;
        rig.reports->sendVersion(versions);
        // Storing the versions raises no event. The call also waits for the report to be handled
        // before the stored values are compared.
        EXPECT_EQ(rig.events_(), Strings{});
        EXPECT_EQ(rig.command->stored, c.stored);
    }
}

TEST(NewerDecoderHandlers, WithoutAVersionUsageTheReportTakesTheUsageListRoad)
{
    // These options take away the version usage, so the decoder does not know the id as a version
    // report. It still answers success, because the report is handled like an ordinary list of
    // usages.
    NewerRig rig({false, true, false, {}});
    const uint8_t version[] = {ev::kVersion, 0x20, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(rig.events->setInputReport(version, sizeof(version)), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.command->stored.empty()) << "nothing stored: not read as a version report";
}

TEST(NewerDecoderHandlers, MocReports)
{
    NewerRig rig;
    ASSERT_TRUE(rig.device->attach());
    krvtest::LogCapture log;
    // Any non-zero second value means on: 2 and 1 both arrive as 1. Code 0x20 maps to bit 32 and
    // logs its name, while 0x21 has no entry, so it arrives with states 0 and adds no name to the
    // count of 2.
    rig.reports->sendMoc(0x20, 2);
    rig.reports->sendMoc(0x20, 0);
    rig.reports->sendMoc(0x21, 1);
    EXPECT_EQ(rig.events_(), (Strings{"moc 1 32", "moc 0 32", "moc 1 0"}));
    EXPECT_EQ(log.count("KRVDeviceCore::BaseDeviceEvents2::HandleMOCReport MOC_STATE_HOLD"), 2u);
    // One byte below the three needed. The call goes directly to the decoder because the result
    // matters: a dropped report still answers success.
    const uint8_t shortMoc[] = {ev::kMoc, 0x20};
    EXPECT_EQ(rig.events->setInputReport(shortMoc, sizeof(shortMoc)), DM_RESULT_SUCCESS);
    EXPECT_TRUE(log.contains("MOC report too short (length=2) dropped"));
    EXPECT_EQ(rig.recorder.take(), Strings{});
}

TEST(NewerDecoderHandlers, HidPipeAnswers)
{
    NewerRig rig;
    ASSERT_TRUE(rig.device->attach());
    krvtest::LogCapture log;
    // With the id in front these 20 bytes make 21, just the required length, so the report passes
    // the length check and fails on its code 0x0A16. The next one does not start with 0xDE and is
    // ignored without a warning, although both log that they were received.
    rig.reports->sendPipe({0xDE, 0x0A, 0x16, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    rig.reports->sendPipe({0xDD, 0x0A, 0x17});
    EXPECT_EQ(rig.events_(), Strings{});
    EXPECT_EQ(log.count("Unrecognized Quillon command response."), 1u);
    EXPECT_EQ(log.count("HID pipe data report received"), 2u);
    // Answers to the serial-number requests land in the command's slots by kind.
    rig.reports->sendPipe({0xDE, 0x0A, 0x17, 0x00, 0x4B, 0x31, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x4B});
    rig.reports->sendPipe({0xDE, 0x0A, 0x19, 0x00, 0x4B, 0x32, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x4B});
    // No event announces a stored serial number, and the wait makes sure that both answers have
    // been handled before the slots are read.
    EXPECT_EQ(rig.events_(), Strings{});
    std::array<uint8_t, 16> serial{};
    EXPECT_EQ(rig.command->getSerialNumberThroughHidPipe(serial.data(), 1), DM_RESULT_SUCCESS);
    EXPECT_EQ(serial, (std::array<uint8_t, 16>{0x4B, 0x31, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x4B}));
    EXPECT_EQ(rig.command->getSerialNumberThroughHidPipe(serial.data(), 2), DM_RESULT_SUCCESS);
    // The array is reused, and only its second byte tells the two answers apart: 0x31 was sent for
    // kind 1 and 0x32 for kind 2. Still finding 0x31 would mean that slot 2 had not been
    // delivered.
    EXPECT_EQ(serial[1], 0x32);
    // The code 0x0A17 is a known one, but the length is checked first, so the report is dropped
    // with its length of 8 and nothing is stored.
    const uint8_t shortPipe[] = {ev::kPipe, 0xDE, 0x0A, 0x17, 0, 1, 2, 3};
    EXPECT_EQ(rig.events->setInputReport(shortPipe, sizeof(shortPipe)), DM_RESULT_SUCCESS);
    EXPECT_TRUE(log.contains("HID pipe report too short (length=8, at least 21 expected) dropped"));
}

} // namespace

// Every road, every usage of the make and break tables, the handlers and their
// failure paths, fed to the decoder as the reader thread would, with the whole
// ordered list of the decoder's lines (and of the host-command reads the
// handlers trace).
namespace {

using krvtest::Lines;
using krvtest::operator+;
using Report = std::vector<uint8_t>;

// The constants from here to kUsages are built at start-up in the order they are written, each
// from those above it. Moving one above a constant it uses would read a string or list that is not
// yet constructed.
const std::string kDecoder = "KRVDeviceCore::BaseDeviceEvents2::";
const std::string kCommand = "KRVDeviceCore::BaseHostCommand2::";

// Wraps a function's trace lines around the body, so nested calls give nested scopes: the lines of
// an inner handler stand between the lines of the outer one.
Lines traced(const std::string& function, const Lines& body = {})
{
    return krvtest::tracedLines("DeviceManager", function, body);
}

Lines op(const std::string& name, const Lines& body = {})
{
    return traced(kDecoder + name, body);
}

// The level is a single letter as it appears in the log: D, I, W and E are used here for debug,
// info, warning and error.
std::string said(char level, const std::string& name, const std::string& text)
{
    return krvtest::logLine("DeviceManager", level, kDecoder + name, text);
}

// A handler's message: its own name, then the text run on.
std::string named(const std::string& name, const std::string& text)
{
    return said('D', name, kDecoder + name + text);
}

// The usage's own line comes first and the handler's lines follow, because the decoder logs the
// usage before it calls the handler.
Lines road(const char* text, Lines handler = {})
{
    return Lines{named("setInputReport", text)} + handler;
}

// Initialising the mixer with no message inside the scope. A failed attach adds an info line
// there, which the row "a mixer that cannot attach" spells out itself.
const Lines kNoMixer = op("InitAudioMixer");
// The command's state queries trace nothing of their own: the feature read
// below them does.
const Lines kFeatureRead = traced(kCommand + "getFeatureUsage");
const Lines kBTConnect = op("BTConnectionChanged", kFeatureRead +
                                                       Lines{named("BTConnectionChanged", " BT Disconnect")});
// In the table this list stands without a road line, since usage 0x78 logs no text of its own
// before the handler. The simulated headset starts unplugged and without a connection, so the
// handlers report the disconnected states.
const Lines kPlug = op("HeadsetQDStateChanged", kFeatureRead +
                                                    Lines{named("HeadsetQDStateChanged", " Headset Disconnect")});
const Lines kPresence =
    op("MobilePresenceChanged",
       {named("MobilePresenceChanged", " notifying listeners that presence changed; state: MOBILE_CALL_STATE_INCOMING")});
// Volume sync is asked for first, which costs a feature read, and only then does the mixer
// operation run and initialise the mixer inside its own scope.
Lines volume(const char* operation)
{
    return op("HasVolumeSync", kFeatureRead) + op(operation, kNoMixer);
}

struct UsageRow {
    uint16_t usage;
    Lines onMake;  // whole: the road's line and the handler's
    Lines onBreak;
};

// Covers lines only; the events are checked by MakeAndBreakTables. Each usage the simulated
// headset lists needs a row, even one that logs nothing such as 0x05, because a missing row fails
// the test below.
const UsageRow kUsages[] = {
    {0x21, road(" Interface Hold State"), road(" Interface Hold State")},
    {0x32, road("Mobile Call Status change", kPresence), road("Mobile Call Status change", kPresence)},
    {0x34, road("BT Connection change", kBTConnect), road("BT Connection change", kBTConnect)},
    {0x50, {}, road(" Mobile Link State")},
    {0x52, {}, road(" Pstn Link State")},
    {0x54, {}, road(" Voip Link State")},
    {0x56, road("Volume Orientation changed"), road("Volume Orientation changed")},
    {0x5E, road(" DECT Density changed"), road(" DECT Density changed")},
    {0x60, road(" PSTN Talk"), {}},
    {0x61, road(" VOIP Talk"), {}},
    {0x62, road(" Subscribe"), {}},
    {0x63, road("PSTN Talk Held"), {}},
    {0x64, road("VOIP Talk Held"), {}},
    {0x65, road(" Subscribe Held"), {}},
    {0x66, road(" Pstn Talk And Subscribe Held"), {}},
    {0x67, road(" Pstn Talk And Voip Talk Held"), {}},
    {0x6A, road("Mobile Talk"), {}},
    {0x6B, road(" Mobile Talk And Subscribe Held"), {}},
    {0x6C, road(" VOIP Talk And Subscribe Held"), {}},
    {0x6F, road(" Deskphone Headset"), {}},
    {0x70, road(" Pstn Talk And Mobile Talk Held"), {}},
    {0x72, road(" Voip Talk And Mobile Talk Held"), {}},
    {0x73, road("Mobile Talk Held"), {}},
    {0x78, kPlug, kPlug},
    {0x80, road(" Battery Level", op("BatteryPowerChanged")), road(" Battery Level", op("BatteryPowerChanged"))},
    {0x81, road(" Headsets In Conference", op("ConferenceHeadsetChanged")),
     road(" Headsets In Conference", op("ConferenceHeadsetChanged"))},
    {0x82, road(" Headset Range", op("HeadsetRangeChanged")), road(" Headset Range", op("HeadsetRangeChanged"))},
    {0x8A, road(" MOC state changed", op("MOCStateChange")), road(" MOC State Changed", op("MOCStateChange"))},
    {0x8B, road(" MOC hook changed", op("MOCHookChange")), road(" MOC Hook Changed", op("MOCHookChange"))},
    {0x9C, road(" Mute changed", op("MuteChanged", op("MuteChanged"))),
     road(" Mute changed", op("MuteChanged", op("MuteChanged")))},
    {0x9D, road(" DialPad - make", op("GetDialPadKey")), road(" DialPad - break", op("GetDialPadKey"))},
    {0x9E, road(" DialPadOC - make", op("MOCDTMFAck")), road(" DialPadOC - break", op("MOCDTMFAck"))},
    {0xA0, {}, road(" RF Link", op("RFLinkChanged"))},
    {0xA1, road(" RFLink", op("RFLinkChanged")), {}},
    {0xA4, road(" OTA Subscription"), road(" OTA Subscription")},
    {0xA6, road(" RF Power Mode"), road(" RF Power Mode")},
    {0xB1, road(" Volume up", volume("AudioMixerIncreaseVolume")), {}},
    {0xB2, road(" Volume down", volume("AudioMixerDecreaseVolume")), {}},
    {0xB3, road(" Flash"), {}},
    {0xB5, road(" Mute"), {}},
    {0xB6, road(" Mute held"), {}},
    {0xB7, road(" Talk"), {}},
    {0xB9, road(" AVRCP Play"), {}},
    {0xBA, road("AVRCP Pause"), {}},
    {0xBB, road(" AVRCP Fast forward"), {}},
    {0xBC, road(" AVRCP Rewind"), {}},
    {0xBD, road(" AVRCP Next"), {}},
    {0xBF, road(" AVRCP Stop"), {}},
    {0xC1, road(" Headset Type changed"), road(" Headset Type changed")},
    {0xC3, road(" Default Outgoing line"), road(" Default Outgoing line")},
    {0xC7, road("BT Audio location change"), road("BT Audio location change")},
    {0xD0, road(" Headset Dock State", op("HeadsetDockChanged")), road(" Headset Dock State", op("HeadsetDockChanged"))},
    {0xD1, road(" Pstn Incoming Call"), road(" Pstn Incoming Call")},
    {0xD2, road(" Mobile Link State"), {}},
    {0xD3, road(" Pstn Link State"), {}},
    {0xD4, road(" Voip Link State"), {}},
    {0xD5, road(" RF Link Type"), road(" RF Link Type")},
    {0xDD, road(" Reject"), {}},
    {0xF8, road(" Windows Speaker", op("MOCWindowsSpeakerChange")), {}},
    {0xF9, road(" Windows Microphone", op("MOCMicrophoneChange")), road(" Windows Microphone", op("MOCMicrophoneChange"))},
    {0x05, {}, {}},
    {0x35, {}, {}},
};

// Builds a button report by hand: the id at byte 0, the pressed usages from byte 1 and the
// dial-pad value at byte 5. That leaves four slots, so a fifth usage would be overwritten by the
// dial-pad value. Usages must be in the headset's list, since the search result is used unchecked.
Report buttons(std::vector<uint16_t> usages, uint8_t dialPad = 0)
{
    const auto& all = sim::headset::newerButtonUsages();
    Report report(ev::kInputLength, 0);
    report[0] = ev::kButtons;
    size_t slot = 1;
    for (uint16_t u : usages)
        report[slot++] = static_cast<uint8_t>(std::find(all.begin(), all.end(), u) - all.begin() + 1);
    report[5] = dialPad;
    return report;
}

Report padded(Report report)
{
    // Only ever lengthens: the short lists in the rows are filled with zeros up to the input
    // length, and a longer report keeps its size. For the pipe rows this lifts four bytes past the
    // 21 the decoder asks for, so they reach the check of the code.
    report.resize(std::max(report.size(), ev::kInputLength), 0);
    return report;
}

// The reports of a row go to one decoder in order, so a later one can depend on the list an
// earlier one left. Setup may be null, and it runs before any line is collected; attributes set to
// false builds the device without them.
struct RoadRow {
    std::string name;
    NewerEventsOptions options;
    std::function<void(NewerRig&)> setup;
    std::vector<Report> reports;
    Lines lines;
    bool attributes = true;
};

std::vector<RoadRow> roadRows()
{
    const NewerEventsOptions plain;
    auto exclusive = [](NewerRig& rig) { rig.command->exclusive = true; };
    auto mixer = [](bool endpoints) {
        // The flag is captured by value because the returned function outlives this call. With
        // false the audio system exists but has no endpoints, which is how the failing attach is
        // brought about.
        return [endpoints](NewerRig& rig) {
            auto system = std::make_shared<platform::audio::MemoryAudioSystem>();
            if (endpoints) {
                system->addEndpoint(platform::audio::Flow::Render, {L"Speakers (Simulated newer headset)"});
                system->addEndpoint(platform::audio::Flow::Capture, {L"Microphone (Simulated newer headset)"});
            }
            platform::audio::testhooks::setAudioSystem(system);
            rig.command->exclusive = true;
            // Needed by the mute row, where the muted state leads the handler on to the microphone
            // mute in the mixer.
            rig.command->muted = true;
        };
    };
    auto connected = [](NewerRig& rig) {
        auto state = rig.headset->state();
        state.btConnection = true;
        state.headsetPlugged = true;
        rig.headset->setState(state);
    };
    const std::string pipe = "HID pipe data report received";
    // Each row lists all lines expected, in order. An empty list, as in the row without
    // attributes, therefore demands that the decoder writes nothing.
    return {
        {"version", plain, nullptr, {padded({ev::kVersion, 0x20, 0x01})},
         Lines{said('D', "setInputReport", "Device FW Version report received")} + op("GetVersion")},
        {"MOC report", plain, nullptr, {padded({ev::kMoc, 0x20, 2}), padded({ev::kMoc, 0x21, 1})},
         Lines{said('D', "setInputReport", "MOC report received")} +
             op("HandleMOCReport", {named("HandleMOCReport", " MOC_STATE_HOLD"),
                                    named("HandleMOCReport", " notifying listeners that MOC report received")}) +
             Lines{said('D', "setInputReport", "MOC report received")} +
             op("HandleMOCReport", {named("HandleMOCReport", " notifying listeners that MOC report received")})},
        {"HID-pipe answers", plain, nullptr,
         {padded({ev::kPipe, 0xDE, 0x0A, 0x16}), padded({ev::kPipe, 0xDD, 0x0A, 0x17})},
         {said('D', "setInputReport", pipe), said('W', "setInputReport", "Unrecognized Quillon command response."),
          said('D', "setInputReport", pipe)}},
        {"the same usages again", plain, nullptr, {buttons({0x60}), buttons({0x60})}, road(" PSTN Talk")},
        // The make list comes in the order the HID layer lists the usages.
        {"connected states", plain, connected, {buttons({0x34, 0x78})},
         op("HeadsetQDStateChanged", kFeatureRead + Lines{named("HeadsetQDStateChanged", " Headset Connect")}) +
             road("BT Connection change",
                  op("BTConnectionChanged", kFeatureRead + Lines{named("BTConnectionChanged", " BT Connect")}))},
        {"states that cannot be read", plain,
         [](NewerRig& rig) { rig.model->failOperation(sim::Operation::GetFeature, 31); }, {buttons({0x34, 0x78})},
         op("HeadsetQDStateChanged",
            kFeatureRead + Lines{said('E', "HeadsetQDStateChanged", "Unable to get headset state")}) +
             road("BT Connection change",
                  op("BTConnectionChanged",
                     kFeatureRead + Lines{said('E', "BTConnectionChanged", "Unable to get BT Connection state")}))},
        {"mute changed, the state unreadable", plain,
         [](NewerRig& rig) { rig.command->muteResult = DM_RESULT_ERROR; }, {buttons({0x9C})},
         road(" Mute changed",
              op("MuteChanged",
                 op("MuteChanged", {said('W', "MuteChanged", "Unable to read the mute state; mute change not reported")})))},
        {"dial pad on an exclusive command", plain, exclusive, {buttons({0x9D}, 12)},
         road(" DialPad - make", op("GetDialPadKey"))},
        {"mute through the mixer", plain, mixer(true), {buttons({0x9C})},
         road(" Mute changed", op("MuteChanged", op("MuteChanged", op("AudioMixerMicrophoneMute", kNoMixer))))},
        {"volume through the mixer", plain, mixer(true), {buttons({0xB1})},
         road(" Volume up", volume("AudioMixerIncreaseVolume"))},
        {"a mixer that cannot attach", plain, mixer(false), {buttons({0xB1})},
         road(" Volume up", op("HasVolumeSync", kFeatureRead) +
                                op("AudioMixerIncreaseVolume",
                                   op("InitAudioMixer", {said('I', "InitAudioMixer", "Mixer Attach failed")})))},
        {"an empty report", plain, nullptr, {Report{}},
         {said('W', "setInputReport", "Empty input report dropped (length=0)")}},
        {"a Wirepath segment out of order", plain, nullptr,
         {padded({sim::headset::report::kPipe, 2, 3, 0x10, 0x26})},
         {said('W', "setInputReport",
               "Wirepath segment 2 of 3 dropped: it does not follow the segment before (0 bytes collected, next "
               "segment expected 0 of 0)")}},
        {"without attributes", plain, nullptr, {buttons({0xB7}), padded({ev::kVersion, 0x20, 0x01})}, {}, false},
    };
}

// The decoder's lines and the host-command reads it traces, whatever logger
// they went to.
template <class Act>
Lines decoderLines(Act&& act)
{
    // The leading space makes the name match as a word of its own. Lines of the device, the reader
    // and the simulation are left out, so rows need not change when those parts log differently.
    return krvtest::linesWritten(act, [](const std::string& line) {
        return line.find(" " + kDecoder) != std::string::npos || line.find(" " + kCommand) != std::string::npos;
    });
}

TEST(NewerDecoderLines, EveryRoadAndUsageWritesItsWholeSequence)
{
    std::vector<RoadRow> rows = roadRows();
    // Goes through the headset's own list rather than the table, so a usage added to the
    // simulation without a row here is noticed. Each one becomes a row of two reports, pressed and
    // released, with the lines of both joined.
    for (uint16_t usage : sim::headset::newerButtonUsages()) {
        const auto row = std::find_if(std::begin(kUsages), std::end(kUsages),
                                      [usage](const UsageRow& r) { return r.usage == usage; });
        ASSERT_NE(row, std::end(kUsages)) << "no row for usage " << std::hex << usage;
        std::ostringstream name;
        name << "usage 0x" << std::hex << usage;
        rows.push_back({name.str(), {}, nullptr, {buttons({usage}), buttons({})}, row->onMake + row->onBreak});
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new rig for each row, because the decoder remembers the last list of usages and a
        // leftover one would turn makes into breaks or hide them.
        NewerRig rig(row.options, row.attributes);
        if (row.setup)
            row.setup(rig);
        // The decoder is called directly on this thread, so the collected lines are complete when
        // the call returns and can be compared without a sentinel.
        EXPECT_EQ(decoderLines([&] {
                      for (const Report& report : row.reports)
                          rig.events->setInputReport(report.data(), static_cast<int32_t>(report.size()));
                  }),
                  row.lines);
    }

    // Each registering operation traces under its own name.
    {
        NewerRig rig;
        Recorder other;
        Lines expected;
        // Each name stands for a registration followed by its removal, in the order of the calls
        // below. A scope without a body is expected from all of them, including the calls that are
        // given null.
        for (const char* name : {"DeviceEvents", "DeviceEventsExt", "BaseEvents", "MobilePresenceEvents", "MOCEvents",
                                 "HIDPipeEvents", "AudioSenseEvents", "AudioIntelligenceEvents", "LinkQualityEvents",
                                 "QuillonEvents", "MOCEventsExt"})
            expected = expected + op(std::string("regCb") + name) + op(std::string("unregCb") + name);
        EXPECT_EQ(decoderLines([&] {
                      // Results are ignored here, since RegistrationResultsAndSilentLists deals
                      // with them. The comma operator guarantees that each registration runs
                      // before its removal, which the expected order relies on.
                      auto* e = rig.events;
                      e->regCbDeviceEvents(&other), e->unregCbDeviceEvents(&other);
                      e->regCbDeviceEventsExt(&other), e->unregCbDeviceEventsExt(&other);
                      e->regCbBaseEvents(&other), e->unregCbBaseEvents(&other);
                      e->regCbMobilePresenceEvents(&other), e->unregCbMobilePresenceEvents(&other);
                      e->regCbMOCEvents(&other), e->unregCbMOCEvents(&other);
                      e->regCbHIDPipeEvents(nullptr), e->unregCbHIDPipeEvents(nullptr);
                      e->regCbAudioSenseEvents(nullptr), e->unregCbAudioSenseEvents(nullptr);
                      e->regCbAudioIntelligenceEvents(&other), e->unregCbAudioIntelligenceEvents(&other);
                      e->regCbLinkQualityEvents(&other), e->unregCbLinkQualityEvents(&other);
                      e->regCbQuillonEvents(&other), e->unregCbQuillonEvents(&other);
                      e->regCbMOCEventsExt(nullptr), e->unregCbMOCEventsExt(nullptr);
                  }),
                  expected);
    }

    // Construction looks the reports up; Release traces around the destructor.
    NewerRig rig;
    // The rig's own decoder was built before the capture starts, so these lines belong to the new
    // one alone. Release destroys the decoder, and the destructor's trace therefore lies inside
    // that of Release; the pointer must not be used afterwards.
    EXPECT_EQ(decoderLines([&] { (new BaseDeviceEvents2(rig.device))->Release(); }),
              op("InitReportIDs") + op("Release", op("~BaseDeviceEvents2")));
}

} // namespace
