// The DSP tuning channel of the newer command and the tuning-file version, on
// the simulated newer headset with its tuning responder: the directory read
// packet by packet, failed entries left out, error, short, mismatched and
// missing replies, the cached version emptied by the packets that change the
// directory, and the channel reached by a cast as the update manager does.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_lines.h"
#include "devicecore/commands/newer_headset_rig.h"
#include "devicecore/wirepath/wp_engine_test_rig.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using KRVDeviceCore::BaseHostCommand2;
using krvtest::hostcommand::Bytes;
using krvtest::hostcommand::HeadsetRig;
using krvtest::hostcommand::hex;
using Fault = sim::wirepath::TuningResponder::Fault;

// A headset with the tuning channel. Waits end on the device's answer, or,
// once nothing is on its way on the bus (the device has handled every
// request and the host's reader has taken every answer), after their limit
// in virtual time: however slowly a loaded machine runs the device and the
// reader, an answer is never overtaken by a time-out. The attach's protocol
// negotiation waits on that clock too.
struct TuningRig {
    TuningRig()
    {
        rig.headset->addParts({"dspTuning"});
        useBusClock();
        rig.attach();
        clock->clearWaits(); // the tests look at the tuning waits
    }

    void useBusClock()
    {
        useClock([bus = &rig.bus.bus()] { return bus->quiet(); });
    }

    void useClock(std::function<bool()> quiet)
    {
        clock = std::make_shared<krvtest::VirtualWaitClock>(std::move(quiet));
        rig.command->wirepath().setWaitClock(clock);
    }

    sim::wirepath::TuningResponder& dsp() { return rig.headset->dspTuning(); }

    DMResult version(std::wstring& text)
    {
        wchar_t buffer[64] = {};
        const DMResult result = rig.command->getVersion(5, buffer, 64);
        text = buffer;
        return result;
    }

    HeadsetRig rig;
    std::shared_ptr<krvtest::VirtualWaitClock> clock;
};

TEST(NewerCommandDspTuning, VersionJoinsTheDirectoryEntries)
{
    TuningRig t;
    t.dsp().setDirectory({3, 12, 7});
    std::wstring text;
    EXPECT_EQ(t.version(text), DM_RESULT_SUCCESS);
    EXPECT_EQ(text, L"3.12.7");
    EXPECT_EQ(t.dsp().received(),
              (std::vector<Bytes>{hex("01 00"), hex("0B 00"), hex("0C 00 00 00 01 00"), hex("0C 00 01 00 01 00"),
                                  hex("0C 00 02 00 01 00")}));
    for (auto wait : t.clock->waits())
        EXPECT_EQ(wait, 400ms);

    // Cached: a second read asks the device nothing.
    EXPECT_EQ(t.version(text), DM_RESULT_SUCCESS);
    EXPECT_EQ(text, L"3.12.7");
    EXPECT_EQ(t.dsp().received().size(), 5u);
}

// The tuning-file version read on directories that succeed, fail an entry,
// refuse the count or are not initialised: the result and the whole ordered
// sequence of the command's lines, each exchange traced with its packet id.
TEST(NewerCommandDspTuning, VersionLinesAsATable)
{
    using krvtest::hostcommand::Line;
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::newer;
    using Case = krvtest::hostcommand::LineCase<BaseHostCommand2>;
    TuningRig* current = nullptr;
    std::wstring text;
    const char* version = "getTuningFileVersion";
    const char* send = "sendDspTuningPayload";
    auto exchange = [&](int id, const Lines& after = {}) {
        return newer.scope(send, Lines{newer.debug(send, "BaseHostCommand2::sendDspTuningPayload, commandID=" +
                                                             std::to_string(id))} +
                                     newer.scope("setDspTuningCommand") + after);
    };
    auto errorReply = [&](int id, int code) {
        return newer.error(send, "BaseHostCommand2::sendDspTuningPayload failed, commandID=" + std::to_string(id) +
                                     " errorCode=" + std::to_string(code));
    };
    const std::vector<Case> cases = {
        {"three entries",
         [&](BaseHostCommand2& c) {
             current->dsp().setDirectory({3, 12, 7});
             return int(c.getTuningFileVersion(text));
         },
         DM_RESULT_SUCCESS,
         newer.scope(version, exchange(1) + exchange(11) + exchange(12) + exchange(12) + exchange(12))},
        {"a failed entry",
         [&](BaseHostCommand2& c) {
             current->dsp().setDirectory({3, 12});
             current->dsp().setFault(hex("0C 00 01 00"), Fault::ErrorReply, 1, 3);
             return int(c.getTuningFileVersion(text));
         },
         DM_RESULT_SUCCESS,
         newer.scope(version, exchange(1) + exchange(11) + exchange(12) + exchange(12, {errorReply(12, 3)}) +
                                  newer.error(version, "BaseHostCommand2:getTuningFileVersion: "
                                                       "TIPacketID_GetTuningFileEntries failed"))},
        {"the count refused",
         [&](BaseHostCommand2& c) {
             current->dsp().setDirectory({1});
             current->dsp().setFault(hex("0B 00"), Fault::ErrorReply, 1, 4);
             return int(c.getTuningFileVersion(text));
         },
         DM_RESULT_ERROR,
         newer.scope(version, exchange(1) + exchange(11, {errorReply(11, 4)}) +
                                  newer.error(version, "BaseHostCommand2:getTuningFileVersion: "
                                                       "TIPacketID_GetTuningFileEntryCount failed"))},
        {"not initialised", [&](BaseHostCommand2& c) { return int(c.getTuningFileVersion(text)); }, DM_RESULT_ERROR,
         newer.scope(version, exchange(1) + exchange(11) +
                                  newer.debug(version, "BaseHostCommand2:getTuningFileVersion: directory is not "
                                                       "initialized"))},
    };
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        TuningRig t;
        current = &t;
        check(*t.rig.command);
    });
}

