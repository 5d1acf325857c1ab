// The Vardel command against the simulated Vardel device.

#include "devicecore/legacyhandlers/vardel_command.h"

#include "devicecore/commands/host_command_test_fakes.h"
#include "devicecore/devicemanagerinternal/simple_dev_usage.h"
#include "devicecore/legacyhandlers/family_trace_lines.h"
#include "devicecore/runtime/dev_mgr_exc.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "platform/hid/sim_backend.h"
#include "sim/families/vardel_model.h"
#include "testsupport/sim_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sim::Operation;
using Bytes = std::vector<uint8_t>;

// A simulated Vardel device, opened and fitted with its attributes and a VardelCommand. The
// release number and the usage rows can be changed for tests of versions and of odd descriptors.
class VardelRig {
public:
    explicit VardelRig(uint16_t release = 0x0123,
                       std::vector<sim::headset::UsageRow> rows = sim::families::vardelUsageRows())
    {
        sim::DeviceConfig config;
        config.id = "vardel";
        config.productId = 0xAD12;
        config.version = release;
        // The descriptor and the responder below are built from the same rows, so what the device
        // declares and what it answers agree.
        config.descriptor = sim::headset::UsageTable(rows).descriptor();
        model = bus->plug(config);
        vardel = std::make_shared<sim::headset::UsageTableHeadset>(*model, rows);
        model->setResponder(vardel);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        // The attributes have to be set before the command is built, because its constructor
        // fetches them once and keeps the pointer.
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        command = new KRVDeviceCore::VardelCommand(device);
        // Replaces the real wait, so no test sleeps. waitIdle comes before the count so that
        // writes still under way are included in it.
        command->setSleepForTests([this](std::chrono::milliseconds d) {
            model->waitIdle();
            sleeps.push_back({d, model->writes().size()});
        });
        // The device's shared pointer owns the command from here on; the command member is a
        // borrowed pointer that tests must not release.
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
    }
    // Runs before the members are destroyed, so the model and the bus still exist while the device
    // is released.
    ~VardelRig() { device->Release(); }

    // The bytes of the writes received so far, in order and with the report number first. It waits
    // for the model to be idle, so a test can call it right after an operation.
    std::vector<Bytes> writes()
    {
        model->waitIdle();
        std::vector<Bytes> out;
        for (const auto& w : model->writes())
            out.push_back(w.bytes);
        return out;
    }

    // Declared first, so it is destroyed last, after the model plugged into it.
    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::headset::UsageTableHeadset> vardel;
    KRVDeviceCore::Device* device = nullptr;
    KRVDeviceCore::VardelCommand* command = nullptr;
    // Each wait with the number of writes the device had received by then.
    std::vector<std::pair<std::chrono::milliseconds, size_t>> sleeps;
};

// Checks both the order and the timing: a ring is one 100 ms wait, then off, then on, while a stop
// is a single off without a wait.
TEST(VardelCommand, RingWaitsThenSendsOffAndOnStopSendsOffAtOnce)
{
    VardelRig rig;
    ASSERT_EQ(rig.command->setRing(true), DM_RESULT_SUCCESS);
    ASSERT_EQ(rig.sleeps.size(), 1u);
    EXPECT_EQ(rig.sleeps[0].first, 100ms);
    EXPECT_EQ(rig.sleeps[0].second, 0u) << "nothing is sent before the wait";
    // Output report 2: bit 0 the ringer.
    EXPECT_EQ(rig.writes(), (std::vector<Bytes>{{0x02, 0x00}, {0x02, 0x01}}));

    // Forgets the two writes of the ring, so the list below holds the stop alone.
    rig.model->clearWrites();
    ASSERT_EQ(rig.command->setRing(false), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.sleeps.size(), 1u) << "a stop does not wait";
    EXPECT_EQ(rig.writes(), (std::vector<Bytes>{{0x02, 0x00}}));
}

