// The newer command on an opened simulated newer headset: registration and
// sign-on, Wirepath negotiation, and the reports the device receives for each
// primitive, written out byte for byte.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_lines.h"
#include "devicecore/commands/newer_headset_rig.h"
#include "devicecore/commands/ring_while_signing_test_helper.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "platform/hid/sim_backend.h"
#include "sim/headset/newer_headset.h"
#include "sim/wirepath/sim_message.h"
#include "sim/scenario.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using KRVDeviceCore::BaseHostCommand2;
using sim::headset::HeadsetState;
using krvtest::hostcommand::Bytes;

using krvtest::hostcommand::HeadsetRig;
using krvtest::hostcommand::hex;

// Attach and detach are checked from three sides: the exact ordered writes, what the command says
// about itself, and the state of the simulated headset. takeWrites hands over the writes made
// since it was last called, which is why the list after detach holds the sign-off alone and not
// the attach reports again.
TEST(NewerCommandOnDevice, AttachSignsOnNegotiatesWirepathAndAsksForTheVersion)
{
    HeadsetRig rig;
    // Nothing below means much on a device that failed to attach, so the test stops here instead
    // of going on.
    ASSERT_TRUE(rig.device->attach());
    // The order is part of the check: sign-on, then negotiation, then the version request. The
    // first byte of a report is its id: 3 carries the sign-on value, 1 is the pipe and 2 holds the
    // buttons. The press and the release of 0xF2 are therefore two reports that differ in a single
    // bit.
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{
                                    // sign-on: 0x8F = 1
                                    hex("03 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                                    // Wirepath: host protocol version 1, 2, 0 in one segment
                                    hex("01 01 01 10 07 00 00 00 01 01 02 00 00 00 00 00"),
                                    // firmware version request: 0xF2 pressed and released
                                    hex("02 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                                    hex("02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                                }));
    EXPECT_TRUE(rig.command->isExclusive());
    EXPECT_EQ(rig.command->wirepath().getNegotiatedVersion(), 2);
    EXPECT_TRUE(rig.command->wirepath().isSettingSupported(0x0F16)) << "the device's metadata arrived";
    const HeadsetState state = rig.headset->state();
    EXPECT_EQ(state.signOn, 1);
    // A press and its release count as one request, so the two button reports above give 1 and not
    // 2.
    EXPECT_EQ(state.versionRequests, 1u);

    ASSERT_TRUE(rig.device->detach());
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{hex("03 FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00")}));
    // The headset reads the sign-off byte 0xFF as a signed value, hence -1.
    EXPECT_EQ(rig.headset->state().signOn, -1);
    EXPECT_FALSE(rig.command->isExclusive());

    // Signed off, the command has no output report entries: button writes fail.
    krvtest::LogCapture log;
    // Detach dropped the entries that button writes are built from, so the call fails before a
    // report goes out: the write list stays empty and the reason lands in the log. The log capture
    // has to exist before this call to see that line.
    EXPECT_EQ(rig.command->setRing(true), DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->getDeviceUsageForReportId(2), nullptr);
    EXPECT_TRUE(rig.takeWrites().empty());
    EXPECT_TRUE(log.contains("No output report entry for report id 2; the command is not registered"));
}

