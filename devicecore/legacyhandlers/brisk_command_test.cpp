// The Brisk command against the simulated Brisk headset.

#include "devicecore/legacyhandlers/brisk_command.h"

#include "devicecore/commands/base_host_command_test_rig.h"
#include "devicecore/commands/host_command_test_fakes.h"
#include "devicecore/legacyhandlers/family_trace_lines.h"
#include "devicecore/runtime/dev_mgr_exc.h"
#include "sim/families/brisk_model.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using KRVDeviceCore::BriskCommand;
using krvtest::older::RecordingClock;
using sim::families::BriskModel;
using sim::families::BriskOptions;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// One simulated Brisk headset with a device opened on it and the command under test, the setup the
// tests share. The bus is the first member, so it is there before the constructor body plugs the
// model in and is destroyed after the other members.
class BriskRig {
public:
    // The options choose what the headset offers: in these tests {true, false} gives it feature
    // value 0xC8 and {false, true} the dock button. The release number is what component 1 of
    // getVersion shows, so 0x0123 reads as "123".
    explicit BriskRig(BriskOptions options = {}, uint16_t release = 0x0123)
    {
        sim::DeviceConfig config;
        config.id = "brisk";
        config.productId = 0xAD60;
        config.version = release;
        // The descriptor and the BriskModel below are built from the same options, so the usages
        // the headset declares agree with the values it answers for.
        config.descriptor = sim::headset::UsageTable(sim::families::briskUsageRows(options)).descriptor();
        model = bus->plug(config);
        brisk = std::make_shared<BriskModel>(*model, options);
        // The responder is in place before the device is opened, so the model can answer from the
        // first request on.
        model->setResponder(brisk);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        command = new BriskCommand(device);
        // The pauses go to the recording clock, where a test can read their lengths or hook into
        // each of them.
        command->setWaitClock(clock);
        // The device holds the command from here on and frees it through IDisposableDeleter. The
        // raw command pointer is only for calls: a test must not release it, and it is dead once
        // the device has gone.
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
    }
    // Runs before the members are destroyed, so the bus and the model still exist while the device
    // and its command are torn down.
    ~BriskRig() { device->Release(); }

    // The output reports the model has received since it was plugged in or since the last
    // clearWrites, oldest first. It waits for the model to go idle before it copies them, so a
    // report still on its way is not missed.
    std::vector<Bytes> writes()
    {
        model->waitIdle();
        std::vector<Bytes> out;
        for (const auto& w : model->writes())
            out.push_back(w.bytes);
        return out;
    }

    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<BriskModel> brisk;
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    KRVDeviceCore::Device* device = nullptr;
    BriskCommand* command = nullptr;
};

