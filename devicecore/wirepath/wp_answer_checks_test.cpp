// What the engine makes of answers that do not carry what they should, and of
// requests that never leave: answers cut short by elements (alone or with
// bytes after their length), a failed send, and the call-control queries that
// answer 5 with a fixed value.

#include "devicecore/wirepath/wp_operations_test_rig.h"
#include "sim/wirepath/device_management_model.h"
#include "sim/wirepath/file_store.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace KRVDeviceCore;
using krvtest::OperationsRig;
using sim::wirepath::Bytes;
using sim::wirepath::DeviceManagementModel;
using sim::wirepath::FileStore;
using sim::wirepath::Metadata;

constexpr uint16_t kPowerState = 0x0814;
constexpr uint16_t kPartitionInfo = 0x0E1C;
constexpr uint16_t kSupportedLanguages = 0x0E1B;
constexpr uint16_t kFileChecksum = 7;
constexpr uint16_t kUntouched = 77;

// A device with the device-management settings and a file store.
class AnswerRig {
public:
    AnswerRig()
    {
        Metadata metadata;
        metadata.settings = DeviceManagementModel::settingIds();
        metadata.commands = DeviceManagementModel::commandIds();
        rig.startWith(metadata, management);
        rig.device().addFeature(files);
        management->setPowerStateValue(4, 20);
        management->setSupportedLanguages({1033, 1036});
        management->setPartitions({{0x0100, 3, 1}});
    }

    WPDeviceSettings& engine() { return rig.engine(); }

    OperationsRig rig;
    std::shared_ptr<DeviceManagementModel> management = std::make_shared<DeviceManagementModel>();
    std::shared_ptr<FileStore> files = std::make_shared<FileStore>();
};

// One operation that reads an answer: its result, and whether its outputs
// are as the caller left them.
struct Reading {
    DMResult result;
    bool untouched;
};

struct ShortAnswerCase {
    const char* name;
    uint16_t id;         // the request whose answers are shaped
    size_t cut;          // payload bytes the device leaves out
    Bytes trailing;      // bytes after the length
    std::function<Reading(WPDeviceSettings&)> read;
    uint16_t answerId = 0; // the id the answer carries, when not the request's
};

Reading powerState(WPDeviceSettings& engine)
{
    uint16_t value = kUntouched;
    const DMResult result = engine.getDevicePowerStateX(4, &value);
    return {result, value == kUntouched};
}

Reading languages(WPDeviceSettings& engine)
{
    uint16_t list[2] = {kUntouched, kUntouched};
    uint32_t count = 2;
    const DMResult result = engine.getSupportedLanguagesX(list, &count);
    return {result, count == 2 && list[0] == kUntouched && list[1] == kUntouched};
}

Reading partitionInfo(WPDeviceSettings& engine)
{
    uint16_t partition = 0, content = kUntouched, version = kUntouched, id = kUntouched;
    const DMResult result = engine.getPartitionInfoX(partition, &content, &version, &id);
    return {result, partition == 0 && content == kUntouched && version == kUntouched && id == kUntouched};
}

Reading checksum(WPDeviceSettings& engine)
{
    uint32_t handle = 0;
    if (engine.OpenFileForWriteX("fw.bin", 0, 4, &handle) != DM_RESULT_SUCCESS)
        return {DM_RESULT_SUCCESS, false};
    uint32_t sum = kUntouched;
    const DMResult result = engine.GetFileChecksumX(handle, &sum);
    return {result, sum == kUntouched};
}

class ShortAnswerTest : public ::testing::TestWithParam<ShortAnswerCase> {};

// Report padding or anything else after the length is never read as values,
// and an answer without all its elements is no answer: 1, outputs untouched,
// and one error line that says which answer was not used.
TEST_P(ShortAnswerTest, AnswersOneAndLeavesTheOutputs)
{
    const ShortAnswerCase& c = GetParam();
    AnswerRig rig;
    rig.rig.device().cutAnswers(c.id, c.cut);
    rig.rig.device().addTrailingBytes(c.id, c.trailing);
    krvtest::ComponentLoggers loggers({"DeviceManager"});
    krvtest::LogCapture log;
    const Reading reading = c.read(rig.engine());
    EXPECT_EQ(reading.result, DM_RESULT_ERROR);
    EXPECT_TRUE(reading.untouched);
    std::vector<krvtest::CapturedRecord> missing;
    for (const auto& line : log.componentLinesOfThisThread())
        if (line.text.find(" is missing elements") != std::string::npos)
            missing.push_back(line);
    ASSERT_EQ(missing.size(), 1u) << testing::PrintToString(log.texts());
    EXPECT_EQ(missing[0].level, log4cplus::ERROR_LOG_LEVEL);
    EXPECT_EQ(missing[0].logger, "DeviceManager");
    EXPECT_TRUE(missing[0].text.ends_with(" - Answer to id " + std::to_string(c.answerId ? c.answerId : c.id) + " is missing elements; not used"))
        << missing[0].text;
}

