// The headset's settings, status and call commands against the simulated
// device's own model of them: what a set stores is what the get reads back,
// which device each shape addresses, and the lines the slots write.

#include "devicecore/wirepath/wp_operations_test_rig.h"
#include "sim/wirepath/headset_settings.h"
#include "testsupport/log_capture.h"
#include "testsupport/secret_in_log.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace KRVDeviceCore;
using krvtest::OperationsRig;
using sim::wirepath::Bytes;
using sim::wirepath::HeadsetSettings;

// The ids come from the model itself, so what the device announces and what it answers stay in
// step. The result is returned by value, which lets a test add an id to its own copy without
// touching the others.
sim::wirepath::Metadata headsetMetadata()
{
    sim::wirepath::Metadata metadata;
    metadata.commands = HeadsetSettings::commandIds();
    metadata.settings = HeadsetSettings::settingIds();
    return metadata;
}

// GoogleTest builds a new fixture object for each test, so each one starts with a fresh rig and an
// empty-handed model, and no stored setting carries over. Tests that need a route, extra ids or a
// log capture build their own rig instead.
class HeadsetSettingsTest : public ::testing::Test {
protected:
    // The members are constructed before SetUp runs, so device_ already points to a model here
    // although it is declared after rig_.
    void SetUp() override { rig_.startWith(headsetMetadata(), device_); }

    WPDeviceSettings& engine() { return rig_.engine(); }

    OperationsRig rig_;
    // The tests keep this handle to seed values before a call and to look at what arrived
    // afterwards, past the engine's own getters.
    std::shared_ptr<HeadsetSettings> device_ = std::make_shared<HeadsetSettings>();
};

// Settings written under one id and read under another meet in the device.
TEST_F(HeadsetSettingsTest, WhatASetStoresTheGetReadsBack)
{
    // The start value lies outside what the device will answer, so a get that reports success
    // without writing is caught.
    uint32_t volume = 99;
    ASSERT_EQ(engine().setMuteToneVolume(2), DM_RESULT_SUCCESS);
    // Looking into the model checks the stored byte on its own. A round trip alone would also pass
    // if the set and the get were wrong in the same way.
    EXPECT_EQ(device_->value(0x0402), Bytes{0x02});
    ASSERT_EQ(engine().getMuteToneVolume(&volume), DM_RESULT_SUCCESS);
    EXPECT_EQ(volume, 2u);

    bool a2dp = false;
    ASSERT_EQ(engine().setA2DPEnabled(true), DM_RESULT_SUCCESS);
    ASSERT_EQ(engine().getA2DPEnabled(&a2dp), DM_RESULT_SUCCESS);
    EXPECT_TRUE(a2dp);

    uint32_t prompt = 99;
    ASSERT_EQ(engine().setVoicePrompt(3), DM_RESULT_SUCCESS);
    ASSERT_EQ(engine().getVoicePrompt(&prompt), DM_RESULT_SUCCESS);
    EXPECT_EQ(prompt, 3u);
    // The round trip is not the identity for this setting: 3 comes back as 3, but 1 comes back as
    // 2. A caller cannot expect to read the number it wrote.
    ASSERT_EQ(engine().setVoicePrompt(1), DM_RESULT_SUCCESS);
    ASSERT_EQ(engine().getVoicePrompt(&prompt), DM_RESULT_SUCCESS);
    EXPECT_EQ(prompt, 2u);

    uint32_t orientation = 99;
    ASSERT_EQ(engine().setVolumeControlOrientation(2), DM_RESULT_SUCCESS);
    ASSERT_EQ(engine().getVolumeControlOrientation(&orientation), DM_RESULT_SUCCESS);
    EXPECT_EQ(orientation, 2u);

    bool announce = false;
    ASSERT_EQ(engine().setCallerNameAnnouncementX(true), DM_RESULT_SUCCESS);
    // True is stored here as 0xFF, not 0x01, and the getter must still read it as true.
    EXPECT_EQ(device_->value(0x0804), Bytes{0xFF});
    ASSERT_EQ(engine().getCallerNameAnnouncementX(&announce), DM_RESULT_SUCCESS);
    EXPECT_TRUE(announce);

    uint16_t interval = 0;
    // 300 is 0x012C and needs two bytes. Cut to one byte it would come back as 44.
    ASSERT_EQ(engine().setMutePromptIntervalX(300), DM_RESULT_SUCCESS);
    ASSERT_EQ(engine().getMutePromptIntervalX(&interval), DM_RESULT_SUCCESS);
    EXPECT_EQ(interval, 300u);

    bool extended = false;
    ASSERT_EQ(engine().setExtendedRangeModeEnabledX(true, nullptr), DM_RESULT_SUCCESS);
    ASSERT_EQ(engine().getExtendedRangeModeEnabledX(&extended, nullptr), DM_RESULT_SUCCESS);
    EXPECT_TRUE(extended);
}

