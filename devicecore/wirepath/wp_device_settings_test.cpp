// The Wirepath engine against a simulated Wirepath device: negotiation,
// metadata, gets and sets, exchanges that go wrong, the receive path and the
// segmented send path.

#include "devicecore/wirepath/wp_device_settings.h"

#include "devicecore/logwriter/log_state.h"
#include "devicecore/runtime/dev_mgr_exc.h"
#include "devicecore/wirepath/wp_engine_clock.h"
#include "devicecore/wirepath/wp_engine_test_rig.h"
#include "devicecore/wirepath/wp_exchange_end.h"
#include "platform/hid/sim_backend.h"
#include "krvdevicecore/wirepath/wp_type1_address.h"
#include "testsupport/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace {

using namespace KRVDeviceCore;
using namespace std::chrono_literals;
using krvtest::EngineRig;
using krvtest::EngineRigOptions;
using sim::wirepath::Behaviour;
using sim::wirepath::Bytes;
using sim::wirepath::Metadata;
using sim::wirepath::ProtocolMode;
using sim::wirepath::Route;
using ::testing::ElementsAre;

constexpr Route kChildRoute{0x12, 0x00, 0x00, 0x00};

// What the simulated device lists in most tests: the test ids 0x0050-0x0057,
// 0x0F09 (u32) and 0x0F0F (u16) both ways, the model id, one event.
Metadata standardMetadata()
{
    Metadata m;
    m.commands = {0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0F09, 0x0F0F};
    m.settings = {0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0F09, 0x0F0F, 0x0A11};
    m.events = {0x0F0A};
    m.bytes = {0x07};
    return m;
}

std::shared_ptr<WPAddress> addressOf(const Route& route)
{
    auto address = std::make_shared<WPType1Address>();
    address->setRoute({route.begin(), route.end()});
    return address;
}

// A get through the frame: the context is the engine's own choice.
DMResult getSetting(WPDeviceSettings& engine, uint16_t id, WPPacket& answer)
{
    WPContext context;
    return engine.invokeGuarded(context, [&] {
        answer = WPDeviceSettings::makeRequest(context, kWPGetSetting, id);
        return engine.ResponseX(answer, context);
    });
}

DMResult setSetting(WPDeviceSettings& engine, uint16_t id, std::shared_ptr<wp_serializable> value)
{
    WPContext context;
    return engine.invokeGuarded(context, [&] {
        WPPacket request = WPDeviceSettings::makeRequest(context, kWPPerformCommand, id);
        request.addElement(std::move(value));
        return engine.RequestX(request, context);
    });
}

uint16_t u16Answer(WPDeviceSettings& engine, uint16_t id, DMResult& result)
{
    WPPacket answer;
    result = getSetting(engine, id, answer);
    return wp_element_u16(answer.element(1));
}

class WirepathEngineTest : public ::testing::Test {
protected:
    // Negotiates with the device so that its metadata is known.
    static void initialise(EngineRig& rig, Metadata metadata = standardMetadata())
    {
        rig.device().setMetadata(std::move(metadata));
        ASSERT_EQ(rig.engine().InitDevice(), DM_RESULT_SUCCESS);
        rig.settle();
    }

    krvtest::LogCapture log_;
};

// --- negotiation and metadata ---

// The lines a call writes, after the log writer's scrubbing of the user and
// computer names, as the capture shows them.
std::vector<std::string> scrubbed(std::vector<std::string> lines)
{
    for (std::string& line : lines)
        line = krv::logging::scrub(line);
    return lines;
}

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// What every negotiation writes before it waits for the device.
const std::vector<std::string> kNegotiationStart = {
    "T KRVDeviceCore::WPDeviceSettings::InitDevice - entry",
    "I KRVDeviceCore::WPDeviceSettings::InitDevice - Init: WP Device needs init.",
    "T KRVDeviceCore::WPDeviceSettings::isWPSupported - entry",
    "T KRVDeviceCore::WPDeviceSettings::isWPSupported - exit ",
    "T KRVDeviceCore::WPDeviceSettings::setWPData - entry",
    "I KRVDeviceCore::WPDeviceSettings::setWPData - WPPacket sending. H->D: Host protocol version",
    "T KRVDeviceCore::WPDeviceSettings::setWPData - exit ",
};

struct NegotiationCase {
    const char* name;
    ProtocolMode mode;
    uint8_t lowest;
    uint8_t highest;
    bool sendsMetadata;
    DMResult result;
    int32_t version;
    // Every line InitDevice writes after kNegotiationStart, in order.
    std::vector<std::string> lines;
};

class NegotiationTest : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(NegotiationTest, AnswersAndRefusals)
{
    const NegotiationCase& c = GetParam();
    krvtest::WPLogLines log;
    EngineRig rig;
    rig.device().setMetadata(standardMetadata());
    rig.device().setProtocolMode(c.mode);
    rig.device().setProtocolVersions(c.lowest, c.highest);
    rig.device().setSendsMetadata(c.sendsMetadata);

    EXPECT_EQ(rig.engine().InitDevice(), c.result);
    EXPECT_EQ(rig.engine().getNegotiatedVersion(), c.version);
    // Host protocol version 1, 2, 0 to the directly attached device.
    EXPECT_THAT(rig.device().hostMessages(), ElementsAre(Bytes{0x10, 0x07, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x00}));
    EXPECT_THAT(log.lines(), ::testing::ElementsAreArray(scrubbed(joined(kNegotiationStart, c.lines))));
    rig.settle();
    EXPECT_EQ(rig.engine().isSettingSupported(0x0F0F), c.sendsMetadata && c.mode != ProtocolMode::Reject &&
                                                           c.mode != ProtocolMode::Silent);
}

const char* const kInitDeviceExit = "T KRVDeviceCore::WPDeviceSettings::InitDevice - exit ";