INSTANTIATE_TEST_SUITE_P(
    Wirepath, ShortAnswerTest,
    ::testing::Values(
        ShortAnswerCase{"SingleValueCut", kPowerState, 2, {}, powerState},
        ShortAnswerCase{"SingleValueCutWithBytesAfterTheLength", kPowerState, 2, {0x12, 0x34}, powerState},
        ShortAnswerCase{"EveryElementCut", kPowerState, 0xFFFF, {0x04, 0x12, 0x34}, powerState},
        ShortAnswerCase{"ListShorterThanItsCount", kSupportedLanguages, 2, {}, languages},
        ShortAnswerCase{"LastOfFourValuesCut", kPartitionInfo, 2, {0x00, 0x05}, partitionInfo},
        ShortAnswerCase{"FileTransferAnswerCut", kFileChecksum, 4, {0xDE, 0xAD, 0xBE, 0xEF}, checksum, 0x8007}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WirepathAnswers, BytesAfterAWholeAnswerAreIgnored)
{
    AnswerRig rig;
    rig.rig.device().addTrailingBytes(kPowerState, {0xAA, 0xBB, 0xCC});
    uint16_t value = 0;
    EXPECT_EQ(rig.engine().getDevicePowerStateX(4, &value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 20);
}

// A get without its out-pointer is refused with 3 before anything is asked.
TEST(WirepathAnswers, AGetWithoutItsOutPointerGivesThree)
{
    AnswerRig rig;
    EXPECT_EQ(rig.engine().getDevicePowerStateX(4, nullptr), DM_RESULT_INVALID_ARGUMENT);
}

// The answer of the field report: a setting success for 0x0F16 that ends with
// the id, the rest of its input report zero.
TEST(WirepathAnswers, AnAnswerWithOnlyItsIdGivesNoRing)
{
    OperationsRig rig;
    rig.start({}, {0x0F16});
    rig.answer("10 06 00 00 00 03 0F 16");
    uint32_t ring = kUntouched;
    EXPECT_EQ(rig.engine().getVOIPRingX(&ring, nullptr), DM_RESULT_ERROR);
    EXPECT_EQ(ring, kUntouched);
}

struct SendFailureCase {
    const char* name;
    std::function<DMResult(WPDeviceSettings&)> call;
};

class SendFailureTest : public ::testing::TestWithParam<SendFailureCase> {};

// A request that cannot be written ends its exchange at once, without
// waiting for an answer that cannot come, and the next call goes through.
TEST_P(SendFailureTest, EndsTheExchangeAtOnceAndTheNextCallProceeds)
{
    krvtest::LogCapture log;
    AnswerRig rig;
    auto& clock = rig.rig.base().clock();
    const auto start = clock.now();
    clock.clearWaits();
    rig.rig.base().port().writeError = DM_RESULT_NOT_FOUND;
    rig.rig.base().port().failingWrites = 1;

    EXPECT_EQ(GetParam().call(rig.engine()), DM_RESULT_ERROR);
    EXPECT_EQ(clock.now(), start) << "no virtual time passed";
    EXPECT_TRUE(clock.waits().empty());
    EXPECT_TRUE(log.contains("not sent, write error 4"));

    EXPECT_EQ(GetParam().call(rig.engine()), DM_RESULT_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Wirepath, SendFailureTest,
    ::testing::Values(SendFailureCase{"Command", [](WPDeviceSettings& e) { return e.setDevicePowerStateX(4); }},
                      SendFailureCase{"Get",
                                      [](WPDeviceSettings& e) {
                                          uint16_t value = 0;
                                          return e.getDevicePowerStateX(4, &value);
                                      }},
                      SendFailureCase{"FileTransfer",
                                      [](WPDeviceSettings& e) {
                                          uint32_t handle = 0;
                                          return e.OpenFileForWriteX("fw.bin", 0, 4, &handle);
                                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// Positions of IHostCommandExt that store a fixed answer before refusing.
TEST(WirepathHostCommandExt, RefusingQueriesStoreTheirFixedAnswer)
{
    krvtest::EngineRig rig;
    IHostCommandExt& ext = rig.engine();
    uint32_t number = kUntouched;
    bool flag = true;

    EXPECT_EQ(ext.getHeadsetsInConference(&number), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(number, 0u);
    number = kUntouched;
    EXPECT_EQ(ext.getHeadsetType(&number), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(ext.isLineActive(1, &flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_FALSE(flag);
    flag = true;
    EXPECT_EQ(ext.getHoldState(1, &flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_FALSE(flag);
    EXPECT_EQ(ext.getAudioLinkState(&number), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(number, 3u);
    EXPECT_EQ(ext.getAudioLocation(&number), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(number, 1u);

    // The others leave their arguments alone; none of them sends anything.
    flag = true;
    EXPECT_EQ(ext.isLineConnected(1, &flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(ext.isHeadsetDocked(&flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(rig.endpoint().outputReports().empty());
}

} // namespace