TEST_F(HeadsetSettingsTest, BatteryStateAndTextsComeFromTheDevice)
{
    // Level 3 of 5, charging, 300 remaining. The two battery getters below turn this one answer
    // into different numbers.
    device_->setBattery(3, 5, true, 300);
    device_->setValue(0x0202, {0x00});
    device_->setText(0x0A00, "Vexa 40");
    // The first hex escape ends at the t because that is not a hex digit. A letter from a to f in
    // its place would be taken into the escape.
    device_->setText(0x0A18, "\xE9t\xE9");

    uint32_t level = 99, life = 0, status = 0, raw = 0, state = 99;
    EXPECT_EQ(engine().getBatteryLevel(&level), DM_RESULT_SUCCESS);
    // This getter works on a scale of quarters: 3 x 4 / 5 is 2 in whole numbers. The remaining
    // time of 300 is not below 120, so the low-battery rule that forces 1 does not apply.
    EXPECT_EQ(level, 2u);
    // The four-argument form, called through the interface, also hands out the device's unscaled
    // level. Its fourth pointer may be null, the first three may not.
    EXPECT_EQ(static_cast<IWPSettings&>(engine()).getBatteryInfo(&level, &life, &status, &raw), DM_RESULT_SUCCESS);
    EXPECT_EQ(level, 4u); // (3 x 100) / 4 / 25 + 1
    EXPECT_EQ(life, 300u);
    EXPECT_EQ(status, 4u);
    EXPECT_EQ(raw, 3u);
    EXPECT_EQ(engine().getHeadsetState(&state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, 7u);

    wchar_t name[16] = {};
    EXPECT_EQ(engine().getHeadsetProductName(name, 16), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(name), L"Vexa 40");
    // The text has 7 characters and needs room for 8 with the terminating zero, so 7 is one short.
    // A null buffer gives the same result code, not an invalid argument.
    EXPECT_EQ(engine().getHeadsetProductName(name, 7), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(engine().getHeadsetProductName(nullptr, 16), DM_RESULT_BUFFER_TOO_SMALL);
    // Four units are the exact fit: three characters and the terminating zero.
    wchar_t other[4] = {};
    EXPECT_EQ(engine().getSetting0A18Guard(other, 4, nullptr), DM_RESULT_SUCCESS);
    // Each byte sign-extends to one 16-bit unit: 0xE9 gives 0xFFE9.
    EXPECT_EQ(std::wstring(other), (std::wstring{wchar_t(0xFFE9), L't', wchar_t(0xFFE9)}));
}

// A battery answer without its remaining time is a failure: nothing is written.
TEST_F(HeadsetSettingsTest, ABatteryAnswerMissingElementsWritesNothing)
{
    device_->setBattery(4, 5, true, 480);
    // Level, level count and charging are still there, but readBattery needs all four elements and
    // gives nothing if one is absent.
    rig_.device().cutAnswers(0x0A1A, 3);
    uint32_t level = 99, life = 99, status = 99;
    EXPECT_EQ(engine().getBatteryInfo(&level, &life, &status), DM_RESULT_ERROR);
    EXPECT_EQ(level, 99u);
    EXPECT_EQ(life, 99u);
    EXPECT_EQ(status, 99u);
    EXPECT_EQ(engine().getBatteryLevel(&level), DM_RESULT_ERROR);
    // getBatteryLevel clears its out value before it asks the device, so a failure leaves 0.
    // getBatteryInfo above writes only after every check and leaves 99.
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(engine().getHeadsetState(nullptr), DM_RESULT_INVALID_ARGUMENT);
}

TEST_F(HeadsetSettingsTest, CallCommandsReachTheDeviceWithTheDialledText)
{
    EXPECT_EQ(engine().callAnswer(), DM_RESULT_SUCCESS);
    // The plus sign, spaces and brackets reach the device as dialled, while the last character,
    // which is outside ASCII, is dropped.
    EXPECT_EQ(engine().MakeCallX(L"+1 (555) 0100\u00E9", nullptr), DM_RESULT_SUCCESS);
    EXPECT_EQ(engine().RedialX(nullptr), DM_RESULT_SUCCESS);
    EXPECT_EQ(engine().callEnd(), DM_RESULT_SUCCESS);
    EXPECT_EQ(engine().MakeCallX(nullptr, nullptr), DM_RESULT_INVALID_ARGUMENT);

    // Read after the null dial, so a count of four also shows that the refused call never reached
    // the device.
    const auto calls = device_->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].id, 0x0E04);
    EXPECT_EQ(calls[1].id, 0x0E0C);
    EXPECT_EQ(calls[1].number, "+1 (555) 0100");
    EXPECT_EQ(calls[2].id, 0x0E0E);
    EXPECT_EQ(calls[3].id, 0x0E06);
}