// Registers again on a command that attach has already registered, so a mode shows both what it
// changes and what it leaves. Modes 13, 1 and 5 send the same three reports, and of these only 13
// leaves the command exclusive. Mode 2 signs off; 3, 0 and 14 are refused with nothing sent.
TEST(NewerCommandOnDevice, RegistrationModes)
{
    const struct {
        int32_t mode;
        DMResult result;
        // Checked for refused modes too, because a refusal can still change it. Attach leaves the
        // command exclusive, yet 3 and 0 return an error and end with false, while 14 returns an
        // error and ends with true.
        bool exclusive;
        // The reports caused by the registration alone, in order. An empty list is a real
        // expectation: nothing may reach the device.
        std::vector<Bytes> writes;
    } cases[] = {
        {13, DM_RESULT_SUCCESS, true,
         {hex("03 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), hex("02 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
          hex("02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")}},
        {1, DM_RESULT_SUCCESS, false,
         {hex("03 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), hex("02 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
          hex("02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")}},
        {5, DM_RESULT_SUCCESS, false,
         {hex("03 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), hex("02 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
          hex("02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")}},
        {3, DM_RESULT_ERROR, false, {}},
        {0, DM_RESULT_ERROR, false, {}},
        {14, DM_RESULT_ERROR, true, {}},
        {2, DM_RESULT_SUCCESS, false, {hex("03 FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new rig for each mode, since the exclusive flag and the sign-on left by one
        // registration would otherwise colour the next.
        HeadsetRig rig;
        rig.attach(); // Wirepath is negotiated once: later registrations send no request
        EXPECT_EQ(rig.command->registerCommand(c.mode), c.result);
        EXPECT_EQ(rig.command->isExclusive(), c.exclusive);
        // rig.attach() leaves no writes waiting, unlike a direct device attach; otherwise the
        // attach reports would turn up here and the refused modes, with their empty lists, would
        // fail.
        EXPECT_EQ(rig.takeWrites(), c.writes);
    }
}

// Construction, Release, each registration mode and the event decoder's
// queries: the result and the whole ordered sequence of the command's lines
// under "DeviceManager". Registration, construction and destruction have no
// scope of their own; the queries have their barrier only.
TEST(NewerCommandOnDevice, LifecycleAndRegistrationLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::newer;
    // One row of the table. The action gets the whole rig and not just its command, because the
    // first row builds a second command on the rig's device.
    struct Case {
        const char* name;
        std::function<int(HeadsetRig&)> act;
        int result;
        Lines lines;
    };
    // Receives the answers of the three queries. Its value is not compared: this table is about
    // results and log lines, and the values are checked in the feature read test.
    bool flag = false;
    // The lines of one button write. Registration with mode 13 expects them twice, once for the
    // press of 0xF2 and once for its release.
    const Lines press = newer.buttonWrite();
    // Signing on and signing off run through the same scope, initSignOnExclusive, and differ in
    // the debug text. The text comes first and the nested setOutputValue scope follows, so the
    // line is logged before the value is written.
    auto signOn = [](const char* text) {
        return newer.scope("initSignOnExclusive",
                           Lines{newer.debug("initSignOnExclusive", text)} + newer.scope("setOutputValue"));
    };
    // The order inside a row matters. Mode 13 prepares the report buffers before it signs on and
    // asks for the version last; mode 2 signs off first and clears the output usages afterwards.
    // The refused mode 3 leaves no line at all.
    const Case cases[] = {
        {"constructed and released",
         [](HeadsetRig& rig) {
             (new BaseHostCommand2(rig.device, nullptr))->Release();
             // Release gives this row nothing to compare, so 0 fills the result column and the
             // lines alone decide.
             return 0;
         },
         0, newer.scope("initOutputReportBuffers")},
        {"register 13", [](HeadsetRig& rig) { return int(rig.command->registerCommand(13)); }, DM_RESULT_SUCCESS,
         newer.scope("initOutputReportBuffers") + signOn("sign on") +
             newer.scope("getDeviceFirmwareVersion", press + press)},
        {"register 2", [](HeadsetRig& rig) { return int(rig.command->registerCommand(2)); }, DM_RESULT_SUCCESS,
         signOn("sign off") + newer.scope("cleanupOutputReportUsages")},
        {"register 3", [](HeadsetRig& rig) { return int(rig.command->registerCommand(3)); }, DM_RESULT_ERROR, {}},
        {"isVolumeSyncNeeded", [&](HeadsetRig& rig) { return int(rig.command->isVolumeSyncNeeded(&flag)); },
         DM_RESULT_SUCCESS, newer.scope("getFeatureUsage")},
        {"getHeadsetPlugged", [&](HeadsetRig& rig) { return int(rig.command->getHeadsetPlugged(&flag)); },
         DM_RESULT_SUCCESS, newer.scope("getFeatureUsage")},
        {"getBTConnection", [&](HeadsetRig& rig) { return int(rig.command->getBTConnection(&flag)); },
         DM_RESULT_SUCCESS, newer.scope("getFeatureUsage")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rig comes before the log capture on purpose. Building the rig also builds its
        // command, which logs initOutputReportBuffers; with the two declarations swapped, that
        // scope would appear in front of each row's expected lines.
        HeadsetRig rig;
        krvtest::hostcommand::CommandLines log;
        EXPECT_EQ(c.act(rig), c.result);
        // Read after the action has run and while the rig still lives, so lines from tearing down
        // the rig's command are not part of the comparison.
        EXPECT_EQ(log.lines(), c.lines);
    }
}

// Every IHostCommand operation of the newer command on the attached headset,
// and isSupported with each of its traced steps: the result and the whole
// ordered sequence of the command's lines (logger "DeviceManager").
TEST(NewerCommandOnDevice, HostCommandOperationsLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::newer;
    using Case = krvtest::hostcommand::LineCase<BaseHostCommand2>;
    // These three variables only give the getters somewhere to write. The rows share them, which
    // does no harm because their contents are not compared.
    int32_t state = 0;
    bool muted = false;
    wchar_t text[16] = {};
    const Lines button = newer.buttonWrite();
    // The wireless check is a step of its own in getAudioState and setAudioState, and it comes
    // before the audio value is read or written. isSupported(6) makes the same check.
    const Lines wireless = newer.scope("isWireless");
    // Wraps the lines of the inner steps in the scope of isSupported. An empty argument, as for 4,
    // means the answer came without a further traced step.
    auto supported = [](const Lines& inner) { return newer.scope("isSupported", inner); };
    // Nesting in the expected lines mirrors the calls. getAudioState, for instance, opens its
    // scope, runs isWireless to its end, then enters getAudioEnabled, which in turn enters
    // getFeatureValue. Moving a call in or out of another one changes the sequence and fails the
    // row, even if the result stays the same.
    const std::vector<Case> cases = {
        {"setRing", [](BaseHostCommand2& c) { return int(c.setRing(true)); }, DM_RESULT_SUCCESS,
         newer.scope("setRing", button)},
        {"getAudioState", [&](BaseHostCommand2& c) { return int(c.getAudioState(&state)); }, DM_RESULT_SUCCESS,
         newer.scope("getAudioState", wireless + newer.scope("getAudioEnabled", newer.scope("getFeatureValue")))},
        {"setAudioState", [](BaseHostCommand2& c) { return int(c.setAudioState(1)); }, DM_RESULT_SUCCESS,
         newer.scope("setAudioState", wireless + newer.scope("setAudioEnabled", newer.scope("setOutputValue")))},
        {"getMute", [&](BaseHostCommand2& c) { return int(c.getMute(&muted)); }, DM_RESULT_SUCCESS,
         newer.scope("getMute", newer.scope("getDeviceMuteState", newer.scope("getFeatureValue")))},
        {"getVersion 4", [&](BaseHostCommand2& c) { return int(c.getVersion(4, text, 16)); }, DM_RESULT_SUCCESS,
         newer.scope("getVersion")},
        {"getVersion 10", [&](BaseHostCommand2& c) { return int(c.getVersion(10, text, 16)); },
         DM_RESULT_NOT_SUPPORTED, newer.scope("getVersion")},
        {"isSupported 4", [](BaseHostCommand2& c) { return int(c.isSupported(4)); }, true, supported({})},
        {"isSupported 6", [](BaseHostCommand2& c) { return int(c.isSupported(6)); }, false, supported(wireless)},
        {"isSupported 9", [](BaseHostCommand2& c) { return int(c.isSupported(9)); }, false,
         supported(newer.scope("isDongle"))},
        {"isSupported 13", [](BaseHostCommand2& c) { return int(c.isSupported(13)); }, true,
         supported(newer.scope("isMultipleInterfaceSupported"))},
        {"isSupported 14", [](BaseHostCommand2& c) { return int(c.isSupported(14)); }, false,
         supported(newer.scope("isBTDFUSupported"))},
        {"isSupported 16", [](BaseHostCommand2& c) { return int(c.isSupported(16)); }, false,
         supported(newer.scope("isPeripheralDevice",
                               newer.scope("isSecondaryDevice", newer.scope("getFeatureUsage"))))},
        {"isSupported 17", [](BaseHostCommand2& c) { return int(c.isSupported(17)); }, false,
         supported(newer.scope("isOCMuteLocal"))},
        {"isSupported 20", [](BaseHostCommand2& c) { return int(c.isSupported(20)); }, false,
         supported(newer.scope("isHeadsetWithNoCallControl"))},
    };
    // The callback decides what a row runs on: a new rig, attached first and then handed to check.
    // The expected lines hold nothing from registration, so the comparison covers what happens
    // inside check, not the attach before it.
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        HeadsetRig rig;
        rig.attach();
        check(*rig.command);
    });
}

// Every IHostCommandExt operation of the newer command on the attached
// headset: the result and the whole ordered sequence of the command's lines
// (logger "DeviceManager"). The Wirepath fallbacks write under the engine's
// names, not the command's.
TEST(NewerCommandOnDevice, HostCommandExtOperationsLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::newer;
    using Case = krvtest::hostcommand::LineCase<BaseHostCommand2>;
    uint32_t number = 0;
    bool flag = false;
    // Feature reads come in two forms, and the type of the output argument does not tell which one
    // is used: isLineActive fills a bool through getFeatureValue, while getAudioLocation fills a
    // number through getFeatureUsage.
    const Lines readValue = newer.scope("getFeatureValue");
    const Lines readUsage = newer.scope("getFeatureUsage");
    // setHeadsetMute expects just this scope because it opens none of its own; setActiveLink and
    // hold wrap it in theirs.
    const Lines value = newer.scope("setOutputValue");
    const std::vector<Case> cases = {
        {"getBatteryLevel", [&](BaseHostCommand2& c) { return int(c.getBatteryLevel(&number)); }, DM_RESULT_SUCCESS,
         newer.scope("getBatteryLevel", readValue)},
        {"getHeadsetsInConference", [&](BaseHostCommand2& c) { return int(c.getHeadsetsInConference(&number)); },
         DM_RESULT_SUCCESS, newer.scope("getHeadsetsInConference", readValue)},
        {"setHeadsetMute", [](BaseHostCommand2& c) { return int(c.setHeadsetMute(true)); }, DM_RESULT_SUCCESS, value},
        {"getHeadsetType", [&](BaseHostCommand2& c) { return int(c.getHeadsetType(&number)); }, DM_RESULT_SUCCESS,
         newer.scope("getHeadsetType", readValue)},
        {"sendVersionRequest", [](BaseHostCommand2& c) { return int(c.sendVersionRequest()); },
         DM_RESULT_NOT_SUPPORTED, newer.scope("sendVersionRequest")},
        {"setActiveLink", [](BaseHostCommand2& c) { return int(c.setActiveLink(0, true)); }, DM_RESULT_SUCCESS,
         newer.scope("setActiveLink", value)},
        {"isLineActive", [&](BaseHostCommand2& c) { return int(c.isLineActive(0, &flag)); }, DM_RESULT_SUCCESS,
         newer.scope("isLineActive", readValue)},
        {"isLineConnected 0", [&](BaseHostCommand2& c) { return int(c.isLineConnected(0, &flag)); },
         DM_RESULT_NOT_SUPPORTED, newer.scope("isLineConnected")},
        {"hold", [](BaseHostCommand2& c) { return int(c.hold(0, true)); }, DM_RESULT_SUCCESS,
         newer.scope("hold", value)},
        {"getHoldState", [&](BaseHostCommand2& c) { return int(c.getHoldState(0, &flag)); }, DM_RESULT_SUCCESS,
         newer.scope("getHoldState", readValue)},
        {"getAudioLinkState", [&](BaseHostCommand2& c) { return int(c.getAudioLinkState(&number)); },
         DM_RESULT_SUCCESS, newer.scope("getAudioLinkState", readValue)},
        {"isHeadsetDocked", [&](BaseHostCommand2& c) { return int(c.isHeadsetDocked(&flag)); }, DM_RESULT_SUCCESS,
         newer.scope("isHeadsetDocked", readUsage)},
        {"getAudioLocation", [&](BaseHostCommand2& c) { return int(c.getAudioLocation(&number)); },
         DM_RESULT_SUCCESS, newer.scope("getAudioLocation", readUsage)},
        {"sendSerialNumberReq", [](BaseHostCommand2& c) { return int(c.sendSerialNumberReq(1)); }, DM_RESULT_SUCCESS,
         newer.scope("sendSerialNumberReq")},
        {"isConstant", [](BaseHostCommand2& c) { return int(c.isConstant(0xD0)); }, false, newer.scope("isConstant")},
        {"getProximity", [](BaseHostCommand2& c) { return int(c.getProximity()); }, DM_RESULT_NOT_SUPPORTED, {}},
        {"enableProximity", [](BaseHostCommand2& c) { return int(c.enableProximity(true)); },
         DM_RESULT_NOT_SUPPORTED, {}},
        {"getHeadsetState", [&](BaseHostCommand2& c) { return int(c.getHeadsetState(&number)); },
         DM_RESULT_NOT_SUPPORTED, {}},
        {"HeadsetPairing", [](BaseHostCommand2& c) { return int(c.HeadsetPairing(true)); }, DM_RESULT_NOT_SUPPORTED,
         {}},
    };
    // One attached rig per row, so a hold or an active link set by one row is not there when a
    // later row reads the state.
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        HeadsetRig rig;
        rig.attach();
        check(*rig.command);
    });
}

// Every IHostCommandInternal and IHostCommandInternal2 operation of the newer
// command on the attached headset: the result and the whole ordered sequence
// of the command's lines (logger "DeviceManager"). The dialled key is masked.
TEST(NewerCommandOnDevice, InternalStateOperationsLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::newer;
    using Case = krvtest::hostcommand::LineCase<BaseHostCommand2>;
    wchar_t text[8] = {};
    // Passed by pointer to the version and voice prompt getters, together with the text buffer of
    // the same 8 characters. The rows share it, so whatever one getter stores here is what the
    // next one is given.
    uint32_t length = 8;
    uint32_t number = 0;
    // Builds a row for a setter without a result: it returns 0 and the setter's own scope is the
    // check. The body is captured by value because the parameter is gone by the time the row runs.
    auto set = [](const char* op, std::function<void(BaseHostCommand2&)> body) {
        return Case{op, [body](BaseHostCommand2& c) { body(c); return 0; }, 0, newer.scope(op)};
    };
    // Builds a row for a text getter from a pointer to the member function. The pointer is copied
    // into the lambda, as it is a parameter of this helper; text and length belong to the test,
    // outlive the rows and are taken by reference.
    auto get = [&](const char* op, DMResult (BaseHostCommand2::*getter)(wchar_t*, uint32_t*)) {
        return Case{op, [&, getter](BaseHostCommand2& c) { return int((c.*getter)(text, &length)); },
                    DM_RESULT_SUCCESS, newer.scope(op)};
    };
    // getMuteState has the deepest nesting: it goes through getMute and getDeviceMuteState down to
    // a feature read, so it asks the device and does not answer from a stored flag.
    // retrieveDialedKey succeeds although its row has cached no key before it.
    const std::vector<Case> cases = {
        {"isExclusive", [](BaseHostCommand2& c) { return int(c.isExclusive()); }, true, newer.scope("isExclusive")},
        {"checkCallActive", [](BaseHostCommand2& c) { return int(c.checkCallActive()); }, false,
         newer.scope("checkCallActive")},
        {"getMuteState", [](BaseHostCommand2& c) { return int(c.getMuteState()); }, false,
         newer.scope("getMuteState", newer.scope("getMute", newer.scope("getDeviceMuteState",
                                                                        newer.scope("getFeatureValue"))))},
        {"setMuteState", [](BaseHostCommand2& c) { c.setMuteState(true); return 0; }, 0,
         newer.scope("setMuteState", newer.scope("setOutputValue"))},
        get("getBaseVersion", &BaseHostCommand2::getBaseVersion),
        set("setBaseVersion", [](BaseHostCommand2& c) { c.setBaseVersion(L"1"); }),
        get("getRemoteVersion", &BaseHostCommand2::getRemoteVersion),
        set("setRemoteVersion", [](BaseHostCommand2& c) { c.setRemoteVersion(L"1"); }),
        get("getPICVersion", &BaseHostCommand2::getPICVersion),
        set("setPICVersion", [](BaseHostCommand2& c) { c.setPICVersion(L"1"); }),
        get("getBTFWVersion", &BaseHostCommand2::getBTFWVersion),
        set("setBTFWVersion", [](BaseHostCommand2& c) { c.setBTFWVersion(L"1"); }),
        set("setTuningFileVersion", [](BaseHostCommand2& c) { c.setTuningFileVersion(L"1"); }),
        set("setHeadsetID", [](BaseHostCommand2& c) { c.setHeadsetID(1); }),
        {"getFeatureSupported", [](BaseHostCommand2& c) { return int(c.getFeatureSupported()); }, 0,
         newer.scope("getFeatureSupported")},
        set("setFeatureSupported", [](BaseHostCommand2& c) { c.setFeatureSupported(1); }),
        set("setCallerId", [](BaseHostCommand2& c) { c.setCallerId(L"1"); }),
        set("setProductId", [](BaseHostCommand2& c) { c.setProductId(1); }),
        set("setVersionNumber", [](BaseHostCommand2& c) { c.setVersionNumber(1); }),
        {"isPeripheralDevice", [](BaseHostCommand2& c) { return int(c.isPeripheralDevice()); }, false,
         newer.scope("isPeripheralDevice", newer.scope("isSecondaryDevice", newer.scope("getFeatureUsage")))},
        {"retrieveDialedKey", [&](BaseHostCommand2& c) { return int(c.retrieveDialedKey(&number)); },
         DM_RESULT_SUCCESS, newer.scope("retrieveDialedKey")},
        {"cacheDialedKey", [](BaseHostCommand2& c) { return int(c.cacheDialedKey(7)); }, DM_RESULT_SUCCESS,
         newer.scope("cacheDialedKey", {newer.debug("cacheDialedKey", "Key: *")})},
        {"getMobileCallState", [&](BaseHostCommand2& c) { return int(c.getMobileCallState(&number)); },
         DM_RESULT_NOT_SUPPORTED, newer.scope("getMobileCallState")},
        get("getVoicePromptLanguage", &BaseHostCommand2::getVoicePromptLanguage),
        set("setVoicePromptLanguage", [](BaseHostCommand2& c) { c.setVoicePromptLanguage(L"1"); }),
        get("getVoicePromptVersion", &BaseHostCommand2::getVoicePromptVersion),
        set("setVoicePromptVersion", [](BaseHostCommand2& c) { c.setVoicePromptVersion(L"1"); }),
        {"getDeviceType", [&](BaseHostCommand2& c) { return int(c.getDeviceType(&number)); }, DM_RESULT_SUCCESS,
         newer.scope("getDeviceType")},
        set("setDeviceType", [](BaseHostCommand2& c) { c.setDeviceType(1); }),
    };
    // Setters and getters share this table, so each row needs a rig of its own:
    // getFeatureSupported expects 0, which would depend on the row order if setFeatureSupported(1)
    // had run on the same command.
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        HeadsetRig rig;
        rig.attach();
        check(*rig.command);
    });
}

// The buttons of report 2 share one byte: 0x9E, the ring, is bit 0 and 0xF2 is bit 1. Since a
// report carries the whole byte, a write has to repeat the bits already set, or pressing one
// button would release the other.
TEST(NewerCommandOnDevice, ButtonWritesKeepTheOtherButtonsOfTheReport)
{
    HeadsetRig rig;
    rig.attach();
    // Traced through that byte: ring on gives 01, 0xF2 on gives 03, 0xF2 off gives 01 again with
    // the ring kept, and ring off gives 00.
    EXPECT_EQ(rig.command->setRing(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setOutputUsage(0xFFA2, 0xF2, 1), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setOutputUsage(0xFFA2, 0xF2, 0), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setRing(false), DM_RESULT_SUCCESS);
    // Two usages in one call set both bits and go out as a single report, 03, not as 01 followed
    // by 03.
    EXPECT_EQ(rig.command->setOutputUsages(0xFFA2, {0x9E, 0xF2}, 1), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{
                                    hex("02 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                                    hex("02 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                                    hex("02 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                                    hex("02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                                    hex("02 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                                }));
    // The last report left bit 0 set, so the headset rings although setRing(false) was the last
    // call to setRing.
    EXPECT_TRUE(rig.headset->state().ringing);

    // An empty list of usages is an invalid argument, while a usage the device lacks is not found.
    // Neither sends a report, not even an unchanged one.
    EXPECT_EQ(rig.command->setOutputUsages(0xFFA2, {}, 1), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.command->setOutputUsage(0xFFA2, 0x31, 1), DM_RESULT_NOT_FOUND) << "no such output usage";
    EXPECT_TRUE(rig.takeWrites().empty());
}

TEST(NewerCommandOnDevice, ReportIdsByUsage)
{
    // The rig is not attached here, so these lookups have to work before sign-on.
    HeadsetRig rig;
    const struct {
        uint16_t page, usage;
        DMResult result;
        // 0xEE in a failing row is the value the variable starts with: a lookup that finds nothing
        // must leave the caller's variable as it was.
        uint8_t reportId;
    } output[] = {
        {0xFFA2, 0x9E, DM_RESULT_SUCCESS, 2}, // a button
        {0xFFA2, 0x8F, DM_RESULT_SUCCESS, 3}, // a value
        {0xFFA2, 0xBE, DM_RESULT_SUCCESS, 1},
        {0xFFA2, 0xA5, DM_RESULT_NOT_FOUND, 0xEE}, // feature only
        {0xFFA0, 0x9E, DM_RESULT_NOT_FOUND, 0xEE},
    };
    for (const auto& o : output) {
        // Set again for each row, so an id found for one usage cannot pass as the answer for the
        // next.
        uint8_t reportId = 0xEE;
        EXPECT_EQ(rig.command->getReportIdForOutputUsage(o.page, o.usage, &reportId), o.result) << o.usage;
        EXPECT_EQ(reportId, o.reportId) << o.usage;
    }
    uint8_t reportId = 0;
    // The second argument selects the kind of report: 2 finds 0xA5, which exists as a feature
    // only, and 0 finds 0xA0, which is read as an input elsewhere in these tests.
    EXPECT_EQ(rig.command->getReportIdForUsage(0xA5, 2, &reportId), DM_RESULT_SUCCESS);
    EXPECT_EQ(reportId, 4);
    EXPECT_EQ(rig.command->getReportIdForUsage(0xA0, 0, &reportId), DM_RESULT_SUCCESS);
    EXPECT_EQ(reportId, 6);
    EXPECT_EQ(rig.command->getOutputReportIDForUsage(0xBE, &reportId), DM_RESULT_SUCCESS);
    EXPECT_EQ(reportId, 1);
    EXPECT_EQ(rig.command->getOutputReportIDForUsage(0xA5, &reportId), DM_RESULT_NOT_FOUND);
    EXPECT_NE(rig.command->getDeviceUsageForReportId(2), nullptr) << "built with the command";
    // These entries serve button writes, so report 3 has none even though it is a valid output
    // report that carries values such as 0x8F.
    EXPECT_EQ(rig.command->getDeviceUsageForReportId(3), nullptr) << "report 3 has no buttons";
}

// A feature report holds several fields, so changing one means reading the report, replacing that
// field and sending the whole back. The state below gives the neighbouring fields values other
// than zero, so that a lost one shows up in the bytes.
TEST(NewerCommandOnDevice, FeatureReadsAndReadModifyWrites)
{
    HeadsetRig rig;
    HeadsetState state;
    state.battery = 0x4D;
    state.featureBits = 6;
    state.bootloaderVersion = 0x0204;
    state.volumeSync = true;
    rig.headset->setState(state);

    // Starts as true because the first read expects false; a getter that reported success without
    // writing would be caught. muted below starts as true for the same reason.
    bool flag = true;
    EXPECT_EQ(rig.command->getFeatureUsage(0xFFA2, 0x78, &flag), DM_RESULT_SUCCESS);
    EXPECT_FALSE(flag);
    EXPECT_EQ(rig.command->isVolumeSyncNeeded(&flag), DM_RESULT_SUCCESS);
    EXPECT_TRUE(flag);
    EXPECT_EQ(rig.command->getFeatureUsage(0xFFA2, 0x9E, &flag), DM_RESULT_NOT_SUPPORTED)
        << "a usage the feature reports lack reads as not supported";

    bool muted = true;
    EXPECT_EQ(rig.command->getMute(&muted), DM_RESULT_SUCCESS);
    EXPECT_FALSE(muted);
    // The other fields of the feature report go back as the device gave them.
    EXPECT_EQ(rig.command->setFeatureValue(0xFFA2, 0xB5, 3), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setFeatureUsage(0xFFA2, 0x78, true), DM_RESULT_SUCCESS);
    // Only the feature writes are taken. In report 4 the new value 3 stands beside the untouched
    // 06, 4D and 04 02, the last being 0x0204 with its low byte first. In report 5 the byte 03
    // holds the new flag together with the volume sync flag that was already set.
    EXPECT_EQ(rig.takeWrites(sim::Operation::SetFeature),
              (std::vector<Bytes>{hex("04 01 03 06 4D 04 02"), hex("05 03 00 00 00 00 00")}));
    EXPECT_EQ(rig.command->getMute(&muted), DM_RESULT_SUCCESS);
    EXPECT_TRUE(muted);
    // The headset took over the written reports as its state, so a field sent back wrongly would
    // now be wrong in the device as well.
    EXPECT_EQ(rig.headset->state().battery, 0x4D);
    EXPECT_TRUE(rig.headset->state().volumeSync);

    wchar_t text[8] = {};
    EXPECT_EQ(rig.command->getVersion(8, text, 8), DM_RESULT_SUCCESS);
    // The version is written as hexadecimal without leading zeros: 0x0204 becomes 204.
    EXPECT_EQ(std::wstring(text), L"204");
    EXPECT_TRUE(rig.command->isSupported(2));
    EXPECT_FALSE(rig.command->isSupported(1));
    EXPECT_TRUE(rig.command->isSupported(7));
    EXPECT_TRUE(rig.command->isSupported(19));
    EXPECT_FALSE(rig.command->isSupported(6)) << "the headset is wireless";

    bool linkButton = false;
    EXPECT_EQ(rig.command->getInputUsage(0xFFA2, 0xA0, &linkButton), DM_RESULT_SUCCESS);
    EXPECT_TRUE(linkButton);
}

// Audio states are 1 for on and 2 for off. Both travel in report 3, the same report that carries
// sign-on, so switching audio must not disturb the registration.
TEST(NewerCommandOnDevice, AudioSwitchAndWholeReports)
{
    HeadsetRig rig;
    rig.attach();
    int32_t audio = 0;
    EXPECT_EQ(rig.command->getAudioState(&audio), DM_RESULT_SUCCESS);
    EXPECT_EQ(audio, 2);
    EXPECT_EQ(rig.command->setAudioState(1), DM_RESULT_SUCCESS);
    // Lets the simulated headset finish with the written report before its state is read back; the
    // read could otherwise still see the old state.
    rig.model->waitIdle();
    EXPECT_TRUE(rig.command->getAudioEnabled());
    EXPECT_EQ(rig.command->setAudioState(2), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_EQ(rig.command->getAudioState(&audio), DM_RESULT_SUCCESS);
    EXPECT_EQ(audio, 2);
    EXPECT_EQ(rig.command->writeOutput({0x02, 0x01}), DM_RESULT_SUCCESS);
    // The byte after the id is the sign-on field and goes out as 0 in both audio reports; the
    // audio state follows it. writeOutput adds no padding: its two bytes arrive as two bytes,
    // while the audio reports are filled up to 16.
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{
                                    hex("03 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                                    hex("03 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                                    hex("02 01"), // written as the caller gave it
                                }));
    EXPECT_EQ(rig.headset->state().signOn, 1) << "a zero sign-on value changes nothing";
}

// A device that signs on and then initialises negotiates Wirepath once per
// arrival, also when the device turns the negotiation down.
TEST(NewerCommandOnDevice, AttachNegotiatesWirepathOnce)
{
    HeadsetRig rig;
    // Set before attach, since the negotiation under test happens during attach.
    rig.headset->wirepath().setProtocolMode(sim::wirepath::ProtocolMode::Reject);
    ASSERT_TRUE(rig.device->attach());
    size_t negotiations = 0;
    // Counts the host's protocol version messages and skips those that do not decode, so other
    // Wirepath traffic does not affect the number.
    for (const Bytes& message : rig.headset->wirepath().hostMessages())
        if (auto read = sim::wirepath::SimMessage::decode(message))
            negotiations += read->messageType == sim::wirepath::kHostProtocolVersion;
    EXPECT_EQ(negotiations, 1u);

    // A later initialisation on its own still negotiates.
    rig.command->init();
    // hostMessages still holds the message from attach, so the count starts from 0 again and
    // covers the whole list: one from attach and one from init make 2.
    negotiations = 0;
    for (const Bytes& message : rig.headset->wirepath().hostMessages())
        if (auto read = sim::wirepath::SimMessage::decode(message))
            negotiations += read->messageType == sim::wirepath::kHostProtocolVersion;
    EXPECT_EQ(negotiations, 2u);
}

// The command of a device on the bus itself (no route) negotiates with the
// device as the root: a rejection or silence is no response, where a device
// behind a base would be asked seven more times and refused as unsupported.
TEST(NewerCommandOnDevice, TheAttachedDeviceIsNegotiatedWithAsTheRoot)
{
    HeadsetRig rig;
    rig.headset->wirepath().setProtocolMode(sim::wirepath::ProtocolMode::Reject);
    rig.attach();
    // The rejection during attach does not stop a later attempt; InitDevice asks again and returns
    // its own result.
    EXPECT_EQ(rig.command->wirepath().InitDevice(), DM_RESULT_NO_RESPONSE);
    // The device now gives no answer instead of a refusal. Both end in the same result, so a
    // caller cannot tell them apart by it.
    rig.headset->wirepath().setProtocolMode(sim::wirepath::ProtocolMode::Silent);
    EXPECT_EQ(rig.command->wirepath().InitDevice(), DM_RESULT_NO_RESPONSE);
}

TEST(NewerCommandOnDevice, RingingWhileSigningOffAndOnIsSafe)
{
    HeadsetRig rig;
    rig.attach();
    // Signing off clears the output report entries and signing on builds them again, while a ring
    // looks one up. The helper brings the two together on one command, which is why access to
    // those entries must stay synchronised.
    krvtest::ringWhileSigningOffAndOn(*rig.command);
}

// The engine is a member of the command: a holder that releases it, as the
// IDisposable contract asks, frees nothing.
TEST(NewerCommandOnDevice, ReleasingTheEngineLeavesItToTheCommand)
{
    HeadsetRig rig;
    rig.attach();
    IWPSettings& engine = rig.command->wirepath();
    // Release is called through both interfaces of the engine, since a holder may have either one.
    // The version and the ring read below then show that the engine still works.
    static_cast<IWPSetup&>(engine).Release();
    static_cast<IWPMetadata&>(engine).Release();
    EXPECT_EQ(rig.command->wirepath().getNegotiatedVersion(), 2);
    uint32_t ring = 0;
    EXPECT_EQ(rig.command->getVOIPRing(&ring), DM_RESULT_SUCCESS);
}

// A scenario file can ask for the headset by its model name.
TEST(NewerHeadsetModel, ScenarioPlugsAHeadsetThatAnswersItsFeatureReports)
{
    // The scenario names its model as text, so the model has to be registered before the scenario
    // is loaded.
    sim::headset::registerNewerHeadsetModel();
    std::string descriptor;
    for (uint8_t byte : sim::headset::newerHeadsetDescriptor()) {
        // Room for two hexadecimal digits, the space and the terminating zero: the byte 5 becomes
        // "05 ".
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x ", byte);
        descriptor += pair;
    }
    platform::hid::testhooks::ScopedSimBus bus;
    sim::loadScenarioText(bus.bus(), R"({"devices": [{"id": "scenario-headset", "productId": "0xAC40",
        "model": "newerHeadset", "descriptor": ")" + descriptor + R"("}]})");
    auto model = bus->find("scenario-headset");
    ASSERT_NE(model, nullptr);
    Bytes feature(sim::headset::report::kFeatureLength, 0);
    // The first byte tells the device which feature report is wanted and has to be set before the
    // request; the answer then fills the same buffer.
    feature[0] = sim::headset::report::kState;
    ASSERT_EQ(model->answer(sim::Operation::GetFeature, feature), 0u);
    EXPECT_EQ(feature, hex("04 01 00 00 00 00 00")) << "audio off, nothing else set";
}

} // namespace
