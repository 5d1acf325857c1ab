// The KA70 command against the simulated KA70 adapter.

#include "devicecore/legacyhandlers/ka70_command.h"

#include "devicecore/commands/host_command_test_fakes.h"
#include "devicecore/legacyhandlers/family_trace_lines.h"
#include "devicecore/manager/device.h"
#include "devicecore/manager/device_attributes.h"
#include "platform/hid/sim_backend.h"
#include "sim/families/ka70_model.h"
#include "testsupport/log_capture.h"
#include "testsupport/sim_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using KRVDeviceCore::KA70Command;
using Bytes = std::vector<uint8_t>;

// Each rig is one adapter plugged into its own simulated bus, with a device and a command on top.
// Tests that need clean state make a new rig, since the command remembers ring, audio and
// registration between calls.
class Ka70Rig {
public:
    // The hostCommand flag goes to both the configuration and the model, so the adapter's
    // descriptor and its behaviour agree. The release number lands in config.version, which the
    // version test reads back as text: 0x01A2 becomes "1a2".
    explicit Ka70Rig(bool hostCommand = true, uint16_t release = 0x01A2)
    {
        auto config = sim::families::ka70Config("ka70", 0xAB70, hostCommand);
        config.version = release;
        model = bus->plug(config);
        adapter = std::make_shared<sim::families::Ka70Model>(*model, hostCommand);
        model->setResponder(adapter);
        const krvtest::SimDevice opened = krvtest::openSimDevice(*model);
        device = opened.device;
        // The attributes are on the device before the command is built over it, so they are there
        // whenever the command asks for them.
        device->setDeviceAttributes(new KRVDeviceCore::DeviceAttributes(opened.hid));
        command = new KA70Command(device);
        // The replaced wait returns without sleeping. It first lets the model go idle, so writes
        // still under way are counted, and then notes the requested time with the write count.
        // That pair shows where in the sequence the wait took place.
        command->setSleepForTests([this](std::chrono::milliseconds d) {
            model->waitIdle();
            sleeps.push_back({d, model->writes().size()});
        });
        // From here the device shares ownership of the command, and the raw pointer kept in the
        // rig is a borrowed one, good for as long as the device holds the command.
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter()));
    }
    // The destructor body runs before the members are destroyed, so the device goes while the bus,
    // the model and the sleep log are still there.
    ~Ka70Rig() { device->Release(); }

    // The tests count on each call handing back just the writes since the previous call, which is
    // how one rig can check several steps in turn.
    std::vector<Bytes> takeWrites()
    { return krvtest::takeWrites(*model); }

    // Declared first and therefore destroyed last, after the model and adapter that were plugged
    // into it.
    platform::hid::testhooks::ScopedSimBus bus;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::families::Ka70Model> adapter;
    KRVDeviceCore::Device* device = nullptr;
    KA70Command* command = nullptr;
    // Each wait with the number of writes the adapter had received by then.
    std::vector<std::pair<std::chrono::milliseconds, size_t>> sleeps;
};

// Feature report 3, byte 1: bit 0 registered 0x01, bit 1 ring, bit 2 0x8F,
// bit 3 audio 0xA1. Output report 4: 0xE7 as two bytes.
TEST(KA70Command, RegistrationTable)
{
    struct Case {
        int32_t type;
        DMResult result;
        std::vector<Bytes> writes;
    };
    // Kinds 4, 5 and 13 set bit 2 beside bit 0, so the report byte is 0x01 | 0x04 = 0x05. Kind 2
    // succeeds with the feature report alone. The refused kinds lie just outside the accepted ones
    // (0 and 14) or between them (3, 6, 12), and must write nothing at all.
    const Case cases[] = {
        {1, DM_RESULT_SUCCESS, {{0x03, 0x01}, {0x04, 0x34, 0x00}}},
        {2, DM_RESULT_SUCCESS, {{0x03, 0x01}}},
        {4, DM_RESULT_SUCCESS, {{0x03, 0x05}, {0x04, 0x34, 0x00}}},
        {5, DM_RESULT_SUCCESS, {{0x03, 0x05}, {0x04, 0x34, 0x00}}},
        {13, DM_RESULT_SUCCESS, {{0x03, 0x05}, {0x04, 0x34, 0x00}}},
        {3, DM_RESULT_ERROR, {}},
        {6, DM_RESULT_ERROR, {}},
        {12, DM_RESULT_ERROR, {}},
        {0, DM_RESULT_ERROR, {}},
        {14, DM_RESULT_ERROR, {}},
    };
    for (const auto& c : cases) {
        // A new rig for each kind keeps a bit set by one registration from showing up in the
        // report of the next.
        Ka70Rig rig;
        EXPECT_EQ(rig.command->registerCommand(c.type), c.result) << c.type;
        EXPECT_EQ(rig.takeWrites(), c.writes) << c.type;
        // Two expected writes mean that the host command report is the second one, and exactly
        // then one wait is due. The size is asserted, not just expected, because the lines below
        // index the first wait.
        const bool hostCommand = c.writes.size() == 2;
        ASSERT_EQ(rig.sleeps.size(), hostCommand ? 1u : 0u) << c.type;
        if (hostCommand) {
            EXPECT_EQ(rig.sleeps[0].first, 100ms);
            EXPECT_EQ(rig.sleeps[0].second, 2u) << "the pause follows the host command report";
        }
    }
}