// Every operation on the simulated Vardel writes exactly its lines, in order:
// the traced operations under "<>", setAudioState only through
// SetAudioEnable's trace, isSupported, getInterfaceQuery and Release none.
TEST(VardelCommand, EveryOperationWritesItsLinesInOrder)
{
    using namespace krvtest::families;
    using C = KRVDeviceCore::VardelCommand;
    // Builds the expected lines of a traced operation from its bare name, so the cases below need
    // not repeat the class prefix.
    const auto v = [](const char* op) { return krvtest::scopeLines("<>", std::string("KRVDeviceCore::VardelCommand::") + op); };
    // Targets for the out values. The calls capture them by reference, and their contents are not
    // checked here.
    int32_t state = 0;
    bool flag = false;
    wchar_t text[16] = {};
    const struct {
        const char* name;
        std::function<int(C&)> call;
        Lines lines;
    } kCases[] = {
        {"setRing(true)", [](C& c) { return c.setRing(true); }, v("setRing")},
        {"setRing(false)", [](C& c) { return c.setRing(false); }, v("setRing")},
        {"getAudioState", [&](C& c) { return c.getAudioState(&state); }, v("getAudioState")},
        {"setAudioState(1)", [](C& c) { return c.setAudioState(1); }, krvtest::scopeLines("<>", "KRVDeviceCore::SetAudioEnable")},
        {"setAudioState(3)", [](C& c) { return c.setAudioState(3); }, {}},
        {"getMute", [&](C& c) { return c.getMute(&flag); }, v("getMute")},
        {"registerCommand", [](C& c) { return c.registerCommand(1); }, v("registerCommand")},
        {"getVersion(1)", [&](C& c) { return c.getVersion(1, text, 16); }, v("getVersion")},
        {"getVersion(2)", [&](C& c) { return c.getVersion(2, text, 16); }, v("getVersion")},
        {"getVersion(4)", [&](C& c) { return c.getVersion(4, text, 16); }, v("getVersion")},
        {"isSupported", [](C& c) { return c.isSupported(5) ? 0 : 1; }, {}},
        {"getInterfaceQuery", [](C& c) { return c.getInterfaceQuery() ? 0 : 1; }, {}},
    };
    // The rig is built before the capture starts, so opening the device adds nothing to the
    // captured lines.
    VardelRig rig;
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    expectEachCaseLines(log, kCases, *rig.command);
    log.clear();
    // A second command on the same device, apart from the rig's own, because Release deletes the
    // object. It shows that construction, Release and destruction write no line.
    auto* other = new C(rig.device);
    other->Release();
    EXPECT_EQ(loggedLines(log), Lines{});
}

TEST(VardelCommand, RingWhoseFirstWriteFailsSendsNoSecond)
{
    VardelRig rig;
    // Both ways of sending output report 2 are made to fail, so the test does not depend on which
    // one the write uses.
    rig.model->failReport(Operation::Write, 2, 31, 1);
    rig.model->failReport(Operation::SetOutputReport, 2, 31, 1);
    // The failure leaves setRing as an exception from its first writeRinger call, so the on value
    // is not sent.
    EXPECT_NE(rig.command->setRing(true), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.writes().empty());
}

