// The Ferrow command against the simulated Ferrow headset.

#include "devicecore/legacyhandlers/ferrow_host_command.h"

#include "devicecore/commands/base_host_command_test_rig.h"
#include "sim/families/ferrow_model.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using KRVDeviceCore::FerrowHostCommand;
using krvtest::older::RecordingClock;
using sim::families::FerrowModel;

class FerrowRig {
public:
    explicit FerrowRig(uint16_t release)
    {
        model = bus->plug(sim::families::ferrowConfig("ferrow", 0xAD70, release));
        ferrow = std::make_shared<FerrowModel>(*model);
        model->setResponder(ferrow);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        command = new FerrowHostCommand(device);
        command->setWaitClock(clock);
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
        ferrow->setFeatureButton(0xCF, true); // the HID pipe is there
    }
    ~FerrowRig() { device->Release(); }

    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<FerrowModel> ferrow;
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    KRVDeviceCore::Device* device = nullptr;
    FerrowHostCommand* command = nullptr;
};

TEST(FerrowHostCommand, CreationAndSupportTable)
{
    krvtest::LogCapture log;
    FerrowRig early(44);
    EXPECT_TRUE(log.contains("Creating Ferrow host command entity"));
    FerrowRig later(45);
    const struct {
        int32_t feature;
        bool at44;
        bool at45;
    } kCases[] = {{2, false, true}, {1, true, true}, {14, true, true}, {13, false, false}, {15, false, false},
                  {0, false, false}};
    for (const auto& c : kCases) {
        EXPECT_EQ(early.command->isSupported(c.feature), c.at44) << c.feature;
        EXPECT_EQ(later.command->isSupported(c.feature), c.at45) << c.feature;
    }
    bool on = true;
    EXPECT_EQ(early.command->getG616Enabled(&on), DM_RESULT_NOT_SUPPORTED);
    EXPECT_FALSE(on);
}

TEST(FerrowHostCommand, VersionTextMustFit)
{
    FerrowRig rig(0x1234);
    const struct {
        int32_t kind;
        int32_t length;
        DMResult result;
        std::wstring text;
    } kCases[] = {
        {1, 3, DM_RESULT_BUFFER_TOO_SMALL, L"untouched"},
        {1, 4, DM_RESULT_BUFFER_TOO_SMALL, L"untouched"},
        {1, 5, DM_RESULT_SUCCESS, L"1234"},
        {1, 8, DM_RESULT_SUCCESS, L"1234"},
        {2, 8, DM_RESULT_NOT_SUPPORTED, L"untouched"},
    };
    for (const auto& c : kCases) {
        wchar_t buffer[16] = L"untouched";
        EXPECT_EQ(rig.command->getVersion(c.kind, buffer, c.length), c.result) << c.length;
        EXPECT_EQ(std::wstring(buffer), c.text) << c.length;
        if (c.result == DM_RESULT_SUCCESS) // the rest of the length is zeros
            for (int32_t i = static_cast<int32_t>(c.text.size()); i < c.length; ++i)
                EXPECT_EQ(buffer[i], L'\0') << i;
    }
}