TEST(NewerCommandDspTuning, AFailedEntryIsLeftOut)
{
    TuningRig t;
    t.dsp().setDirectory({3, 12, 7});
    t.dsp().setFault(hex("0C 00 01 00"), Fault::ErrorReply, 1, 3);
    krvtest::LogCapture log;
    std::wstring text;
    EXPECT_EQ(t.rig.command->getTuningFileVersion(text), DM_RESULT_SUCCESS);
    EXPECT_EQ(text, L"3.7");
    EXPECT_TRUE(log.contains("BaseHostCommand2::sendDspTuningPayload failed, commandID=12 errorCode=3"));
    EXPECT_TRUE(log.contains("BaseHostCommand2:getTuningFileVersion: TIPacketID_GetTuningFileEntries failed"));

    // Every entry failing: 1 and the empty text.
    t.dsp().setFault(hex("0C 00"), Fault::ErrorReply);
    EXPECT_EQ(t.rig.command->getTuningFileVersion(text), DM_RESULT_ERROR);
    EXPECT_EQ(text, L"");
}

TEST(NewerCommandDspTuning, AnUninitialisedOrEmptyDirectoryHasNoVersion)
{
    TuningRig t; // no directory: the count is 0xFFFF
    krvtest::LogCapture log;
    std::wstring text = L"old";
    EXPECT_EQ(t.rig.command->getTuningFileVersion(text), DM_RESULT_ERROR);
    EXPECT_EQ(text, L"");
    EXPECT_TRUE(log.contains("BaseHostCommand2:getTuningFileVersion: directory is not initialized"));
    t.dsp().setDirectory({});
    EXPECT_EQ(t.rig.command->getTuningFileVersion(text), DM_RESULT_ERROR);
    for (const Bytes& packet : t.dsp().received())
        EXPECT_NE(packet.at(0), 0x0C) << "no entry asked for";
    EXPECT_EQ(t.version(text), DM_RESULT_ERROR) << "getVersion stores only a success";
}

TEST(NewerCommandDspTuning, FailuresOfTheFirstPacketsAreReturned)
{
    TuningRig t;
    t.dsp().setDirectory({1});
    krvtest::LogCapture log;
    std::wstring text;

    // Silence: the wait ends and its result comes back from packet 1.
    t.useClock([] { return true; });
    t.dsp().setFault(hex("01 00"), Fault::Silent, 1);
    const DMResult silent = t.rig.command->getTuningFileVersion(text);
    EXPECT_NE(silent, DM_RESULT_SUCCESS);
    EXPECT_TRUE(log.contains("DSPTuningDFU:init_tuning_interface: TIPacketID_Initialize failed"));
    EXPECT_TRUE(log.contains("BaseHostCommand2::sendDspTuningPayload failed, probably device was disconnected or "
                             "response timeout occurred"));

    // An error reply to the count.
    t.useBusClock();
    t.dsp().setFault(hex("0B 00"), Fault::ErrorReply, 1, 4);
    log.clear();
    EXPECT_EQ(t.rig.command->getTuningFileVersion(text), DM_RESULT_ERROR);
    EXPECT_TRUE(log.contains("BaseHostCommand2::sendDspTuningPayload failed, commandID=11 errorCode=4"));
    EXPECT_TRUE(log.contains("BaseHostCommand2:getTuningFileVersion: TIPacketID_GetTuningFileEntryCount failed"));
}