TEST(HeadsetSettingsLog, NoLogLineCarriesTheDialledNumber)
{
    OperationsRig rig;
    auto device = std::make_shared<HeadsetSettings>();
    rig.startWith(headsetMetadata(), device);
    // The capture starts after the rig, so only lines from the call itself are searched.
    krvtest::LogCapture log;
    EXPECT_EQ(rig.engine().MakeCallX(L"5550100", nullptr), DM_RESULT_SUCCESS);
    ASSERT_EQ(device->calls().size(), 1u);
    // The number did arrive at the device, and the next checks find the entry line and the port's
    // report. Without these, an empty search result could just mean that nothing was sent or
    // logged.
    EXPECT_EQ(device->calls()[0].number, "5550100");
    EXPECT_TRUE(log.contains("KRVDeviceCore::WPDeviceSettings::MakeCallX - entry"));
    EXPECT_TRUE(log.contains("Wrt(->): ")) << "the port logs its reports as the HID layer does";
    // Any three digits of it, in case the number is split across reports.
    EXPECT_THAT(krvtest::linesCarrying(log, "5550100", 3), ::testing::IsEmpty());
}

TEST_F(HeadsetSettingsTest, SignalStrengthIsKeptPerSelector)
{
    SignalStrengthConfiguration configuration;
    configuration.selector = 2;
    configuration.flag2 = true;
    configuration.byte1 = 7;
    configuration.word = 0x0102;
    ASSERT_EQ(engine().setSignalStrengthEventsX(configuration), DM_RESULT_SUCCESS);
    // Ten bytes are kept under the selector, which is not among them: flag2 is at index 1, byte1
    // at index 6, and the word is at 8 and 9 with its high byte first. The fields not set above
    // are stored as 0.
    EXPECT_EQ(device_->signalConfiguration(2), (Bytes{0, 1, 0, 0, 0, 0, 7, 0, 0x01, 0x02}));

    // The last number is the device's own state value, which the getter translates: 7 for selector
    // 1 is read as 2, and 0 for selector 2 stays 0.
    device_->setSignalState(1, 3, 4, 7);
    device_->setSignalState(2, 5, 6, 0);
    uint8_t first = 0, second = 0;
    uint32_t state = 99;
    ASSERT_EQ(engine().getCurrentSignalStrengthEventsX(2, &first, &second, &state), DM_RESULT_SUCCESS);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 6);
    EXPECT_EQ(state, 0u);
    ASSERT_EQ(engine().getCurrentSignalStrengthEventsX(1, &first, &second, &state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, 2u);
    // Selector 9 was given no state, and the query fails instead of returning zeros.
    EXPECT_EQ(engine().getCurrentSignalStrengthEventsX(9, &first, &second, &state), DM_RESULT_ERROR);
}

