// The Ravik family's commands against the simulated Ravik headset.

#include "devicecore/legacyhandlers/ravik_command.h"

#include "devicecore/commands/base_host_command_test_rig.h"
#include "devicecore/legacyhandlers/family_trace_lines.h"
#include "krvdevicecore/hidal_device_caps.h"
#include "platform/hid/hid_backend.h"
#include "platform/hid/sim_backend.h"
#include "sim/families/ravik_model.h"
#include "testsupport/log_capture.h"
#include "testsupport/eventually.h"
#include "testsupport/sim_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

namespace {

using krvtest::older::RecordingClock;
using KRVDeviceCore::RavikCommand;
using sim::families::RavikModel;
using namespace std::chrono_literals;

// Plugs one simulated headset into its own bus, opens it and installs a RavikCommand as the
// device's host command. Each test builds its own rig, so no feature value, stored name or
// recorded wait carries over from one test to another.
class RavikRig {
public:
    explicit RavikRig(uint16_t productId = 0x0414)
    {
        // The product id is fixed when the device is plugged in, so a test that compares products
        // needs a new rig for each id.
        model = bus->plug(sim::families::ravikConfig("ravik", productId));
        ravik = std::make_shared<RavikModel>(*model);
        model->setResponder(ravik);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        command = new RavikCommand(device);
        // The clock goes in before the command is handed to the device, so every wait made through
        // the time seam lands in clock->waits.
        command->setWaitClock(clock);
        // The shared pointer takes the command over with IDisposableDeleter in place of a plain
        // delete. The rig's raw pointer stays behind for calls only and must not be deleted.
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
        // The name, battery and proximity operations read button 0xCF before they send their text.
        // With it off, the name and proximity operations return DM_RESULT_ERROR.
        ravik->setFeatureButton(0xCF, true);
    }
    // The destructor body runs before the members are destroyed, so the bus and the model still
    // exist while the device is released.
    ~RavikRig() { device->Release(); }

    // Hands out the writes recorded so far and leaves the record empty. A call whose result is
    // dropped therefore clears what came before.
    std::vector<std::vector<uint8_t>> takeWrites()
    { return krvtest::takeWrites(*model); }

