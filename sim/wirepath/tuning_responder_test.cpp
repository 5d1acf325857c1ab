// The simulated device's DSP tuning channel, message by message: what it
// answers to each tuning packet, and its faults on demand.

#include "sim/wirepath/tuning_responder.h"

#include "sim/bus.h"
#include "sim/input_queue.h"
#include "sim/scenario.h"
#include "sim/wirepath/wirepath_device.h"
#include "sim/wirepath/wirepath_responder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace sim::wirepath;
using ::testing::ElementsAre;

// A host command 0x0301 carrying `list`, from route 00 00 00 00.
Bytes tuningCommand(const Bytes& list)
{
    // The second byte counts what follows the first two: a list of 2 bytes gives 0x0A. The 05 sits
    // in the last route byte, whose low half is the message type. Then come the command id and the
    // list's length, both high byte first, unlike the values inside the list. The length must fit
    // one byte, so a list may have at most 247 bytes.
    Bytes m{0x10, static_cast<uint8_t>(8 + list.size()), 0x00, 0x00, 0x00, 0x05, 0x03, 0x01, 0x00,
            static_cast<uint8_t>(list.size())};
    m.insert(m.end(), list.begin(), list.end());
    return m;
}

// Connects a real WirepathDevice to the responder and collects what leaves the device, so the
// tests compare whole encoded messages and not just the tuning lists.
class TuningResponderTest : public ::testing::Test {
protected:
    TuningResponderTest()
    {
        device_.setMetadata({TuningResponder::commandIds(), {}, {}, {}});
        device_.addFeature(tuning_);
    }

    std::vector<Bytes> send(const Bytes& list)
    {
        // Cleared for each request, so the result holds the answers to this one alone. The device
        // calls its sink before receive returns, so there is nothing to wait for.
        sent_.clear();
        device_.receive(tuningCommand(list));
        return sent_;
    }

    // Declared before device_, whose sink writes to it, so it is built first and destroyed last.
    std::vector<Bytes> sent_;
    WirepathDevice device_{[this](const Bytes& m) { sent_.push_back(m); }};
    std::shared_ptr<TuningResponder> tuning_ = std::make_shared<TuningResponder>();
};

TEST_F(TuningResponderTest, AnswersEachPacketWithItsIdFirst)
{
    tuning_->setDirectory({3, 12, 7});
    // 0x21 has no reply of its own in the responder, so its answer is the echoed id and these two
    // bytes; the request's extra 0x55 is ignored.
    tuning_->setReply(0x21, {0xAA, 0xBB});
    struct Row {
        Bytes request;
        Bytes answer;
    } rows[] = {
        // Initialise: the id alone.
        {{0x01, 0x00}, {0x10, 0x0A, 0x00, 0x00, 0x00, 0x06, 0x03, 0x01, 0x00, 0x02, 0x01, 0x00}},
        // Entry count 3.
        {{0x0B, 0x00}, {0x10, 0x0C, 0x00, 0x00, 0x00, 0x06, 0x03, 0x01, 0x00, 0x04, 0x0B, 0x00, 0x03, 0x00}},
        // Entry 1: index, number, zero, version 12.
        {{0x0C, 0x00, 0x01, 0x00, 0x01, 0x00},
         {0x10, 0x12, 0x00, 0x00, 0x00, 0x06, 0x03, 0x01, 0x00, 0x0A, 0x0C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
          0x0C, 0x00}},
        // Entry 3 does not exist: error reply naming packet 12, code 2.
        {{0x0C, 0x00, 0x03, 0x00, 0x01, 0x00},
         {0x10, 0x0E, 0x00, 0x00, 0x00, 0x06, 0x03, 0x01, 0x00, 0x06, 0xFF, 0x00, 0x0C, 0x00, 0x02, 0x00}},
        // A packet with reply fields set by the test.
        {{0x21, 0x00, 0x55}, {0x10, 0x0C, 0x00, 0x00, 0x00, 0x06, 0x03, 0x01, 0x00, 0x04, 0x21, 0x00, 0xAA, 0xBB}},
        // Under two bytes: error reply FF 00, no id, code 1.
        {{0x0D}, {0x10, 0x0E, 0x00, 0x00, 0x00, 0x06, 0x03, 0x01, 0x00, 0x06, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00}},
    };
    for (const Row& row : rows)
        EXPECT_THAT(send(row.request), ElementsAre(row.answer)) << int(row.request[0]);
    // Requests answered with the error reply are recorded as well, so the count equals the number
    // of rows.
    EXPECT_EQ(tuning_->received().size(), std::size(rows));
}

TEST_F(TuningResponderTest, DirectoryIsUnsetUntilGivenAndPacket15ClearsIt)
{
    EXPECT_THAT(send({0x0B, 0x00}),
                ElementsAre(Bytes{0x10, 0x0C, 0x00, 0x00, 0x00, 0x06, 0x03, 0x01, 0x00, 0x04, 0x0B, 0x00, 0xFF, 0xFF}));
    // One entry is set first so that packet 15 has something to remove. A count of 0 afterwards,
    // not 0xFFFF, shows that the directory is empty but still set.
    tuning_->setDirectory({5});
    send({0x0F, 0x00});
    EXPECT_THAT(send({0x0B, 0x00}),
                ElementsAre(Bytes{0x10, 0x0C, 0x00, 0x00, 0x00, 0x06, 0x03, 0x01, 0x00, 0x04, 0x0B, 0x00, 0x00, 0x00}));
}

