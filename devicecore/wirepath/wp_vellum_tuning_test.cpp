// Byte strings, word lists and the DSP tuning command against the simulated
// headset: what the caller's buffers and counts hold after each outcome, the
// values written and read back, how the tuning exchange picks its answer, and
// which device each operation addresses on the engine of a device behind a
// base.

#include "devicecore/wirepath/wp_operations_test_rig.h"
#include "devicecore/wirepath/wp_wait_clock.h"
#include "sim/wirepath/headset_settings.h"
#include "sim/wirepath/tuning_responder.h"
#include "testsupport/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

using namespace KRVDeviceCore;
using krvtest::OperationsRig;
using sim::wirepath::Bytes;
using sim::wirepath::HeadsetSettings;
using sim::wirepath::TuningResponder;
using ::testing::ElementsAre;

constexpr uint8_t kUntouched = 0x99;

sim::wirepath::Metadata headsetMetadata()
{
    sim::wirepath::Metadata metadata;
    metadata.commands = HeadsetSettings::commandIds();
    metadata.commands.push_back(TuningResponder::kTuningCommand);
    metadata.settings = HeadsetSettings::settingIds();
    return metadata;
}

class HeadsetBytesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig_.startWith(headsetMetadata(), device_);
        rig_.device().addFeature(tuning_);
    }

    WPDeviceSettings& engine() { return rig_.engine(); }

    OperationsRig rig_;
    std::shared_ptr<HeadsetSettings> device_ = std::make_shared<HeadsetSettings>();
    std::shared_ptr<TuningResponder> tuning_ = std::make_shared<TuningResponder>();
};

// --- the caller's buffers ---

// One read into a caller's buffer of 8 elements (each 0x99 at first), of
// which `capacity` are offered; null: no buffer at all.
using BufferRead = std::function<DMResult(WPDeviceSettings&, uint16_t* words, uint8_t* bytes, uint32_t* capacity)>;

struct BufferCase {
    const char* name;
    uint16_t id;  // the stored setting (0: the tuning answer)
    Bytes stored; // its value bytes
    BufferRead read;
    uint32_t capacity;
    bool null;
    DMResult result;
    uint32_t count;              // the capacity value afterwards
    std::vector<uint32_t> shown; // the buffer's first elements afterwards
};

BufferRead vellumSerial = [](WPDeviceSettings& e, uint16_t*, uint8_t* b, uint32_t* n) {
    return e.getVellumSerialNumberX(b, n);
};
BufferRead vellumBuildCode = [](WPDeviceSettings& e, uint16_t*, uint8_t* b, uint32_t* n) {
    return e.getVellumBuildCodeX(b, n);
};
BufferRead featureLock = [](WPDeviceSettings& e, uint16_t* w, uint8_t*, uint32_t* n) {
    return e.getFeatureLockX(w, n);
};
BufferRead featureLockMask = [](WPDeviceSettings& e, uint16_t* w, uint8_t*, uint32_t* n) {
    return e.getFeatureLockMaskX(w, n);
};
// Tuning packet 0x21, whose answer is 21 00 AA BB.
BufferRead tuningAnswer = [](WPDeviceSettings& e, uint16_t*, uint8_t* b, uint32_t* n) {
    const uint8_t command[] = {0x21, 0x00};
    return e.setDspTuningCommand(command, 2, b, n, 400);
};