// On the engine of a device behind a base (route 12 00 00 00), the guarded
// operations address that device; the plain and context-free ones address
// the route 00 00 00 00, where nobody answers.
TEST(HeadsetSettingsRoutes, GuardedOperationsAddressTheDeviceBehindTheBase)
{
    krvtest::EngineRigOptions options;
    options.route = {0x12, 0x00, 0x00, 0x00};
    OperationsRig rig(options);
    auto device = std::make_shared<HeadsetSettings>();
    auto metadata = headsetMetadata();
    metadata.commands.push_back(0x0F04); // audio bandwidth
    rig.startWith(metadata, device);
    WPDeviceSettings& engine = rig.engine();

    // The argument 3 goes out as the byte 01. It is sent under 0x0208 but kept under 0x020A, where
    // the check below finds it.
    EXPECT_EQ(engine.setAutoPause(3), DM_RESULT_SUCCESS);
    EXPECT_EQ(engine.setAudioLimit(1), DM_RESULT_SUCCESS);
    // Starts as true so that the device's false is visibly written.
    bool a2dp = true;
    EXPECT_EQ(engine.getA2DPEnabled(&a2dp), DM_RESULT_SUCCESS);
    EXPECT_FALSE(a2dp);
    EXPECT_EQ(engine.callAnswer(), DM_RESULT_SUCCESS);
    EXPECT_EQ(device->value(0x020A), Bytes{0x01});
    EXPECT_EQ(device->value(0x0F0E), Bytes{0x01});
    // In the first request 07 counts the bytes after it, 12 00 00 is the route, 05 marks a command
    // (02 a get), 02 08 is the id and 01 the value. Taking the requests also empties the list, so
    // the second check sees only later ones.
    EXPECT_THAT(rig.takeRequests(),
                ::testing::ElementsAre("10 07 12 00 00 05 02 08 01", "10 07 12 00 00 05 0F 0E 01",
                                       "10 06 12 00 00 02 0A 0E", "10 06 12 00 00 05 0E 04"));

    uint32_t limit = 99;
    bool locked = true;
    EXPECT_EQ(engine.setNotificationTonesModeX(true), DM_RESULT_ERROR);
    EXPECT_EQ(engine.setAudioSensing(true), DM_RESULT_ERROR);
    EXPECT_EQ(engine.setBTVoiceCommandEnabled(true), DM_RESULT_ERROR);
    // The get of the audio limit is not guarded although its set above is, so the pair addresses
    // different routes. On failure both gets here leave their out values alone.
    EXPECT_EQ(engine.getAudioLimit(&limit), DM_RESULT_ERROR);
    EXPECT_EQ(engine.getCallButtonLock(&locked), DM_RESULT_ERROR);
    EXPECT_EQ(engine.setAudioBandwidth(1, 2), DM_RESULT_ERROR);
    EXPECT_EQ(limit, 99u);
    EXPECT_TRUE(locked);
    // Six calls, six requests: each error comes after the request went out to the zero route, not
    // from a refusal beforehand.
    EXPECT_THAT(rig.takeRequests(),
                ::testing::ElementsAre("10 07 00 00 00 05 04 11 01", "10 07 00 00 00 05 0F 1C 01",
                                       "10 07 00 00 00 05 0F 2C 01", "10 06 00 00 00 02 0F 0E",
                                       "10 06 00 00 00 02 02 12", "10 08 00 00 00 05 0F 04 01 02"));
}