// Both halves of each pair are called, and each must refuse by itself: the getters leave the
// caller's value as it was, and neither a write nor a feature read reaches the headset.
TEST(BriskCommand, PstnAndMobileSettingsAreNotSupportedAndLeaveTheDeviceAlone)
{
    BriskRig rig;
    using Op = std::function<DMResult(BriskCommand&)>;
    // A start value that none of the getters may replace; all six share it, so one check after the
    // loop covers them.
    uint32_t value = 9;
    const Op kOperations[] = {
        [&](BriskCommand& c) { return c.getPSTNRing(&value); },
        [](BriskCommand& c) { return c.setPSTNRing(1); },
        [&](BriskCommand& c) { return c.getPSTNBandwidth(&value); },
        [](BriskCommand& c) { return c.setPSTNBandwidth(1); },
        [&](BriskCommand& c) { return c.getPSTNRingVolume(&value); },
        [](BriskCommand& c) { return c.setPSTNRingVolume(1); },
        [&](BriskCommand& c) { return c.getMobileRing(&value); },
        [](BriskCommand& c) { return c.setMobileRing(1); },
        [&](BriskCommand& c) { return c.getMobileBandwidth(&value); },
        [](BriskCommand& c) { return c.setMobileBandwidth(1); },
        [&](BriskCommand& c) { return c.getMobileRingVolume(&value); },
        [](BriskCommand& c) { return c.setMobileRingVolume(1); },
    };
    for (const auto& operation : kOperations)
        EXPECT_EQ(operation(*rig.command), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(value, 9u);
    EXPECT_TRUE(rig.writes().empty());
    // Reads do not show up in writes(), so they are counted separately.
    EXPECT_EQ(rig.brisk->featureReads(1), 0u);
}

// The ring has two sources. Without 0xC8 the command uses 0xC7, where the whole value is the ring;
// with 0xC8 it hands the call to the older command, which keeps the ring in bits 2-3 among other
// settings.
TEST(BriskCommand, VoipRingOwnValueOrBaseLayout)
{
    BriskRig rig;
    uint32_t ring = 7;
    rig.brisk->setFeature(0xC7, 3);
    EXPECT_EQ(rig.command->getVOIPRing(&ring), DM_RESULT_SUCCESS);
    EXPECT_EQ(ring, 3u);
    // 3 was accepted above, but 4 is outside the range: the read gives an error and ring still
    // holds 3.
    rig.brisk->setFeature(0xC7, 4);
    EXPECT_EQ(rig.command->getVOIPRing(&ring), DM_RESULT_ERROR);
    EXPECT_EQ(ring, 3u);
    EXPECT_EQ(rig.command->setVOIPRing(2), DM_RESULT_SUCCESS);
    // The write has to reach the model before its feature value is compared.
    rig.model->waitIdle();
    EXPECT_EQ(rig.brisk->feature(0xC7), 2u);

    // A second headset that does have 0xC8. 0x08 is binary 1000, and shifted right by two it gives
    // ring 2, whereas 0xC7 would have been taken as it stands.
    BriskRig layout(BriskOptions{true, false});
    layout.brisk->setFeature(0xC8, 0x08); // bits 2-3: ring 2
    EXPECT_EQ(layout.command->getVOIPRing(&ring), DM_RESULT_SUCCESS);
    EXPECT_EQ(ring, 2u);
}

// Link state 2 means audio state 1, while 0 and 5 both mean state 2. Link state 6 is not accepted
// and leaves the caller's variable alone, which is why 77, a number no mapping gives, is put in
// before each case.
TEST(BriskCommand, AudioStateFromTheLinkState)
{
    BriskRig rig;
    const struct {
        uint32_t link;
        DMResult result;
        int32_t state;
    } kCases[] = {{2, DM_RESULT_SUCCESS, 1}, {0, DM_RESULT_SUCCESS, 2}, {5, DM_RESULT_SUCCESS, 2}, {6, DM_RESULT_ERROR, 77}};
    for (const auto& c : kCases) {
        rig.brisk->setFeature(0xA5, c.link);
        int32_t state = 77;
        EXPECT_EQ(rig.command->getAudioState(&state), c.result) << c.link;
        EXPECT_EQ(state, c.state) << c.link;
    }
    // State 3 is refused before any report is built. The empty list of writes also shows that the
    // four reads above sent no output report.
    EXPECT_EQ(rig.command->setAudioState(3), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(rig.writes().empty());
    EXPECT_EQ(rig.command->setAudioState(1), DM_RESULT_SUCCESS);
    // Exactly one report goes out: report 2 with its lowest bit set for audio on, and zeros up to
    // the report's full length.
    EXPECT_EQ(rig.writes(), (std::vector<Bytes>{{0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
}

// Mode 1 pauses twice and mode 2 not at all. The mode is stored even when the call then fails, so
// a refused mode still changes what isExclusive answers.
TEST(BriskCommand, RegistrationSettlesTwiceAndRecordsEveryType)
{
    BriskRig rig;
    std::vector<size_t> writesAtWait;
    // Called at each pause, this notes how many reports have gone out by then. A larger number at
    // the second pause proves that something was sent between the two, which the list of waits
    // alone could not show.
    rig.clock->onWait = [&](size_t) { writesAtWait.push_back(rig.writes().size()); };
    rig.command->registerCommand(1);
    EXPECT_EQ(rig.clock->waits, (std::vector<std::chrono::milliseconds>{400ms, 400ms}));
    // An assertion that ends the test, because the next check indexes both entries.
    ASSERT_EQ(writesAtWait.size(), 2u);
    EXPECT_LT(writesAtWait[0], writesAtWait[1]) << "the version request goes out between the pauses";
    // Emptied so that the next check sees only the pauses of mode 2.
    rig.clock->waits.clear();
    rig.command->registerCommand(2);
    EXPECT_TRUE(rig.clock->waits.empty());
    rig.command->registerCommand(13);
    EXPECT_TRUE(rig.command->isExclusive());
    // 7 is not a valid mode and returns an error, yet it takes the place of 13, so the command is
    // no longer exclusive.
    EXPECT_EQ(rig.command->registerCommand(7), DM_RESULT_ERROR);
    EXPECT_FALSE(rig.command->isExclusive()) << "7 replaced 13 as the registration type";
}

// Each component has its own format. For component 2, 0x0105 becomes "01.5", the high byte before
// the point and the low byte after it. For component 3, 0xFFFF becomes "0". For component 5,
// 0x3141 is two characters with the low byte first: 0x41 is 'A' and 0x31 is '1'.
TEST(BriskCommand, VersionTexts)
{
    BriskRig rig;
    rig.brisk->setInput(0x84, 0x0105);
    rig.brisk->setInput(0x85, 0xFFFF);
    rig.brisk->setInput(0x8D, 0x3141);
    // The size counts characters and includes the closing zero: "01.5" has four, so 4 is too small
    // and 5 is just enough. A result other than success must leave the buffer as it was.
    const struct {
        int32_t component;
        int32_t size;
        DMResult result;
        std::wstring text;
    } kCases[] = {
        {1, 8, DM_RESULT_SUCCESS, L"123"},  {2, 8, DM_RESULT_SUCCESS, L"01.5"},
        {3, 8, DM_RESULT_SUCCESS, L"0"},    {5, 8, DM_RESULT_SUCCESS, L"A1"},
        {4, 8, DM_RESULT_NOT_SUPPORTED, L"untouched"}, {2, 0, DM_RESULT_ERROR, L"untouched"},
        {2, 4, DM_RESULT_BUFFER_TOO_SMALL, L"untouched"}, {2, 5, DM_RESULT_SUCCESS, L"01.5"},
    };
    for (const auto& c : kCases) {
        // Filled anew for each case, so that text left by an earlier component cannot pass for an
        // untouched buffer.
        wchar_t buffer[16] = L"untouched";
        EXPECT_EQ(rig.command->getVersion(c.component, buffer, c.size), c.result) << c.component << "/" << c.size;
        EXPECT_EQ(std::wstring(buffer), c.text) << c.component << "/" << c.size;
    }
    // With input reads failing, getFirmwareVersion returns an empty text and getVersion copies it
    // as a success. A caller has to look at the text, not the result, to learn that the version is
    // unknown.
    rig.model->failReport(sim::Operation::GetInputReport, 4, 31);
    wchar_t buffer[8] = L"x";
    EXPECT_EQ(rig.command->getVersion(2, buffer, 8), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(buffer), L"") << "a failed read gives an empty text";
}

// Kind 1 of setData is the password. Besides the layout of the report, the test pins that neither
// the text nor its bytes reach the log.
TEST(BriskCommand, PasswordReportAndItsLimit)
{
    BriskRig rig;
    krvtest::LogCapture log;
    // The output reports are 16 bytes: room for 13 password bytes and a zero.
    const std::string fits = "SecretPass123";
    // The largest password that fits: two leading bytes, 13 password bytes and one zero make 16.
    EXPECT_EQ(rig.command->setData(1, reinterpret_cast<const uint8_t*>(fits.data()), 13), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.writes(), (std::vector<Bytes>{{0x03, 0x10, 'S', 'e', 'c', 'r', 'e', 't', 'P', 'a', 's', 's', '1',
                                                  '2', '3', 0x00}}));
    // The model has read the password back out of the report, so the layout is checked from the
    // receiving side too.
    EXPECT_EQ(rig.brisk->passwords(), std::vector<std::string>{fits});
    EXPECT_FALSE(log.contains("SecretPass"));
    EXPECT_FALSE(log.contains("53 65 63")) << "the hex dump of the written report";
    // Cleared so that the empty list at the end speaks only for the refused calls.
    rig.model->clearWrites();
    const std::string tooLong = "SecretPass1234";
    // 14 bytes would fill the report exactly, 2 + 14 = 16, and leave no room for the closing zero,
    // so the password is refused rather than cut short.
    EXPECT_EQ(rig.command->setData(1, reinterpret_cast<const uint8_t*>(tooLong.data()), 14), DM_RESULT_ERROR);
    // A negative size, and no data with a size, send nothing either.
    EXPECT_EQ(rig.command->setData(1, reinterpret_cast<const uint8_t*>(fits.data()), -1), DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->setData(1, nullptr, 4), DM_RESULT_ERROR);
    EXPECT_TRUE(rig.writes().empty());
}

// Four settings share feature value 0xAA: anti-startle in bit 0, G616 in bit 1, the audio limit in
// bits 2-3 and the TWA period from bit 4 up. A setter therefore reads the value, changes its own
// field and writes the whole back.
TEST(BriskCommand, ProtectionSettingsShareOneValue)
{
    BriskRig rig;
    krvtest::LogCapture log;
    // The getters ask the feature mask first, so every protection feature is switched on here; the
    // setters do not ask it.
    rig.command->setFeatureSupported(0x0F);
    uint32_t value = 9;
    // 0x50 holds 5 in the TWA field. That is above the highest supported period, so the getter
    // logs it and returns an error, but it also puts 4 into the caller's value.
    rig.brisk->setFeature(0xAA, 0x50);
    EXPECT_EQ(rig.command->getTWAPeriod(&value), DM_RESULT_ERROR);
    EXPECT_EQ(value, 4u);
    EXPECT_TRUE(log.contains("Unsupported value: 5 for TWA period received from device"));
    // 0x4E is binary 0100 1110: TWA period 4, audio limit 3, G616 on and anti-startle off.
    rig.brisk->setFeature(0xAA, 0x4E);
    EXPECT_EQ(rig.command->getTWAPeriod(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(rig.command->getAudioLimit(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 3u);
    bool on = false;
    EXPECT_EQ(rig.command->getG616Enabled(&on), DM_RESULT_SUCCESS);
    EXPECT_TRUE(on);

    // Each row gives the value before, the call and the value after. Audio limit 2 over 0x1F
    // clears bits 2-3 to 0x13, then adds 2 << 2 = 0x08 for 0x1B. TWA period 3 over 0x1FF keeps
    // only the low four bits, 0x0F, and adds 0x30 for 0x3F, so bit 7 goes as well. An audio limit
    // of 4 would become 0x10, the lowest bit of the TWA field, and is refused.
    const struct {
        const char* name;
        uint32_t before;
        std::function<DMResult(BriskCommand&)> set;
        DMResult result;
        uint32_t after;
    } kWrites[] = {
        {"audio limit 2", 0x1F, [](BriskCommand& c) { return c.setAudioLimit(2); }, DM_RESULT_SUCCESS, 0x1B},
        {"TWA period 3", 0x2F, [](BriskCommand& c) { return c.setTWAPeriod(3); }, DM_RESULT_SUCCESS, 0x3F},
        // The masks are one byte wide: clearing a field clears every bit
        // above bit 7, switching one on keeps the whole value.
        {"anti-startle off", 0x1FF, [](BriskCommand& c) { return c.setAntiStartleEnabled(false); }, DM_RESULT_SUCCESS, 0xFE},
        {"anti-startle on", 0x1F0, [](BriskCommand& c) { return c.setAntiStartleEnabled(true); }, DM_RESULT_SUCCESS, 0x1F1},
        {"G616 on", 0x0C, [](BriskCommand& c) { return c.setG616Enabled(true); }, DM_RESULT_SUCCESS, 0x0E},
        {"G616 off", 0x1F2, [](BriskCommand& c) { return c.setG616Enabled(false); }, DM_RESULT_SUCCESS, 0xF0},
        {"audio limit 1 over 0x1FF", 0x1FF, [](BriskCommand& c) { return c.setAudioLimit(1); }, DM_RESULT_SUCCESS, 0xF7},
        {"TWA period 3 over 0x1FF", 0x1FF, [](BriskCommand& c) { return c.setTWAPeriod(3); }, DM_RESULT_SUCCESS, 0x3F},
        // Too wide for its field: nothing reaches the next one.
        {"audio limit 4", 0x00, [](BriskCommand& c) { return c.setAudioLimit(4); }, DM_RESULT_INVALID_ARGUMENT, 0x00},
        {"TWA period 8", 0x00, [](BriskCommand& c) { return c.setTWAPeriod(8); }, DM_RESULT_INVALID_ARGUMENT, 0x00},
    };
    for (const auto& w : kWrites) {
        rig.brisk->setFeature(0xAA, w.before);
        EXPECT_EQ(w.set(*rig.command), w.result) << w.name;
        rig.model->waitIdle();
        EXPECT_EQ(rig.brisk->feature(0xAA), w.after) << w.name;
    }
    // A failed read writes nothing.
    const size_t written = rig.brisk->featureWrites().size();
    // Without the old value a setter cannot know the other three settings, and writing only its
    // own field would reset them. It has to give up when the read fails.
    rig.model->failReport(sim::Operation::GetFeature, 1, 31, 1);
    EXPECT_NE(rig.command->setAudioLimit(1), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_EQ(rig.brisk->featureWrites().size(), written);
}

// When the mask lacks the feature, the getter answers without asking the headset. It reports false
// even though bit 0 of 0xAA is set here and the caller's flag started as true.
TEST(BriskCommand, ProtectionGetterNeedsTheFeatureBit)
{
    BriskRig rig;
    rig.command->setFeatureSupported(0x0E); // no anti-startle
    rig.brisk->setFeature(0xAA, 0x01);
    // Compared with the count after the call, so reads made earlier do not matter.
    const unsigned reads = rig.brisk->featureReads(1);
    bool on = true;
    EXPECT_EQ(rig.command->getAntiStartleEnabled(&on), DM_RESULT_NOT_SUPPORTED);
    EXPECT_FALSE(on);
    EXPECT_EQ(rig.brisk->featureReads(1), reads);
}

// The features are answered in different ways: 1 from the feature mask, 5 from the dock button in
// the device's capabilities, and 9 without asking either. The mask 0x08 has bit 0 clear, so
// feature 1 is off.
TEST(BriskCommand, SupportTable)
{
    BriskRig plain;
    plain.command->setFeatureSupported(0x08);
    const struct {
        int32_t feature;
        bool supported;
    } kCases[] = {{1, false}, {12, true}, {4, true}, {9, true}, {5, false}};
    for (const auto& c : kCases)
        EXPECT_EQ(plain.command->isSupported(c.feature), c.supported) << c.feature;
    // The same query on a headset that has the dock button, so the answer for 5 follows the device
    // and not the mask.
    BriskRig dock(BriskOptions{false, true});
    EXPECT_TRUE(dock.command->isSupported(5));

    // An exception out of the device's capabilities stays in the query: false.
    struct ThrowingAttributes : krvtest::hostcommand::FakeAttributes {
        // Feature 5 is the query that looks for a button usage, so this throw comes up from inside
        // isSupported, which must log it and return false.
        bool HasBtnUsage(uint16_t, uint16_t, int) override { throw DevMgrExc(7, "no capabilities"); }
    } attributes;
    krvtest::hostcommand::FakeDevice device(&attributes);
    // The command is freed through its Release, hence the deleter. It is declared after the fake
    // device and the attributes, so it goes first and never outlives what it points to.
    std::unique_ptr<BriskCommand, IDisposableDeleter> command(new BriskCommand(&device));
    krvtest::LogCapture log;
    EXPECT_FALSE(command->isSupported(5));
    EXPECT_TRUE(log.contains("DM exception 7: no capabilities"));
}

// The command's memory goes back through the class's own operator delete,
// which leaves a trace of its own after the destructor has run.
// Every operation on the simulated Brisk writes exactly its lines, in order:
// its own trace under "<>" (the non-virtual members' too), with the older
// command's traces of what it calls inside; construction and Release write
// the family's lines and no Release of the older command.
TEST(BriskCommand, EveryOperationWritesItsLinesInOrder)
{
    using namespace krvtest::families;
    using C = BriskCommand;
    // The name prefixes of the two classes. The helpers b and base wrap the lines given as inside
    // between the entry and exit of one operation, so nested calls in the table mirror nested
    // calls in the code.
    const std::string brisk = "KRVDeviceCore::BriskCommand::";
    const std::string older = "KRVDeviceCore::BaseHostCommand::";
    const auto b = [&](const char* op, const Lines& inside = {}) { return krvtest::scopeLines("<>", brisk + op, inside); };
    const auto base = [&](const char* op, const Lines& inside = {}) {
        return krvtest::scopeLines("DeviceManager", older + op, inside);
    };
    const Lines read = base("getFeatureValue");
    const Lines write = base("setFeatureValue");
    const Lines mask = base("getFeatureSupported");
    // Shared by two rows: getSerialNumber sends the same request as sendSerialNumberReq when it
    // has no number yet.
    const Lines serialRequest = base(
        "requestSerialNumber", krvtest::joinLines({base("getReportIdForUsage"), base("getOutputReportSize"), base("writeOutput")}));
    // Targets for the getters in the table. The rows share them, since only the trace is compared
    // and not the values.
    uint32_t number = 0;
    bool flag = false;
    int32_t state = 0;
    wchar_t text[16] = {};
    const uint8_t password[] = {'1', '2'};
    // The call returns int so that DMResult operations and the bool of isSupported fit one
    // signature; the loop ignores the result.
    struct Case {
        const char* name;
        BriskOptions options;
        std::function<int(C&)> call;
        Lines lines;
    };
    // The rows also pin the order of work. Protection getters ask isSupported before they read,
    // and setters read before they write. The ring in 0xC7 is written without a read, but the base
    // layout needs one to keep its neighbouring bits. The TWA row with 5 stores 0x50 itself, since
    // the loop has already set the value, so its trace starts with that write.
    const Case kCases[] = {
        {"isSupported(1)", {}, [](C& c) { return c.isSupported(1) ? 0 : 1; }, b("isSupported", mask)},
        {"isSupported(5)", {}, [](C& c) { return c.isSupported(5) ? 0 : 1; }, b("isSupported", b("isDocksenceSupported"))},
        {"isSupported(9)", {}, [](C& c) { return c.isSupported(9) ? 0 : 1; }, b("isSupported")},
        {"isSupported(13)", {}, [](C& c) { return c.isSupported(13) ? 0 : 1; },
         b("isSupported", base("isSupported", base("isMultipleInterfaceSupported")))},
        {"getAudioState", {}, [&](C& c) { return c.getAudioState(&state); },
         b("getAudioState", b("GetAudioLinkState", read))},
        {"setAudioState(1)", {}, [](C& c) { return c.setAudioState(1); },
         b("setAudioState",
           b("SetAudioState",
             b("setAudioEnable", base("setOutputUsage", base("setOutputUsages", krvtest::joinLines({base("getReportIdForOutputUsage"), base("getDeviceUsageForReportId")}))))))},
        {"setAudioState(3)", {}, [](C& c) { return c.setAudioState(3); }, b("setAudioState", b("SetAudioState"))},
        {"getVersion(1)", {}, [&](C& c) { return c.getVersion(1, text, 16); }, b("getVersion")},
        {"getVersion(2)", {}, [&](C& c) { return c.getVersion(2, text, 16); },
         b("getVersion", b("getFirmwareVersion"))},
        {"getVersion(4)", {}, [&](C& c) { return c.getVersion(4, text, 16); }, b("getVersion")},
        {"getVOIPRing", {}, [&](C& c) { return c.getVOIPRing(&number); }, b("getVOIPRing", read)},
        {"getVOIPRing, base layout", {true, false}, [&](C& c) { return c.getVOIPRing(&number); },
         b("getVOIPRing", base("getVOIPRing", read))},
        {"setVOIPRing", {}, [](C& c) { return c.setVOIPRing(2); }, b("setVOIPRing", write)},
        {"setVOIPRing, base layout", {true, false}, [](C& c) { return c.setVOIPRing(2); },
         b("setVOIPRing", base("setVOIPRing", krvtest::joinLines({read, write})))},
        {"getPSTNRing", {}, [&](C& c) { return c.getPSTNRing(&number); }, b("getPSTNRing")},
        {"setPSTNRing", {}, [](C& c) { return c.setPSTNRing(1); }, b("setPSTNRing")},
        {"getPSTNBandwidth", {}, [&](C& c) { return c.getPSTNBandwidth(&number); }, b("getPSTNBandwidth")},
        {"setPSTNBandwidth", {}, [](C& c) { return c.setPSTNBandwidth(1); }, b("setPSTNBandwidth")},
        {"getPSTNRingVolume", {}, [&](C& c) { return c.getPSTNRingVolume(&number); }, b("getPSTNRingVolume")},
        {"setPSTNRingVolume", {}, [](C& c) { return c.setPSTNRingVolume(1); }, b("setPSTNRingVolume")},
        {"getMobileRing", {}, [&](C& c) { return c.getMobileRing(&number); }, b("getMobileRing")},
        {"setMobileRing", {}, [](C& c) { return c.setMobileRing(1); }, b("setMobileRing")},
        {"getMobileBandwidth", {}, [&](C& c) { return c.getMobileBandwidth(&number); }, b("getMobileBandwidth")},
        {"setMobileBandwidth", {}, [](C& c) { return c.setMobileBandwidth(1); }, b("setMobileBandwidth")},
        {"getMobileRingVolume", {}, [&](C& c) { return c.getMobileRingVolume(&number); }, b("getMobileRingVolume")},
        {"setMobileRingVolume", {}, [](C& c) { return c.setMobileRingVolume(1); }, b("setMobileRingVolume")},
        {"getAntiStartleEnabled", {}, [&](C& c) { return c.getAntiStartleEnabled(&flag); },
         b("getAntiStartleEnabled", krvtest::joinLines({b("isSupported", mask), read}))},
        {"setAntiStartleEnabled", {}, [](C& c) { return c.setAntiStartleEnabled(true); },
         b("setAntiStartleEnabled", krvtest::joinLines({read, write}))},
        {"getG616Enabled", {}, [&](C& c) { return c.getG616Enabled(&flag); },
         b("getG616Enabled", krvtest::joinLines({b("isSupported", mask), read}))},
        {"setG616Enabled", {}, [](C& c) { return c.setG616Enabled(false); }, b("setG616Enabled", krvtest::joinLines({read, write}))},
        {"getAudioLimit", {}, [&](C& c) { return c.getAudioLimit(&number); },
         b("getAudioLimit", krvtest::joinLines({b("isSupported", mask), read}))},
        {"setAudioLimit", {}, [](C& c) { return c.setAudioLimit(2); }, b("setAudioLimit", krvtest::joinLines({read, write}))},
        {"getTWAPeriod", {}, [&](C& c) { return c.getTWAPeriod(&number); },
         b("getTWAPeriod", krvtest::joinLines({b("isSupported", mask), read}))},
        {"getTWAPeriod(5)", {}, [&](C& c) { c.setFeatureValue(0xAA, 0x50); return c.getTWAPeriod(&number); },
         krvtest::joinLines({write, b("getTWAPeriod", krvtest::joinLines({b("isSupported", mask), read,
                                               {logged("<>", kDebug, "KRVDeviceCore::getProtectionField",
                                                       "Unsupported value: 5 for TWA period received from device")}}))})},
        {"setTWAPeriod", {}, [](C& c) { return c.setTWAPeriod(3); }, b("setTWAPeriod", krvtest::joinLines({read, write}))},
        {"registerCommand(7)", {}, [](C& c) { return c.registerCommand(7); }, b("registerCommand")},
        {"registerCommand(2)", {}, [](C& c) { return c.registerCommand(2); },
         b("registerCommand", krvtest::joinLines({base("initSignOnExclusive", base("setOutputUsages", krvtest::joinLines({base("getReportIdForOutputUsage"), base("getDeviceUsageForReportId")}))),
                                    base("cleanupOutputReportUsages")}))},
        {"sendSerialNumberReq", {}, [](C& c) { return c.sendSerialNumberReq(1); },
         b("sendSerialNumberReq", base("sendSerialNumberReq", serialRequest))},
        {"getSerialNumber", {}, [&](C& c) { uint8_t serial[16]; uint32_t size = 16; return c.getSerialNumber(1, serial, &size); },
         b("getSerialNumber",
           base("getSerialNumber", krvtest::joinLines({serialRequest, {logged("DeviceManager", kError, older + "getSerialNumber",
                                                                 "Serial number not received.")}})))},
        {"setData(3)", {}, [&](C& c) { return c.setData(3, password, 2); },
         b("setData", base("setData", base("writeRawData", krvtest::joinLines({base("getOutputReportSize"), base("writeOutput")}))))},
        {"setData(1)", {}, [&](C& c) { return c.setData(1, password, 2); },
         b("setData", b("HandleBriskPassword",
                        b("SetPassword", krvtest::joinLines({base("getOutputReportSize"), base("writeOutput")}))))},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new headset for each row, so no registration mode or stored value carries over from
        // the row before.
        BriskRig rig(c.options);
        // With the mask full, the protection getters get past isSupported to the read. 0x1F holds
        // TWA period 1, which is supported and so adds no line about an unsupported value.
        rig.command->setFeatureSupported(0x0F);
        rig.brisk->setFeature(0xAA, 0x1F);
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        // Started after the setup, so the lines of opening the device and setting the mask are not
        // in it.
        krvtest::LogCapture log;
        c.call(*rig.command);
        EXPECT_EQ(loggedLines(log), c.lines);
    }

    BriskRig rig;
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    // A second command on the same device, which the device does not hold: this test has to
    // release it itself.
    auto* command = new BriskCommand(rig.device);
    // The older command's constructor runs first, with its buffer setup inside, and the family's
    // own line follows.
    EXPECT_EQ(loggedLines(log), krvtest::joinLines({base("BaseHostCommand", base("initOutputReportBuffers")), b("BriskCommand")}));
    log.clear();
    command->Release();
    // The older command's destructor lines are its own (pinned with it).
    EXPECT_EQ(releasedLines(log), b("Release", b("operator delete")));
}

// The capture is declared outside the block so that it outlives the rig and sees the teardown. No
// delete may be traced while the rig lives, and exactly one entry and one exit afterwards, which
// shows that the device's holder frees the command once.
TEST(BriskCommand, ReleaseFreesThroughTheClassAndTracesIt)
{
    krvtest::LogCapture log;
    {
        BriskRig rig;
        EXPECT_EQ(log.count("KRVDeviceCore::BriskCommand::operator delete"), 0u);
    }
    EXPECT_EQ(log.count("KRVDeviceCore::BriskCommand::operator delete - entry"), 1u);
    EXPECT_EQ(log.count("KRVDeviceCore::BriskCommand::operator delete - exit "), 1u);
}

} // namespace