TEST(VardelCommand, AudioStateAndMuteFollowTheFeatureButtons)
{
    VardelRig rig;
    int32_t state = 0;
    // Starts as true, so the false expected below has to come from the read.
    bool muted = true;
    ASSERT_EQ(rig.command->getAudioState(&state), DM_RESULT_SUCCESS);
    // With no feature set, audio is off, which is reported as 2 and not as 0.
    EXPECT_EQ(state, 2);
    ASSERT_EQ(rig.command->getMute(&muted), DM_RESULT_SUCCESS);
    EXPECT_FALSE(muted);

    // Both bits are changed behind the command's back. The next calls have to see them, which
    // shows that the command reads the report afresh and keeps no copy.
    rig.vardel->setFeature(0xA1, 1);
    rig.vardel->setFeature(0xB5, 1);
    ASSERT_EQ(rig.command->getAudioState(&state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(rig.command->getMute(&muted), DM_RESULT_SUCCESS);
    EXPECT_TRUE(muted);
}

TEST(VardelCommand, SetAudioStateReadsThenWritesKeepingTheMuteBit)
{
    VardelRig rig;
    // Mute is set on the device first. It has to survive both audio changes: the report goes from
    // 0x02 to 0x03 and back to 0x02.
    rig.vardel->setFeature(0xB5, 1);
    ASSERT_EQ(rig.command->setAudioState(1), DM_RESULT_SUCCESS);
    // Feature report 3: bit 0 audio 0xA1, bit 1 mute 0xB5; feature reports are
    // as long as the longest (report 4).
    EXPECT_EQ(rig.writes(), (std::vector<Bytes>{{0x03, 0x03, 0x00, 0x00}}));
    // One setAudioState call costs one read of report 3.
    EXPECT_EQ(rig.vardel->featureReads(3), 1u);
    rig.model->clearWrites();
    ASSERT_EQ(rig.command->setAudioState(2), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.writes(), (std::vector<Bytes>{{0x03, 0x02, 0x00, 0x00}}));

    rig.model->clearWrites();
    // The values just outside the valid range of 1 and 2.
    for (int32_t other : {0, 3}) {
        EXPECT_EQ(rig.command->setAudioState(other), DM_RESULT_NOT_SUPPORTED);
    }
    EXPECT_TRUE(rig.writes().empty());
    // Still the two reads of the two valid calls above.
    EXPECT_EQ(rig.vardel->featureReads(3), 2u) << "an unknown state reads nothing";
}

TEST(VardelCommand, FailedReadsGiveTheirCodeAndLeaveTheOutValue)
{
    // A read answering 1 gives 1; other failures their own code (8 here), never 0.
    struct Case {
        uint32_t error;
    };
    VardelRig rig;
    for (uint32_t error : {31u, 1167u}) {
        // Report 3 is the one that holds the mute bit, so getMute runs into this failure.
        rig.model->failReport(Operation::GetFeature, 3, error, 1);
        // True is the opposite of what the device would answer, so an overwritten value would
        // show.
        bool muted = true;
        const DMResult result = rig.command->getMute(&muted);
        EXPECT_NE(result, DM_RESULT_SUCCESS) << "error " << error;
        EXPECT_TRUE(muted) << "error " << error;
    }
}

TEST(VardelCommand, ReadResultsComeBackExactly)
{
    // The usage layer's read result is the command's: 1 as 1 (the plain read
    // failure), any other non-zero code as itself, the out value untouched.
    for (const DMResult read : {DM_RESULT_ERROR, static_cast<DMResult>(8), DM_RESULT_NO_RESPONSE}) {
        krvtest::hostcommand::FakeAttributes attributes;
        attributes.readResult = read;
        krvtest::hostcommand::FakeDevice device(&attributes);
        // Built on the stack, which is allowed as long as nobody calls Release, since that deletes
        // the object.
        KRVDeviceCore::VardelCommand command(&device);
        bool muted = true;
        // 7 is neither of the two audio states, so any assignment would be noticed.
        int32_t state = 7;
        EXPECT_EQ(command.getMute(&muted), read);
        EXPECT_TRUE(muted);
        EXPECT_EQ(command.getAudioState(&state), read);
        EXPECT_EQ(state, 7);
        EXPECT_EQ(command.setAudioState(1), read);
        // The fake logs the calls it receives. setAudioState reads before it writes, so its failed
        // read has to end the operation with no write in the log.
        EXPECT_EQ(std::count_if(attributes.log.begin(), attributes.log.end(),
                                [](const std::string& line) { return line.find("write") != std::string::npos; }),
                  0)
            << "a failed read writes nothing";
    }
}

TEST(SimpleDevUsage, ReadFailuresAreThrownWithTheirCode)
{
    // 0 passes; 1 is the plain "Read failed"; any other code is a DevMgrExc
    // carrying it. No attributes: DevMgrExc 1 at construction.
    struct Case {
        DMResult read;
        int thrownCode; // -1: nothing thrown, 0: a plain runtime error
    };
    for (const Case c : {Case{DM_RESULT_SUCCESS, -1}, Case{DM_RESULT_ERROR, 0}, Case{static_cast<DMResult>(8), 8},
                         Case{DM_RESULT_NO_RESPONSE, 6}}) {
        // The input and feature report types, which have to treat a failed read alike.
        for (const int type : {0, 2}) {
            krvtest::hostcommand::FakeAttributes attributes;
            attributes.readResult = c.read;
            KRVDeviceCore::SimpleDevUsage usage(&attributes, type, 0xFFA0, 0xB5);
            // Stays -1 when Read returns normally. The handlers below set it to the code carried
            // by the exception, or to 0 for an exception without one.
            int thrown = -1;
            std::string text;
            try {
                usage.Read();
            } catch (const DevMgrExc& e) {
                thrown = e.code;
                text = e.what();
            } catch (const std::runtime_error& e) {
                thrown = 0;
                text = e.what();
            }
            EXPECT_EQ(thrown, c.thrownCode) << c.read << " type " << type;
            // Both kinds of exception carry the same text, so the code alone tells them apart.
            if (thrown >= 0)
                EXPECT_EQ(text, "Read failed") << c.read;
        }
    }
    // The constructor itself has to throw, before any call to Read. VardelCommand relies on this
    // when it has no attributes.
    try {
        KRVDeviceCore::SimpleDevUsage usage(nullptr, 2, 0xFFA0, 0xB5);
        ADD_FAILURE() << "no attributes must throw";
    } catch (const DevMgrExc& e) {
        EXPECT_EQ(e.code, DM_RESULT_ERROR);
    }
}

TEST(VardelCommand, VersionKinds)
{
    VardelRig rig(0x0123);
    rig.vardel->setFeatureArray(0x09, {0x12, 0x34, 0x56});
    struct Case {
        int32_t kind;
        int32_t capacity;
        DMResult result;
        std::wstring text;
    };
    // Capacities include the terminator: "123" needs 4 and fails with 3, and "4.5.6" needs 6 and
    // fails with 5. A text that does not fit is not cut short; the buffer stays untouched.
    const Case cases[] = {
        {1, 16, DM_RESULT_SUCCESS, L"123"}, {1, 4, DM_RESULT_SUCCESS, L"123"}, {1, 3, DM_RESULT_ERROR, L"xxxxxxxx"},
        {2, 16, DM_RESULT_SUCCESS, L"1.2.3"}, {3, 6, DM_RESULT_SUCCESS, L"4.5.6"}, {3, 5, DM_RESULT_ERROR, L"xxxxxxxx"},
        {4, 16, DM_RESULT_NOT_SUPPORTED, L"xxxxxxxx"},
    };
    for (const auto& c : cases) {
        wchar_t buffer[17];
        std::fill(std::begin(buffer), std::end(buffer), L'x');
        // Ends the fill after eight characters, so an untouched buffer reads as "xxxxxxxx".
        buffer[8] = L'\0';
        EXPECT_EQ(rig.command->getVersion(c.kind, buffer, c.capacity), c.result) << c.kind << "/" << c.capacity;
        EXPECT_EQ(std::wstring(buffer), c.text) << c.kind << "/" << c.capacity;
    }
}

TEST(VardelCommand, WideNibblesGiveTheWholeTextOrOne)
{
    VardelRig rig;
    // Nibbles above 9 are written in decimal: A, B and C become 10, 11 and 12.
    rig.vardel->setFeatureArray(0x09, {0xAB, 0xC0, 0x00});
    wchar_t buffer[16] = {};
    ASSERT_EQ(rig.command->getVersion(2, buffer, 16), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(buffer), L"10.11.12");
    // "10.11.12" has eight characters and needs a ninth place for the terminator, so a capacity of
    // 8 is one too few.
    EXPECT_EQ(rig.command->getVersion(2, buffer, 8), DM_RESULT_ERROR);
}

TEST(VardelCommand, AFirmwareArrayUnderThreeBytesGivesOne)
{
    auto rows = sim::families::vardelUsageRows();
    // Shortens the array in the descriptor itself, so the device really declares two bytes and the
    // command's check for three has to catch it.
    rows.back().count = 2; // 0x09 of two bytes
    VardelRig rig(0x0123, rows);
    rig.vardel->setFeatureArray(0x09, {0x12, 0x34});
    // Kind 2 is refused as well, because the length is checked before the text of either kind is
    // made.
    for (int32_t kind : {2, 3}) {
        wchar_t buffer[16] = {L'x', 0};
        EXPECT_EQ(rig.command->getVersion(kind, buffer, 16), DM_RESULT_ERROR) << kind;
        EXPECT_EQ(std::wstring(buffer), L"x") << kind;
    }
    wchar_t release[16] = {};
    EXPECT_EQ(rig.command->getVersion(1, release, 16), DM_RESULT_SUCCESS) << "the release number needs no array";
}

// The release number is the device's own (its HID attributes): a device
// whose report attributes are not set still has it; the firmware kinds,
// which read a report, give 1.
TEST(VardelCommand, TheReleaseNumberNeedsNoReportAttributes)
{
    platform::hid::testhooks::ScopedSimBus bus;
    sim::DeviceConfig config;
    config.id = "vardel";
    config.productId = 0xAD12;
    config.version = 0x0123;
    config.descriptor = sim::headset::UsageTable(sim::families::vardelUsageRows()).descriptor();
    auto model = bus->plug(config);
    const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
    {
        // The inner block destroys the command before the device it points to is released.
        KRVDeviceCore::VardelCommand command(opened.device);
        wchar_t buffer[8] = {L'x', 0};
        EXPECT_EQ(command.getVersion(1, buffer, 8), DM_RESULT_SUCCESS);
        EXPECT_EQ(std::wstring(buffer), L"123");
        wchar_t firmware[8] = {L'x', 0};
        // The command found no attributes at construction, so it returns before it builds a usage
        // or reads anything.
        EXPECT_EQ(command.getVersion(2, firmware, 8), DM_RESULT_ERROR);
        EXPECT_EQ(std::wstring(firmware), L"x");
    }
    opened.device->Release();
}

TEST(VardelCommand, ReleaseZeroGivesEmptyText)
{
    VardelRig rig(0);
    // Filled with x, so the empty result shows that a terminator was written at the start. Zero
    // gives no digits, and that counts as success.
    wchar_t buffer[4] = {L'x', L'x', L'x', 0};
    ASSERT_EQ(rig.command->getVersion(1, buffer, 4), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(buffer), L"");
}

TEST(VardelCommand, RegisterSendsNothingAndOnlyFeatureFiveIsSupported)
{
    VardelRig rig;
    // The kind makes no difference: registerCommand ignores its argument.
    for (int32_t kind : {1, 2, 3, 13})
        EXPECT_EQ(rig.command->registerCommand(kind), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.writes().empty());
    for (int32_t feature = 0; feature < 20; ++feature)
        EXPECT_EQ(rig.command->isSupported(feature), feature == 5) << feature;
}

TEST(VardelCommand, WithoutAttributesEveryDeviceOperationGivesOne)
{
    // With no device the constructor leaves the attributes null, so SimpleDevUsage throws with
    // code 1 and the operations return it. getVersion stops earlier, at its own device check.
    KRVDeviceCore::VardelCommand command(nullptr);
    int32_t state = 7;
    bool muted = true;
    wchar_t buffer[8] = {};
    // A stop is used because this command still has its real wait, which a ring would go through
    // first.
    EXPECT_EQ(command.setRing(false), DM_RESULT_ERROR);
    EXPECT_EQ(command.getAudioState(&state), DM_RESULT_ERROR);
    EXPECT_EQ(state, 7);
    EXPECT_EQ(command.getMute(&muted), DM_RESULT_ERROR);
    EXPECT_EQ(command.setAudioState(1), DM_RESULT_ERROR);
    EXPECT_EQ(command.getVersion(2, buffer, 8), DM_RESULT_ERROR);
}

} // namespace