const Bytes kEightBytes{0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
const Bytes kThreeWords{0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x01, 0x00};

const BufferCase kBufferCases[] = {
    {"VellumFits", 0x0A01, kEightBytes, vellumSerial, 8, false, DM_RESULT_SUCCESS, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"VellumOneTooMany", 0x0A01, {0x00, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}, vellumSerial, 8, false,
     DM_RESULT_BUFFER_TOO_SMALL, 8, {0x99, 0x99}},
    // The capacity is a signed count: 0xFFFFFFFF is -1, too small for anything.
    {"VellumNegativeCapacity", 0x0A03, {0x00, 0x01, 0x41}, vellumBuildCode, 0xFFFFFFFF, false,
     DM_RESULT_BUFFER_TOO_SMALL, 0xFFFFFFFF, {0x99}},
    {"VellumNullBuffer", 0x0A03, {0x00, 0x01, 0x41}, vellumBuildCode, 8, true, DM_RESULT_BUFFER_TOO_SMALL, 8, {}},
    {"VellumEmpty", 0x0A03, {0x00, 0x00}, vellumBuildCode, 0, false, DM_RESULT_SUCCESS, 0, {0x99}},
    {"FeatureLockTooSmall", 0x0F12, kThreeWords, featureLock, 2, false, DM_RESULT_BUFFER_TOO_SMALL, 2, {0x99, 0x99}},
    {"FeatureLockFits", 0x0F12, kThreeWords, featureLock, 3, false, DM_RESULT_SUCCESS, 3, {1, 2, 0x100, 0x99}},
    {"FeatureLockEmpty", 0x0F12, {0x00, 0x00}, featureLock, 0, false, DM_RESULT_SUCCESS, 0, {0x99}},
    {"FeatureLockMaskNullArray", 0x0F14, {0x00, 0x00}, featureLockMask, 4, true, DM_RESULT_BUFFER_TOO_SMALL, 4, {}},
    {"FeatureLockMaskFits", 0x0F14, kThreeWords, featureLockMask, 8, false, DM_RESULT_SUCCESS, 3, {1, 2, 0x100}},
    {"TuningAnswerTooSmall", 0, {}, tuningAnswer, 3, false, DM_RESULT_BUFFER_TOO_SMALL, 3, {0x99}},
    {"TuningAnswerFits", 0, {}, tuningAnswer, 4, false, DM_RESULT_SUCCESS, 4, {0x21, 0x00, 0xAA, 0xBB, 0x99}},
    {"TuningAnswerNullBuffer", 0, {}, tuningAnswer, 4, true, DM_RESULT_BUFFER_TOO_SMALL, 4, {}},
};

void PrintTo(const BufferCase& c, std::ostream* out)
{
    *out << c.name;
}

class CallerBuffers : public HeadsetBytesTest, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(CallerBuffers, HoldTheAnswerOnlyWhenItFits)
{
    const BufferCase& c = GetParam();
    if (c.id != 0)
        device_->setValue(c.id, c.stored);
    tuning_->setReply(0x21, {0xAA, 0xBB});
    std::vector<uint16_t> words(8, kUntouched);
    std::vector<uint8_t> bytes(8, kUntouched);
    uint32_t capacity = c.capacity;

    const DMResult r = c.read(engine(), c.null ? nullptr : words.data(), c.null ? nullptr : bytes.data(), &capacity);

    EXPECT_EQ(r, c.result);
    EXPECT_EQ(capacity, c.count);
    // Every case asks the device once, whatever the buffer.
    EXPECT_EQ(rig_.takeRequests().size(), 1u);
    const bool wordsRead = c.id == 0x0F12 || c.id == 0x0F14;
    for (size_t i = 0; i < c.shown.size(); ++i)
        EXPECT_EQ(wordsRead ? uint32_t{words[i]} : uint32_t{bytes[i]}, c.shown[i]) << "element " << i;
}

INSTANTIATE_TEST_SUITE_P(Wirepath, CallerBuffers, ::testing::ValuesIn(kBufferCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A feature-lock read given no count has no capacity to fill: like one given
// no array, it asks the device, then answers "buffer too small" and leaves the
// array as it was.
TEST_F(HeadsetBytesTest, FeatureLockReadsWithoutACountAnswerTooSmallAfterTheExchange)
{
    for (const auto& [id, read] : {std::pair{uint16_t{0x0F12}, featureLock}, std::pair{uint16_t{0x0F14}, featureLockMask}}) {
        SCOPED_TRACE(id);
        device_->setValue(id, kThreeWords);
        std::vector<uint16_t> words(8, kUntouched);
        EXPECT_EQ(read(engine(), words.data(), nullptr, nullptr), DM_RESULT_BUFFER_TOO_SMALL);
        EXPECT_EQ(rig_.takeRequests().size(), 1u);
        EXPECT_EQ(words, std::vector<uint16_t>(8, kUntouched));
    }
}

// --- values written and read back ---

TEST_F(HeadsetBytesTest, WhatIsWrittenIsReadBack)
{
    const uint8_t serial[] = {0x10, 0x20, 0x30};
    ASSERT_EQ(engine().setVellumSerialNumber(serial, 3), DM_RESULT_SUCCESS);
    EXPECT_EQ(device_->value(0x0A01), (Bytes{0x00, 0x03, 0x10, 0x20, 0x30}));
    std::vector<uint8_t> buffer(4, kUntouched);
    uint32_t size = 4;
    ASSERT_EQ(engine().getVellumSerialNumberX(buffer.data(), &size), DM_RESULT_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_THAT(buffer, ElementsAre(0x10, 0x20, 0x30, kUntouched));

    const uint16_t locks[] = {7, 0x1234};
    ASSERT_EQ(engine().setFeatureLockX(locks, 2), DM_RESULT_SUCCESS);
    EXPECT_EQ(device_->value(0x0F12), (Bytes{0x00, 0x02, 0x00, 0x07, 0x12, 0x34}));
    std::vector<uint16_t> read(2, kUntouched);
    uint32_t count = 2;
    ASSERT_EQ(engine().getFeatureLockX(read.data(), &count), DM_RESULT_SUCCESS);
    EXPECT_THAT(read, ElementsAre(7, 0x1234));
    ASSERT_EQ(engine().setFeatureLockX(nullptr, 0), DM_RESULT_SUCCESS);
    EXPECT_EQ(device_->value(0x0F12), (Bytes{0x00, 0x00}));

    ASSERT_EQ(engine().setAALAcousticIncidentReportingThresholdsX(-3, 20), DM_RESULT_SUCCESS);
    int16_t level = 0;
    uint16_t second = 0;
    ASSERT_EQ(engine().getAALAcousticIncidentReportingThresholdsX(&level, &second), DM_RESULT_SUCCESS);
    EXPECT_EQ(level, -3);
    EXPECT_EQ(second, 20);

    uint32_t first = kUntouched, other = kUntouched, tone = kUntouched;
    ASSERT_EQ(engine().setMuteAlertX(1, 2), DM_RESULT_SUCCESS);
    ASSERT_EQ(engine().getMuteAlertX(&first, &other), DM_RESULT_SUCCESS);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(other, 2u);
    ASSERT_EQ(engine().setVolumeToneX(2), DM_RESULT_SUCCESS);
    ASSERT_EQ(engine().getVolumeToneX(&tone), DM_RESULT_SUCCESS);
    EXPECT_EQ(tone, 2u);
    ASSERT_EQ(engine().setMuteTone(1), DM_RESULT_SUCCESS);
    ASSERT_EQ(engine().getMuteTone(&tone), DM_RESULT_SUCCESS);
    EXPECT_EQ(tone, 1u);

    device_->setValue(0x0A04, Bytes{0x00, 0x07, 0x01, 0x02});
    EXPECT_EQ(static_cast<IWPSettings&>(engine()).getFirmwareVersion(), L"258");
}

// A wait clock that fails the exchange it serves after the request has left.
class FailingWaitClock final : public WPWaitClock {
public:
    std::chrono::milliseconds now() override { throw std::runtime_error("wait clock failed"); }
    bool waitUntil(std::condition_variable_any&, Lock&, std::chrono::milliseconds,
                   const std::function<bool()>&) override
    {
        throw std::runtime_error("wait clock failed");
    }
};

// The firmware version text is read through IWPSettings by callers in other
// libraries: an exception inside its exchange ends there as the empty text
// with the barrier's line, never crossing the interface.
TEST_F(HeadsetBytesTest, FirmwareVersionExceptionGivesTheEmptyText)
{
    device_->setValue(0x0A04, Bytes{0x00, 0x07, 0x01, 0x02});
    engine().setWaitClock(std::make_shared<FailingWaitClock>());
    krvtest::LogCapture log;
    std::wstring version = L"unset";
    EXPECT_NO_THROW(version = static_cast<IWPSettings&>(engine()).getFirmwareVersion());
    EXPECT_EQ(version, L"");
    EXPECT_TRUE(log.contains("DM_xcptnet - std:: exception: wait clock failed"));
    EXPECT_TRUE(log.contains("KRVDeviceCore::WPDeviceSettings::getFirmwareVersionX - exit"));
}

// --- the tuning exchange ---

struct TuningCase {
    const char* name;
    Bytes command;
    std::optional<TuningResponder::Fault> fault;
    DMResult result;
    Bytes answer; // the answer bytes handed back
};

const TuningCase kTuningCases[] = {
    {"Answered", {0x21, 0x00, 0x55}, std::nullopt, DM_RESULT_SUCCESS, {0x21, 0x00, 0xAA, 0xBB}},
    // The success for another packet id is passed over; the true answer follows.
    {"MismatchPassedOver", {0x21, 0x00, 0x55}, TuningResponder::Fault::MismatchFirst, DM_RESULT_SUCCESS,
     {0x21, 0x00, 0xAA, 0xBB}},
    {"ErrorReplyMatches", {0x21, 0x00}, TuningResponder::Fault::ErrorReply, DM_RESULT_SUCCESS,
     {0xFF, 0x00, 0x21, 0x00, 0x03, 0x00}},
    {"Rejected", {0x21, 0x00}, TuningResponder::Fault::Reject, DM_RESULT_ERROR, {}},
    {"Silent", {0x21, 0x00}, TuningResponder::Fault::Silent, DM_RESULT_ERROR, {}},
    // An answer of one byte matches nothing: the wait runs out.
    {"ShortAnswerMatchesNothing", {0x21, 0x00}, TuningResponder::Fault::ShortReply, DM_RESULT_ERROR, {}},
    // A command of one byte has no packet id: only FF 00 answers it, not the
    // success for another id the device sends first.
    {"OneByteCommandTakesOnlyFF00", {0x0D}, TuningResponder::Fault::MismatchFirst, DM_RESULT_SUCCESS,
     {0xFF, 0x00, 0x00, 0x00, 0x01, 0x00}},
};

void PrintTo(const TuningCase& c, std::ostream* out)
{
    *out << c.name;
}

class TuningExchange : public HeadsetBytesTest, public ::testing::WithParamInterface<TuningCase> {};

TEST_P(TuningExchange, HandsBackTheAnswerToItsPacketId)
{
    const TuningCase& c = GetParam();
    tuning_->setReply(0x21, {0xAA, 0xBB});
    if (c.fault)
        tuning_->setFault({}, *c.fault, 1, 3);
    std::vector<uint8_t> answer(8, kUntouched);
    uint32_t size = 8;

    EXPECT_EQ(engine().setDspTuningCommand(c.command.data(), static_cast<uint32_t>(c.command.size()),
                                           answer.data(), &size, 400),
              c.result);

    EXPECT_THAT(tuning_->received(), ElementsAre(c.command));
    const uint32_t expectedSize = c.result == DM_RESULT_SUCCESS ? static_cast<uint32_t>(c.answer.size()) : 8;
    EXPECT_EQ(size, expectedSize);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + c.answer.size()), c.answer);
    EXPECT_EQ(answer[c.answer.size()], kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Wirepath, TuningExchange, ::testing::ValuesIn(kTuningCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TuningExchangeMetadata, ACommandTheDeviceDoesNotListGivesFive)
{
    OperationsRig rig;
    rig.startWith(sim::wirepath::Metadata{}, std::make_shared<TuningResponder>());
    const uint8_t command[] = {0x01, 0x00};
    uint8_t answer[4] = {};
    uint32_t size = 4;
    EXPECT_EQ(rig.engine().setDspTuningCommand(command, 2, answer, &size, 400), DM_RESULT_NOT_SUPPORTED);
}

// --- routes ---

// On the engine of a device behind a base (route 12 00 00 00) the guarded
// operations and the byte-string reads address that device; the plain
// operations address 00 00 00 00, where nobody answers.
TEST(VellumAndFeatureLockRoutes, GuardedOperationsAddressTheDeviceBehindTheBase)
{
    krvtest::EngineRigOptions options;
    options.route = {0x12, 0x00, 0x00, 0x00};
    OperationsRig rig(options);
    auto device = std::make_shared<HeadsetSettings>();
    rig.startWith(headsetMetadata(), device);
    device->setValue(0x0A04, Bytes{0x00, 0x01, 0x00, 0x2A});
    WPDeviceSettings& engine = rig.engine();

    uint8_t bytes[4] = {};
    uint32_t size = 4;
    EXPECT_EQ(engine.getVellumBuildCodeX(bytes, &size), DM_RESULT_SUCCESS);
    EXPECT_EQ(engine.getFirmwareVersionX(nullptr), L"42");
    uint16_t words[4] = {};
    uint32_t count = 4;
    EXPECT_EQ(engine.getFeatureLockMaskX(words, &count), DM_RESULT_SUCCESS);
    EXPECT_EQ(engine.setAALTWAReportingEnableX(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(engine.setVolumeToneX(2), DM_RESULT_SUCCESS);
    EXPECT_THAT(rig.takeRequests(),
                ElementsAre("10 06 12 00 00 02 0A 03", "10 06 12 00 00 02 0A 04", "10 06 12 00 00 02 0F 14",
                            "10 07 12 00 00 05 0F 07 01", "10 07 12 00 00 05 04 03 02"));

    const uint8_t code[] = {0x41};
    bool enabled = false;
    EXPECT_EQ(engine.setVellumBuildCode(code, 1), DM_RESULT_ERROR);
    EXPECT_EQ(engine.getAALTWAReportingEnableX(&enabled), DM_RESULT_ERROR);
    EXPECT_EQ(engine.getHeadsetConnectedState(&enabled), DM_RESULT_ERROR);
    EXPECT_THAT(rig.takeRequests(), ElementsAre("10 09 00 00 00 05 0A 03 00 01 41", "10 06 00 00 00 02 0F 07",
                                                "10 06 00 00 00 02 0E 09"));
}

} // namespace