    // Declared first, so it is constructed before the other members and destroyed after them.
    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<RavikModel> ravik;
    // Notes the length of each wait in waits and calls onWait, if set, during the wait. That hook
    // is where a test plays the decoder's part.
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    KRVDeviceCore::Device* device = nullptr;
    RavikCommand* command = nullptr;
};

// The settings share one feature value, so a setter has to read it, replace its own two bits and
// write it back. The numbers here place the lock hookswitch field in bits 6-7 and the auto pause
// field in bits 8-9.
TEST(RavikSettings, TwoBitFieldsOfFeature25)
{
    RavikRig rig;
    rig.ravik->setFeatureValue(0x25, 0xFFFF);
    // State 1 is refused before the device is touched, hence no writes below.
    EXPECT_EQ(rig.command->setAutoTransfer(1), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(rig.takeWrites().empty());
    EXPECT_EQ(rig.command->setAutoTransfer(3), DM_RESULT_SUCCESS);
    // The setter can return before the model has processed the report; reading the value without
    // this wait would race with it.
    rig.model->waitIdle();
    // 0xFFFF becomes 0x0FFF: the write clears the top four bits and leaves the neighbouring fields
    // as they were.
    EXPECT_EQ(rig.ravik->featureValue(0x25), 0xFFFu);
    // 0x0200 has binary 10 in bits 8-9, which getAutoPause shifts down to 2.
    rig.ravik->setFeatureValue(0x25, 0x0200);
    // Starts at a value that no two-bit field can hold, so a getter that left it untouched would
    // be noticed.
    uint32_t value = 9;
    EXPECT_EQ(rig.command->getAutoPause(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(rig.command->setLockHookswitch(2), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    // State 2 in bits 6-7 is 0x80. Added to the 0x0200 already there it gives 0x0280, so the auto
    // pause field survives the write.
    EXPECT_EQ(rig.ravik->featureValue(0x25), 0x0280u);
}

TEST(RavikSettings, VersionsAndBandwidth)
{
    RavikRig rig;
    // The version is written as lower-case hexadecimal digits without a prefix: 0x1A2B becomes
    // "1a2b".
    rig.ravik->setFeatureValue(0x10, 0x1A2B);
    wchar_t text[8] = {L'x'};
    EXPECT_EQ(rig.command->getVersion(2, text, 8), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"1a2b");
    // Four digits need five characters with the terminating zero, so a buffer of 4 is one too
    // short.
    EXPECT_EQ(rig.command->getVersion(2, text, 4), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(rig.command->getVersion(7, text, 8), DM_RESULT_NOT_SUPPORTED);
    // The raw value and the reported bandwidth differ: raw 3 is read as 2, while setting 1 leaves
    // raw 1.
    rig.ravik->setFeatureValue(0xA2, 0x03);
    uint32_t bandwidth = 0;
    EXPECT_EQ(rig.command->getVOIPBandwidth(&bandwidth), DM_RESULT_SUCCESS);
    EXPECT_EQ(bandwidth, 2u);
    EXPECT_EQ(rig.command->setVOIPBandwidth(1), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_EQ(rig.ravik->featureValue(0xA2), 0x01u);
    // Reading translates raw 2 to 3. The setter does not refuse an unknown state such as 7; it
    // returns success and the device ends up with 0.
    rig.ravik->setFeatureValue(0xA9, 2);
    EXPECT_EQ(rig.command->getFeatureA9(), 3u);
    EXPECT_EQ(rig.command->setFeatureA9(7), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_EQ(rig.ravik->featureValue(0xA9), 0u);
    EXPECT_EQ(rig.command->setOutputValue83(true, 5), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    // The value is shifted up one bit and the flag goes into bit 0: (5 << 1) | 1 = 11.
    EXPECT_EQ(rig.ravik->output(0x83), 11u);
}

// Every operation on the simulated Ravik writes exactly its lines, in order:
// the family traces only getVersion, the bandwidth steps, the waiting
// queries and RavikCommand's own four; the volume overrides and the mute
// trace as the older command's; the rest leave the older command's lines.
TEST(RavikSettings, EveryOperationWritesItsLinesInOrder)
{
    using namespace krvtest::families;
    using C = RavikCommand;
    const std::string older = "KRVDeviceCore::BaseHostCommand::";
    // These helpers build the expected lines of one traced scope, with the lines of nested calls
    // passed as inside. The family's own scopes go to the logger "<>", the older command's to
    // "DeviceManager".
    const auto r = [](const char* op, const Lines& inside = {}) {
        return krvtest::scopeLines("<>", std::string("KRVDeviceCore::RavikCommandBase::") + op, inside);
    };
    const auto rc = [](const char* op) { return krvtest::scopeLines("<>", std::string("KRVDeviceCore::RavikCommand::") + op); };
    const auto base = [&](const char* op, const Lines& inside = {}) {
        return krvtest::scopeLines("DeviceManager", older + op, inside);
    };
    const auto debug = [&](const char* op, const std::string& text) {
        return Lines{logged("DeviceManager", kDebug, older + op, text)};
    };
    // The building blocks below stand for one device access each. Operations that the family does
    // not trace itself leave just these lines, so an expectation such as {read, write} also pins
    // down how often the device is accessed.
    const Lines read = base("getFeatureValue"), write = base("setFeatureValue");
    const Lines flagRead = base("getFeatureUsage"), flagWrite = base("setFeatureUsage");
    // A single output usage is set through the operation for several usages, which looks up the
    // report id and then the usage for that id.
    const Lines output = base("setOutputUsage", base("setOutputUsages", krvtest::joinLines({base("getReportIdForOutputUsage"), base("getDeviceUsageForReportId")})));
    const auto valueOutput = [&](const char* value) {
        // The output report id 0x22 is written as its character.
        return base("setOutputValue", krvtest::joinLines({debug("setOutputValue", std::string("value: ") + value),
                                             base("getReportIdForOutputUsage"),
                                             debug("setOutputValue", "report ID: \""),
                                             base("getDeviceUsageForReportId")}));
    };
    const Lines size = base("getOutputReportSize");
    const Lines pipeBytes =
        base("writeRawHidPipeData", krvtest::joinLines({size, base("getOutputReportIDForUsage"), base("writeOutput")}));
    // Each text first switches the pipe to mode 5 and then writes its bytes; the reverse order
    // would send the text before the pipe is in text mode.
    const Lines pipeText = krvtest::joinLines({base("setHIDPipeModeBase", valueOutput("5")), base("setData", pipeBytes)});
    uint32_t number = 0;
    bool flag = false;
    wchar_t text[32] = {};
    // The call returns int so that operations answering a DMResult, a uint32_t or a bool fit in
    // one table. An empty list of lines means that the operation must log nothing.
    const struct {
        const char* name;
        std::function<int(C&)> call;
        Lines lines;
    } kCases[] = {
        {"setRing", [](C& c) { return c.setRing(true); }, krvtest::joinLines({base("getAudioLinkState"), output})},
        {"setAudioState(1)", [](C& c) { return c.setAudioState(1); }, output},
        {"setAudioState(3)", [](C& c) { return c.setAudioState(3); }, {}},
        {"registerCommand(7)", [](C& c) { return c.registerCommand(7); }, base("registerCommand")},
        {"getVersion(2)", [&](C& c) { return c.getVersion(2, text, 32); }, r("getVersion", read)},
        {"isSupported(5)", [](C& c) { return c.isSupported(5); },
         base("isSupported", base("isAnswerOnDonSupported"))},
        {"isSupported(6)", [](C& c) { return c.isSupported(6); }, flagRead},
        {"isSupported(14)", [](C& c) { return c.isSupported(14); }, {}},
        {"setHeadsetMute", [](C& c) { return c.setHeadsetMute(true); },
         base("setHeadsetMute", base("SetHeadsetMute", flagWrite))},
        {"isHeadsetDocked", [&](C& c) { return c.isHeadsetDocked(&flag); }, {}},
        {"HeadsetPairing", [](C& c) { return c.HeadsetPairing(true); }, output},
        {"getVOIPBandwidth", [&](C& c) { return c.getVOIPBandwidth(&number); }, r("getAudioBandwidth", read)},
        {"setVOIPBandwidth", [](C& c) { return c.setVOIPBandwidth(2); },
         r("setAudioBandwidth", krvtest::joinLines({read, write}))},
        {"getVOIPRingVolume", [&](C& c) { return c.getVOIPRingVolume(&number); }, base("getVOIPRingVolume", read)},
        {"setVOIPRingVolume", [](C& c) { return c.setVOIPRingVolume(2); },
         base("setVOIPRingVolume", krvtest::joinLines({read, write}))},
        {"getMobileRingVolume", [&](C& c) { return c.getMobileRingVolume(&number); },
         base("getMobileRingVolume", read)},
        {"setMobileRingVolume", [](C& c) { return c.setMobileRingVolume(2); },
         base("setMobileRingVolume", krvtest::joinLines({read, write}))},
        {"getMuteToneVolume", [&](C& c) { return c.getMuteToneVolume(&number); }, base("getMuteToneVolume", read)},
        {"setMuteToneVolume", [](C& c) { return c.setMuteToneVolume(2); },
         base("setMuteToneVolume", krvtest::joinLines({read, write}))},
        {"getPSTNRing", [&](C& c) { return c.getPSTNRing(&number); }, {}},
        {"getAntiStartleEnabled", [&](C& c) { return c.getAntiStartleEnabled(&flag); }, {}},
        {"setAudioLimit", [](C& c) { return c.setAudioLimit(1); }, {}},
        {"getVolumeControlOrientation", [&](C& c) { return c.getVolumeControlOrientation(&number); },
         rc("getVolumeControlOrientation")},
        {"setVolumeControlOrientation", [](C& c) { return c.setVolumeControlOrientation(1); },
         rc("setVolumeControlOrientation")},
        {"getA2DPEnabled", [&](C& c) { return c.getA2DPEnabled(&flag); }, rc("getA2DPEnabled")},
        {"setA2DPEnabled", [](C& c) { return c.setA2DPEnabled(true); }, rc("setA2DPEnabled")},
        {"getAnswerOnDon", [&](C& c) { return c.getAnswerOnDon(&flag); }, flagRead},
        {"getAutoTransfer", [&](C& c) { return c.getAutoTransfer(&number); }, read},
        {"setAutoTransfer(3)", [](C& c) { return c.setAutoTransfer(3); }, krvtest::joinLines({read, write})},
        {"setAutoTransfer(1)", [](C& c) { return c.setAutoTransfer(1); }, {}},
        {"setOutput91", [](C& c) { return c.setOutput91(true); }, output},
        {"getFeatureA9", [](C& c) { return c.getFeatureA9(); }, read},
        {"setFeatureA9", [](C& c) { return c.setFeatureA9(2); }, write},
        {"getFeature87", [](C& c) { return c.getFeature87(); }, read},
        {"setHIDPipeMode", [](C& c) { return c.setHIDPipeMode(5); }, base("setHIDPipeModeBase", valueOutput("5"))},
        {"getFeature99", [&](C& c) { return c.getFeature99(&flag); }, flagRead},
        {"isMuted", [](C& c) { return c.isMuted(); }, base("getMute", flagRead)},
        {"setOutputValue83", [](C& c) { return c.setOutputValue83(true, 5); }, valueOutput("11")},
        {"getCallerId", [](C& c) { return c.getCallerId() ? 0 : 1; }, {}},
        {"getHeadsetProductName", [&](C& c) { return c.getHeadsetProductName(text, 32); },
         r("getHeadsetProductName", krvtest::joinLines({flagRead, pipeText}))},
        {"getBatteryInfo", [&](C& c) { return c.getBatteryInfo(&number, &number, &number); },
         r("getBatteryInfo", krvtest::joinLines({flagRead, pipeText}))},
        {"getProximity", [](C& c) { return c.getProximity(); }, krvtest::joinLines({flagRead, pipeText})},
        {"enableProximity", [](C& c) { return c.enableProximity(true); }, krvtest::joinLines({flagRead, pipeText})},
        {"AnswerMobileCall", [](C& c) { return c.AnswerMobileCall(); }, pipeText},
        {"EndMobileCall", [](C& c) { return c.EndMobileCall(); }, pipeText},
        {"Redial", [](C& c) { return c.Redial(); }, pipeText},
        {"GetMobileCallStatus", [](C& c) { return c.GetMobileCallStatus(); }, pipeText},
        // The dialled number goes through setData's pipe step like any text.
        {"MakeMobileCall", [](C& c) { return c.MakeMobileCall(L"+1234567", 8); },
         krvtest::joinLines({base("isMobileNumberValid"), pipeText})},
        {"MakeMobileCall refused", [](C& c) { return c.MakeMobileCall(L"1a", 2); },
         base("isMobileNumberValid", debug("isMobileNumberValid", "Invalid mobile number dialed: *"))},
        {"UpdateDeviceConfiguration",
         [](C& c) {
             // With all bytes zero, applied is 0 and the record is accepted, so every setting step
             // runs and is traced. A record with applied set to 1 is turned down before the first
             // write.
             uint8_t record[160] = {};
             return c.UpdateDeviceConfiguration(reinterpret_cast<RavikConfiguration*>(record));
         },
         krvtest::joinLines({{logged("<>", kDebug, "KRVDeviceCore::RavikCommand::UpdateDeviceConfiguration",
                       "Applying device settings")},
               r("setAudioBandwidth", krvtest::joinLines({read, write})), base("setMuteToneVolume", krvtest::joinLines({read, write})),
               base("setActiveCallRing", write), flagWrite, read, write, read, write, read, write,
               base("setDialTone"), base("setAudioSensing", flagWrite)})},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Built before the log capture starts, so the lines written while the device is opened do
        // not mix with those of the operation.
        RavikRig rig;
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        krvtest::LogCapture log;
        // The result is dropped on purpose: the name and battery queries get no hand-over here and
        // end without a response, yet their lines must still be complete.
        c.call(*rig.command);
        // The whole list is compared, so an extra, missing or reordered line fails the case.
        EXPECT_EQ(loggedLines(log), c.lines);
    }
}

// A getter given no out-pointer still reads the device and answers that read:
// success from a working device, the read's failure from a failing one.
// The older command's mutex of one command, as its family operations take it.
struct CommandMutexOf : KRVDeviceCore::RavikCommand {
    static std::mutex& of(KRVDeviceCore::RavikCommand& command)
    {
        // The member pointer is formed through the derived class, which gives access to a
        // protected member, and is then applied to an ordinary RavikCommand. No CommandMutexOf
        // object is needed.
        return (command.*(&CommandMutexOf::commandMutex))();
    }
};

// setAudioState writes under the older command's mutex, which its audio
// switch and hook take too: while another holds it, nothing is written.
TEST(RavikSettings, SetAudioStateWritesUnderTheOlderCommandsMutex)
{
    RavikRig rig;
    // Drops any writes made during setup, so that the checks below see only those of
    // setAudioState.
    rig.takeWrites();
    // Has to be held before the thread starts, or the caller could write before the test gets the
    // mutex.
    std::unique_lock<std::mutex> held(CommandMutexOf::of(*rig.command));
    std::thread caller([&] { EXPECT_EQ(rig.command->setAudioState(1), DM_RESULT_SUCCESS); });
    // Nothing may come while the mutex is held; a slow machine can only let
    // this pass without the caller having tried.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(rig.takeWrites().empty()) << "written while the command mutex was held";
    // The caller is blocked on this mutex, so joining before the unlock would never return.
    held.unlock();
    caller.join();
    // The write may reach the model a little after the call has returned, so the test waits for
    // it, with a time limit, instead of looking once.
    EXPECT_TRUE(rig.model->waitForWrites(1, krvtest::kHangBound));
}

// A null out-pointer is not an argument error for these getters: the read takes place and its
// result is returned. getHeadsetProductName and getBatteryInfo differ, as they refuse a null
// buffer or a null life pointer.
TEST(RavikSettings, GettersWithoutAnOutPointerAnswerTheirRead)
{
    using C = RavikCommand;
    const struct {
        const char* name;
        std::function<DMResult(C&, bool)> call; // with or without an out-pointer
    } kCases[] = {
        {"getVOIPBandwidth", [](C& c, bool out) { uint32_t v = 0; return c.getVOIPBandwidth(out ? &v : nullptr); }},
        {"getAutoTransfer", [](C& c, bool out) { uint32_t v = 0; return c.getAutoTransfer(out ? &v : nullptr); }},
        {"getLockHookswitch", [](C& c, bool out) { uint32_t v = 0; return c.getLockHookswitch(out ? &v : nullptr); }},
        {"getAnswerOnDon", [](C& c, bool out) { bool v = false; return c.getAnswerOnDon(out ? &v : nullptr); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RavikRig rig;
        EXPECT_EQ(c.call(*rig.command, false), DM_RESULT_SUCCESS);
        // Makes the feature reads fail from here on; the failure has to stay in force for both
        // calls below.
        rig.model->failOperation(sim::Operation::GetFeature, 31);
        // The call with an out-pointer supplies the expected failure code, and the call without
        // one must return the same code, not just some error.
        const DMResult failed = c.call(*rig.command, true);
        EXPECT_NE(failed, DM_RESULT_SUCCESS);
        EXPECT_EQ(c.call(*rig.command, false), failed);
    }
}

// Support can depend on the product: feature 14 is there on 0x0414 but not on 0x0417, though both
// run the same command class.
TEST(RavikSettings, SupportTableByProductId)
{
    const struct {
        uint16_t productId;
        int32_t feature;
        bool supported;
    } kCases[] = {{0x0414, 14, true}, {0x0417, 14, false}, {0x0414, 10, false}, {0x0414, 4, true}};
    for (const auto& c : kCases) {
        RavikRig rig(c.productId);
        EXPECT_EQ(rig.command->isSupported(c.feature), c.supported) << c.productId << " " << c.feature;
    }
}

// A null record and a record with applied set are refused before anything is written. After that
// check a failing step does not undo the settings made before it.
TEST(RavikSettings, UpdateConfigurationAppliesAllAndReportsFirstFailure)
{
    RavikRig rig;
    EXPECT_EQ(rig.command->UpdateDeviceConfiguration(nullptr), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(rig.takeWrites().empty());
    // Value-initialised, so the fields that are not set below are zero.
    RavikConfiguration record{};
    record.applied = 1;
    EXPECT_EQ(rig.command->UpdateDeviceConfiguration(&record), DM_RESULT_ERROR);
    EXPECT_TRUE(rig.takeWrites().empty());
    record.applied = 0;
    // The record uses its own coding: 1 here ends up as state 3 in the device, whereas
    // setAutoTransfer(1) called directly is refused.
    record.autoTransfer = 1;
    record.lockHookswitch = 1;
    // The dial tone and audio sensing are not in this device's reports: the
    // settings before them are applied, and their failure is the result.
    EXPECT_NE(rig.command->UpdateDeviceConfiguration(&record), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    // Both fields hold 3: bits 0-1 give 0x03 and bits 6-7 give 0xC0, together 0xC3. The mask
    // leaves the other fields out of the comparison.
    EXPECT_EQ(rig.ravik->featureValue(0x25) & 0x0C3u, 0x0C3u);
    // The two refused calls above end before any wait, so the first entry belongs to the accepted
    // record.
    EXPECT_EQ(rig.clock->waits.front(), 100ms) << "setAutoPause lets the device settle";
}

// The query counts only a name handed over after it was sent. Its argument check comes before the
// text, while the buffer size is checked once the name has arrived.
TEST(RavikTextChannel, ProductNameWaitsForAFreshAnswer)
{
    RavikRig rig;
    wchar_t name[16];
    EXPECT_EQ(rig.command->getHeadsetProductName(nullptr, 16), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(rig.ravik->texts().empty());
    // A name stored before the query, or a wake-up without a hand-over, does not answer it.
    rig.command->storeProductName(L"stale");
    // No onWait hook is set yet, so the wait passes without a hand-over and the stored "stale"
    // must not be returned.
    EXPECT_EQ(rig.command->getHeadsetProductName(name, 16), DM_RESULT_NO_RESPONSE);
    EXPECT_EQ(rig.clock->waits.back(), 1000ms);
    // Stores the name from inside the wait, as the decoder would from its own thread. Here it runs
    // on the waiting thread itself, which the recursive mutex allows.
    rig.clock->onWait = [&](size_t) { rig.command->storeProductName(L"0123456789"); };
    // The name has ten characters and needs eleven with its terminating zero, so 10 fails and 11
    // is the smallest size that works.
    EXPECT_EQ(rig.command->getHeadsetProductName(name, 10), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(rig.command->getHeadsetProductName(name, 11), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(name), L"0123456789");
    rig.model->waitIdle();
    // Three queries were sent: the unanswered one, the one with the short buffer and the
    // successful one. The call with a null buffer sent none.
    EXPECT_EQ(rig.ravik->texts(), std::vector<std::string>(3, "ODP,01,1000,006,Q"));
    // With the button off, the operations fail at once and do not wait for an answer.
    rig.ravik->setFeatureButton(0xCF, false);
    EXPECT_EQ(rig.command->getHeadsetProductName(name, 16), DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->getProximity(), DM_RESULT_ERROR);
}

TEST(RavikTextChannel, BatteryInfo)
{
    RavikRig rig;
    uint32_t life = 0, charging = 0, level = 0;
    // The life pointer is required, while the calls below show that the level pointer may be null.
    EXPECT_EQ(rig.command->getBatteryInfo(&level, nullptr, &charging), DM_RESULT_INVALID_ARGUMENT);
    // Like a stale name, values stored before the query do not answer it.
    rig.command->storeBatteryInfo(1, 2, 3);
    EXPECT_EQ(rig.command->getBatteryInfo(nullptr, &life, &charging), DM_RESULT_NO_RESPONSE);
    // The arguments are level, life and charging status, so the caller must see 8 and 9; the level
    // 7 is dropped because its pointer is null.
    rig.clock->onWait = [&](size_t) { rig.command->storeBatteryInfo(7, 8, 9); };
    EXPECT_EQ(rig.command->getBatteryInfo(nullptr, &life, &charging), DM_RESULT_SUCCESS);
    EXPECT_EQ(life, 8u);
    EXPECT_EQ(charging, 9u);
}

TEST(RavikTextChannel, MobileCalls)
{
    RavikRig rig;
    // Captures from before the first call, so a number logged at any stage of dialling would be
    // found.
    krvtest::LogCapture log;
    // The space makes the number invalid, and the check comes before anything is sent.
    EXPECT_EQ(rig.command->MakeMobileCall(L"12 34", 5), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(rig.takeWrites().empty());
    // The length 3 is ignored: the text below carries the number up to its terminating zero, after
    // the prefix "2".
    EXPECT_EQ(rig.command->MakeMobileCall(L"+4930123456", 3), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_EQ(rig.ravik->texts().back(), "ODP,01,1100,031,2+4930123456");
    EXPECT_FALSE(log.contains("4930123456"));
    // A hex dump would show the digits 4, 9, 3, 0 as the bytes 34 39 33 30, so searching for the
    // plain digits alone would miss it.
    EXPECT_FALSE(log.contains("34 39 33 30")) << "the hex dump of the written report";
    // The status query returns 1000 ms after its text was written.
    rig.clock->waits.clear();
    size_t textsAtWait = 0;
    // Runs during the pause after the write. Counting the texts there, once the model is idle,
    // shows that the text went out first; a count taken after the call could not tell the order.
    rig.clock->onWait = [&](size_t) {
        rig.model->waitIdle();
        textsAtWait = rig.ravik->texts().size();
    };
    const size_t before = rig.ravik->texts().size();
    EXPECT_EQ(rig.command->GetMobileCallStatus(), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.clock->waits, std::vector<std::chrono::milliseconds>{1000ms});
    EXPECT_EQ(textsAtWait, before + 1);
    EXPECT_EQ(rig.ravik->texts().back(), "ODP,01,1100,031,Q");
    rig.command->setCallerId(L"5551234");
    // The pointer refers to the command's own copy, not to the stored caller id, so the
    // setCallerId below leaves the text unchanged. Another getCallerId may replace it.
    const wchar_t* caller = rig.command->getCallerId();
    rig.command->setCallerId(L"other");
    EXPECT_EQ(std::wstring(caller), L"5551234") << "the handed-out text lives until the next call";
}

TEST(RavikEndToEnd, RegistrationSendsBothQueries)
{
    RavikRig rig(0x0410);
    // Registration sends the product name query and then the battery query. It succeeds although
    // nothing in this rig hands an answer back.
    EXPECT_EQ(rig.command->registerCommand(1), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_EQ(rig.ravik->texts(), (std::vector<std::string>{"ODP,01,1000,006,Q", "ODP,01,1000,022,Q"}));
    // Output 0x31 carries the pipe mode, which is still 5 after the texts.
    EXPECT_EQ(rig.ravik->output(0x31), 5u);
}

// A second handle on the simulated Ravik that sees what the device sends on
// its input reports, in order.
class PipeListener {
public:
    // Opens the first interface of the device beside the command's own handle. Create it before
    // the command sends anything, as the tests do, so that no answer is missed.
    explicit PipeListener(const sim::DeviceModel& model)
    {
        const auto path =
            platform::hid::SimBackend::interfacePaths(model.config(), platform::hid::kHidInterfaceClass).at(0);
        uint32_t error = 0;
        connection = platform::hid::activeBackend()->open(path, error);
        // A failed open leaves connection null; tests must assert it before calling next, which
        // uses it unchecked.
        if (connection)
            connection->armRead();
    }
    // The next input report (empty when none came within the safety limit).
    std::vector<uint8_t> next()
    {
        // A report is 33 bytes: the report id followed by 32 bytes of data.
        std::vector<uint8_t> report(33, 0);
        // The wait is bounded, so a missing answer shows up as an empty report and a failed
        // comparison instead of a test that hangs.
        const auto result = connection->readReportFor(report, krvtest::kHangBound);
        if (result.status != platform::hid::ReadResult::Status::Report)
            report.clear();
        return report;
    }
    // Builds the full report expected for a text: id 0x10, the characters, then zeros to the end.
    // The text must fit in the 32 bytes after the id.
    static std::vector<uint8_t> pipe(const std::string& text)
    {
        std::vector<uint8_t> report(33, 0);
        report[0] = 0x10;
        std::copy(text.begin(), text.end(), report.begin() + 1);
        return report;
    }

    // Declared after the rig in the tests, the listener is destroyed first and closes this handle
    // while the simulated bus still exists.
    std::unique_ptr<platform::hid::Connection> connection;
};

TEST(RavikModel, Product0410IsAConsumerCollectionWithInputB4)
{
    // The two products differ in the usage page of their top-level collection, but the family's
    // usages stay on page 0xFFA0 in both. Code that finds them by the collection's page would miss
    // them on 0x0410.
    for (const uint16_t productId : {0x0410, 0x0414}) {
        RavikRig rig(productId);
        IDeviceAttributes* attributes = nullptr;
        ASSERT_EQ(rig.device->getDeviceAttributes(&attributes), DM_RESULT_SUCCESS);
        EXPECT_EQ(attributes->GetDeviceCaps()->usagePage, productId == 0x0410 ? 0x000C : 0xFFA0) << productId;
        // The last argument is the report type, numbered as in HIDP_REPORT_TYPE: 0 for input and 2
        // for feature.
        EXPECT_TRUE(attributes->HasBtnUsage(0xFFA0, 0xB4, 0)) << productId;
        EXPECT_TRUE(attributes->HasBtnUsage(0xFFA0, 0xCF, 2)) << productId;
        EXPECT_TRUE(attributes->hasValueUsage(0xFFA0, 0x25, 2)) << productId;
    }
}

// The listener sees the raw reports, while the command sees no hand-over, since nothing here
// decodes them. That is why its queries return no response even when the device answers promptly.
TEST(RavikModel, AnswersOnThePipeInputPromptLateOrNever)
{
    RavikRig rig(0x0410);
    PipeListener listener(*rig.model);
    ASSERT_TRUE(listener.connection);
    // Set before registration, because registration itself sends the name query.
    rig.ravik->setProductName("RV 300");
    ASSERT_EQ(rig.command->registerCommand(1), DM_RESULT_SUCCESS);
    EXPECT_EQ(listener.next(), PipeListener::pipe("ODP,01,1000,006,RV 300"));
    EXPECT_EQ(listener.next(), PipeListener::pipe("ODP,01,1000,022,31202"));

    // Held answers come when released; a withheld one never does: the next
    // report seen is the answer to the query after it.
    rig.ravik->setAnswer(sim::families::RavikAnswer::Late);
    wchar_t name[16];
    EXPECT_EQ(rig.command->getHeadsetProductName(name, 16), DM_RESULT_NO_RESPONSE);
    // The query must be processed while the model is still set to Late; switching the mode earlier
    // could change how this query is answered.
    rig.model->waitIdle();
    rig.ravik->setAnswer(sim::families::RavikAnswer::Never);
    uint32_t life = 0, charging = 0;
    EXPECT_EQ(rig.command->getBatteryInfo(nullptr, &life, &charging), DM_RESULT_NO_RESPONSE);
    // For the same reason the battery query has to be taken under Never before the held answers
    // are released.
    rig.model->waitIdle();
    rig.ravik->releaseAnswers();
    EXPECT_EQ(listener.next(), PipeListener::pipe("ODP,01,1000,006,RV 300"));
    rig.ravik->setAnswer(sim::families::RavikAnswer::Prompt);
    rig.ravik->setProductName("Other");
    EXPECT_EQ(rig.command->getHeadsetProductName(name, 16), DM_RESULT_NO_RESPONSE) << "no decoder hands it over";
    // The name is the very next report, which shows that the withheld battery answer was not sent
    // in between.
    EXPECT_EQ(listener.next(), PipeListener::pipe("ODP,01,1000,006,Other"));
}

TEST(RavikModel, SerialNumberRequestsOutsidePipeModeFive)
{
    RavikRig rig;
    PipeListener listener(*rig.model);
    ASSERT_TRUE(listener.connection);
    for (const uint8_t request : {0x52, 0x50}) {
        std::vector<uint8_t> out(33, 0);
        out[0] = 0x05;
        out[1] = request;
        // Written through the listener's handle and not the command, so nothing switches the pipe
        // to mode 5 beforehand.
        ASSERT_EQ(listener.connection->writeReport(out), 0u);
        // [0x10, 80 or 82, the 16 serial bytes], zero-padded to 33.
        std::vector<uint8_t> expected = {0x10, static_cast<uint8_t>(request == 0x50 ? 80 : 82),
                                         0x52, 0x56, 0x33, 0x30, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
        // next returns all 33 bytes, so the expected report needs the same length for the
        // comparison to hold.
        expected.resize(33, 0);
        EXPECT_EQ(listener.next(), expected);
    }
    EXPECT_TRUE(rig.ravik->texts().empty()) << "outside pipe mode 5 no text is taken";
}

} // namespace