TEST_F(TuningResponderTest, FaultsOnDemand)
{
    const Bytes request{0x0C, 0x00, 0x00, 0x00, 0x01, 0x00};
    tuning_->setDirectory({9});
    const Bytes trueAnswer{0x10, 0x12, 0x00, 0x00, 0x00, 0x06, 0x03, 0x01, 0x00, 0x0A, 0x0C, 0x00,
                           0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00};
    struct Row {
        TuningResponder::Fault fault;
        std::vector<Bytes> answers;
    } rows[] = {
        {TuningResponder::Fault::MismatchFirst,
         {{0x10, 0x0A, 0x00, 0x00, 0x00, 0x06, 0x03, 0x01, 0x00, 0x02, 0x0D, 0x00}, trueAnswer}},
        {TuningResponder::Fault::Reject, {{0x10, 0x06, 0x00, 0x00, 0x00, 0x07, 0x03, 0x01}}},
        {TuningResponder::Fault::Silent, {}},
        {TuningResponder::Fault::ErrorReply,
         {{0x10, 0x0E, 0x00, 0x00, 0x00, 0x06, 0x03, 0x01, 0x00, 0x06, 0xFF, 0x00, 0x0C, 0x00, 0x03, 0x00}}},
        {TuningResponder::Fault::ShortReply, {{0x10, 0x09, 0x00, 0x00, 0x00, 0x06, 0x03, 0x01, 0x00, 0x01, 0x0C}}},
    };
    for (const Row& row : rows) {
        // The rule takes one request. Error code 3 is given for each row but shows only in the
        // ErrorReply row.
        tuning_->setFault({0x0C, 0x00}, row.fault, 1, 3);
        // Compares number, order and bytes of the answers, so the Silent row passes only if
        // nothing at all was sent.
        EXPECT_EQ(send(request), row.answers) << int(row.fault);
        // Used up: the next one is answered.
        EXPECT_THAT(send(request), ElementsAre(trueAnswer)) << int(row.fault);
    }
}

TEST_F(TuningResponderTest, AFaultTakesOnlyRequestsWithItsPrefix)
{
    tuning_->setDirectory({1, 2});
    // The prefix spans the packet id and the index, so entry 0 is still answered while entry 1 is
    // not. With the default count the rule does not run out, which the second silent request
    // checks.
    tuning_->setFault({0x0C, 0x00, 0x01, 0x00}, TuningResponder::Fault::Silent);
    EXPECT_EQ(send({0x0C, 0x00, 0x00, 0x00, 0x01, 0x00}).size(), 1u);
    EXPECT_TRUE(send({0x0C, 0x00, 0x01, 0x00, 0x01, 0x00}).empty());
    EXPECT_TRUE(send({0x0C, 0x00, 0x01, 0x00, 0x01, 0x00}).empty());
    tuning_->clearFaults();
    // The same request that was silent above gets its answer once the rules are gone.
    EXPECT_EQ(send({0x0C, 0x00, 0x01, 0x00, 0x01, 0x00}).size(), 1u);
}

// A scenario adds the tuning channel by its part name; it answers on the bus.
TEST(TuningResponderScenario, PartAnswersOnTheBus)
{
    // The scenario below names the model "wirepath", so the model is registered before the text is
    // loaded.
    registerWirepathModel();
    sim::Bus bus;
    sim::loadScenarioText(bus, R"({"devices": [{
        "productId": "0xC056", "descriptor": "06 A2 FF 09 01 A1 01 85 05 15 00 26 FF 00 75 08 95 1F 09 BE 81 02 95 1F 09 BE 91 02 C0",
        "model": "wirepath", "modelOptions": {"reportId": 5, "reportLength": 32, "parts": ["dspTuning"]}}]})");
    ASSERT_EQ(bus.devices().size(), 1u);
    auto model = bus.devices()[0];
    auto queue = model->openInputQueue();
    // The first byte is the report id 5 from the model options, and the message itself starts at
    // 0x10. The rest is filled with zeros up to the report length of 32.
    Bytes request{0x05, 0x01, 0x01, 0x10, 0x0A, 0x00, 0x00, 0x00, 0x05, 0x03, 0x01, 0x00, 0x02, 0x01, 0x00};
    request.resize(32, 0x00);
    ASSERT_EQ(model->receive(sim::Operation::Write, request), 0u);
    // Differs from the request only in the message type, 06 for success in place of 05, because
    // packet 1 is answered with its id alone.
    Bytes expected{0x05, 0x01, 0x01, 0x10, 0x0A, 0x00, 0x00, 0x00, 0x06, 0x03, 0x01, 0x00, 0x02, 0x01, 0x00};
    expected.resize(32, 0x00);
    Bytes report;
    ASSERT_EQ(queue->pop(report), sim::InputQueue::Wait::Report);
    EXPECT_EQ(report, expected);
    model->closeInputQueue(queue);
}

} // namespace