// The adapter here lacks the host command usage. Kind 1, which otherwise sends two reports, must
// still succeed with the feature report alone and must not wait.
TEST(KA70Command, WithoutHostCommandUsageOnlyTheRegistrationReportGoesOut)
{
    Ka70Rig rig(false);
    EXPECT_EQ(rig.command->registerCommand(1), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{{0x03, 0x01}}));
    EXPECT_TRUE(rig.sleeps.empty());
}

// An output report with no room after its id for the host command code is
// not written: the registration keeps its own result.
TEST(KA70Command, AnOutputReportWithoutRoomForTheHostCommandIsNotWritten)
{
    // This fake claims a single usage, 0xE7 of type 1, so the command believes that the host
    // command exists and the report length alone decides whether it is written.
    struct HostCommandUsage : krvtest::hostcommand::FakeAttributes {
        bool hasValueUsage(uint16_t, uint16_t usage, int type) override { return usage == 0xE7 && type == 1; }
    };
    // The length counts the report id. With 1 there is room for nothing else and the write is
    // skipped; with 2 one byte is left after the id and the report goes out. Registration answers
    // success both times.
    for (uint16_t length : {1, 2}) {
        HostCommandUsage attributes;
        attributes.caps.outputReportByteLength = length;
        krvtest::hostcommand::FakeDevice device(&attributes);
        // Declared after the fake device and attributes, so the command is disposed of before the
        // objects it points to.
        std::unique_ptr<KA70Command, IDisposableDeleter> command(new KA70Command(&device));
        command->setSleepForTests([](std::chrono::milliseconds) {});
        EXPECT_EQ(command->registerCommand(1), DM_RESULT_SUCCESS) << length;
        const bool written = std::count(attributes.log.begin(), attributes.log.end(), "output: write 2 bytes") == 1;
        EXPECT_EQ(written, length == 2) << length;
    }
}

TEST(KA70Command, FailedRegistrationReportSendsNoHostCommandReport)
{
    Ka70Rig rig;
    // Feature report 3 is made to fail. The test asks for any code but success and looks at the id
    // byte of whatever was written, so it does not depend on whether the failed report itself is
    // listed.
    rig.model->failReport(sim::Operation::SetFeature, 3, 31, 1);
    EXPECT_NE(rig.command->registerCommand(1), DM_RESULT_SUCCESS);
    for (const auto& w : rig.takeWrites())
        EXPECT_NE(w[0], 0x04) << "no host command report";
}