// The engine's slots that send nothing: each answers 5 (isConstant false),
// leaves its out value as it was, and only getDECTMode, setAutoReject, the
// two device-cookie operations and the three file-operation stubs write their
// entry and exit lines.
TEST(HeadsetSettingsLog, UnsupportedSlotsTraceOnlyWhereTheyShould)
{
    // The name must be the method's exact name, because the expected log lines are built from it.
    struct Slot {
        const char* name;
        std::function<DMResult(WPDeviceSettings&)> call;
        bool traced;
    };
    uint32_t value = 99;
    bool flag = true;
    // The lambdas share value and flag by reference, so one check after the loop covers them all.
    // Slots that answer with a default, such as getAudioLinkState with 3, do not belong in this
    // table because they would change those values.
    const Slot slots[] = {
        {"getData", [](WPDeviceSettings& e) { return e.getData(1); }, false},
        {"getDECTMode", [&](WPDeviceSettings& e) { return e.getDECTMode(&flag); }, true},
        {"getDialToneActive", [&](WPDeviceSettings& e) { return e.getDialToneActive(&flag); }, false},
        {"getAutoDisconnect", [&](WPDeviceSettings& e) { return e.getAutoDisconnect(&value); }, false},
        {"setAutoDisconnect", [](WPDeviceSettings& e) { return e.setAutoDisconnect(1); }, false},
        {"getAutoReject", [&](WPDeviceSettings& e) { return e.getAutoReject(&value); }, false},
        {"setAutoReject", [](WPDeviceSettings& e) { return e.setAutoReject(1); }, true},
        {"Add", [](WPDeviceSettings& e) { return e.Add(nullptr, nullptr, nullptr); }, true},
        {"Remove", [](WPDeviceSettings& e) { return e.Remove(nullptr, nullptr, nullptr); }, true},
        {"CookieReserved", [](WPDeviceSettings& e) { return e.CookieReserved(nullptr); }, false},
        {"FileOperationStubA", [](WPDeviceSettings& e) { return e.FileOperationStubA(1); }, true},
        {"FileOperationStubB", [](WPDeviceSettings& e) { return e.FileOperationStubB(1, 2); }, true},
        {"FileOperationStubC", [](WPDeviceSettings& e) { return e.FileOperationStubC(1); }, true},
        {"isConstant",
         [](WPDeviceSettings& e) { return e.isConstant(0x20) ? DM_RESULT_SUCCESS : DM_RESULT_NOT_SUPPORTED; }, false},
        {"setHeadsetMute", [](WPDeviceSettings& e) { return e.setHeadsetMute(true); }, false},
        {"sendVersionRequest", [](WPDeviceSettings& e) { return e.sendVersionRequest(); }, false},
        {"setActiveLink", [](WPDeviceSettings& e) { return e.setActiveLink(1, true); }, false},
        {"isLineConnected", [&](WPDeviceSettings& e) { return e.isLineConnected(1, &flag); }, false},
        {"hold", [](WPDeviceSettings& e) { return e.hold(1, true); }, false},
        {"isHeadsetDocked", [&](WPDeviceSettings& e) { return e.isHeadsetDocked(&flag); }, false},
        {"sendSerialNumberReq", [](WPDeviceSettings& e) { return e.sendSerialNumberReq(1); }, false},
        {"getSerialNumber", [](WPDeviceSettings& e) { return e.getSerialNumber(1, nullptr, nullptr); }, false},
        {"getProximity", [](WPDeviceSettings& e) { return e.getProximity(); }, false},
        {"enableProximity", [](WPDeviceSettings& e) { return e.enableProximity(true); }, false},
        {"HeadsetPairing", [](WPDeviceSettings& e) { return e.HeadsetPairing(true); }, false},
    };
    OperationsRig rig;
    rig.start({}, {});
    for (const Slot& slot : slots) {
        SCOPED_TRACE(slot.name);
        // A new capture for each slot keeps one slot's lines out of the next one's comparison.
        krvtest::WPLogLines log({"DeviceManager", "<>"});
        EXPECT_EQ(slot.call(rig.engine()), DM_RESULT_NOT_SUPPORTED);
        const std::string qualified = std::string("T KRVDeviceCore::WPDeviceSettings::") + slot.name;
        // Stays empty for an untraced slot, so a single captured line makes it fail.
        std::vector<std::string> expected;
        if (slot.traced)
            expected = {qualified + " - entry", qualified + " - exit "};
        EXPECT_EQ(log.lines(), expected);
    }
    EXPECT_EQ(value, 99u);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(rig.takeRequests().empty());
}

} // namespace