TEST(FerrowHostCommand, MuteToneVolumeHasTwoSteps)
{
    FerrowRig rig(45);
    rig.ferrow->setFeatureValue(0xC2, 0x0000);
    EXPECT_EQ(rig.command->setMuteToneVolume(2), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_EQ((rig.ferrow->featureValue(0xC2) >> 6) & 0x3u, 1u);
    uint32_t level = 0;
    EXPECT_EQ(rig.command->getToneVolume(&level), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->hold(0, true), DM_RESULT_NOT_SUPPORTED);
}

TEST(FerrowHostCommand, RegistrationHandsOverTheTextOnlyAfterSuccess)
{
    FerrowRig failed(45);
    EXPECT_EQ(failed.command->registerCommand(7), DM_RESULT_ERROR);
    failed.model->waitIdle();
    EXPECT_TRUE(failed.ferrow->texts().empty());

    FerrowRig rig(45);
    EXPECT_EQ(rig.command->registerCommand(1), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    const auto texts = rig.ferrow->texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "ODP,01,0000,002,1");
    // The 17 characters without a terminator, zero-padded to the pipe report.
    const auto writes = rig.model->writes();
    const std::vector<uint8_t> expected = {0x05, 'O', 'D', 'P', ',', '0', '1', ',', '0', '0', '0', '0', ',', '0', '0',
                                           '2', ',', '1', 0x00};
    ASSERT_FALSE(writes.empty());
    const auto& last = writes.back().bytes;
    ASSERT_GE(last.size(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(last.begin(), last.begin() + expected.size()), expected);
}

// Each operation answers its code and traces "entry" and "exit " under its
// qualified name and logger; registerCommand does not trace.
TEST(FerrowHostCommand, OperationsAnswerAndTraceUnderTheirNames)
{
    struct Case {
        const char* name;
        std::function<int(FerrowHostCommand&)> call;
        int expected;
        const char* traced; // null: no trace of its own
        const char* logger;
    };
    bool flag = false;
    uint32_t number = 0;
    wchar_t text[8] = {};
    constexpr int kOk = DM_RESULT_SUCCESS, kNo = DM_RESULT_NOT_SUPPORTED;
    const std::string ferrow = "KRVDeviceCore::FerrowHostCommand::";
    const Case cases[] = {
        {"getVersion", [&](auto& c) { return c.getVersion(1, text, 8); }, kOk, "getVersion", "<>"},
        {"isSupported", [](auto& c) { return c.isSupported(1); }, 1, "isSupported", "<>"},
        {"hold", [](auto& c) { return c.hold(0, true); }, kNo, "hold", "<>"},
        {"getHoldState", [&](auto& c) { return c.getHoldState(0, &flag); }, kNo, "getHoldState", "<>"},
        {"getHeadsetProductName", [&](auto& c) { return c.getHeadsetProductName(text, 8); }, kNo,
         "getHeadsetProductName", "<>"},
        {"getBatteryInfo", [&](auto& c) { return c.getBatteryInfo(&number, &number, &number); }, kNo,
         "getBatteryInfo", "<>"},
        {"getVOIPRingVolume", [&](auto& c) { return c.getVOIPRingVolume(&number); }, kNo, "getVOIPRingVolume", "<>"},
        {"setVOIPRingVolume", [](auto& c) { return c.setVOIPRingVolume(1); }, kNo, "setVOIPRingVolume", "<>"},
        {"getPSTNRingVolume", [&](auto& c) { return c.getPSTNRingVolume(&number); }, kNo, "getPSTNRingVolume", "<>"},
        {"setPSTNRingVolume", [](auto& c) { return c.setPSTNRingVolume(1); }, kNo, "setPSTNRingVolume", "<>"},
        {"getMobileRingVolume", [&](auto& c) { return c.getMobileRingVolume(&number); }, kNo, "getMobileRingVolume",
         "<>"},
        {"setMobileRingVolume", [](auto& c) { return c.setMobileRingVolume(1); }, kNo, "setMobileRingVolume", "<>"},
        {"getToneVolume", [&](auto& c) { return c.getToneVolume(&number); }, kNo, "getToneVolume", "<>"},
        {"setToneVolume", [](auto& c) { return c.setToneVolume(1); }, kNo, "setToneVolume", "<>"},
        {"getActiveCallRing", [&](auto& c) { return c.getActiveCallRing(&number); }, kNo, "getActiveCallRing", "<>"},
        {"setActiveCallRing", [](auto& c) { return c.setActiveCallRing(1); }, kNo, "setActiveCallRing", "<>"},
        {"setMuteToneVolume", [](auto& c) { return c.setMuteToneVolume(1); }, kOk, "setMuteToneVolume", "<>"},
        // The headset has no feature value 0xAA: the protection settings are not supported.
        {"getAntiStartleEnabled", [&](auto& c) { return c.getAntiStartleEnabled(&flag); }, kNo,
         "getAntiStartleEnabled", "<>"},
        {"setAntiStartleEnabled", [](auto& c) { return c.setAntiStartleEnabled(true); }, kNo, "setAntiStartleEnabled",
         "<>"},
        {"getG616Enabled", [&](auto& c) { return c.getG616Enabled(&flag); }, kNo, "getG616Enabled", "<>"},
        {"setG616Enabled", [](auto& c) { return c.setG616Enabled(true); }, kNo, "setG616Enabled", "<>"},
        {"getAudioLimit", [&](auto& c) { return c.getAudioLimit(&number); }, kNo,
         "KRVDeviceCore::BaseHostCommand::getAudioLimit", "DeviceManager"},
        {"setAudioLimit", [](auto& c) { return c.setAudioLimit(1); }, kNo,
         "KRVDeviceCore::BaseHostCommand::setAudioLimit", "DeviceManager"},
        {"registerCommand", [](auto& c) { return c.registerCommand(1); }, kOk, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FerrowRig rig(45);
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        krvtest::LogCapture log;
        EXPECT_EQ(c.call(*rig.command), c.expected);
        std::vector<std::string> lines;
        for (const auto& r : log.records())
            if (r.logger != "Calder")
                lines.push_back(r.logger + " " + r.text);
        if (!c.traced) {
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& l) {
                                        return l.find(ferrow + "registerCommand") != std::string::npos;
                                    }),
                      0);
            continue;
        }
        const std::string name = std::string(c.traced).find("::") == std::string::npos ? ferrow + c.traced : c.traced;
        for (const char* end : {" - entry", " - exit "})
            EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(c.logger) + " " + name + end), lines.end())
                << name << end;
    }
    // Release writes its line inside its own trace.
    FerrowRig rig(45);
    auto* command = new FerrowHostCommand(rig.device);
    krvtest::ComponentLoggers loggers({"<>"});
    krvtest::LogCapture log;
    command->Release();
    std::vector<std::string> lines;
    for (const auto& r : log.records())
        if (r.logger == "<>" && r.text.rfind(ferrow + "Release", 0) == 0)
            lines.push_back(r.text);
    EXPECT_EQ(lines, (std::vector<std::string>{ferrow + "Release - entry", ferrow + "Release - Releasing Ferrow host command",
                                               ferrow + "Release - exit "}));
}

} // namespace