// Follow the byte through the steps: ring on gives 0x01 | 0x02 | 0x04 = 0x07, audio state 1 adds
// 0x08 for 0x0F, state 2 takes it away again for 0x07, and ring off leaves 0x05. Bits 0 and 2 are
// set throughout although registerCommand was never called.
TEST(KA70Command, StateReportCarriesRingAudioAndRegistrationTogether)
{
    Ka70Rig rig;
    ASSERT_EQ(rig.command->setRing(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{{0x03, 0x07}}));
    ASSERT_EQ(rig.command->setAudioState(1), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{{0x03, 0x0F}}));
    ASSERT_EQ(rig.command->setAudioState(2), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{{0x03, 0x07}})) << "audio off, ring bit still set";
    ASSERT_EQ(rig.command->setRing(false), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{{0x03, 0x05}}));

    int32_t state = 0;
    // A refused state is not the same as an unchanged one: nothing is written, yet getAudioState
    // answers with the refused value afterwards.
    EXPECT_EQ(rig.command->setAudioState(3), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(rig.takeWrites().empty());
    ASSERT_EQ(rig.command->getAudioState(&state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, 3) << "an unknown state is still stored";
}

// The text has no leading zeros, so 0x01A2 takes three characters and needs a length of at least 4
// with the terminator.
TEST(KA70Command, VersionIsTheReleaseInLowerCaseHexAndMustFitWithItsTerminator)
{
    Ka70Rig rig(true, 0x01A2);
    struct Case {
        int32_t type;
        int32_t length;
        DMResult result;
        std::wstring text;
    };
    const Case cases[] = {
        {1, 8, DM_RESULT_SUCCESS, L"1a2"},
        {1, 4, DM_RESULT_SUCCESS, L"1a2"},
        // Exactly as long as the text: no room for the terminator.
        {1, 3, DM_RESULT_BUFFER_TOO_SMALL, L"xxxxxxx"},
        {1, 2, DM_RESULT_BUFFER_TOO_SMALL, L"xxxxxxx"},
        {2, 8, DM_RESULT_NOT_SUPPORTED, L"xxxxxxx"},
    };
    for (const auto& c : cases) {
        // The filler makes any touch of the buffer visible: a refused call must leave all seven x
        // in place. The closing zero lets the buffer be read as a string even when nothing was
        // written.
        wchar_t buffer[8] = {L'x', L'x', L'x', L'x', L'x', L'x', L'x', 0};
        EXPECT_EQ(rig.command->getVersion(c.type, buffer, c.length), c.result) << c.type << "/" << c.length;
        EXPECT_EQ(std::wstring(buffer), c.text) << c.type << "/" << c.length;
        // From index 3 on, each element within the given length must be zero. With length 8 that
        // covers four places that held an x before the call.
        if (c.result == DM_RESULT_SUCCESS)
            for (int32_t i = 3; i < c.length; ++i)
                EXPECT_EQ(buffer[i], L'\0') << "the rest is zero-filled";
    }
    // A release of zero must still give one digit, not an empty text.
    Ka70Rig zero(true, 0);
    wchar_t buffer[4] = {L'x', L'x', L'x', 0};
    ASSERT_EQ(zero.command->getVersion(1, buffer, 4), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(buffer), L"0");
}

// Feature 6 is supported from the start and 4 is not, while 16 follows the peripheral test, which
// in turn follows usage 0x13 of the adapter.
TEST(KA70Command, FeatureSupportAndPeripheral)
{
    Ka70Rig rig;
    EXPECT_TRUE(rig.command->isSupported(6));
    EXPECT_FALSE(rig.command->isSupported(4));
    EXPECT_FALSE(rig.command->isSupported(16));
    EXPECT_FALSE(rig.command->isPeripheralDevice());
    // The usage changes after the command was built, and the same command then answers
    // differently, so the value has to be read when asked and not kept from construction.
    rig.adapter->setFeature(0x13, 1);
    EXPECT_TRUE(rig.command->isSupported(16));
    EXPECT_TRUE(rig.command->isPeripheralDevice());
    uint32_t value = 7;
    EXPECT_EQ(rig.command->getHostDeviceProductId(&value), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->getHostDeviceVersion(1, &value), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->setHostDeviceDFUMode(), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->getProductId(), 0u) << "no version report yet";
    EXPECT_EQ(rig.command->getVersionNumber(), 0u);
}

// With a null device each operation that needs the adapter answers DM_RESULT_ERROR and must not
// crash. Feature 6 is still reported as supported because its answer does not depend on the
// adapter.
TEST(KA70Command, WithoutAttributesNothingIsWrittenAndTheAnswerIsOne)
{
    KA70Command command(nullptr);
    wchar_t buffer[8] = {};
    EXPECT_EQ(command.setRing(true), DM_RESULT_ERROR);
    EXPECT_EQ(command.setAudioState(1), DM_RESULT_ERROR);
    for (int32_t type : {1, 2, 4})
        EXPECT_EQ(command.registerCommand(type), DM_RESULT_ERROR) << type;
    EXPECT_EQ(command.getVersion(1, buffer, 8), DM_RESULT_ERROR);
    EXPECT_FALSE(command.isSupported(16));
    EXPECT_TRUE(command.isSupported(6));
}

// The decoder's setters run on the reader thread while callers read.
TEST(KA70Command, DecoderSettersRaceReaders)
{
    KA70Command command(nullptr);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        // The last round has i = 1999, which is odd, so the writer ends with mute false, product
        // id 1999 and version 3998. The checks after the join rely on these values.
        for (int32_t i = 0; i < 2000; ++i) {
            command.setMute(i % 2 == 0);
            command.setProductId(i);
            command.setVersionNumber(i * 2);
        }
        stop = true;
    });
    uint32_t lastProduct = 0;
    // The writer may finish before this loop starts, in which case the loop body does not run and
    // the final checks carry the test.
    while (!stop) {
        bool muted = false;
        EXPECT_EQ(command.getMute(&muted), DM_RESULT_SUCCESS);
        const uint32_t product = command.getProductId();
        // The writer only ever raises the id, so a reader that saw one value must not see a
        // smaller one later.
        EXPECT_GE(product, lastProduct);
        lastProduct = product;
        command.getVersionNumber();
    }
    reader.join();
    EXPECT_EQ(command.getProductId(), 1999u);
    EXPECT_EQ(command.getVersionNumber(), 3998u);
    // Starts as true so that the final false can come only from getMute.
    bool muted = true;
    command.getMute(&muted);
    EXPECT_FALSE(muted);
}