INSTANTIATE_TEST_SUITE_P(
    Versions, NegotiationTest,
    ::testing::Values(
        NegotiationCase{"low1_high3", ProtocolMode::Answer, 1, 3, true, DM_RESULT_SUCCESS, 2, {kInitDeviceExit}},
        NegotiationCase{"low0_high1", ProtocolMode::Answer, 0, 1, true, DM_RESULT_SUCCESS, 1, {kInitDeviceExit}},
        NegotiationCase{"low3_high3", ProtocolMode::Answer, 3, 3, true, DM_RESULT_NOT_SUPPORTED, -1, {kInitDeviceExit}},
        NegotiationCase{"high0", ProtocolMode::Answer, 1, 0, true, DM_RESULT_NOT_SUPPORTED, -1, {kInitDeviceExit}},
        NegotiationCase{"highest_missing", ProtocolMode::ShortAnswer, 1, 2, true, DM_RESULT_NOT_SUPPORTED, -1,
                        {kInitDeviceExit}},
        NegotiationCase{"no_metadata", ProtocolMode::Answer, 1, 2, false, DM_RESULT_ERROR, 2,
                        {"E KRVDeviceCore::WPDeviceSettings::WPHostVersionNegotiation - Init: Metadata not received.",
                         kInitDeviceExit}},
        NegotiationCase{"rejection", ProtocolMode::Reject, 1, 2, true, DM_RESULT_NO_RESPONSE, -1, {kInitDeviceExit}},
        NegotiationCase{"silent", ProtocolMode::Silent, 1, 2, true, DM_RESULT_NO_RESPONSE, -1,
                        {"E KRVDeviceCore::WPDeviceSettings::WPHostVersionNegotiation - Init: Protocol response not "
                         "received. for root address ",
                         kInitDeviceExit}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NegotiationBehindBase, WaitsEightSlicesThenRefuses)
{
    krvtest::WPLogLines log;
    EngineRig rig({.route = kChildRoute});
    rig.device().setProtocolMode(ProtocolMode::Silent);

    EXPECT_EQ(rig.engine().InitDevice(), DM_RESULT_NOT_SUPPORTED);
    EXPECT_THAT(rig.device().hostMessages(), ElementsAre(Bytes{0x10, 0x07, 0x12, 0x00, 0x00, 0x01, 0x01, 0x02, 0x00}));
    EXPECT_EQ(rig.clock().waits(), std::vector<std::chrono::milliseconds>(8, 500ms));
    // One line for each of the seven attempts.
    std::vector<std::string> expected = kNegotiationStart;
    expected.insert(expected.end(), 7,
                    "E KRVDeviceCore::WPDeviceSettings::WPHostVersionNegotiation - Init: Protocol response vector not "
                    "found in receivedPacketForAddress");
    expected.push_back(kInitDeviceExit);
    EXPECT_THAT(log.lines(), ::testing::ElementsAreArray(scrubbed(expected)));

    // Once the device answers, the same object negotiates with the child route.
    rig.device().setProtocolMode(ProtocolMode::Answer);
    rig.device().setMetadata(standardMetadata());
    EXPECT_EQ(rig.engine().InitDevice(), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.engine().getNegotiatedVersion(), 2);
}

TEST_F(WirepathEngineTest, InitialisesOnceAndOnlyWirepathDevices)
{
    EngineRig rig;
    initialise(rig);
    EXPECT_EQ(rig.engine().InitDevice(), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.device().hostMessages().size(), 1u);

    EngineRig plain({.speaksWirepath = false});
    EXPECT_EQ(plain.engine().InitDevice(), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(plain.device().hostMessages().empty());
}

TEST_F(WirepathEngineTest, MetadataIsFilteredThroughKnownIds)
{
    EngineRig rig;
    Metadata m = standardMetadata();
    m.events.push_back(0xFF0B);   // unknown event
    m.settings.push_back(0xFF0B); // unknown setting
    m.commands.push_back(0x7777); // unknown command
    initialise(rig, m);

    const WPMetadataSets sets = rig.engine().getMetadata();
    EXPECT_THAT(sets.events, ElementsAre(0x0F0A));
    EXPECT_EQ(sets.settings.count(0xFF0B), 0u);
    EXPECT_EQ(sets.commands.count(0x7777), 0u);
    EXPECT_THAT(sets.byteValues, ElementsAre(0x07));
    EXPECT_TRUE(log_.contains("KRVDeviceCore::WPDeviceSettings::populateMetadata - Device supports unregistered event -245"));
    EXPECT_TRUE(log_.contains("Device supports unregistered setting -245"));
    EXPECT_FALSE(log_.contains("30583"));
    EXPECT_TRUE(rig.engine().isCommandSupported(0x0F0F));
    EXPECT_TRUE(rig.engine().isEventSupported(0x0F0A));
}

// A file-transfer packet whose message type reads as metadata is an answer
// for the exchanges: filed, and the device's metadata stays.
TEST_F(WirepathEngineTest, AFileTransferPacketIsFiledNeverTakenAsMetadata)
{
    EngineRig rig;
    initialise(rig);
    const size_t filed = log_.count("WP Data received in setWPData.");
    EXPECT_EQ(rig.engine().setWPData(10, Bytes{0x30, 0x04, 0x00, 0x00, 0x00, kWPMetadata}), DM_RESULT_SUCCESS);
    EXPECT_EQ(log_.count("WP Data received in setWPData."), filed + 1);
    EXPECT_THAT(rig.engine().getMetadata().events, ElementsAre(0x0F0A));
    EXPECT_TRUE(rig.engine().isCommandSupported(0x0F0F));
}

TEST_F(WirepathEngineTest, MalformedMetadataElementsCountAsEmptyLists)
{
    EngineRig rig;
    // A byte list where the command ids belong: no command is supported.
    WPPacket metadata;
    metadata.messageType = kWPMetadata;
    metadata.addElement(std::make_shared<WPElement<std::vector<unsigned char>>>(std::vector<unsigned char>{0x0F, 0x0F}));
    metadata.addElement(std::make_shared<WPElement<std::vector<unsigned short>>>(std::vector<unsigned short>{0x0F0F}));
    EXPECT_EQ(rig.engine().populateMetadata(metadata), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.engine().getMetadata().commands.empty());
    EXPECT_TRUE(rig.engine().isSettingSupported(0x0F0F));
    EXPECT_EQ(setSetting(rig.engine(), 0x0F0F, makeValueElement(static_cast<unsigned short>(1))),
              DM_RESULT_NOT_SUPPORTED);

    // On the wire: a command list whose count (16) runs past the message.
    const Bytes truncated{0x10, 0x0A, 0x00, 0x00, 0x00, 0x09, 0x00, 0x10, 0x0F, 0x0F, 0x0F, 0x09};
    EXPECT_EQ(rig.engine().setWPData(10, truncated.data(), static_cast<uint32_t>(truncated.size())),
              DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.engine().getMetadata().commands.empty());
    EXPECT_TRUE(rig.engine().getMetadata().settings.empty());
}

TEST(WirepathKnownIds, TablesHoldTheirIds)
{
    WPDeviceSettings engine(std::shared_ptr<WPOutputPort>(), nullptr);
    EXPECT_TRUE(engine.isKnownSetting(0x0F16));
    EXPECT_TRUE(engine.isKnownSetting(0x1202));
    EXPECT_FALSE(engine.isKnownSetting(0x0F13));
    EXPECT_TRUE(engine.isKnownCommand(0x0F13));
    EXPECT_TRUE(engine.isKnownCommand(0x0A3A));
    EXPECT_FALSE(engine.isKnownCommand(0x0A11));
    EXPECT_TRUE(engine.isKnownEvent(0x0C02));
    EXPECT_FALSE(engine.isKnownEvent(0x0F0F));
    // Nothing is supported before the device's metadata.
    EXPECT_FALSE(engine.isCommandSupported(0x0F13));
    EXPECT_FALSE(engine.isSettingSupported(0x0F16));
}

// --- gets and sets ---

struct ElementCase {
    const char* name;
    uint16_t id;
    Bytes stored;                            // element bytes the device holds
    std::function<bool(const WPPacket&)> reads; // the answer's element 1 as the engine reads it
    std::shared_ptr<wp_serializable> written;   // the value a set sends
    Bytes expectedStored;                       // what the device holds after the set
};

template <typename T>
std::function<bool(const WPPacket&)> holds(T expected)
{
    return [expected](const WPPacket& p) {
        auto* e = dynamic_cast<const WPElement<T>*>(p.element(1).get());
        return e && e->value == expected;
    };
}

template <typename T>
std::shared_ptr<wp_serializable> value(T v)
{
    return std::make_shared<WPElement<T>>(std::move(v));
}

std::vector<ElementCase> elementCases()
{
    using U16s = std::vector<unsigned short>;
    using U8s = std::vector<unsigned char>;
    return {
        {"bool", 0x0050, {0x01}, holds(true), value(false), {0x00}},
        {"u8", 0x0051, {0xC8}, holds<unsigned char>(200), value<unsigned char>(7), {0x07}},
        {"i16", 0x0052, {0xFF, 0xFE}, holds<short>(-2), value<short>(300), {0x01, 0x2C}},
        {"i32", 0x0053, {0xFF, 0xFF, 0xFF, 0xFD}, holds(-3), value(70000), {0x00, 0x01, 0x11, 0x70}},
        {"i64", 0x0054, {0x80, 0, 0, 0, 0, 0, 0, 0x01}, holds<long long>(INT64_MIN + 1), value<long long>(-1),
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"string", 0x0055, {0x00, 0x02, 0x00, 0x41, 0xFF, 0xE9}, holds(std::string("A\xE9")),
         value(std::string("Ab")), {0x00, 0x02, 0x00, 0x41, 0x00, 0x62}},
        {"u16_list", 0x0056, {0x00, 0x02, 0x00, 0x01, 0x02, 0x03}, holds(U16s{1, 0x0203}), value(U16s{0xBEEF}),
         {0x00, 0x01, 0xBE, 0xEF}},
        {"bytes", 0x0057, {0x00, 0x03, 0x0A, 0x0B, 0x0C}, holds(U8s{0x0A, 0x0B, 0x0C}), value(U8s{}), {0x00, 0x00}},
        {"u32", 0x0F09, {0xDE, 0xAD, 0xBE, 0xEF}, holds(0xDEADBEEFu), value(5u), {0x00, 0x00, 0x00, 0x05}},
        {"u16", 0x0F0F, {0x12, 0x34}, holds<unsigned short>(0x1234), value<unsigned short>(0xABCD), {0xAB, 0xCD}},
    };
}

class ElementTest : public WirepathEngineTest, public ::testing::WithParamInterface<ElementCase> {};

TEST_P(ElementTest, GetAndSetOneSetting)
{
    const ElementCase& c = GetParam();
    EngineRig rig;
    initialise(rig);
    rig.device().setSetting(c.id, c.stored);

    WPPacket answer;
    ASSERT_EQ(getSetting(rig.engine(), c.id, answer), DM_RESULT_SUCCESS);
    EXPECT_EQ(answer.messageType, kWPSettingSuccess);
    EXPECT_TRUE(c.reads(answer));

    EXPECT_EQ(setSetting(rig.engine(), c.id, c.written), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.device().setting(c.id), c.expectedStored);
}

INSTANTIATE_TEST_SUITE_P(EveryElementType, ElementTest, ::testing::ValuesIn(elementCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WirepathEngineTest, RequestsGoOutAsWritten)
{
    EngineRig rig;
    initialise(rig);
    rig.device().setSetting(0x0F0F, {0x00, 0x01});
    WPPacket answer;
    ASSERT_EQ(getSetting(rig.engine(), 0x0F0F, answer), DM_RESULT_SUCCESS);
    ASSERT_EQ(setSetting(rig.engine(), 0x0F0F, value<unsigned short>(0x0203)), DM_RESULT_SUCCESS);
    // An answer ends the first wait: its line carries 1, never 0.
    EXPECT_TRUE(log_.contains("KRVDeviceCore::WPDeviceSettings::ResponseX - Response back from timed wait.1"));
    EXPECT_FALSE(log_.contains("back from timed wait.0"));
    EXPECT_THAT(rig.device().hostMessages(),
                ElementsAre(::testing::_, Bytes{0x10, 0x06, 0x00, 0x00, 0x00, 0x02, 0x0F, 0x0F},
                            Bytes{0x10, 0x08, 0x00, 0x00, 0x00, 0x05, 0x0F, 0x0F, 0x02, 0x03}));
    // The first request's report as the device received it.
    const Bytes first = rig.endpoint().outputReports().at(1);
    EXPECT_THAT(Bytes(first.begin(), first.begin() + 12),
                ElementsAre(0x02, 0x01, 0x01, 0x10, 0x06, 0x00, 0x00, 0x00, 0x02, 0x0F, 0x0F, 0x00));
}

TEST_F(WirepathEngineTest, ModelIdIsSettingA11)
{
    EngineRig rig;
    initialise(rig);
    rig.device().setSetting(0x0A11, {0x00, 0x2A});
    uint16_t model = 0;
    EXPECT_EQ(rig.engine().getModelIDX(&model), DM_RESULT_SUCCESS);
    EXPECT_EQ(model, 0x2A);
}

TEST_F(WirepathEngineTest, NewerIdFallsBackToOlder)
{
    EngineRig rig;
    Metadata m = standardMetadata();
    m.settings = {0x0F0F}; // the older id only
    initialise(rig, m);
    rig.device().setSetting(0x0F0F, {0x00, 0x05});
    WPContext none;

    // Newer 0x0F52 is not listed: the older id is asked.
    auto id = rig.engine().pickSettingId(none, 0x0F52, 0x0F0F);
    ASSERT_EQ(id, std::optional<uint16_t>(0x0F0F));
    WPPacket request = WPDeviceSettings::makeRequest(none, kWPGetSetting, *id);
    EXPECT_EQ(rig.engine().ResponseX(request, none), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.engine().pickSettingId(none, 0x0F0F, 0x0F52), std::optional<uint16_t>(0x0F0F));
    // Neither listed: nothing to send.
    EXPECT_EQ(rig.engine().pickSettingId(none, 0x0F52, 0x0F53), std::nullopt);
    EXPECT_EQ(rig.engine().pickCommandId(none, 0x0F52, 0x0F0F), std::optional<uint16_t>(0x0F0F));
    EXPECT_THAT(rig.device().hostMessages().back(), ElementsAre(0x10, 0x06, 0x00, 0x00, 0x00, 0x02, 0x0F, 0x0F));
}

TEST_F(WirepathEngineTest, UnsupportedIdsAreRefusedWithoutSending)
{
    EngineRig rig;
    WPPacket answer;
    // Before any metadata every id is refused.
    EXPECT_EQ(getSetting(rig.engine(), 0x0F0F, answer), DM_RESULT_NOT_SUPPORTED);
    initialise(rig);
    EXPECT_EQ(getSetting(rig.engine(), 0x0A00, answer), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(setSetting(rig.engine(), 0x0A11, value<unsigned short>(1)), DM_RESULT_NOT_SUPPORTED);
    // A first element that is not a 16-bit id reads as id 0.
    WPPacket odd;
    odd.messageType = kWPGetSetting;
    odd.addElement(value<unsigned char>(0x0F));
    EXPECT_EQ(rig.engine().Response(odd), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.device().hostMessages().size(), 1u); // the protocol request only

    // An engine without a device refuses after the support check.
    WPDeviceSettings deviceless(std::shared_ptr<WPOutputPort>(), nullptr);
    deviceless.populateMetadata([] {
        WPPacket m;
        m.messageType = kWPMetadata;
        m.addElement(value(std::vector<unsigned short>{0x0F0F}));
        m.addElement(value(std::vector<unsigned short>{0x0F0F}));
        return m;
    }());
    WPPacket get = WPDeviceSettings::makeRequest(nullptr, kWPGetSetting, 0x0F0F);
    EXPECT_EQ(deviceless.Response(get), DM_RESULT_ERROR);
    EXPECT_EQ(deviceless.Request(WPDeviceSettings::makeRequest(nullptr, kWPPerformCommand, 0x0F0F)), DM_RESULT_ERROR);
}

TEST_F(WirepathEngineTest, RejectedGetAndCommandFail)
{
    EngineRig rig;
    initialise(rig);
    rig.device().setSetting(0x0F0F, {0x00, 0x05});
    rig.device().setBehaviour(0x0F0F, Behaviour::Reject);
    rig.clock().clearWaits();

    WPPacket request = WPDeviceSettings::makeRequest(nullptr, kWPGetSetting, 0x0F0F);
    EXPECT_EQ(rig.engine().Response(request), DM_RESULT_ERROR);
    EXPECT_EQ(request.messageType, kWPGetSetting); // still the request
    EXPECT_EQ(setSetting(rig.engine(), 0x0F0F, value<unsigned short>(9)), DM_RESULT_ERROR);
    EXPECT_EQ(rig.device().setting(0x0F0F), (Bytes{0x00, 0x05}));
    EXPECT_EQ(rig.clock().waits().size(), 2u); // one wait each, nothing timed out
}

// --- answers that do not come, come late or come twice ---

struct NoAnswerCase {
    const char* name;
    Behaviour behaviour;
    Route route;
    // Whether the device negotiated (and so has sent from its route) before;
    // otherwise its metadata is handed to the engine directly.
    bool negotiated;
    // The error line after each slice of a get and of a set; none for the
    // directly attached device, whose answer would be its last packet.
    const char* getLookUp;
    const char* setLookUp;
};

class NoAnswerTest : public ::testing::TestWithParam<NoAnswerCase> {
protected:
    krvtest::WPLogLines log_;
};

// The lines of an exchange that times out: the request's send, then, after
// each of the ten slices, the wait line with 0 (a slice that ran out) and the
// look-up's line.
std::vector<std::string> timedOut(const char* wait, const char* lookUp, const char* trace)
{
    std::vector<std::string> lines{
        "T KRVDeviceCore::WPDeviceSettings::setWPData - entry",
        std::string("I KRVDeviceCore::WPDeviceSettings::setWPData - WPPacket sending. ") + trace,
        "T KRVDeviceCore::WPDeviceSettings::setWPData - exit "};
    for (int slice = 0; slice < 10; ++slice) {
        lines.emplace_back(wait);
        if (lookUp)
            lines.emplace_back(lookUp);
    }
    return lines;
}

TEST_P(NoAnswerTest, ExchangeTimesOutAfterTenSlices)
{
    const NoAnswerCase& c = GetParam();
    EngineRig rig({.route = c.route});
    rig.device().setMetadata(standardMetadata());
    if (c.negotiated) {
        ASSERT_EQ(rig.engine().InitDevice(), DM_RESULT_SUCCESS);
        rig.settle();
    } else {
        WPPacket metadata;
        metadata.messageType = kWPMetadata;
        for (int list = 0; list < 2; ++list)
            metadata.addElement(value(std::vector<unsigned short>{0x0F0F}));
        rig.engine().populateMetadata(metadata);
    }
    rig.device().setSetting(0x0F0F, {0x00, 0x05});
    rig.device().setBehaviour(0x0F0F, c.behaviour);
    rig.clock().clearWaits();
    log_.clear();

    WPPacket answer;
    WPDeviceSettings::takeExchangeEnd();
    EXPECT_EQ(getSetting(rig.engine(), 0x0F0F, answer), DM_RESULT_ERROR);
    // Silence from a device that stays is no departure.
    EXPECT_EQ(WPDeviceSettings::takeExchangeEnd(), KRVDeviceCore::WPExchangeEnd::TimedOut);
    EXPECT_EQ(rig.clock().waits(), std::vector<std::chrono::milliseconds>(10, 500ms));
    EXPECT_EQ(rig.clock().now(), 5000ms);
    EXPECT_THAT(log_.lines(),
                ::testing::ElementsAreArray(timedOut(
                    "I KRVDeviceCore::WPDeviceSettings::ResponseX - Response back from timed wait.0", c.getLookUp,
                    "H->D: Get setting. ID = 3855")));

    rig.clock().clearWaits();
    log_.clear();
    EXPECT_EQ(setSetting(rig.engine(), 0x0F0F, value<unsigned short>(1)), DM_RESULT_ERROR);
    EXPECT_EQ(rig.clock().waits(), std::vector<std::chrono::milliseconds>(10, 500ms));
    EXPECT_THAT(log_.lines(),
                ::testing::ElementsAreArray(timedOut(
                    "I KRVDeviceCore::WPDeviceSettings::RequestX - Request back from timed wait.0", c.setLookUp,
                    "H_>D: Perform command. ID = 3855")));
}

INSTANTIATE_TEST_SUITE_P(
    SilentOrMalformed, NoAnswerTest,
    ::testing::Values(
        NoAnswerCase{"silent", Behaviour::Silent, Route{}, true, nullptr, nullptr},
        NoAnswerCase{"malformed", Behaviour::Malformed, Route{}, true, nullptr, nullptr},
        NoAnswerCase{"silent_behind_base", Behaviour::Silent, kChildRoute, true,
                     "E KRVDeviceCore::WPDeviceSettings::ResponseX - ResponseX: Response not received in "
                     "receivedPacketForAddress So far...waiting",
                     "E KRVDeviceCore::WPDeviceSettings::RequestX - RequestX: Response not received in "
                     "receivedPacketForAddress So far...waiting"},
        // Nothing ever came from the route: its address is not filed at all.
        NoAnswerCase{"never_heard_behind_base", Behaviour::Silent, kChildRoute, false,
                     "E KRVDeviceCore::WPDeviceSettings::ResponseX - ResponseX: Response vector not found in "
                     "receivedPacketForAddress",
                     "E KRVDeviceCore::WPDeviceSettings::RequestX - RequestX: vector not found in "
                     "receivedPacketForAddress"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StaleAnswerCase {
    const char* name;
    Behaviour first;   // how the device treats the first request
    DMResult firstResult;
    Route route;
};

class StaleAnswerTest : public WirepathEngineTest, public ::testing::WithParamInterface<StaleAnswerCase> {};

// The device answers the first request late (after its time-out) or twice;
// the next request with the same id gets its own answer, not the old one.
TEST_P(StaleAnswerTest, NextRequestTakesOnlyItsOwnAnswer)
{
    const StaleAnswerCase& c = GetParam();
    EngineRig rig({.route = c.route});
    initialise(rig);
    rig.device().setSetting(0x0F0F, {0x00, 0x01});
    rig.device().setBehaviour(0x0F0F, c.first, 1);

    DMResult result = DM_RESULT_ERROR;
    EXPECT_EQ(u16Answer(rig.engine(), 0x0F0F, result), c.firstResult == DM_RESULT_SUCCESS ? 1 : 0);
    EXPECT_EQ(result, c.firstResult);
    rig.device().releaseHeld();
    rig.settle();

    rig.device().setSetting(0x0F0F, {0x00, 0x02});
    EXPECT_EQ(u16Answer(rig.engine(), 0x0F0F, result), 2);
    EXPECT_EQ(result, DM_RESULT_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    LateOrTwice, StaleAnswerTest,
    ::testing::Values(StaleAnswerCase{"late_direct", Behaviour::Late, DM_RESULT_ERROR, Route{}},
                      StaleAnswerCase{"late_behind_base", Behaviour::Late, DM_RESULT_ERROR, kChildRoute},
                      StaleAnswerCase{"twice_direct", Behaviour::Twice, DM_RESULT_SUCCESS, Route{}},
                      StaleAnswerCase{"twice_behind_base", Behaviour::Twice, DM_RESULT_SUCCESS, kChildRoute}),
    [](const auto& info) { return std::string(info.param.name); });

// --- receive path ---

struct ReceivedCase {
    const char* name;
    Bytes bytes;
    size_t atRoot;          // packets filed for the device itself
    size_t atRoute13;       // packets filed under 13 00 00 00
    // Every line setWPData writes, in order; the packet codec's lines are
    // under "<>".
    std::vector<std::string> lines;
};

class ReceivePathTest : public ::testing::TestWithParam<ReceivedCase> {};

TEST_P(ReceivePathTest, FilesByAddress)
{
    const ReceivedCase& c = GetParam();
    krvtest::WPLogLines log({"DeviceManager", "<>"});
    EngineRig rig;
    EXPECT_EQ(rig.engine().setWPData(10, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.engine().storedPacketCount(nullptr), c.atRoot);
    EXPECT_EQ(rig.engine().storedPacketCount(addressOf({0x13, 0x00, 0x00, 0x00})), c.atRoute13);
    EXPECT_THAT(log.lines(), ::testing::ElementsAreArray(c.lines));
}

// The lines of a packet that is filed and wakes the waiting exchanges.
std::vector<std::string> filed(const char* trace)
{
    return {"T KRVDeviceCore::WPDeviceSettings::setWPData - entry",
            std::string("I KRVDeviceCore::WPDeviceSettings::setWPData - WPPacket received. ") + trace,
            "I KRVDeviceCore::WPDeviceSettings::setWPData - WP Data received in setWPData.",
            "T KRVDeviceCore::WPDeviceSettings::responseIsReceived - Notify all that response is received.",
            "I KRVDeviceCore::WPDeviceSettings::setWPData - WP Data Notified mutex.",
            "T KRVDeviceCore::WPDeviceSettings::setWPData - exit "};
}

// The lines of a packet that is logged and dropped.
std::vector<std::string> dropped(std::vector<std::string> codec, const char* trace)
{
    std::vector<std::string> lines{"T KRVDeviceCore::WPDeviceSettings::setWPData - entry"};
    lines.insert(lines.end(), codec.begin(), codec.end());
    lines.push_back(std::string("I KRVDeviceCore::WPDeviceSettings::setWPData - WPPacket received. ") + trace);
    lines.push_back("T KRVDeviceCore::WPDeviceSettings::setWPData - exit ");
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Packets, ReceivePathTest,
    ::testing::Values(
        ReceivedCase{"root_answer", {0x10, 0x08, 0x00, 0x00, 0x00, 0x03, 0x0F, 0x0F, 0x00, 0x01}, 1, 0,
                     filed("D->H: Setting success. ID = 3855")},
        ReceivedCase{"child_answer", {0x10, 0x08, 0x13, 0x00, 0x00, 0x03, 0x0F, 0x0F, 0x00, 0x01}, 0, 1,
                     filed("D->H: Setting success. ID = 3855")},
        // A route whose first nibble is 0 is filed under the normalised route.
        ReceivedCase{"unnormalised_route", {0x10, 0x08, 0x01, 0x30, 0x00, 0x03, 0x0F, 0x0F, 0x00, 0x01}, 0, 1,
                     filed("D->H: Setting success. ID = 3855")},
        ReceivedCase{"close_session", {0x10, 0x04, 0x00, 0x00, 0x00, 0x0B}, 1, 0, filed("Close session")},
        ReceivedCase{"event",
                     {0x10, 0x07, 0x00, 0x00, 0x00, 0x0A, 0x0F, 0x0A, 0x01},
                     1,
                     0,
                     {"T KRVDeviceCore::WPDeviceSettings::setWPData - entry",
                      "I KRVDeviceCore::WPDeviceSettings::setWPData - WPPacket received. D->H: Event",
                      "I KRVDeviceCore::WPDeviceSettings::setWPData - Event received",
                      "I KRVDeviceCore::WPDeviceSettings::setWPData - WP Data received in setWPData.",
                      "T KRVDeviceCore::WPDeviceSettings::responseIsReceived - Notify all that response is received.",
                      "I KRVDeviceCore::WPDeviceSettings::setWPData - WP Data Notified mutex.",
                      "T KRVDeviceCore::WPDeviceSettings::setWPData - exit "}},
        ReceivedCase{"metadata_not_filed",
                     {0x10, 0x0C, 0x00, 0x00, 0x00, 0x09, 0, 0, 0, 0, 0, 0, 0, 0},
                     0,
                     0,
                     {"T KRVDeviceCore::WPDeviceSettings::setWPData - entry",
                      "I KRVDeviceCore::WPDeviceSettings::setWPData - WPPacket received. D->H: Metadata ",
                      "T KRVDeviceCore::WPDeviceSettings::populateMetadata - entry",
                      "T KRVDeviceCore::WPDeviceSettings::populateMetadata - exit ",
                      "T KRVDeviceCore::WPDeviceSettings::responseIsReceived - Notify all that response is received.",
                      "T KRVDeviceCore::WPDeviceSettings::setWPData - exit "}},
        // Unknown event and setting ids are named, events first; an unknown
        // command id is left out silently.
        ReceivedCase{"metadata_with_unknown_ids",
                     {0x10, 0x12, 0x00, 0x00, 0x00, 0x09, 0x00, 0x01, 0x77, 0x77, 0x00, 0x01, 0xFF, 0x0B, 0x00, 0x01,
                      0xFF, 0x0B, 0x00, 0x00},
                     0,
                     0,
                     {"T KRVDeviceCore::WPDeviceSettings::setWPData - entry",
                      "I KRVDeviceCore::WPDeviceSettings::setWPData - WPPacket received. D->H: Metadata ",
                      "T KRVDeviceCore::WPDeviceSettings::populateMetadata - entry",
                      "W KRVDeviceCore::WPDeviceSettings::populateMetadata - Device supports unregistered event -245",
                      "W KRVDeviceCore::WPDeviceSettings::populateMetadata - Device supports unregistered setting -245",
                      "T KRVDeviceCore::WPDeviceSettings::populateMetadata - exit ",
                      "T KRVDeviceCore::WPDeviceSettings::responseIsReceived - Notify all that response is received.",
                      "T KRVDeviceCore::WPDeviceSettings::setWPData - exit "}},
        ReceivedCase{"type_14_dropped", {0x10, 0x06, 0x00, 0x00, 0x00, 0x0E, 0x0F, 0x0F}, 0, 0,
                     dropped({}, "Unknown packet")},
        ReceivedCase{"two_bytes", {0x10, 0x06}, 0, 0,
                     dropped({"D [<>] WPPacket::deserialize - 2 bytes are too few for a packet",
                              "E [<>] WPPacket::deserialize - Deserialization failed"},
                             "D->H: Raw Engine Message")},
        // Not a packet type: dropped without a line of the codec's.
        ReceivedCase{"bad_packet_type", {0x40, 0x06, 0x00, 0x00, 0x00, 0x03, 0x0F, 0x0F}, 0, 0,
                     dropped({}, "D->H: Raw Engine Message")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WirepathEngineTest, OtherKindsDoNothing)
{
    EngineRig rig;
    const Bytes answer{0x10, 0x08, 0x00, 0x00, 0x00, 0x03, 0x0F, 0x0F, 0x00, 0x01};
    EXPECT_EQ(rig.engine().setWPData(12, answer.data(), static_cast<uint32_t>(answer.size())), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.engine().setWPData(10, nullptr, 0), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.engine().setWPData(10, nullptr, 8), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.engine().storedPacketCount(nullptr), 0u);
    EXPECT_TRUE(rig.endpoint().outputReports().empty());
}

TEST_F(WirepathEngineTest, UnsolicitedEventsAreFiledAndBounded)
{
    EngineRig rig;
    initialise(rig);
    rig.device().setSetting(0x0F0F, {0x00, 0x03});
    rig.device().sendEvent(0x0F0A, {0x01});
    rig.settle();
    EXPECT_TRUE(log_.contains("KRVDeviceCore::WPDeviceSettings::setWPData - Event received"));
    EXPECT_TRUE(log_.contains("WPPacket received. D->H: Event"));
    EXPECT_EQ(rig.engine().storedPacketCount(nullptr), 1u);

    // Events that nobody takes give way to newer packets.
    for (int i = 0; i < 40; ++i)
        rig.device().sendEvent(0x0F0A, {static_cast<uint8_t>(i & 1)});
    rig.settle();
    EXPECT_EQ(rig.engine().storedPacketCount(nullptr), WPPacketStore::kMaxPacketsPerAddress);

    // An exchange amid events still gets its answer.
    DMResult result = DM_RESULT_ERROR;
    EXPECT_EQ(u16Answer(rig.engine(), 0x0F0F, result), 3);
    EXPECT_EQ(result, DM_RESULT_SUCCESS);
}

// --- send path ---

TEST_F(WirepathEngineTest, SendSplitsIntoNumberedReports)
{
    EngineRig rig;
    Bytes packet(130);
    for (size_t i = 0; i < packet.size(); ++i)
        packet[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(rig.engine().setWPData(11, packet), DM_RESULT_SUCCESS);

    const auto reports = rig.endpoint().outputReports();
    ASSERT_EQ(reports.size(), 3u);
    // 61, 61 and 8 data bytes behind report id 2, sequence number and count 3.
    EXPECT_THAT(Bytes(reports[0].begin(), reports[0].begin() + 5), ElementsAre(0x02, 0x01, 0x03, 0x00, 0x01));
    EXPECT_THAT(Bytes(reports[0].end() - 2, reports[0].end()), ElementsAre(0x3B, 0x3C));
    EXPECT_THAT(Bytes(reports[1].begin(), reports[1].begin() + 5), ElementsAre(0x02, 0x02, 0x03, 0x3D, 0x3E));
    EXPECT_THAT(Bytes(reports[1].end() - 2, reports[1].end()), ElementsAre(0x78, 0x79));
    Bytes last{0x02, 0x03, 0x03, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0x81};
    last.resize(64, 0x00);
    EXPECT_EQ(reports[2], last);
    EXPECT_EQ(reports[0].size(), 64u);
    EXPECT_EQ(reports[1].size(), 64u);
    EXPECT_TRUE(log_.contains("KRVDeviceCore::WPDeviceSettings::setWPData - WPPacket sending. "));
}

TEST_F(WirepathEngineTest, SendEdgeCases)
{
    EngineRig rig;
    EXPECT_EQ(rig.engine().setWPData(11, Bytes{}), DM_RESULT_SUCCESS);
    Bytes empty{0x02, 0x01, 0x01};
    empty.resize(64, 0x00);
    EXPECT_THAT(rig.endpoint().outputReports(), ElementsAre(empty));

    // 256 reports do not fit the one-byte report count: nothing is sent.
    EXPECT_EQ(rig.engine().setWPData(11, Bytes(255 * 61 + 1, 0xAA)), DM_RESULT_ERROR);
    EXPECT_EQ(rig.engine().setWPData(11, Bytes(255 * 61, 0xAA)), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.endpoint().outputReports().size(), 1u + 255u);
    // No bytes where a size says there are some, either way.
    EXPECT_EQ(rig.engine().setWPData(11, nullptr, 4), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.engine().setWPData(10, nullptr, 4), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.endpoint().outputReports().size(), 1u + 255u);

    EngineRig noReport({.reportLength = 3});
    EXPECT_EQ(noReport.engine().setWPData(11, Bytes{0x10, 0x04, 0x00, 0x00, 0x00, 0x01}), DM_RESULT_ERROR);
    EXPECT_TRUE(noReport.endpoint().outputReports().empty());
}

// Each send writes the packet's own trace line between setWPData's traces,
// whether the bytes read as a packet or not and whether they leave or not.
TEST(SendPath, EachSendWritesItsPacketLine)
{
    struct Send {
        const char* name;
        uint16_t reportLength;
        Bytes bytes;
        DMResult result;
        const char* error; // an error line after the packet line
        const char* trace;
        size_t reports; // the output reports written
    };
    const Send sends[] = {
        {"get setting", 64, {0x10, 0x06, 0x00, 0x00, 0x00, 0x02, 0x0F, 0x0F}, DM_RESULT_SUCCESS, nullptr,
         "H->D: Get setting. ID = 3855", 1},
        {"bytes of no packet type", 64, Bytes(130, 0x00), DM_RESULT_SUCCESS, nullptr, "D->H: Raw Engine Message", 3},
        {"more than 255 reports", 64, Bytes(255 * 61 + 1, 0x10), DM_RESULT_ERROR,
         "E KRVDeviceCore::WPDeviceSettings::setWPData - Wirepath packet of 15556 bytes does not fit 255 reports of "
         "64 bytes; not sent",
         "D->H: Raw Engine Message", 0},
        // Long reports: 255 of them would hold more than the 16-bit length can say.
        {"0xFFFF bytes", 1024, Bytes(0xFFFF, 0x10), DM_RESULT_SUCCESS, nullptr, "D->H: Raw Engine Message", 65},
        {"more than 0xFFFF bytes", 1024, Bytes(0x10000, 0x10), DM_RESULT_ERROR,
         "E KRVDeviceCore::WPDeviceSettings::setWPData - Wirepath packet of 65536 bytes does not fit 255 reports of "
         "1024 bytes; not sent",
         "D->H: Raw Engine Message", 0},
        {"no Wirepath report", 3, {0x10, 0x04, 0x00, 0x00, 0x00, 0x01}, DM_RESULT_ERROR, nullptr,
         "H->D: Host protocol version", 0},
    };
    for (const Send& send : sends) {
        SCOPED_TRACE(send.name);
        krvtest::WPLogLines log;
        EngineRig rig({.reportLength = send.reportLength});
        EXPECT_EQ(rig.engine().setWPData(11, send.bytes), send.result);
        std::vector<std::string> expected{
            "T KRVDeviceCore::WPDeviceSettings::setWPData - entry",
            std::string("I KRVDeviceCore::WPDeviceSettings::setWPData - WPPacket sending. ") + send.trace};
        if (send.error)
            expected.emplace_back(send.error);
        expected.emplace_back("T KRVDeviceCore::WPDeviceSettings::setWPData - exit ");
        EXPECT_THAT(log.lines(), ::testing::ElementsAreArray(expected));
        EXPECT_EQ(rig.endpoint().outputReports().size(), send.reports);
    }
}

// --- the frame ---

TEST_F(WirepathEngineTest, BarrierTurnsExceptionsIntoResults)
{
    EngineRig rig;
    WPContext context;
    EXPECT_EQ(rig.engine().invokeGuarded(context, []() -> DMResult { throw DevMgrExc(3, "bad value"); }),
              DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(log_.count("DM_xcptnet - DM exception 3: bad value"), 1u);
    EXPECT_EQ(rig.engine().invokeGuarded(context, []() -> DMResult { throw std::runtime_error("oops"); }),
              DM_RESULT_ERROR);
    EXPECT_TRUE(log_.contains("DM_xcptnet - std:: exception: oops"));
    EXPECT_EQ(rig.engine().invokeGuarded(context, []() -> DMResult { throw 7; }), DM_RESULT_ERROR);
    EXPECT_TRUE(log_.contains("DM_xcptnet - ... exception"));
    EXPECT_EQ(context, nullptr); // a directly attached device keeps the empty context
}

TEST_F(WirepathEngineTest, EngineBehindBaseAddressesItsRouteWithAContextCopy)
{
    EngineRig rig({.route = kChildRoute});
    initialise(rig);
    rig.device().setSetting(0x0F0F, {0x00, 0x07});

    WPContext context;
    DMResult result = rig.engine().invokeGuarded(context, [&] {
        // The copy of the metadata is the operation's own: a later metadata
        // packet does not take the setting away from it.
        rig.engine().populateMetadata(WPPacket());
        EXPECT_FALSE(rig.engine().isSettingSupported(0x0F0F));
        EXPECT_TRUE(rig.engine().checkSupported(context, 0x0F0F));
        WPPacket request = WPDeviceSettings::makeRequest(context, kWPGetSetting, 0x0F0F);
        return rig.engine().ResponseX(request, context);
    });
    EXPECT_EQ(result, DM_RESULT_SUCCESS);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->address->getRoute(), (std::vector<unsigned char>{0x12, 0x00, 0x00, 0x00}));
    EXPECT_THAT(rig.device().hostMessages().back(), ElementsAre(0x10, 0x06, 0x12, 0x00, 0x00, 0x02, 0x0F, 0x0F));
}

TEST_F(WirepathEngineTest, CookiesAndEnableAreInert)
{
    EngineRig rig;
    int key = 0;
    EXPECT_EQ(rig.engine().Add(&key, &key, &key), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.engine().Remove(&key, nullptr, nullptr), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.engine().CookieReserved(nullptr), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.engine().WPEnable(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.engine().waitRequestIdle(), DM_RESULT_SUCCESS);
    EXPECT_TRUE(log_.contains("KRVDeviceCore::WPDeviceSettings::Add - entry"));
    EXPECT_TRUE(rig.device().hostMessages().empty());
}

// The set-up and life-cycle operations: which of them trace, and nothing more.
TEST(EngineLife, SetUpAndEndWriteOnlyTheirTraces)
{
    using Engine = std::unique_ptr<WPDeviceSettings>;
    struct Step {
        const char* name;
        std::function<void(Engine&)> call;
        std::vector<std::string> lines;
    };
    const Step steps[] = {
        {"construction",
         [](Engine& e) { e = std::make_unique<WPDeviceSettings>(std::shared_ptr<WPOutputPort>(), nullptr); },
         {}},
        {"WPEnable",
         [](Engine& e) { EXPECT_EQ(e->WPEnable(false), DM_RESULT_SUCCESS); },
         {"T KRVDeviceCore::WPDeviceSettings::WPEnable - entry",
          "T KRVDeviceCore::WPDeviceSettings::WPEnable - exit "}},
        {"waitRequestIdle", [](Engine& e) { EXPECT_EQ(e->waitRequestIdle(), DM_RESULT_SUCCESS); }, {}},
        // The engine belongs to its host command: Release leaves it to its owner.
        {"Release", [](Engine& e) { e->Release(); }, {}},
        // Without a device nothing is sent and nothing negotiated.
        {"InitDevice without a device", [](Engine& e) { EXPECT_EQ(e->InitDevice(), DM_RESULT_NOT_SUPPORTED); },
         {"T KRVDeviceCore::WPDeviceSettings::InitDevice - entry",
          "I KRVDeviceCore::WPDeviceSettings::InitDevice - Init: WP Device needs init.",
          "T KRVDeviceCore::WPDeviceSettings::isWPSupported - entry",
          "T KRVDeviceCore::WPDeviceSettings::isWPSupported - exit ",
          "T KRVDeviceCore::WPDeviceSettings::InitDevice - exit "}},
        {"destruction", [](Engine& e) { e.reset(); },
         {"T KRVDeviceCore::WPDeviceSettings::~WPDeviceSettings - entry",
          "T KRVDeviceCore::WPDeviceSettings::~WPDeviceSettings - exit "}},
    };
    Engine engine;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        krvtest::WPLogLines log({"DeviceManager", "<>"});
        step.call(engine);
        EXPECT_THAT(log.lines(), ::testing::ElementsAreArray(step.lines));
    }
}

// --- tuning and file transfer ---

struct TuningCase {
    const char* name;
    Behaviour behaviour;
    Bytes reply; // element bytes after the id in the command success answer
    DMResult result;
    size_t waits;
};

class TuningTest : public WirepathEngineTest, public ::testing::WithParamInterface<TuningCase> {};

TEST_P(TuningTest, AcceptsItsOwnTuningIdOrFF)
{
    const TuningCase& c = GetParam();
    EngineRig rig;
    Metadata m = standardMetadata();
    m.commands.push_back(0x0301);
    initialise(rig, m);
    rig.device().setCommandReply(0x0301, c.reply);
    rig.device().setBehaviour(0x0301, c.behaviour);
    rig.clock().clearWaits();

    WPPacket p = WPDeviceSettings::makeRequest(nullptr, kWPPerformCommand, 0x0301);
    p.addElement(value(std::vector<unsigned char>{0x21, 0x00, 0x55}));
    EXPECT_EQ(rig.engine().TuningRequest(p, 2000), c.result);
    EXPECT_EQ(p.messageType, c.result == DM_RESULT_SUCCESS ? kWPCommandSuccess : kWPPerformCommand);
    EXPECT_EQ(rig.clock().waits(), std::vector<std::chrono::milliseconds>(c.waits, 2000ms));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TuningTest,
    ::testing::Values(TuningCase{"same_tuning_id", Behaviour::Answer, {0x00, 0x03, 0x21, 0x00, 0x99}, DM_RESULT_SUCCESS, 1},
                      TuningCase{"tuning_id_ff", Behaviour::Answer, {0x00, 0x02, 0xFF, 0x00}, DM_RESULT_SUCCESS, 1},
                      // Passed over; the wait goes on to the time-out.
                      TuningCase{"other_tuning_id", Behaviour::Answer, {0x00, 0x02, 0x22, 0x00}, DM_RESULT_ERROR, 2},
                      TuningCase{"exception", Behaviour::Reject, {}, DM_RESULT_ERROR, 1},
                      TuningCase{"silent", Behaviour::Silent, {}, DM_RESULT_ERROR, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WirepathEngineTest, TuningNeedsTheCommandInTheMetadata)
{
    EngineRig rig;
    initialise(rig);
    WPPacket p = WPDeviceSettings::makeRequest(nullptr, kWPPerformCommand, 0x0301);
    EXPECT_EQ(rig.engine().TuningRequest(p, 2000), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.device().hostMessages().size(), 1u);
}

TEST_F(WirepathEngineTest, FileTransferAnswerDecidesByItsAckBit)
{
    EngineRig rig;
    // Open for read (code 0) of a file; no metadata is needed.
    auto request = [] {
        WPPacket p;
        p.type.value = kWPPacketFileTransfer;
        p.messageType = 1;
        p.addElement(value<unsigned short>(0x0000));
        return p;
    };
    struct Row {
        Bytes reply;
        DMResult result;
        uint16_t answerId;
    } rows[] = {
        // Open-for-read acknowledgement 0x8000 with its u32.
        {{0x30, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00, 0x10, 0x00}, DM_RESULT_SUCCESS, 0x8000},
        // Open error 0x4000 with its u16.
        {{0x30, 0x08, 0x00, 0x00, 0x00, 0x01, 0x40, 0x00, 0x00, 0x02}, DM_RESULT_ERROR, 0x4000},
    };
    for (const Row& row : rows) {
        rig.device().setRawReply(3, row.reply);
        WPPacket p = request();
        EXPECT_EQ(rig.engine().FileTransferResponse(p), row.result);
        EXPECT_EQ(wp_element_u16(p.element(0)), row.answerId);
    }
    EXPECT_EQ(log_.count("Received some kind of file transfer packet."), 2u);
    EXPECT_THAT(rig.device().hostMessages().front(), ElementsAre(0x30, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00));

    // Without an answer the exchange gives up after 90 s.
    rig.device().setRawReply(3, {});
    rig.clock().clearWaits();
    WPPacket p = request();
    EXPECT_EQ(rig.engine().FileTransferResponse(p), DM_RESULT_ERROR);
    EXPECT_EQ(rig.clock().waits(), std::vector<std::chrono::milliseconds>{90000ms});

    // Without waiting: only the send result.
    p = request();
    EXPECT_EQ(rig.engine().FileTransferNoResponse(p), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.device().hostMessages().size(), 4u);
}

// An engine made while a test's simulated bus is the HID backend waits on
// that bus's clock (one for every engine on it), whatever the fixture set or
// forgot: a wait that nothing
// ends runs out once the bus is settled, by exactly its limit in virtual time
// (on the steady clock, a loaded machine runs the engine's 5-s answer wait
// out while the device's answer is still on its way). A clock a test sets
// itself comes first; without a test's bus the engine is on the steady clock.
TEST(WirepathEngineClock, AnEngineOnATestsSimulatedBusWaitsOnTheBus)
{
    using namespace std::chrono_literals;
    std::recursive_mutex mutex;
    std::condition_variable_any signal;
    {
        platform::hid::testhooks::ScopedSimBus bus;
        const auto clock = KRVDeviceCore::engineWaitClock();
        ASSERT_NE(clock, KRVDeviceCore::steadyWaitClock());
        EXPECT_EQ(KRVDeviceCore::engineWaitClock(), clock) << "one clock for every engine on the bus";
        KRVDeviceCore::WPWaitClock::Lock lock(mutex);
        const auto before = clock->now();
        EXPECT_FALSE(clock->waitUntil(signal, lock, 5000ms, [] { return false; }));
        EXPECT_EQ(clock->now() - before, 5000ms);
        EXPECT_TRUE(clock->waitUntil(signal, lock, 5000ms, [] { return true; }));
        EXPECT_EQ(clock->now() - before, 5000ms);

        const auto own = std::make_shared<krvtest::VirtualWaitClock>([] { return true; });
        KRVDeviceCore::testhooks::setEngineWaitClock(own);
        EXPECT_EQ(KRVDeviceCore::engineWaitClock(), own);
        KRVDeviceCore::testhooks::setEngineWaitClock(nullptr);
    }
    EXPECT_EQ(KRVDeviceCore::engineWaitClock(), KRVDeviceCore::steadyWaitClock());
}

// Without a test's bus an engine's waits are measured on the steady clock,
// which a change of the wall clock does not move: its now() reads it.
TEST(WirepathEngineClock, WithoutATestsBusTheEngineWaitsOnTheSteadyClock)
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    const auto clock = KRVDeviceCore::engineWaitClock();
    ASSERT_EQ(clock, KRVDeviceCore::steadyWaitClock());
    const auto before = duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
    const auto now = clock->now();
    const auto after = duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

} // namespace
