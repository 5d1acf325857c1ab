// The headset, line and battery queries of the newer command and its serial
// numbers over the HID pipe, on the simulated newer headset (reports written
// out byte for byte) and, for the refusals, on the test fakes.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_test_fakes.h"
#include "devicecore/commands/newer_headset_rig.h"
#include "devicecore/wirepath/wp_engine_test_rig.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using krvtest::hostcommand::Bytes;
using krvtest::hostcommand::FakeAttributes;
using krvtest::hostcommand::FakeDevice;
using krvtest::hostcommand::HeadsetRig;
using krvtest::hostcommand::hex;
using sim::headset::NewerHeadsetOptions;
using sim::headset::SerialAnswer;
using sim::headset::UsageVariant;
using CommandPtr = std::unique_ptr<KRVDeviceCore::BaseHostCommand2, IDisposableDeleter>;

// Reads the whole state, lets `edit` alter it and writes it back, so fields the edit does not
// touch keep what earlier commands left there. A fresh HeadsetState would reset them and break
// tests that build on earlier writes.
template <typename Change>
void change(HeadsetRig& rig, Change&& edit)
{
    auto state = rig.headset->state();
    edit(state);
    rig.headset->setState(state);
}

TEST(NewerCommandQueries, ValuesAsTheDeviceReportsThem)
{
    HeadsetRig rig;
    rig.attach();
    // Each row sets three raw device values and lists what the queries make of them. In the second
    // row battery 7 is cut to 5, a conference count of 9 becomes 0 with success, and audio link 6
    // is an error with 0. The third row shows that 4 headsets and link state 5 still pass
    // unchanged.
    const struct {
        uint8_t battery, conference, audioLink;
        uint32_t level, count;
        DMResult linkResult;
        uint32_t link;
    } cases[] = {
        {3, 2, 4, 3, 2, DM_RESULT_SUCCESS, 4},
        {7, 9, 6, 5, 0, DM_RESULT_ERROR, 0}, // above the scale
        {4, 4, 5, 4, 4, DM_RESULT_SUCCESS, 5},
    };
    for (const auto& c : cases) {
        // The cast makes the trace print a number; a uint8_t would be printed as a character.
        SCOPED_TRACE(int(c.battery));
        change(rig, [&](auto& s) {
            s.battery = c.battery;
            s.values[0x81] = c.conference;
            s.audioLink = c.audioLink;
        });
        uint32_t value = 77;
        EXPECT_EQ(rig.command->getBatteryLevel(&value), DM_RESULT_SUCCESS);
        EXPECT_EQ(value, c.level);
        EXPECT_EQ(rig.command->getHeadsetsInConference(&value), DM_RESULT_SUCCESS);
        EXPECT_EQ(value, c.count);
        EXPECT_EQ(rig.command->getAudioLinkState(&value), c.linkResult);
        EXPECT_EQ(value, c.link);
    }
    change(rig, [](auto& s) {
        s.values[0xD0] = 0;
        s.values[0xC7] = 1;
        s.values[0xC1] = 4;
    });
    // Starts as the opposite of the expected answer, so a query that leaves the flag alone fails
    // the test.
    bool docked = false;
    EXPECT_EQ(rig.command->isHeadsetDocked(&docked), DM_RESULT_SUCCESS);
    EXPECT_TRUE(docked) << "0xD0 off: docked";
    uint32_t value = 0;
    EXPECT_EQ(rig.command->getAudioLocation(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(rig.command->getHeadsetType(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 4u);
    // Usage 0xD0 reads inverted: 0 gave docked above, 1 gives not docked.
    change(rig, [](auto& s) { s.values[0xD0] = 1; });
    EXPECT_EQ(rig.command->isHeadsetDocked(&docked), DM_RESULT_SUCCESS);
    EXPECT_FALSE(docked);

    // A failed read: its code, the value at its preset.
    rig.model->failReport(sim::Operation::GetFeature, sim::headset::report::kState, 31);
    // Set away from 0 again, so the 0 expected below proves that the query writes its preset even
    // though the read fails.
    value = 77;
    EXPECT_NE(rig.command->getBatteryLevel(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 0u);
    // takeWrites was not called before in this test, so the check covers the failed read and all
    // the queries above it.
    EXPECT_TRUE(rig.takeWrites().empty()) << "reads write nothing";
}

TEST(NewerCommandQueries, LinesHoldAndHeadsetMute)
{
    HeadsetRig rig;
    rig.attach();
    // Thirteen zero bytes bring the three written-out bytes up to the 16-byte report.
    const std::string zeros13 = " 00 00 00 00 00 00 00 00 00 00 00 00 00";
    EXPECT_EQ(rig.command->setActiveLink(1, true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("03 00 01" + zeros13)}) << "1 to 0x54";
    bool flag = false;
    EXPECT_EQ(rig.command->isLineActive(1, &flag), DM_RESULT_SUCCESS);
    EXPECT_TRUE(flag) << "the device reports 2";
    EXPECT_EQ(rig.command->setActiveLink(1, false), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("03 00 02" + zeros13)});
    EXPECT_EQ(rig.command->isLineActive(1, &flag), DM_RESULT_SUCCESS);
    EXPECT_FALSE(flag);
    EXPECT_EQ(rig.command->setActiveLink(0, true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("0B 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00")});
    // A value other than 1 and 2 leaves the caller's flag.
    change(rig, [](auto& s) { s.values[0x52] = 3; });
    // Both starting values are tried, because with one alone a query that overwrote the flag with
    // that same value would pass.
    for (bool before : {true, false}) {
        flag = before;
        EXPECT_EQ(rig.command->isLineActive(0, &flag), DM_RESULT_SUCCESS);
        EXPECT_EQ(flag, before);
    }
    // The mobile line has no usage 0x50 on this headset; a line above 2 none at all.
    EXPECT_EQ(rig.command->setActiveLink(2, true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->isLineActive(2, &flag), DM_RESULT_NOT_SUPPORTED);
    // The write refuses an unknown line as not supported, whereas isLineConnected(3) further down
    // calls it an invalid argument; callers that compare codes see the difference.
    EXPECT_EQ(rig.command->setActiveLink(3, true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(rig.takeWrites().empty());

    EXPECT_EQ(rig.command->hold(2, false), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("0B 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00")});
    flag = true;
    EXPECT_EQ(rig.command->getHoldState(2, &flag), DM_RESULT_SUCCESS);
    EXPECT_FALSE(flag);
    EXPECT_EQ(rig.command->hold(2, true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("0B 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00")});
    EXPECT_EQ(rig.command->getHoldState(2, &flag), DM_RESULT_SUCCESS);
    EXPECT_TRUE(flag);
    change(rig, [](auto& s) { s.values[0x26] = 2; });
    EXPECT_EQ(rig.command->getHoldState(2, &flag), DM_RESULT_SUCCESS);
    EXPECT_FALSE(flag) << "2 is neither held nor free: the preset false";

    EXPECT_EQ(rig.command->isLineConnected(0, &flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->isLineConnected(1, &flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->isLineConnected(3, &flag), DM_RESULT_INVALID_ARGUMENT);
    change(rig, [](auto& s) { s.btConnection = true; });
    EXPECT_EQ(rig.command->isLineConnected(2, &flag), DM_RESULT_SUCCESS);
    EXPECT_TRUE(flag);

    // Byte 8 carries 2 for mute and 1 for unmute, so both requests differ from the zero that fills
    // this byte in reports sent for other usages.
    EXPECT_EQ(rig.command->setHeadsetMute(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("0B 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00")});
    EXPECT_EQ(rig.headset->state().mute, 2);
    EXPECT_EQ(rig.command->setHeadsetMute(false), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("0B 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00")});

    // Succeeds without sending anything, as the empty write list below shows; a caller must not
    // expect an answer to follow from it.
    EXPECT_EQ(rig.command->sendSerialNumberReq(0), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->sendVersionRequest(), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(rig.takeWrites().empty());
}

TEST(NewerCommandQueries, FallbacksAndConstantItems)
{
    // With the Wirepath pipe every item answers false, a Constant one too.
    {
        HeadsetRig rig(NewerHeadsetOptions{{{0xC7, UsageVariant::Constant}}});
        EXPECT_FALSE(rig.command->isConstant(0xC7));
    }
    // Leaving out 0xBE takes the Wirepath pipe away, so the Constant items can now be seen as
    // such. The missing 0xC1 and 0x80 push headset type and battery level onto their fallback.
    HeadsetRig rig(NewerHeadsetOptions{{{0xBE, UsageVariant::Absent},
                                        {0xC1, UsageVariant::Absent},
                                        {0x80, UsageVariant::Absent},
                                        {0xC7, UsageVariant::Constant},
                                        {0xA5, UsageVariant::Constant}}});
    EXPECT_TRUE(rig.command->isConstant(0xC7)) << "a Constant button";
    EXPECT_TRUE(rig.command->isConstant(0xA5)) << "a Constant value";
    EXPECT_FALSE(rig.command->isConstant(0xD0)) << "a data button";
    EXPECT_FALSE(rig.command->isConstant(0x81)) << "a data value";
    // 0x9E exists on the output side alone, so the question about a constant item finds nothing
    // and answers false.
    EXPECT_FALSE(rig.command->isConstant(0x9E)) << "an output only";
    // Without their usages, headset type and battery level ask the Wirepath
    // engine, which carries neither yet.
    uint32_t value = 77;
    EXPECT_EQ(rig.command->getHeadsetType(&value), DM_RESULT_NOT_SUPPORTED);
    // The caller's 77 is replaced by 0 although the query is refused, so the output can be read
    // without first checking the result.
    EXPECT_EQ(value, 0u);
    value = 77;
    EXPECT_EQ(rig.command->getBatteryLevel(&value), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(value, 0u);
    uint32_t life = 0, charging = 0;
    EXPECT_EQ(rig.command->getBatteryInfo(&value, &life, &charging), DM_RESULT_NOT_SUPPORTED);
    wchar_t name[16] = {};
    EXPECT_EQ(rig.command->getHeadsetProductName(name, 16), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(rig.takeWrites().empty());
}

// A device without attributes must be refused by each operation without a crash. The two groups
// differ in their logging: the first seven calls write one line each, the second group writes
// none.
TEST(NewerCommandQueries, WithoutAttributes)
{
    FakeDevice device(nullptr);
    CommandPtr command(new KRVDeviceCore::BaseHostCommand2(&device, nullptr));
    krvtest::LogCapture log;
    uint32_t value = 77;
    bool flag = true;
    EXPECT_EQ(command->getBatteryLevel(&value), DM_RESULT_ERROR);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(command->getHeadsetsInConference(&value), DM_RESULT_ERROR);
    EXPECT_EQ(command->getHeadsetType(&value), DM_RESULT_ERROR);
    EXPECT_EQ(command->getAudioLinkState(&value), DM_RESULT_ERROR);
    EXPECT_EQ(command->isHeadsetDocked(&flag), DM_RESULT_ERROR);
    EXPECT_EQ(command->getAudioLocation(&value), DM_RESULT_ERROR);
    // isConstant has no result code, so a missing attribute object looks like a plain "no"; the
    // log line is what tells the two apart.
    EXPECT_FALSE(command->isConstant(0xC7));
    EXPECT_EQ(log.count("DeviceAttributes are not initialized"), 7u);
    // Empties the capture so that the zero count at the end speaks for the second group alone.
    log.clear();
    // These refuse silently.
    EXPECT_EQ(command->setHeadsetMute(true), DM_RESULT_ERROR);
    EXPECT_EQ(command->setActiveLink(1, true), DM_RESULT_ERROR);
    EXPECT_EQ(command->isLineActive(1, &flag), DM_RESULT_ERROR);
    EXPECT_EQ(command->hold(1, true), DM_RESULT_ERROR);
    EXPECT_EQ(command->getHoldState(1, &flag), DM_RESULT_ERROR);
    // The hold query puts its false preset in place before it refuses.
    EXPECT_FALSE(flag);
    EXPECT_EQ(command->isLineConnected(2, &flag), DM_RESULT_ERROR);
    EXPECT_EQ(log.count("DeviceAttributes are not initialized"), 0u);
}

// The headset's side of the call-control usages, through the primitives the
// call-control operations write with.
TEST(NewerCommandQueries, TheHeadsetRecordsCallControlWrites)
{
    HeadsetRig rig;
    rig.attach();
    // Value reports and button reports treat neighbouring usages differently. A 0x0B report starts
    // from zeros, so sending 0x9C = 12 also returns 0xD2 to 0. The 0x02 report keeps its other
    // bits: with ringing on (01), setting 0xD3 gives 05 and clearing it gives 01.
    EXPECT_EQ(rig.command->setOutputValue(0xFFA2, 0xD2, 1), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setOutputValue(0xFFA2, 0x9C, 12), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setRing(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setOutputUsage(0xFFA2, 0xD3, 1), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setOutputUsage(0xFFA2, 0xD3, 0), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{hex("0B 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00"),
                                                    hex("0B 00 00 00 00 00 00 00 00 0C 00 00 00 00 00 00"),
                                                    hex("02 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                                                    hex("02 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                                                    hex("02 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00")}));
    // The headset notes changes, not writes. {0xD2, 0} appears without a call of its own, because
    // the 0x9C report carried a zero in byte 7.
    EXPECT_EQ(rig.headset->state().outputChanges,
              (std::vector<std::pair<uint16_t, uint32_t>>{{0xD2, 1}, {0xD2, 0}, {0x9C, 12}, {0xD3, 1}, {0xD3, 0}}));
    EXPECT_TRUE(rig.headset->state().ringing);
}

// --- serial numbers over the HID pipe ---

// The newer headset's serial-number request of the headset serial number (0x0A15).
const char* const kHeadsetSerialRequest = "0C DE 0A 15 00 00 00 00 00 00 00 00 00 00 00 00";
// Holds a 0x00 and a 0xFF in the middle on purpose: the number is sixteen raw bytes, and code that
// copied it as text would stop after the fifth.
const std::array<uint8_t, 16> kSerial = {0x4E, 0x48, 0x2D, 0x31, 0x36, 0x00, 0xFF, 0x01,
                                         0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

// Picks the vendor command reports out of what was written. It works through takeWrites, so it
// empties the rig's list: a second call sees only later reports, and the other kinds of report are
// gone as well.
std::vector<Bytes> commandReports(HeadsetRig& rig)
{
    std::vector<Bytes> reports;
    for (const Bytes& report : rig.takeWrites())
        if (report.at(0) == sim::headset::report::kCommand)
            reports.push_back(report);
    return reports;
}

TEST(NewerCommandSerialNumber, SilenceTimesOutOnTheEnginesClock)
{
    HeadsetRig rig;
    rig.attach();
    // The virtual clock takes the place of real waiting, and its condition is true from the start,
    // so the timeout is reached without spending the 300 ms.
    auto clock = std::make_shared<krvtest::VirtualWaitClock>([] { return true; });
    rig.command->wirepath().setWaitClock(clock);
    change(rig, [](auto& s) { s.serialAnswer = SerialAnswer::Never; });
    krvtest::LogCapture log;
    std::array<uint8_t, 16> buffer{};
    // Larger than needed, so the 16 expected below shows that the size is set even when no answer
    // comes.
    uint32_t size = 40;
    EXPECT_EQ(rig.command->getSerialNumber(2, buffer.data(), &size), DM_RESULT_NO_RESPONSE);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(commandReports(rig), std::vector<Bytes>{hex(kHeadsetSerialRequest)});
    // One entry of 300 ms: the call waits once and does not send or wait again after the silence.
    EXPECT_EQ(clock->waits(), std::vector<std::chrono::milliseconds>{300ms});
    EXPECT_TRUE(log.contains("Serial number request sent through HID pipe. Waiting for response from device..."));
    EXPECT_TRUE(log.contains("Serial number request through HID pipe failed. Device did not respond with a valid "
                             "serial number within timeout period."));
    EXPECT_EQ(rig.command->getSerialNumber(3, buffer.data(), &size), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->getSerialNumber(1, buffer.data(), &size), DM_RESULT_NOT_SUPPORTED)
        << "the engine's GUID request";
}

// The event decoder hands the answer over from its own thread while the caller waits.
TEST(NewerCommandSerialNumber, AHandOverEndsTheWaitAndLaterCallsAnswerFromTheSlot)
{
    HeadsetRig rig;
    rig.attach();
    // Written by the decoder thread and read through the clock's condition, hence atomic.
    std::atomic<bool> handedOver{false};
    rig.command->wirepath().setWaitClock(
        std::make_shared<krvtest::VirtualWaitClock>([&] { return handedOver.load(); }));
    // The simulated headset stays silent, so the serial can reach the caller through
    // persistSerialNumber alone.
    change(rig, [](auto& s) { s.serialAnswer = SerialAnswer::Never; });
    std::thread decoder([&] {
        // Bounds the polling loop, so a request that is not sent fails the test instead of hanging
        // it.
        const auto deadline = std::chrono::steady_clock::now() + 60s; // a hang
        for (bool sent = false; !sent && std::chrono::steady_clock::now() < deadline;) {
            // Looks at the model's writes without taking them, because commandReports still has to
            // find the request after the join.
            for (const auto& write : rig.model->writes())
                sent = sent || write.bytes.at(0) == sim::headset::report::kCommand;
            std::this_thread::sleep_for(1ms);
        }
        // Slot 0 belongs to setting 0x0A15, which getSerialNumber asks for with kind 2. The serial
        // is stored before the flag is raised: in the other order the virtual wait could run out
        // with the slot still empty.
        rig.command->persistSerialNumber(0, kSerial.data());
        handedOver = true;
    });
    std::array<uint8_t, 16> buffer{};
    uint32_t size = 16;
    const DMResult result = rig.command->getSerialNumber(2, buffer.data(), &size);
    // Joined before the checks, since the thread uses the rig and the flag by reference and must
    // end before they do.
    decoder.join();
    EXPECT_EQ(result, DM_RESULT_SUCCESS);
    EXPECT_EQ(buffer, kSerial);
    EXPECT_EQ(commandReports(rig), std::vector<Bytes>{hex(kHeadsetSerialRequest)});

    // Cleared so that the second comparison cannot pass on bytes left from the first call.
    buffer.fill(0);
    EXPECT_EQ(rig.command->getSerialNumber(2, buffer.data(), &size), DM_RESULT_SUCCESS);
    EXPECT_EQ(buffer, kSerial);
    EXPECT_TRUE(commandReports(rig).empty()) << "answered from the slot";
}

// The headset's own answer on its vendor command report, at once or late.
TEST(NewerCommandSerialNumber, TheHeadsetsAnswerReachesTheCaller)
{
    HeadsetRig rig;
    rig.attach();
    // This clock follows the simulated bus, so the headset's answer can come through the event
    // decoder before the wait counts as over.
    rig.command->wirepath().setWaitClock(krvtest::busSettledClock(rig.bus.bus()));
    std::array<uint8_t, 16> build = kSerial;
    // A different first byte tells the two serials apart, so an answer filed in the wrong slot
    // would show.
    build[0] = 0xB0;
    change(rig, [&](auto& s) {
        s.serialNumbers[0x0A15] = kSerial;
        s.serialNumbers[0x0A19] = build;
    });
    std::array<uint8_t, 16> buffer{};
    EXPECT_EQ(rig.command->getSerialNumberThroughHidPipe(buffer.data(), 0), DM_RESULT_SUCCESS);
    EXPECT_EQ(buffer, kSerial);
    EXPECT_EQ(commandReports(rig), std::vector<Bytes>{hex(kHeadsetSerialRequest)});

    // Late: the wait ends first; the answer that comes after it fills the slot.
    rig.command->wirepath().setWaitClock(std::make_shared<krvtest::VirtualWaitClock>([] { return true; }));
    // The headset holds its answer back, while the clock set above lets the wait end at once. Kind
    // 2 has not been asked for in this test yet, so no stored serial can answer in its place.
    change(rig, [](auto& s) { s.serialAnswer = SerialAnswer::WhenReleased; });
    EXPECT_EQ(rig.command->getSerialNumberThroughHidPipe(buffer.data(), 2), DM_RESULT_NO_RESPONSE);
    EXPECT_EQ(commandReports(rig), std::vector<Bytes>{hex("0C DE 0A 19 00 00 00 00 00 00 00 00 00 00 00 00")});
    // The late answer arrives; the slot keeps it for the next call.
    change(rig, [](auto& s) { s.serialAnswer = SerialAnswer::Never; });
    rig.headset->releaseSerialAnswers();
    rig.command->wirepath().setWaitClock(krvtest::busSettledClock(rig.bus.bus()));
    const DMResult result = rig.command->getSerialNumberThroughHidPipe(buffer.data(), 2);
    EXPECT_EQ(result, DM_RESULT_SUCCESS);
    EXPECT_EQ(buffer, build);
}

TEST(NewerCommandSerialNumber, RequestsByKindAndRefusals)
{
    HeadsetRig rig;
    rig.attach();
    // The setting number grows by two with the kind: 0 asks for 0x0A15, 1 for 0x0A17 and 2 for
    // 0x0A19.
    for (int32_t kind : {0, 1, 2})
        EXPECT_EQ(rig.command->requestSerialNumber(kind), DM_RESULT_SUCCESS);
    EXPECT_EQ(commandReports(rig), (std::vector<Bytes>{hex("0C DE 0A 15 00 00 00 00 00 00 00 00 00 00 00 00"),
                                                       hex("0C DE 0A 17 00 00 00 00 00 00 00 00 00 00 00 00"),
                                                       hex("0C DE 0A 19 00 00 00 00 00 00 00 00 00 00 00 00")}));
    std::array<uint8_t, 16> buffer{};
    // A recognisable fill: the check of buffer[0] further down shows that none of the refused
    // calls wrote to the caller's buffer.
    buffer.fill(0xAA);
    // The fallback fills 16 bytes: a smaller buffer gets nothing and the size it needs.
    uint32_t size = 8;
    EXPECT_EQ(rig.command->getSerialNumber(2, buffer.data(), &size), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 16u);
    // `size` is 16 by now, set by the refusal before, so the null buffer is the reason for this
    // refusal and not a size that is too small.
    EXPECT_EQ(rig.command->getSerialNumber(2, nullptr, &size), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.command->getSerialNumber(2, buffer.data(), nullptr), DM_RESULT_INVALID_ARGUMENT);
    // A serial kind outside 0 to 2 has no slot.
    EXPECT_EQ(rig.command->getSerialNumberThroughHidPipe(buffer.data(), 3), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.command->requestSerialNumber(-1), DM_RESULT_INVALID_ARGUMENT);
    // Nothing is returned here, so a kind without a slot and a null serial must simply be dropped;
    // the calls pass if they neither crash nor send a report.
    rig.command->persistSerialNumber(3, kSerial.data());
    rig.command->persistSerialNumber(1, nullptr);
    EXPECT_TRUE(commandReports(rig).empty());
    EXPECT_EQ(buffer[0], 0xAA);

    // Without a second line interface there is no HID pipe to ask.
    HeadsetRig single(NewerHeadsetOptions{{{0x52, UsageVariant::Absent}}});
    EXPECT_EQ(single.command->getSerialNumberThroughHidPipe(buffer.data(), 0), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(commandReports(single).empty());
}

TEST(NewerCommandSerialNumber, AnOutputReportTooShortForTheRequestSendsNothing)
{
    FakeAttributes attributes;
    attributes.value(0x30, 1);
    // The request needs four bytes: the report id, 0xDE and the two bytes of the setting number.
    // Lengths 3 and 0 are refused, and 4 is the smallest that works.
    attributes.caps.outputReportByteLength = 3;
    FakeDevice device(&attributes);
    CommandPtr command(new KRVDeviceCore::BaseHostCommand2(&device, nullptr));
    // Removes what constructing the command logged, so the search for "write" covers the two
    // refused requests alone.
    attributes.log.clear();
    EXPECT_EQ(command->requestSerialNumber(0), DM_RESULT_ERROR);
    attributes.caps.outputReportByteLength = 0;
    EXPECT_EQ(command->requestSerialNumber(0), DM_RESULT_ERROR);
    for (const std::string& line : attributes.log)
        EXPECT_EQ(line.find("write"), std::string::npos) << line;
    attributes.caps.outputReportByteLength = 4;
    EXPECT_EQ(command->requestSerialNumber(0), DM_RESULT_SUCCESS);
    EXPECT_EQ(attributes.log.back(), "output: write 4 bytes");
}

} // namespace