// Each operation answers its code and writes exactly its lines, in order:
// "entry" and "exit " under its qualified name and the logger "<>", with the
// peripheral test's own trace inside; the query, the peripheral-host
// operations, the report steps, Release and the destructor write none.
TEST(KA70Command, OperationsAnswerAndTraceUnderTheirNames)
{
    using namespace krvtest::families;
    struct Case {
        const char* name;
        std::function<int(KA70Command&)> call;
        int expected;
        Lines lines;
    };
    // Builds the entry and exit lines of one operation, with the lines of the calls it makes
    // placed between them.
    const auto k = [](const char* op, const Lines& inside = {}) {
        return krvtest::scopeLines("<>", std::string("KRVDeviceCore::KA70Command::") + op, inside);
    };
    int32_t state = 0;
    bool flag = false;
    uint32_t number = 0;
    wchar_t text[8] = {};
    constexpr int kOk = DM_RESULT_SUCCESS, kNo = DM_RESULT_NOT_SUPPORTED;
    // The expected lines fix the inner call path as well as the result: isSupported(16) goes
    // through isPeripheralDevice to GetFeatureUsage, while isSupported(6) calls neither. Rerouting
    // these calls changes the trace and fails the test.
    const Case cases[] = {
        {"setRing", [](auto& c) { return c.setRing(true); }, kOk, k("setRing")},
        {"getAudioState", [&](auto& c) { return c.getAudioState(&state); }, kOk, k("getAudioState")},
        {"setAudioState", [](auto& c) { return c.setAudioState(3); }, kNo, k("setAudioState")},
        {"setAudioState(1)", [](auto& c) { return c.setAudioState(1); }, kOk, k("setAudioState")},
        {"getMute", [&](auto& c) { return c.getMute(&flag); }, kOk, k("getMute")},
        {"registerCommand", [](auto& c) { return c.registerCommand(1); }, kOk, k("registerCommand")},
        {"registerCommand(3)", [](auto& c) { return c.registerCommand(3); }, DM_RESULT_ERROR, k("registerCommand")},
        {"getVersion", [&](auto& c) { return c.getVersion(2, text, 8); }, kNo, k("getVersion")},
        {"getVersion(1)", [&](auto& c) { return c.getVersion(1, text, 8); }, kOk, k("getVersion")},
        {"isSupported", [](auto& c) { return c.isSupported(6); }, 1, k("isSupported")},
        {"isSupported(16)", [](auto& c) { return c.isSupported(16); }, 0,
         k("isSupported", k("isPeripheralDevice", k("GetFeatureUsage")))},
        {"isPeripheralDevice", [](auto& c) { return c.isPeripheralDevice(); }, 0,
         k("isPeripheralDevice", k("GetFeatureUsage"))},
        {"getProductId", [](auto& c) { return c.getProductId(); }, 0, k("getProductId")},
        {"getVersionNumber", [](auto& c) { return c.getVersionNumber(); }, 0, k("getVersionNumber")},
        {"setMute", [](auto& c) { c.setMute(true); return 0; }, 0, k("setMute")},
        {"setProductId", [](auto& c) { c.setProductId(7); return 0; }, 0, k("setProductId")},
        {"setVersionNumber", [](auto& c) { c.setVersionNumber(7); return 0; }, 0, k("setVersionNumber")},
        {"getHostDeviceProductId", [&](auto& c) { return c.getHostDeviceProductId(&number); }, kNo, {}},
        {"getHostDeviceVersion", [&](auto& c) { return c.getHostDeviceVersion(1, &number); }, kNo, {}},
        {"setHostDeviceDFUMode", [](auto& c) { return c.setHostDeviceDFUMode(); }, kNo, {}},
        {"getInterfaceQuery", [](auto& c) { return c.getInterfaceQuery() ? 0 : 1; }, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rig is made before the capture starts, so the constructor's trace stays out of the
        // compared lines. It is also destroyed after the capture has ended.
        Ka70Rig rig;
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        krvtest::LogCapture log;
        EXPECT_EQ(c.call(*rig.command), c.expected);
        EXPECT_EQ(loggedLines(log), c.lines);
    }
    // Construction traces; Release and the destructor write nothing.
    Ka70Rig rig;
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    // This second command is never handed to the device, so the test has to release it itself.
    auto* command = new KA70Command(rig.device);
    EXPECT_EQ(loggedLines(log), k("KA70Command"));
    log.clear();
    command->Release();
    EXPECT_EQ(loggedLines(log), Lines{});
}

} // namespace