TEST(NewerCommandDspTuning, OneExchangeChecksTheReply)
{
    TuningRig t;
    t.dsp().setDirectory({9});
    BaseHostCommand2& c = *t.rig.command;
    krvtest::LogCapture log;
    std::vector<uint8_t> reply;

    EXPECT_EQ(c.sendDspTuningPayload(hex("0B 00"), reply), DM_RESULT_SUCCESS);
    EXPECT_EQ(reply, hex("0B 00 01 00"));
    EXPECT_TRUE(log.contains("BaseHostCommand2::sendDspTuningPayload, commandID=11"));

    // The error reply: logged, 1, and the caller still sees its bytes.
    reply.clear();
    EXPECT_EQ(c.sendDspTuningPayload(hex("0C 00 05 00 01 00"), reply), DM_RESULT_ERROR);
    EXPECT_EQ(reply, hex("FF 00 0C 00 02 00"));
    EXPECT_TRUE(log.contains("BaseHostCommand2::sendDspTuningPayload failed, commandID=12 errorCode=2"));
}

// Replies the engine hands over but that do not fit what is read from them,
// from a stand-in for the engine's exchange (the command's own channel).
class ScriptedChannel : public BaseHostCommand2 {
public:
    using BaseHostCommand2::BaseHostCommand2;
    std::vector<std::pair<DMResult, Bytes>> script; // one per exchange, in order
    uint32_t claimedLength = 0; // when set, the length every answer claims
    std::vector<uint32_t> timeouts;
    DMResult setDspTuningCommand(const uint8_t*, uint32_t, uint8_t* reply, uint32_t* length,
                                 uint32_t timeoutMs) override
    {
        timeouts.push_back(timeoutMs);
        if (script.empty())
            return DM_RESULT_NO_RESPONSE;
        auto [result, bytes] = script.front();
        script.erase(script.begin());
        if (result == DM_RESULT_SUCCESS && bytes.size() <= *length) {
            std::copy(bytes.begin(), bytes.end(), reply);
            *length = static_cast<uint32_t>(bytes.size());
        }
        if (claimedLength != 0)
            *length = claimedLength;
        return result;
    }
};

TEST(NewerCommandDspTuning, RepliesTooShortOrForAnotherId)
{
    const struct {
        const char* name;
        std::vector<std::pair<DMResult, Bytes>> script;
        DMResult result;
        const wchar_t* version;
        const char* logged;
        uint32_t claimed = 0;
    } cases[] = {
        {"one byte", {{DM_RESULT_SUCCESS, hex("01")}}, DM_RESULT_ERROR, L"",
         "BaseHostCommand2::sendDspTuningPayload failed, invalid response"},
        {"another id", {{DM_RESULT_SUCCESS, hex("02 00")}}, DM_RESULT_ERROR, L"",
         "BaseHostCommand2::sendDspTuningPayload failed, response do not match, commandID=2"},
        {"error reply without its code", {{DM_RESULT_SUCCESS, hex("FF 00 01 00")}}, DM_RESULT_ERROR, L"",
         "BaseHostCommand2::sendDspTuningPayload failed, invalid response"},
        {"count without its field", {{DM_RESULT_SUCCESS, hex("01 00")}, {DM_RESULT_SUCCESS, hex("0B 00 02")}},
         DM_RESULT_ERROR, L"", "BaseHostCommand2:getTuningFileVersion: TIPacketID_GetTuningFileEntryCount failed"},
        {"entry without its version",
         {{DM_RESULT_SUCCESS, hex("01 00")}, {DM_RESULT_SUCCESS, hex("0B 00 02 00")},
          {DM_RESULT_SUCCESS, hex("0C 00 00 00 01 00 00 00 08")},
          {DM_RESULT_SUCCESS, hex("0C 00 01 00 01 00 00 00 06 00")}},
         DM_RESULT_SUCCESS, L"6", "BaseHostCommand2::sendDspTuningPayload failed, invalid response"},
        {"reply too long for the buffer", {{DM_RESULT_SUCCESS, Bytes(129, 1)}}, DM_RESULT_ERROR, L"",
         "BaseHostCommand2::sendDspTuningPayload failed, response do not match, commandID=0"},
        {"a length past the buffer", {{DM_RESULT_SUCCESS, hex("01 00")}}, DM_RESULT_ERROR, L"",
         "BaseHostCommand2::sendDspTuningPayload failed, invalid response", 129},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ScriptedChannel, IDisposableDeleter> command(new ScriptedChannel(nullptr, nullptr));
        command->script = c.script;
        command->claimedLength = c.claimed;
        krvtest::LogCapture log;
        std::wstring text = L"old";
        EXPECT_EQ(command->getTuningFileVersion(text), c.result);
        EXPECT_EQ(text, c.version);
        EXPECT_TRUE(log.contains(c.logged));
        for (uint32_t timeout : command->timeouts)
            EXPECT_EQ(timeout, 400u);
    }
}

// The packets that change the directory (9, 13, 14, 15) empty the cached
// version; the others, and a payload of one byte, do not.
TEST(NewerCommandDspTuning, DirectoryChangesEmptyTheCache)
{
    TuningRig t;
    t.dsp().setDirectory({2, 4});
    BaseHostCommand2& c = *t.rig.command;
    std::wstring text;
    ASSERT_EQ(t.version(text), DM_RESULT_SUCCESS);
    ASSERT_EQ(text, L"2.4");
    t.dsp().setDirectory({5});

    uint8_t reply[32];
    uint32_t length = sizeof reply;
    const Bytes kept[] = {hex("0C 00 00 00 01 00"), hex("0D")};
    for (const Bytes& payload : kept) {
        length = sizeof reply;
        c.setDspTuningCommand(payload.data(), static_cast<uint32_t>(payload.size()), reply, &length, 400);
        EXPECT_EQ(t.version(text), DM_RESULT_SUCCESS);
        EXPECT_EQ(text, L"2.4") << "still cached";
    }
    const Bytes emptied = hex("0D 00 01 00");
    length = sizeof reply;
    EXPECT_EQ(c.setDspTuningCommand(emptied.data(), static_cast<uint32_t>(emptied.size()), reply, &length, 400),
              DM_RESULT_SUCCESS);
    EXPECT_EQ(Bytes(reply, reply + length), hex("0D 00")) << "the echo";
    EXPECT_EQ(t.version(text), DM_RESULT_SUCCESS);
    EXPECT_EQ(text, L"5") << "read again";

    // Packet 15 clears the directory on the device and the cache here.
    const Bytes clear = hex("0F 00");
    length = sizeof reply;
    EXPECT_EQ(c.setDspTuningCommand(clear.data(), 2, reply, &length, 400), DM_RESULT_SUCCESS);
    EXPECT_EQ(t.version(text), DM_RESULT_ERROR);
}

// The update manager's tuning driver reaches the channel by a cast of the
// command's IHostCommand and waits up to 8000 ms for each reply.
TEST(NewerCommandDspTuning, ReachedByACastWithTheDriversTimeOut)
{
    TuningRig t;
    t.dsp().setDirectory({1, 2});
    IHostCommand* host = t.rig.command;
    auto* dsp = dynamic_cast<KRVDeviceCore::IDSPTuningCommand*>(host);
    ASSERT_NE(dsp, nullptr);
    const Bytes payload = hex("0C 00 01 00 01 00");
    uint8_t reply[64] = {};
    uint32_t length = sizeof reply;
    EXPECT_EQ(dsp->setDspTuningCommand(payload.data(), static_cast<uint32_t>(payload.size()), reply, &length, 8000),
              DM_RESULT_SUCCESS);
    EXPECT_EQ(Bytes(reply, reply + length), hex("0C 00 01 00 01 00 00 00 02 00 00 00 00 00"));
    EXPECT_EQ(t.clock->waits().back(), 8000ms);

    // Silence: the wait of 8000 ms passes on the virtual clock, not in real time.
    t.useClock([] { return true; });
    t.dsp().setFault({}, Fault::Silent, 1);
    length = sizeof reply;
    EXPECT_NE(dsp->setDspTuningCommand(payload.data(), static_cast<uint32_t>(payload.size()), reply, &length, 8000),
              DM_RESULT_SUCCESS);
    EXPECT_EQ(t.clock->waits().back(), 8000ms);
}

// A directory change on one thread while another reads the version: the read
// holds the state mutex and sends only packets 1, 11 and 12, so neither waits
// on itself.
TEST(NewerCommandDspTuning, AVersionReadAndADirectoryChangeOnTwoThreads)
{
    TuningRig t;
    t.dsp().setDirectory({3, 12, 7});
    std::thread writer([&] {
        const Bytes payload = hex("09 00");
        for (int i = 0; i < 5; ++i) {
            uint8_t reply[16];
            uint32_t length = sizeof reply;
            t.rig.command->setDspTuningCommand(payload.data(), 2, reply, &length, 400);
        }
    });
    for (int i = 0; i < 5; ++i) {
        std::wstring text;
        EXPECT_EQ(t.version(text), DM_RESULT_SUCCESS);
        EXPECT_EQ(text, L"3.12.7");
    }
    writer.join();
}

} // namespace
