// The older command on an opened simulated older headset with a 64-byte
// output report: raw reports and serial numbers, the headset and link
// queries, call control and the switch and value settings, checked by the
// reports the device receives and the state it keeps.

#include "devicecore/commands/base_host_command.h"

#include "devicecore/commands/base_host_command_test_rig.h"
#include "devicecore/commands/host_command_lines.h"
#include "testsupport/eventually.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <cstring>
#include <functional>
#include <regex>
#include <thread>
#include <utility>

namespace {

using KRVDeviceCore::BaseHostCommand;
using krvtest::older::OlderRig;
using sim::headset::OlderHeadsetOptions;
using Bytes = std::vector<uint8_t>;
using Changes = std::vector<std::pair<uint16_t, uint8_t>>;
using namespace std::chrono_literals;

// Password and feature-lock requests are written to the device with this input id as byte 0, while
// serial-number requests and pipe data carry the output id 14. Mixing up the two constants would
// check the wrong report.
constexpr uint8_t kVendorInput = 5;   // input report of usage 0x30
constexpr uint8_t kVendorOutput = 14; // output report of usage 0x30
// The output report of the momentary buttons. In the tests below Flash shows up as 0x02 and the
// restore button as 0x20 in byte 1, and the headset mute as 0x01 in byte 2.
constexpr uint8_t kCallButtons = 15;

// A report of `length` bytes: the given head, then zeros.
Bytes report(std::initializer_list<uint8_t> head, size_t length = 64)
{
    Bytes bytes(head);
    // Pads with zeros up to the full report length, because the device receives whole reports
    // whatever length the caller gave. A head longer than the length would be cut.
    bytes.resize(length, 0);
    return bytes;
}

OlderHeadsetOptions wide(OlderHeadsetOptions options = {})
{
    // Only a length left at 0 is replaced, so a test can still ask for another one, as the 16-byte
    // requests further down do.
    if (options.vendorCommandLength == 0)
        options.vendorCommandLength = 64;
    // Switched on for each rig built through this helper, whatever the caller passed, so a test
    // that wants a headset without it must not go through wide().
    options.mocMute = true;
    return options;
}

Bytes sequence(size_t length, uint8_t first = 1)
{
    // Rising bytes make a shifted or shortened copy visible, which a buffer of equal bytes would
    // hide. sequence(16, 0x40), for example, runs from 0x40 to 0x4F.
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// ---- raw reports ------------------------------------------------------------------

// Each raw operation on a headset with a 64-byte output report: the result
// and the whole ordered sequence of the command's lines (logger
// "DeviceManager"): trace lines, refusals and inner steps in order.
TEST(OlderCommandRaw, ResultsAndLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::older;
    using Case = krvtest::hostcommand::LineCase<BaseHostCommand>;
    // One byte more than the report holds, so that the refused length of 65 still describes memory
    // that really exists.
    const Bytes big = sequence(65);
    // Byte 0 names the report to read and byte 1 the wanted length. The zero here is what the
    // readRawData case is refused for.
    Bytes request = {kVendorInput, 0x00};
    const Lines size = older.scope("getOutputReportSize");
    // The length is read once, for the check and the report.
    const Lines send = older.scope("writeOutput");
    // The plus joins line sequences in order: first the size query, then the write. A size query
    // after the write, or a second one, would fail the comparison.
    const Lines write = size + send;
    // The limits follow from the 64-byte report. A password loses three bytes to report id,
    // command code and length, which leaves 61. Pipe data loses just the id, which leaves 63. Raw
    // data brings its own id and may use all 64. Each limit is tried at or near its edge, and a
    // refused call shows no writeOutput line.
    const std::vector<Case> cases = {
        {"setPassword", [&](BaseHostCommand& c) { return int(c.setPassword(big.data(), 4)); }, DM_RESULT_SUCCESS,
         older.scope("setPassword", size + older.scope("getInputReportIDForUsage") + send)},
        {"setPassword too large", [&](BaseHostCommand& c) { return int(c.setPassword(big.data(), 62)); },
         DM_RESULT_ERROR, older.refused("setPassword", "Password buffer too large. Max allowed is 61", size)},
        {"setFeatureLock", [&](BaseHostCommand& c) { return int(c.setFeatureLock(big.data(), 2)); },
         DM_RESULT_SUCCESS, older.scope("setFeatureLock", size + older.scope("getInputReportIDForUsage") + send)},
        {"writeRawData", [&](BaseHostCommand& c) { return int(c.writeRawData(big.data(), 64)); }, DM_RESULT_SUCCESS,
         older.scope("writeRawData", write)},
        {"writeRawData too large", [&](BaseHostCommand& c) { return int(c.writeRawData(big.data(), 65)); },
         DM_RESULT_ERROR, older.refused("writeRawData", "DataBuffer too large: 64", size)},
        {"readRawData size 0", [&](BaseHostCommand& c) { return int(c.readRawData(request.data(), 2)); },
         DM_RESULT_INVALID_ARGUMENT, older.refused("readRawData", "Invalid Buffer Length: 0")},
        {"writeRawHidPipeData", [&](BaseHostCommand& c) { return int(c.writeRawHidPipeData(big.data(), 63)); },
         DM_RESULT_SUCCESS,
         older.scope("writeRawHidPipeData", size + older.scope("getOutputReportIDForUsage") + send)},
        {"writeRawHidPipeData too large",
         [&](BaseHostCommand& c) { return int(c.writeRawHidPipeData(big.data(), 64)); }, DM_RESULT_BUFFER_TOO_SMALL,
         older.refused("writeRawHidPipeData", "Data buffer too large. Max allowed is 63", size)},
        {"setSerialNumber", [&](BaseHostCommand& c) { return int(c.setSerialNumber(1, big.data(), 16)); },
         DM_RESULT_SUCCESS, older.scope("setSerialNumber", older.scope("getReportIdForUsage") + size + send)},
        {"setSerialNumber 17 bytes", [&](BaseHostCommand& c) { return int(c.setSerialNumber(1, big.data(), 17)); },
         DM_RESULT_ERROR, older.refused("setSerialNumber", "Buffer too large for serial number. Max allowed is 16")},
        {"persistSerialNumber kind 3",
         [&](BaseHostCommand& c) {
             // The call returns nothing, so the case supplies a 0 of its own and the warning line
             // is the real check.
             c.persistSerialNumber(3, big.data());
             return 0;
         },
         0, older.scope("persistSerialNumber", {older.warn("persistSerialNumber", "Invalid device type sent")})},
    };
    // A new rig for each row keeps stored serial numbers, settings and lines of one case out of
    // the next. The lambda builds the rig first and then hands its command to the check.
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        OlderRig rig(wide());
        check(*rig.command);
    });
}

TEST(OlderCommandRaw, PasswordAndPipeDataFitTheOutputReport)
{
    OlderRig rig(wide());
    krvtest::LogCapture log;
    const Bytes big = sequence(64);
    // 61 bytes plus id, command code and length byte fill the 64-byte report exactly, so 61 is the
    // last length accepted and 62 the first refused.
    EXPECT_EQ(rig.command->setPassword(big.data(), 61), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setPassword(big.data(), 62), DM_RESULT_ERROR);
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseHostCommand::setPassword - Password buffer too large. Max allowed is 61"));
    EXPECT_EQ(rig.command->writeRawHidPipeData(big.data(), 63), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->writeRawHidPipeData(big.data(), 64), DM_RESULT_BUFFER_TOO_SMALL);
    // An empty password has an answer of its own, "invalid argument", different from the error for
    // one that is too long.
    EXPECT_EQ(rig.command->setPassword(big.data(), 0), DM_RESULT_INVALID_ARGUMENT);
    const auto writes = rig.takeWrites();
    // Of the five calls above two were accepted, the 61-byte password and the 63-byte pipe data.
    // Index 1 below is therefore the pipe write.
    ASSERT_EQ(writes.size(), 2u) << "refusals send nothing";
    EXPECT_EQ(writes[1][0], kVendorOutput);
    EXPECT_EQ(Bytes(writes[1].begin() + 1, writes[1].end()), sequence(63));

    const Bytes secret = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    EXPECT_EQ(rig.command->setPassword(secret.data(), 5), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setFeatureLock(secret.data(), 2), DM_RESULT_SUCCESS);
    // Shows the layout of both requests: report id 5, command code 0x10 or 0x15, the length, the
    // secret itself and zeros to the end. The length byte lets the device tell the secret from the
    // padding.
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{report({5, 0x10, 0x05, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5}),
                                                    report({5, 0x15, 0x02, 0xA1, 0xB2})}));
    // The simulated headset has parsed the requests itself, so this checks the layout from the
    // receiving side and not just byte by byte.
    EXPECT_EQ(rig.headset->password(), secret);
    EXPECT_EQ(rig.headset->featureLock(), (Bytes{0xA1, 0xB2}));
}

// Passwords, feature-lock codes and dialled keys reach the device whole, but
// the write log shows only the report id: no byte of the secret is logged.
TEST(OlderCommandRaw, SecretsAreWrittenButNotLogged)
{
    // Pairs each call with its own proof of arrival. Masking must not change what the device gets,
    // so a log check alone would not be enough.
    struct Case {
        const char* name;
        std::function<DMResult(BaseHostCommand&)> call;
        const char* reportId;          // as the log shows it
        std::function<bool(OlderRig&)> arrived;
    };
    const Bytes secret = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    const Case cases[] = {
        {"setPassword", [&](BaseHostCommand& c) { return c.setPassword(secret.data(), 5); }, "05",
         [](OlderRig& r) {
             return r.takeWrites() == std::vector<Bytes>{report({5, 0x10, 0x05, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5})};
         }},
        {"setFeatureLock", [&](BaseHostCommand& c) { return c.setFeatureLock(secret.data(), 2); }, "05",
         [](OlderRig& r) { return r.takeWrites() == std::vector<Bytes>{report({5, 0x15, 0x02, 0xA1, 0xB2})}; }},
        {"SendDTMFKey", [](BaseHostCommand& c) { return c.SendDTMFKey(0xA7); }, "15",
         [](OlderRig& r) { return r.feature(0x9B) == 0xA7u; }},
    };
    // The captured group is the report id in hex, and after it only pairs of stars may follow up
    // to the closing dot. One real byte anywhere in the line makes regex_match fail, because it
    // has to match the whole text.
    const std::regex masked(R"(KRVHID::LogWriteReport - Wrt\(->\): ([0-9a-f]{2})( \*\*)+ \.)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rig comes before the capture, so writes made while the command is set up do not add
        // to the lines counted below.
        OlderRig rig(wide());
        krvtest::LogCapture log;
        ASSERT_EQ(c.call(*rig.command), DM_RESULT_SUCCESS);
        EXPECT_TRUE(c.arrived(rig));
        std::vector<std::string> writeLines;
        for (const std::string& text : log.texts()) {
            if (text.find("Wrt(->)") != std::string::npos)
                writeLines.push_back(text);
        }
        // Exactly one write line is required. A second line that logged the same report unmasked
        // would otherwise go unnoticed, since just the first is matched.
        ASSERT_EQ(writeLines.size(), 1u);
        std::smatch match;
        EXPECT_TRUE(std::regex_match(writeLines[0], match, masked)) << writeLines[0];
        // The size is tested first because a failed match leaves no group 1. The empty text then
        // makes this line fail as well instead of reading past the result.
        EXPECT_EQ(match.size() > 1 ? match[1].str() : "", c.reportId);
    }

    // Other writes log their bytes as before.
    OlderRig rig(wide());
    krvtest::LogCapture log;
    const Bytes raw = {0x0E, 0x31, 0x32};
    ASSERT_EQ(rig.command->writeRawData(raw.data(), 3), DM_RESULT_SUCCESS);
    // The counterpart of the masked cases: ordinary raw data appears byte by byte, with the zero
    // padding after the three bytes given.
    EXPECT_EQ(log.count("KRVHID::LogWriteReport - Wrt(->): 0e 31 32 00"), 1u);
}

TEST(OlderCommandRaw, WithoutTheInputIdNothingIsSent)
{
    // The device would take byte 0 = 0 for another report: the secret is not sent.
    OlderRig rig(wide({.vendorCommandInput = false}));
    const Bytes secret = {1, 2, 3};
    // Just "not success" is required, so the exact error code may change. What matters is the
    // empty write list below.
    EXPECT_NE(rig.command->setPassword(secret.data(), 3), DM_RESULT_SUCCESS);
    EXPECT_NE(rig.command->setFeatureLock(secret.data(), 3), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.takeWrites().empty());
    // Serial numbers travel on the output id, which this headset still has, so the missing input
    // id must not stop them.
    EXPECT_EQ(rig.command->setSerialNumber(1, secret.data(), 3), DM_RESULT_SUCCESS) << "on the output id";
}

TEST(OlderCommandRaw, SerialNumberWritesAndRefusals)
{
    OlderRig rig(wide());
    // Seventeen bytes, one over the limit, starting at 0x30. The first sixteen, 0x30 to 0x3F, are
    // what the accepted write further down has to carry.
    const Bytes serial = sequence(17, 0x30);
    struct Case {
        int32_t kind;
        int32_t length;
        DMResult expected;
        const char* line; // logged, or null
    };
    // A length of -1 is reported as too large, which shows that negative lengths are caught before
    // they can act as a size. The unknown kind 3 is refused with another code and no line is
    // checked for it.
    const Case cases[] = {
        {2, 17, DM_RESULT_ERROR, "Buffer too large for serial number. Max allowed is 16"},
        {2, -1, DM_RESULT_ERROR, "Buffer too large for serial number. Max allowed is 16"},
        {1, 0, DM_RESULT_ERROR, "Buffer too small for serial number"},
        {3, 16, DM_RESULT_INVALID_ARGUMENT, nullptr},
    };
    for (const auto& c : cases) {
        krvtest::LogCapture log;
        EXPECT_EQ(rig.command->setSerialNumber(c.kind, serial.data(), c.length), c.expected) << c.length;
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.line;
        }
    }
    // Checked once after all refusals, so a single report sent by any of them fails the test.
    EXPECT_TRUE(rig.takeWrites().empty());

    // Through setData the serial kinds are 7 and 8. Kind 7 goes out as command 0x53 and ends up as
    // serial 2 in the headset, kind 8 goes out as 0x51. The numbers do not follow the order of the
    // serial kinds.
    EXPECT_EQ(rig.command->setData(7, serial.data(), 16), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setData(8, serial.data(), 3), DM_RESULT_SUCCESS);
    auto writes = rig.takeWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], report({kVendorOutput, 0x53, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A,
                                 0x3B, 0x3C, 0x3D, 0x3E, 0x3F}));
    // A serial number shorter than 16 bytes is accepted and followed by zeros. Unlike a password
    // it carries no length byte.
    EXPECT_EQ(writes[1], report({kVendorOutput, 0x51, 0x30, 0x31, 0x32}));
    EXPECT_EQ(rig.headset->serial(2), Bytes(serial.begin(), serial.begin() + 16));

    // Kinds on both sides of the valid ones, and a negative one, must end in an error without
    // touching the device.
    for (int32_t kind : {0, 5, 6, 10, 11, -1})
        EXPECT_EQ(rig.command->setData(kind, serial.data(), 4), DM_RESULT_ERROR) << kind;
    EXPECT_TRUE(rig.takeWrites().empty());
}

TEST(OlderCommandRaw, ReadRawDataReadsTheNamedInputReport)
{
    OlderRig rig(wide());
    // The report that the simulated device holds under id 7. The reads below must return these
    // bytes followed by zeros.
    rig.model->setInputReport({7, 0xAB, 0xCD});
    krvtest::LogCapture log;
    // Names report 7 but asks for zero bytes, which is refused before any read.
    uint8_t empty[2] = {0x07, 0x00};
    EXPECT_EQ(rig.command->readRawData(empty, 2), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseHostCommand::readRawData - Invalid Buffer Length: 0"));

    // Through setData the request is read-only: nothing is written back,
    // even into read-only memory.
    static const uint8_t kRequest[] = {0x07, 0x20};
    // The array is constant, so a version of setData that wrote its answer into the request could
    // crash here instead of merely failing a comparison.
    EXPECT_EQ(rig.command->setData(4, kRequest, 2), DM_RESULT_SUCCESS);
    EXPECT_EQ(Bytes(kRequest, kRequest + 2), (Bytes{0x07, 0x20}));
    Bytes buffer = {0x07, 0x20};
    // 0xEE is neither the padding value nor part of the report, so a byte that was overwritten is
    // easy to tell from one that was left alone.
    buffer.resize(32, 0xEE);
    EXPECT_EQ(rig.command->setData(4, buffer.data(), 32), DM_RESULT_SUCCESS);
    EXPECT_EQ(buffer[2], 0xEE) << "the caller's request is left as it was";
    EXPECT_EQ(rig.command->setData(4, nullptr, 2), DM_RESULT_INVALID_ARGUMENT);
    // The same buffer now goes to readRawData directly, which does write into it. Running both
    // calls on one buffer shows that the difference lies in the way in, not in the data.
    EXPECT_EQ(rig.command->readRawData(buffer.data(), 32), DM_RESULT_SUCCESS);
    EXPECT_EQ(buffer, report({0x07, 0xAB, 0xCD}, 32)) << "readRawData hands back what it read";

    // The request asks for 0x20 = 32 bytes, but the buffer has three. The result must stop at the
    // caller's length, otherwise the copy would run past the end of the vector.
    Bytes shortBuffer = {0x07, 0x20, 0xEE};
    EXPECT_EQ(rig.command->readRawData(shortBuffer.data(), 3), DM_RESULT_SUCCESS);
    EXPECT_EQ(shortBuffer, (Bytes{0x07, 0xAB, 0xCD})) << "at most the caller's length";
}

// The password and feature-lock requests: the request report on the input id
// of usage 0x30 (0 when the device has none), traced in a scope of its own.
TEST(OlderCommandRaw, GetDataSendsTheRequestOnTheInputId)
{
    // The scope column names the inner trace expected for the case. A null there means that
    // neither request was started.
    struct Case {
        OlderHeadsetOptions options;
        int32_t kind;
        DMResult expected;
        std::vector<Bytes> writes;
        const char* scope; // the request's own trace, or null
    };
    // Kinds 1 and 2 send the codes 0x11 and 0x16, and other kinds fail without a write. The
    // 16-byte length shows that the request is sized by the device's report and not by a fixed 64.
    // The last row leaves its length at 0, which wide() turns into 64.
    const Case cases[] = {
        {{.vendorCommandLength = 16}, 1, DM_RESULT_SUCCESS, {report({kVendorInput, 0x11}, 16)}, "getPassword"},
        {{.vendorCommandLength = 16}, 2, DM_RESULT_SUCCESS, {report({kVendorInput, 0x16}, 16)}, "getFeatureLock"},
        {{.vendorCommandLength = 16}, 3, DM_RESULT_ERROR, {}, nullptr},
        {{.vendorCommandLength = 16}, 0, DM_RESULT_ERROR, {}, nullptr},
        // The request holds nothing secret: without the input id it goes out on id 0.
        {{.vendorCommandInput = false}, 1, DM_RESULT_SUCCESS, {report({0x00, 0x11})}, "getPassword"},
    };
    for (const auto& c : cases) {
        OlderRig rig(wide(c.options));
        krvtest::LogCapture log;
        EXPECT_EQ(rig.command->getData(c.kind), c.expected) << c.kind;
        EXPECT_EQ(rig.takeWrites(), c.writes) << c.kind;
        EXPECT_EQ(log.count("KRVDeviceCore::BaseHostCommand::getData - entry"), 1u);
        // Both scopes are counted in each case, so the wrong request being traced fails as surely
        // as the right one missing.
        for (const char* scope : {"getPassword", "getFeatureLock"})
            EXPECT_EQ(log.count(std::string("KRVDeviceCore::BaseHostCommand::") + scope + " - entry"),
                      c.scope && !std::strcmp(c.scope, scope) ? 1u : 0u)
                << c.kind;
    }

    // A command without a device has no output report size to build the request from, so it must
    // answer with an error and not touch a missing device.
    BaseHostCommand bare(nullptr);
    EXPECT_EQ(bare.getData(1), DM_RESULT_ERROR) << "no output report";
}

// ---- serial numbers ------------------------------------------------------------------

// A wait that only its answer ends, however late another thread brings it;
// the bound only ends a hang.
class AnswerClock final : public KRVDeviceCore::WPWaitClock {
public:
    // Steady time is enough here, since waitUntil below does not use the deadline derived from it.
    std::chrono::milliseconds now() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    bool waitUntil(std::condition_variable_any& signal, Lock& lock, std::chrono::milliseconds,
                   const std::function<bool()>& ready) override
    {
        // Ignores the deadline it is given and waits for the condition, up to the hang bound. The
        // lock is released while waiting, which lets the other thread store the serial number, and
        // the return value is the condition itself, so a wakeup without an answer does not count.
        return signal.wait_for(lock, krvtest::kHangBound, ready);
    }
};

TEST(OlderCommandSerial, AnswerIsWaitedForOnceAndKept)
{
    OlderRig rig(wide());
    rig.command->setWaitClock(std::make_shared<AnswerClock>()); // the answer comes on another thread
    // The simulated device stays silent, so the serial number can only come from the thread below
    // and the test controls when it arrives.
    rig.headset->setSerialAnswer(sim::headset::VersionAnswer::Never);
    const Bytes serial = sequence(16, 0x40);
    // Plays the decoder: it waits until the request has reached the device and only then stores
    // the answer. Storing it earlier would let getSerialNumber find a kept number and send no
    // request at all.
    std::thread decoder([&] {
        if (rig.model->waitForWrites(1, krvtest::kHangBound))
            rig.command->persistSerialNumber(2, serial.data());
    });
    uint8_t buffer[64] = {};
    // Goes in as the size of the buffer and comes back as the size of the serial number, so 64 has
    // to turn into 16.
    uint32_t length = 64;
    EXPECT_EQ(rig.command->getSerialNumber(2, buffer, &length), DM_RESULT_SUCCESS);
    // Joined before the checks, so the thread is finished before its local data or the rig can go
    // away.
    decoder.join();
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(Bytes(buffer, buffer + 16), serial);
    // One request went out although the call had to wait: waiting does not repeat the question.
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{report({kVendorOutput, 0x52})}));

    krvtest::LogCapture log;
    length = 10;
    // The number is already kept, so the refusal depends on the buffer size alone, and the line
    // names both sizes, 16 needed against 10 offered.
    EXPECT_EQ(rig.command->getSerialNumber(2, buffer, &length), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_TRUE(log.contains("Buffer too small. Return value: 16 User buffer: 10"));
    // Set again before the next call, because it is both input and output. 16 is the smallest size
    // that is accepted.
    length = 16;
    EXPECT_EQ(rig.command->getSerialNumber(2, buffer, &length), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.takeWrites().empty()) << "a kept serial number is not asked for again";

    // A later answer replaces the kept one. The next read has to return 0x90 to 0x9F without
    // asking the device again.
    const Bytes later = sequence(16, 0x90);
    rig.command->persistSerialNumber(2, later.data());
    EXPECT_EQ(rig.command->getSerialNumber(2, buffer, &length), DM_RESULT_SUCCESS);
    EXPECT_EQ(Bytes(buffer, buffer + 16), later);
}

TEST(OlderCommandSerial, SilenceAndRefusals)
{
    OlderRig rig(wide());
    rig.headset->setSerialAnswer(sim::headset::VersionAnswer::Never);
    krvtest::LogCapture log;
    uint8_t buffer[16] = {};
    uint32_t length = 16;
    EXPECT_EQ(rig.command->getSerialNumber(1, buffer, &length), DM_RESULT_NO_RESPONSE);
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseHostCommand::getSerialNumber - Serial number not received."));
    // The test clock records the wait instead of sleeping, so the limit of 700 ms is checked
    // without spending the time. A single entry also shows that the call waits once and does not
    // retry.
    EXPECT_EQ(rig.clock->waits, (std::vector<std::chrono::milliseconds>{700ms}));
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{report({kVendorOutput, 0x50})}));

    log.clear();
    const Bytes serial = sequence(16);
    rig.command->persistSerialNumber(3, serial.data());
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseHostCommand::persistSerialNumber - Invalid device type sent"));

    BaseHostCommand bare(nullptr);
    // Asking for a serial number needs an output report, so without a device the request fails at
    // once.
    EXPECT_EQ(bare.requestSerialNumber(1), DM_RESULT_ERROR);
}

// Each request and refusal of the serial-number family: its result, the
// reports the device receives, the caller's length afterwards and the lines
// logged above debug level (level, logger, text).
TEST(OlderCommandSerial, RequestsAndRefusals)
{
    // The length is recorded before and after the call, because it is the caller's variable and
    // some paths change it while others must not.
    struct Case {
        const char* call;
        std::function<DMResult(BaseHostCommand&, uint8_t*, uint32_t*)> run;
        uint32_t length;
        DMResult expected;
        std::vector<Bytes> writes;
        uint32_t lengthAfter;
        std::vector<std::string> lines;
    };
    const std::string fn = "KRVDeviceCore::BaseHostCommand::getSerialNumber - ";
    // The numbers are log4cplus levels as they appear in a record, 30000 for a warning and 40000
    // for an error, followed by the logger name. The prefixes save repeating them in the table.
    const std::string warn = "30000 DeviceManager ", error = "40000 DeviceManager ";
    // Builds a call in which the buffer or the length can be replaced by null. The inner lambda
    // copies the three choices, since it outlives the call that made it.
    auto get = [](uint32_t kind, bool buffer, bool length) {
        return [=](BaseHostCommand& c, uint8_t* b, uint32_t* n) {
            return c.getSerialNumber(kind, buffer ? b : nullptr, length ? n : nullptr);
        };
    };
    auto request = [](int32_t kind) {
        return [=](BaseHostCommand& c, uint8_t*, uint32_t*) { return c.sendSerialNumberReq(kind); };
    };
    // Kind 3 differs by way in: the bare request still goes out with code 0x00, while
    // getSerialNumber warns and sends nothing. In the last row the length falls from 64 to 16 even
    // though no answer came.
    const Case cases[] = {
        {"request 1", request(1), 16, DM_RESULT_SUCCESS, {report({kVendorOutput, 0x50})}, 16, {}},
        {"request 2", request(2), 16, DM_RESULT_SUCCESS, {report({kVendorOutput, 0x52})}, 16, {}},
        // Another kind still goes out, with no command code.
        {"request 3", request(3), 16, DM_RESULT_SUCCESS, {report({kVendorOutput, 0x00})}, 16, {}},
        {"request 0", request(0), 16, DM_RESULT_SUCCESS, {report({kVendorOutput, 0x00})}, 16, {}},
        // No buffer: nothing is asked for and the length is left alone.
        {"get, no buffer", get(1, false, true), 64, DM_RESULT_SUCCESS, {}, 64, {}},
        {"get, no length", get(1, true, false), 16, DM_RESULT_INVALID_ARGUMENT, {}, 16, {}},
        {"get 3", get(3, true, true), 16, DM_RESULT_NO_RESPONSE, {}, 16,
         {warn + fn + "Invalid device type sent", error + fn + "Serial number not received."}},
        {"get 1, no answer", get(1, true, true), 64, DM_RESULT_NO_RESPONSE, {report({kVendorOutput, 0x50})}, 16,
         {error + fn + "Serial number not received."}},
    };
    for (const auto& c : cases) {
        OlderRig rig(wide());
        // Keeps the simulated headset from answering, so each read ends in the timeout path and no
        // answer of one case can arrive during the checks.
        rig.headset->setSerialAnswer(sim::headset::VersionAnswer::Never);
        uint8_t buffer[64] = {};
        uint32_t length = c.length;
        krvtest::ComponentLoggers deviceManager({"DeviceManager"});
        krvtest::LogCapture log;
        EXPECT_EQ(c.run(*rig.command, buffer, &length), c.expected) << c.call;
        EXPECT_EQ(rig.takeWrites(), c.writes) << c.call;
        EXPECT_EQ(length, c.lengthAfter) << c.call;
        std::vector<std::string> lines;
        // Levels are compared with > so that debug lines, and with them the entry and exit traces,
        // drop out and just warnings and errors stay in order.
        for (const auto& record : log.records())
            if (record.level > log4cplus::DEBUG_LOG_LEVEL && record.logger == "DeviceManager")
                lines.push_back(std::to_string(record.level) + " " + record.logger + " " + record.text);
        EXPECT_EQ(lines, c.lines) << c.call;
    }
}

// ---- headset and link queries ------------------------------------------------------

// Every IHostCommandExt operation on the older headset: its result and the
// whole ordered sequence of the command's lines (logger "DeviceManager").
TEST(OlderCommandQueries, EveryOperationsResultAndLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::older;
    using Case = krvtest::hostcommand::LineCase<BaseHostCommand>;
    // Receives the outputs of several rows. The values are not looked at here, since this table is
    // about results and lines; the tests below check the numbers.
    uint32_t number = 0;
    bool flag = false;
    wchar_t text[8] = {};
    uint8_t serial[16] = {};
    uint32_t length = 16;
    // One output button write as the command logs it. It is used once for a mute and twice for the
    // version request, which therefore consists of two button writes.
    const Lines button = older.buttonWrite();
    const Lines value = older.scope("getFeatureValue");
    // Operations that the older headset does not support still leave their entry and exit trace,
    // with the exception of HeadsetPairing, whose empty list demands silence. Nested scopes show
    // how a call is built: setHeadsetMute runs through SetHeadsetMute, and sendVersionRequest
    // through sendDevVerReq. A change that adds a read or skips a level shows up as a different
    // sequence.
    const std::vector<Case> cases = {
        {"getBatteryLevel", [&](BaseHostCommand& c) { return int(c.getBatteryLevel(&number)); }, DM_RESULT_SUCCESS,
         older.scope("getBatteryLevel", value)},
        {"getHeadsetsInConference", [&](BaseHostCommand& c) { return int(c.getHeadsetsInConference(&number)); },
         DM_RESULT_SUCCESS, older.scope("getHeadsetsInConference", value)},
        {"setHeadsetMute", [](BaseHostCommand& c) { return int(c.setHeadsetMute(true)); }, DM_RESULT_SUCCESS,
         older.scope("setHeadsetMute", older.scope("SetHeadsetMute", button))},
        {"getHeadsetType", [&](BaseHostCommand& c) { return int(c.getHeadsetType(&number)); }, DM_RESULT_NO_RESPONSE,
         older.scope("getHeadsetType")},
        {"sendVersionRequest", [](BaseHostCommand& c) { return int(c.sendVersionRequest()); }, DM_RESULT_SUCCESS,
         older.scope("sendVersionRequest", older.scope("sendDevVerReq", button + button))},
        {"setActiveLink", [](BaseHostCommand& c) { return int(c.setActiveLink(0, true)); }, DM_RESULT_NOT_SUPPORTED,
         older.scope("setActiveLink")},
        {"isLineActive", [&](BaseHostCommand& c) { return int(c.isLineActive(0, &flag)); }, DM_RESULT_NOT_SUPPORTED,
         older.scope("isLineActive")},
        {"isLineConnected", [&](BaseHostCommand& c) { return int(c.isLineConnected(0, &flag)); },
         DM_RESULT_NOT_SUPPORTED, older.scope("isLineConnected")},
        {"hold", [](BaseHostCommand& c) { return int(c.hold(0, true)); }, DM_RESULT_SUCCESS,
         older.scope("hold", older.scope("setFeatureUsage"))},
        {"hold line 3", [](BaseHostCommand& c) { return int(c.hold(3, true)); }, DM_RESULT_NOT_SUPPORTED,
         older.scope("hold")},
        {"getHoldState", [&](BaseHostCommand& c) { return int(c.getHoldState(0, &flag)); }, DM_RESULT_SUCCESS,
         older.scope("getHoldState", older.scope("getFeatureUsage"))},
        {"getAudioLinkState", [&](BaseHostCommand& c) { return int(c.getAudioLinkState(&number)); },
         DM_RESULT_SUCCESS, older.scope("getAudioLinkState", value)},
        {"isHeadsetDocked", [&](BaseHostCommand& c) { return int(c.isHeadsetDocked(&flag)); }, DM_RESULT_SUCCESS,
         older.scope("isHeadsetDocked", {older.debug("isHeadsetDocked", "Headsed docked: Yes")})},
        {"getHeadsetProductName", [&](BaseHostCommand& c) { return int(c.getHeadsetProductName(text, 8)); },
         DM_RESULT_NOT_SUPPORTED, older.scope("getHeadsetProductName")},
        {"getAudioLocation", [&](BaseHostCommand& c) { return int(c.getAudioLocation(&number)); }, DM_RESULT_SUCCESS,
         older.scope("getAudioLocation", older.scope("getFeatureUsage"))},
        {"getBatteryInfo", [&](BaseHostCommand& c) { return int(c.getBatteryInfo(&number, &number, &number)); },
         DM_RESULT_NOT_SUPPORTED, older.scope("getBatteryInfo")},
        {"sendSerialNumberReq", [](BaseHostCommand& c) { return int(c.sendSerialNumberReq(1)); }, DM_RESULT_SUCCESS,
         older.scope("sendSerialNumberReq",
                     older.scope("requestSerialNumber", older.scope("getReportIdForUsage") +
                                                            older.scope("getOutputReportSize") +
                                                            older.scope("writeOutput")))},
        {"getSerialNumber kind 3", [&](BaseHostCommand& c) { return int(c.getSerialNumber(3, serial, &length)); },
         DM_RESULT_NO_RESPONSE,
         older.scope("getSerialNumber", {older.warn("getSerialNumber", "Invalid device type sent"),
                                         older.error("getSerialNumber", "Serial number not received.")})},
        {"isConstant", [](BaseHostCommand& c) { return int(c.isConstant(0xD0)); }, false, older.scope("isConstant")},
        {"getProximity", [](BaseHostCommand& c) { return int(c.getProximity()); }, DM_RESULT_NOT_SUPPORTED,
         older.scope("getProximity")},
        {"enableProximity", [](BaseHostCommand& c) { return int(c.enableProximity(true)); }, DM_RESULT_NOT_SUPPORTED,
         older.scope("enableProximity")},
        {"getHeadsetState", [&](BaseHostCommand& c) { return int(c.getHeadsetState(&number)); }, DM_RESULT_SUCCESS,
         older.scope("getHeadsetState", value)},
        {"HeadsetPairing", [](BaseHostCommand& c) { return int(c.HeadsetPairing(true)); }, DM_RESULT_NOT_SUPPORTED,
         {}},
    };
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        // The mute output and the dock value are not part of the plain headset, and setHeadsetMute
        // and isHeadsetDocked need them to reach the lines listed above.
        OlderRig rig(wide({.muteOutput = true, .dockValue = true}));
        check(*rig.command);
    });
}

TEST(OlderCommandQueries, HeadsetTypeWaitsForTheVersionReport)
{
    OlderRig rig(wide());
    // With the answer switched off the type stays unknown after the request, which keeps the "no
    // response" check from racing with a real report.
    rig.headset->setVersionAnswer(sim::headset::VersionAnswer::Never, {});
    uint32_t type = 0;
    ASSERT_EQ(rig.command->sendVersionRequest(), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->getHeadsetType(&type), DM_RESULT_NO_RESPONSE);
    // Called directly in place of the decoder. From here on getHeadsetType answers from this
    // stored id.
    rig.command->setHeadsetID(0x09); // what the decoder stores from the version report
    EXPECT_EQ(rig.command->getHeadsetType(&type), DM_RESULT_SUCCESS);
    EXPECT_EQ(type, 0x09u);

    BaseHostCommand bare(nullptr);
    // Without a device the answer is "not supported", which is final, and not the "no response" of
    // a headset that may still report its type.
    EXPECT_EQ(bare.getHeadsetType(&type), DM_RESULT_NOT_SUPPORTED);
    uint32_t orientation = 7;
    EXPECT_EQ(bare.getVolumeControlOrientation(&orientation), DM_RESULT_NOT_SUPPORTED);
    // The starting value 7 must be replaced by 0 even though the call is refused, so a caller
    // never works with an old number.
    EXPECT_EQ(orientation, 0u);
}

// The orientation is never read: 0 for the headset types that can turn it
// when the device has the orientation button 0x42, 5 otherwise.
TEST(OlderCommandQueries, OrientationFollowsTheHeadsetTypeAndButton)
{
    struct Case {
        uint32_t type;
        bool button;
        DMResult result;
    };
    // The types are tried just inside and just outside what is accepted: 0x08, 0x09 and 0x0B pass
    // while 0x07 and 0x0C do not, and the same holds with the top bit set, for 0x88 and 0x8B
    // against 0x87 and 0x8C. Type 0x09 without the button shows that a fitting type is not enough.
    const Case cases[] = {
        {0x09, true, DM_RESULT_SUCCESS},        {0x08, true, DM_RESULT_SUCCESS},
        {0x0B, true, DM_RESULT_SUCCESS},        {0x88, true, DM_RESULT_SUCCESS},
        {0x8B, true, DM_RESULT_SUCCESS},        {0x09, false, DM_RESULT_NOT_SUPPORTED},
        {0x07, true, DM_RESULT_NOT_SUPPORTED},  {0x0C, true, DM_RESULT_NOT_SUPPORTED},
        {0x87, true, DM_RESULT_NOT_SUPPORTED},  {0x8C, true, DM_RESULT_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        OlderHeadsetOptions options = wide();
        options.orientationButtons = c.button;
        OlderRig rig(options);
        rig.command->setHeadsetID(c.type);
        // Starts at 7, a value no case expects, so the 0 checked below must have been written by
        // the call.
        uint32_t orientation = 7;
        EXPECT_EQ(rig.command->getVolumeControlOrientation(&orientation), c.result)
            << std::hex << c.type << " " << c.button;
        EXPECT_EQ(orientation, 0u);
    }
}

TEST(OlderCommandQueries, FeatureValuesAndLines)
{
    OlderRig rig(wide());
    uint32_t value = 9;
    // 6 is just above the largest link state accepted. The call reports an error and sets the
    // value to 0, while 5 in the next step passes unchanged.
    rig.headset->setFeatureValue(0xA5, 6);
    EXPECT_EQ(rig.command->getAudioLinkState(&value), DM_RESULT_ERROR);
    EXPECT_EQ(value, 0u);
    rig.headset->setFeatureValue(0xA5, 5);
    EXPECT_EQ(rig.command->getAudioLinkState(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 5u);

    // The raw number is translated and not passed on: 1 becomes 6, 2 becomes 7, and 4 becomes 0.
    // The result is success in all three cases, even for the one that ends as 0.
    for (auto [device, state] : {std::pair<uint32_t, uint32_t>{1, 6}, {2, 7}, {4, 0}}) {
        rig.headset->setFeatureValue(0x71, device);
        EXPECT_EQ(rig.command->getHeadsetState(&value), DM_RESULT_SUCCESS);
        EXPECT_EQ(value, state) << device;
    }
    rig.headset->setFeatureValue(0x80, 77);
    EXPECT_EQ(rig.command->getBatteryLevel(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 77u);
    // Here a button becomes a number: 0xC6 switched on reads as location 1.
    rig.headset->setFeatureButton(0xC6, true);
    EXPECT_EQ(rig.command->getAudioLocation(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 1u);

    rig.headset->setFeatureValue(0x81, 3);
    EXPECT_EQ(rig.command->getHeadsetsInConference(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 3u);
    // Makes feature report 27, which carries the conference count, unreadable. The value then
    // becomes 0xFFFFFFFF, which cannot be mistaken for a real count such as 3 or 0.
    rig.headset->failFeatureReads(27, true);
    EXPECT_NE(rig.command->getHeadsetsInConference(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 0xFFFFFFFFu);

    EXPECT_EQ(rig.command->hold(3, true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(rig.takeWrites().empty());
    EXPECT_EQ(rig.command->hold(1, true), DM_RESULT_SUCCESS);
    bool held = false;
    EXPECT_EQ(rig.command->getHoldState(1, &held), DM_RESULT_SUCCESS);
    EXPECT_TRUE(held);
    EXPECT_TRUE(rig.headset->featureButton(0x22));
    EXPECT_FALSE(rig.headset->featureButton(0x23));
}

TEST(OlderCommandQueries, DockedUnlessTheDeviceSaysOne)
{
    OlderRig rig(wide({.dockValue = true}));
    // Only the value 1 means undocked. The 2 is there to show that the code must compare with 1
    // and not simply test for zero.
    for (auto [state, docked] : {std::pair<uint8_t, bool>{0, true}, {1, false}, {2, true}}) {
        rig.headset->setInputState(0xD0, state);
        // Starts as the opposite of the expected answer, so a call that succeeds without writing
        // it fails the check.
        bool answer = !docked;
        EXPECT_EQ(rig.command->isHeadsetDocked(&answer), DM_RESULT_SUCCESS);
        EXPECT_EQ(answer, docked) << int(state);
    }
    // A second input state, read through the MOC getters. 0xF6 is on while 0x3F stays off, so the
    // two usages are not mixed up.
    rig.headset->setInputState(0xF6, 1);
    EXPECT_TRUE(rig.command->getMOCStateF6());
    EXPECT_FALSE(rig.command->getMOCState3F());
}

// ---- call control ---------------------------------------------------------------------

TEST(OlderCommandCalls, MuteChangesAtMostOncePerSecond)
{
    OlderRig rig(wide());
    // The window already runs when the command is built, so a first call without any clock advance
    // is dropped. It still answers success, and for that reason the button and the write list are
    // checked as well.
    EXPECT_EQ(rig.command->setMOCMute(true), DM_RESULT_SUCCESS);
    EXPECT_FALSE(rig.headset->featureButton(0x09)) << "within a second of construction";
    EXPECT_TRUE(rig.takeWrites().empty());

    // Exactly one second is enough, because the end of the window no longer belongs to it.
    rig.clock->advance(1000ms);
    EXPECT_EQ(rig.command->setMOCMute(true), DM_RESULT_SUCCESS);
    // Called for its side effect: the changes seen by the simulated headset are looked at after
    // the writes have been taken.
    rig.takeWrites();
    EXPECT_TRUE(rig.headset->featureButton(0x09));
    EXPECT_EQ(rig.headset->outputChanges(), (Changes{{0xDA, 1}, {0xDA, 0}}));

    // Half a second after the accepted change the opposite state is dropped too: the window blocks
    // changes in both directions.
    rig.clock->advance(500ms);
    EXPECT_EQ(rig.command->setMOCMute(false), DM_RESULT_SUCCESS);
    rig.takeWrites();
    EXPECT_TRUE(rig.headset->featureButton(0x09)) << "dropped at +0.5 s";
    // 500 + 600 = 1100 ms since the accepted change. The dropped call in between did not restart
    // the window, otherwise this one would be just 600 ms old and dropped as well.
    rig.clock->advance(600ms);
    EXPECT_EQ(rig.command->setMOCMute(false), DM_RESULT_SUCCESS);
    rig.takeWrites();
    EXPECT_FALSE(rig.headset->featureButton(0x09)) << "taken at +1.1 s";

    // A failed write is reported, not hidden behind a success.
    rig.clock->advance(1000ms);
    // Report 28 carries the mute state. With it failing, the current state reads as off, so asking
    // for on goes past the "already set" exit and meets the write error.
    rig.headset->failFeatureReads(28, true);
    EXPECT_NE(rig.command->setMOCMute(true), DM_RESULT_SUCCESS);
}

// Without a clock of a test's, the mute window is measured on the steady
// clock, which a change of the wall clock can neither open nor hold.
TEST(OlderCommandCalls, TheMuteWindowIsMeasuredOnTheSteadyClock)
{
    // Makes a member that is normally out of reach usable in this test without changing the class
    // itself.
    struct Command : KRVDeviceCore::BaseHostCommand {
        using BaseHostCommand::BaseHostCommand;
        using BaseHostCommand::waitClock;
    };
    Command bare(nullptr);
    const auto steadyNow = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
    // The command's time must lie between two readings of the steady clock. Another clock would
    // almost surely count from a different start and fall outside, and no tolerance has to be
    // guessed.
    const auto before = steadyNow();
    const auto now = bare.waitClock().now();
    const auto after = steadyNow();
    EXPECT_LE(before.count(), now.count());
    EXPECT_LE(now.count(), after.count());
}

TEST(OlderCommandCalls, TwoThreadsInOneWindowPressMuteOnce)
{
    OlderRig rig(wide());
    // Opens the window first, since both calls would otherwise be dropped and the test would see
    // no press at all.
    rig.clock->advance(1000ms);
    std::thread first([&] { rig.command->setMOCMute(true); });
    std::thread second([&] { rig.command->setMOCMute(true); });
    first.join();
    second.join();
    rig.takeWrites();
    // Whichever thread comes first presses and releases, and the other finds the window closed.
    // Two pairs here would mean that the window test and its update had come apart.
    EXPECT_EQ(rig.headset->outputChanges(), (Changes{{0xDA, 1}, {0xDA, 0}}));
}

TEST(OlderCommandCalls, HookPressesUnlessTheDeviceLocksIt)
{
    OlderRig rig(wide());
    EXPECT_EQ(rig.command->Hook(true), DM_RESULT_SUCCESS);
    rig.takeWrites();
    EXPECT_TRUE(rig.headset->featureButton(0x17));
    EXPECT_EQ(rig.headset->outputChanges(), (Changes{{0xD2, 1}, {0xD2, 0}}));

    rig.headset->clearOutputChanges();
    // The hook state is put back to off so that the check below proves a new write and does not
    // see the one from the first call.
    rig.headset->setFeatureButton(0x17, false);
    rig.headset->setFeatureButton(0xDE, true);
    EXPECT_EQ(rig.command->Hook(true), DM_RESULT_NOT_SUPPORTED);
    rig.takeWrites();
    EXPECT_TRUE(rig.headset->featureButton(0x17)) << "the hook state stays written";
    EXPECT_TRUE(rig.headset->outputChanges().empty());
    // On the same locked headset the forced call succeeds and presses. It passes false, so the
    // press is the same for going on hook and off hook.
    EXPECT_EQ(rig.command->ForceHook(false), DM_RESULT_SUCCESS);
    rig.takeWrites();
    EXPECT_EQ(rig.headset->outputChanges(), (Changes{{0xD2, 1}, {0xD2, 0}}));
}

TEST(OlderCommandCalls, MomentaryButtonsAndHeadsetMute)
{
    {
        // A headset that declares no call buttons. Reject and CallRedial refuse with different
        // codes, and both do so without writing.
        OlderRig rig(wide({.callButtons = false}));
        EXPECT_EQ(rig.command->Reject(), DM_RESULT_ERROR);
        EXPECT_EQ(rig.command->CallRedial(), DM_RESULT_NOT_SUPPORTED);
        EXPECT_TRUE(rig.takeWrites().empty());
    }
    OlderRig rig(wide({.muteOutput = true}));
    EXPECT_EQ(rig.command->Reject(), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->CallRedial(), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->Flash(), DM_RESULT_SUCCESS);
    rig.takeWrites();
    // Each press must be released before the next begins. The strict order also ties each method
    // to its usage: 0xDD for Reject, 0xDB for CallRedial and 0xD9 for Flash.
    EXPECT_EQ(rig.headset->outputChanges(),
              (Changes{{0xDD, 1}, {0xDD, 0}, {0xDB, 1}, {0xDB, 0}, {0xD9, 1}, {0xD9, 0}}));

    // 0xB5 is an output and a feature button: only the output is written.
    EXPECT_EQ(rig.command->SetHeadsetMute(true), DM_RESULT_SUCCESS);
    // The mute is bit 0 of byte 2. Byte 1 is 0x00 again, which shows that the buttons pressed
    // before were released in the shared report.
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{report({kCallButtons, 0x00, 0x01})}));
    EXPECT_FALSE(rig.headset->featureButton(0xB5));
    EXPECT_EQ(rig.command->setHeadsetMute(false), DM_RESULT_SUCCESS) << "the IHostCommandExt way in";
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{report({kCallButtons, 0x00, 0x00})}));

    // The key is a feature value and not a button press, so it is read back from the device's
    // feature state.
    EXPECT_EQ(rig.command->SendDTMFKey(7), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.feature(0x9B), 7u);
}

// Every operation of IMOCCommand and IMOCCommandExt on a headset with every
// call-control usage: its result and the whole ordered sequence of the
// command's lines (logger "DeviceManager"). A press is two button writes; a
// getter traces only where it says so (getMOCHook).
TEST(OlderCommandCalls, EveryOperationsResultAndLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::older;
    using Case = krvtest::hostcommand::LineCase<BaseHostCommand>;
    // The building blocks of the table. A press consists of two button writes, while feature reads
    // and writes and input reads trace one scope each.
    const Lines button = older.buttonWrite();
    const Lines press = button + button;
    const Lines read = older.scope("getFeatureUsage");
    const Lines write = older.scope("setFeatureUsage");
    const Lines input = older.scope("getInputUsage");
    // The lines show the inner order: Hook writes the state, reads the lock button and presses,
    // while ForceHook leaves out the read. The mute row has a read but no write, because a new
    // command is still inside its window. Rows with an empty list stand for operations that must
    // stay silent.
    const std::vector<Case> cases = {
        {"Hook", [](BaseHostCommand& c) { return int(c.Hook(true)); }, DM_RESULT_SUCCESS,
         older.scope("Hook", write + read + press)},
        {"Flash", [](BaseHostCommand& c) { return int(c.Flash()); }, DM_RESULT_SUCCESS, older.scope("Flash", press)},
        {"SetHeadsetMute", [](BaseHostCommand& c) { return int(c.SetHeadsetMute(true)); }, DM_RESULT_SUCCESS,
         older.scope("SetHeadsetMute", button)},
        {"getMOCHook", [](BaseHostCommand& c) { return int(c.getMOCHook()); }, false, older.scope("getMOCHook", read)},
        {"setMOCHook", [](BaseHostCommand& c) { return int(c.setMOCHook(true)); }, DM_RESULT_SUCCESS, write},
        {"getMOCMute", [](BaseHostCommand& c) { return int(c.getMOCMute()); }, false, read},
        {"setMOCMute within a second", [](BaseHostCommand& c) { return int(c.setMOCMute(true)); }, DM_RESULT_SUCCESS,
         older.scope("setMOCMute", read)},
        {"getMOCRing", [](BaseHostCommand& c) { return int(c.getMOCRing()); }, false, read},
        {"setMOCRing", [](BaseHostCommand& c) { return int(c.setMOCRing(true)); }, DM_RESULT_SUCCESS,
         older.scope("setMOCRing", write)},
        {"getMOCSpeaker", [](BaseHostCommand& c) { return int(c.getMOCSpeaker()); }, false, read},
        {"setMOCSpeaker", [](BaseHostCommand& c) { return int(c.setMOCSpeaker(true)); }, DM_RESULT_SUCCESS,
         older.scope("setMOCSpeaker", write)},
        {"getMOCOnLine", [](BaseHostCommand& c) { return int(c.getMOCOnLine()); }, false, read},
        {"setMOCOnLine", [](BaseHostCommand& c) { return int(c.setMOCOnLine(true)); }, DM_RESULT_SUCCESS,
         older.scope("setMOCOnLine", write)},
        {"getMOCHookDropped", [](BaseHostCommand& c) { return int(c.getMOCHookDropped()); }, false, {}},
        {"setMOCHookDropped", [](BaseHostCommand& c) { return int(c.setMOCHookDropped(true)); },
         DM_RESULT_NOT_SUPPORTED, {}},
        {"getMOCHookPending", [](BaseHostCommand& c) { return int(c.getMOCHookPending()); }, false, {}},
        {"setMOCHookPending", [](BaseHostCommand& c) { return int(c.setMOCHookPending(true)); },
         DM_RESULT_NOT_SUPPORTED, {}},
        {"ForceHook", [](BaseHostCommand& c) { return int(c.ForceHook(false)); }, DM_RESULT_SUCCESS,
         older.scope("ForceHook", write + press)},
        {"SendDTMFKey", [](BaseHostCommand& c) { return int(c.SendDTMFKey(4)); }, DM_RESULT_SUCCESS,
         older.scope("SendDTMFKey", older.scope("setDialedKey", older.scope("setFeatureValue")))},
        {"Reject", [](BaseHostCommand& c) { return int(c.Reject()); }, DM_RESULT_SUCCESS, older.scope("Reject", press)},
        {"CallRedial", [](BaseHostCommand& c) { return int(c.CallRedial()); }, DM_RESULT_SUCCESS,
         older.scope("CallRedial", press)},
        {"getMOCState3F", [](BaseHostCommand& c) { return int(c.getMOCState3F()); }, false, input},
        {"getMOCHold", [](BaseHostCommand& c) { return int(c.getMOCHold()); }, false, read},
        {"setMOCHold", [](BaseHostCommand& c) { return int(c.setMOCHold(true)); }, DM_RESULT_SUCCESS,
         older.scope("setMOCHold", write)},
        {"getMOCStateF6", [](BaseHostCommand& c) { return int(c.getMOCStateF6()); }, false, input},
        {"getMOCStateF2", [](BaseHostCommand& c) { return int(c.getMOCStateF2()); }, false, input},
        {"getMOCStateF5", [](BaseHostCommand& c) { return int(c.getMOCStateF5()); }, false, input},
        {"getMOCStates", [](BaseHostCommand& c) { return int(c.getMOCStates()); }, 0, read + read + read + read + read},
        {"isMobileNumberValid", [](BaseHostCommand& c) { return int(c.isMobileNumberValid(L"12")); }, true,
         older.scope("isMobileNumberValid")},
    };
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        // The mute output is needed so that SetHeadsetMute takes the output path and logs a button
        // write instead of a feature write.
        OlderRig rig(wide({.muteOutput = true}));
        check(*rig.command);
    });
    // setMOCMute past its one-second window presses 0xDA after writing the state.
    OlderRig rig(wide());
    // The table cannot reach the real mute change, since each of its rigs starts within the
    // window. This part moves the clock first and then checks the full sequence.
    rig.clock->advance(1000ms);
    krvtest::hostcommand::CommandLines log;
    EXPECT_EQ(rig.command->setMOCMute(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(log.lines(), older.scope("setMOCMute", read + write + press));
}

TEST(OlderCommandCalls, StateMaskKeepsTheBitsOfGoodReads)
{
    OlderRig rig(wide());
    for (uint16_t usage : {0x17, 0x18, 0x2A, 0x09})
        rig.headset->setFeatureButton(usage, true);
    // Four of the five states are on and give 0x17, which is 1 + 2 + 4 + 16. The speaker was not
    // switched on, so the bit 8 is missing.
    EXPECT_EQ(rig.command->getMOCStates(), 0x17u);
    rig.headset->failFeatureReads(28, true); // the mute read fails
    // 0x17 - 0x16 = 1, so the mute is bit 0. A failed read clears that bit alone and does not
    // spoil the rest of the mask.
    EXPECT_EQ(rig.command->getMOCStates(), 0x16u);
    EXPECT_FALSE(rig.command->getMOCMute());
    // The hook is still readable because it sits in another report than the failing mute.
    EXPECT_TRUE(rig.command->getMOCHook());
    EXPECT_EQ(rig.command->setMOCHold(true), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.command->getMOCHold());
}

TEST(OlderCommandCalls, MobileNumbersAreCheckedWithoutLoggingThem)
{
    // The same verdicts as grep -Ex '[*#+0-9][*#0-9]+'.
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"+1234567", true}, {L"*12#", true}, {L"5", false}, {L"1+2", false}, {L"", false}, {L"12 34", false},
    };
    OlderRig rig(wide());
    krvtest::LogCapture log;
    for (const auto& [number, valid] : cases)
        EXPECT_EQ(rig.command->isMobileNumberValid(number), valid);
    // Six numbers are tried and four of them are invalid, so exactly four lines must appear: one
    // for each refusal and none for a valid number.
    EXPECT_EQ(log.count("Invalid mobile number dialed: *"), 4u);
    // The log line is right only if the number is absent from it. The refused ones are searched
    // for, since those are the ones a careless message would print.
    EXPECT_FALSE(log.contains("12 34"));
    EXPECT_FALSE(log.contains("1+2"));
}

// ---- settings ---------------------------------------------------------------------------

// The IDeviceSettings operations from getAntiStartleEnabled to setData: the
// result and the whole ordered sequence of the command's lines (logger
// "DeviceManager"). The four unsupported ones write none.
TEST(OlderCommandSettings2, DataAndSwitchOperationsLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::older;
    using Case = krvtest::hostcommand::LineCase<BaseHostCommand>;
    bool flag = false;
    uint32_t value = 0;
    // Raw data brings its own report id, here that of the call buttons with no button set, so the
    // accepted write presses nothing.
    const Bytes raw = report({kCallButtons});
    const Lines readValue = older.scope("getFeatureValue");
    const Lines writeValue = older.scope("setFeatureValue");
    // The common tail of both requests: size, input id, then the write. The outer scopes in the
    // rows for getData 1 and 2 tell which request was started.
    const Lines request = older.scope("getOutputReportSize") + older.scope("getInputReportIDForUsage") +
                          older.scope("writeOutput");
    // The setters for the audio limit read before they write, because the value shares its usage
    // with another setting, whereas setPowerMode writes at once. getAudioLimit is refused after
    // looking at the feature mask, so no read line may follow. setData 3 ends in writeRawData, and
    // kind 5 is refused with just its own trace.
    const std::vector<Case> cases = {
        {"getAntiStartleEnabled", [&](BaseHostCommand& c) { return int(c.getAntiStartleEnabled(&flag)); },
         DM_RESULT_NOT_SUPPORTED, {}},
        {"setAntiStartleEnabled", [](BaseHostCommand& c) { return int(c.setAntiStartleEnabled(true)); },
         DM_RESULT_NOT_SUPPORTED, {}},
        {"getAudioLimit without feature 3", [&](BaseHostCommand& c) { return int(c.getAudioLimit(&value)); },
         DM_RESULT_NOT_SUPPORTED,
         older.scope("getAudioLimit", older.scope("isSupported", older.scope("getFeatureSupported")))},
        {"setAudioLimit", [](BaseHostCommand& c) { return int(c.setAudioLimit(1)); }, DM_RESULT_SUCCESS,
         older.scope("setAudioLimit", readValue + writeValue)},
        {"getG616Enabled", [&](BaseHostCommand& c) { return int(c.getG616Enabled(&flag)); }, DM_RESULT_NOT_SUPPORTED,
         {}},
        {"setG616Enabled", [](BaseHostCommand& c) { return int(c.setG616Enabled(true)); }, DM_RESULT_NOT_SUPPORTED,
         {}},
        {"getOTAEnabled", [&](BaseHostCommand& c) { return int(c.getOTAEnabled(&flag)); }, DM_RESULT_SUCCESS,
         older.scope("getOTAEnabled", older.scope("getFeatureUsage"))},
        {"setOTAEnabled", [](BaseHostCommand& c) { return int(c.setOTAEnabled(true)); }, DM_RESULT_SUCCESS,
         older.scope("setOTAEnabled", older.scope("setFeatureUsage"))},
        {"getDocksenseEnabled", [&](BaseHostCommand& c) { return int(c.getDocksenseEnabled(&flag)); },
         DM_RESULT_SUCCESS, older.scope("getDocksenseEnabled", older.scope("getFeatureUsage"))},
        {"setDocksenseEnabled", [](BaseHostCommand& c) { return int(c.setDocksenseEnabled(true)); },
         DM_RESULT_SUCCESS, older.scope("setDocksenseEnabled", older.scope("setFeatureUsage"))},
        {"getPowerMode", [&](BaseHostCommand& c) { return int(c.getPowerMode(&value)); }, DM_RESULT_SUCCESS,
         older.scope("getPowerMode", readValue)},
        {"setPowerMode", [](BaseHostCommand& c) { return int(c.setPowerMode(1)); }, DM_RESULT_SUCCESS,
         older.scope("setPowerMode", writeValue)},
        {"getData 1", [](BaseHostCommand& c) { return int(c.getData(1)); }, DM_RESULT_SUCCESS,
         older.scope("getData", older.scope("getPassword", request))},
        {"getData 2", [](BaseHostCommand& c) { return int(c.getData(2)); }, DM_RESULT_SUCCESS,
         older.scope("getData", older.scope("getFeatureLock", request))},
        {"getData 3", [](BaseHostCommand& c) { return int(c.getData(3)); }, DM_RESULT_ERROR, older.scope("getData")},
        {"setData 3", [&](BaseHostCommand& c) { return int(c.setData(3, raw.data(), 8)); }, DM_RESULT_SUCCESS,
         older.scope("setData",
                     older.scope("writeRawData", older.scope("getOutputReportSize") + older.scope("writeOutput")))},
        {"setData 5", [&](BaseHostCommand& c) { return int(c.setData(5, raw.data(), 8)); }, DM_RESULT_ERROR,
         older.scope("setData")},
    };
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        // A new command has an empty feature mask, which is what the row for the audio limit
        // without feature 3 depends on.
        OlderRig rig(wide());
        check(*rig.command);
    });
}

// The IDeviceSettings operations from isPasswordProtected to setA2DPEnabled,
// and IAdvanceSettings and IAdvanceSettingsExt: the result and the whole
// ordered sequence of the command's lines (logger "DeviceManager"). The
// twelve unimplemented IAdvanceSettings operations still trace; the trailing
// IAdvanceSettingsExt slots do not.
TEST(OlderCommandSettings2, SettingsAndAdvancedSettingsLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::older;
    using Case = krvtest::hostcommand::LineCase<BaseHostCommand>;
    // Four types of output, because the interfaces use different widths: bool for switches,
    // unsigned numbers for settings, a signed one for the mute tone and 16 bits for the reminder
    // interval.
    bool flag = false;
    uint32_t value = 0;
    int32_t whole = 0;
    uint16_t interval = 0;
    const Lines readUsage = older.scope("getFeatureUsage");
    const Lines writeUsage = older.scope("setFeatureUsage");
    const Lines readValue = older.scope("getFeatureValue");
    const Lines writeValue = older.scope("setFeatureValue");
    const Lines button = older.buttonWrite();
    // Two interfaces declare a mute tone getter and setter that differ in their number type. Going
    // through this reference picks the IAdvanceSettingsExt pair, so a literal such as 1 does not
    // leave the choice to overload resolution.
    auto ext = [](BaseHostCommand& c) -> IAdvanceSettingsExt& { return c; };
    // Read-then-write rows such as setTWAPeriod change part of a shared value, and the others
    // write directly. setPhoneLine 3 must stop with an error line before any write. setDialTone
    // asks isConstant first. The orientation getter fails inside getHeadsetType, because no
    // version report has told the type yet.
    const std::vector<Case> cases = {
        {"isPasswordProtected", [&](BaseHostCommand& c) { return int(c.isPasswordProtected(&flag)); },
         DM_RESULT_SUCCESS, older.scope("isPasswordProtected", readUsage)},
        {"getDECTMode", [&](BaseHostCommand& c) { return int(c.getDECTMode(&flag)); }, DM_RESULT_NOT_SUPPORTED,
         older.scope("getDECTMode")},
        {"getTWAPeriod without feature 12", [&](BaseHostCommand& c) { return int(c.getTWAPeriod(&value)); },
         DM_RESULT_NOT_SUPPORTED,
         older.scope("getTWAPeriod", older.scope("isSupported", older.scope("getFeatureSupported")))},
        {"setTWAPeriod", [](BaseHostCommand& c) { return int(c.setTWAPeriod(2)); }, DM_RESULT_SUCCESS,
         older.scope("setTWAPeriod", readValue + writeValue)},
        {"getPhoneLine", [&](BaseHostCommand& c) { return int(c.getPhoneLine(&value)); }, DM_RESULT_SUCCESS,
         older.scope("getPhoneLine", readValue)},
        {"setPhoneLine 3", [](BaseHostCommand& c) { return int(c.setPhoneLine(3)); }, DM_RESULT_INVALID_ARGUMENT,
         older.scope("setPhoneLine",
                     {older.error("setPhoneLine", "Unknown value is not supported for phone line")})},
        {"setPhoneLine", [](BaseHostCommand& c) { return int(c.setPhoneLine(1)); }, DM_RESULT_SUCCESS,
         older.scope("setPhoneLine", writeValue)},
        {"getBTInterfaceEnabled", [&](BaseHostCommand& c) { return int(c.getBTInterfaceEnabled(&flag)); },
         DM_RESULT_SUCCESS, older.scope("getBTInterfaceEnabled", readUsage)},
        {"setBTInterfaceEnabled", [](BaseHostCommand& c) { return int(c.setBTInterfaceEnabled(true)); },
         DM_RESULT_SUCCESS, older.scope("setBTInterfaceEnabled", writeUsage)},
        {"getBTAutoConnectEnabled", [&](BaseHostCommand& c) { return int(c.getBTAutoConnectEnabled(&flag)); },
         DM_RESULT_SUCCESS, older.scope("getBTAutoConnectEnabled", readUsage)},
        {"setBTAutoConnectEnabled", [](BaseHostCommand& c) { return int(c.setBTAutoConnectEnabled(true)); },
         DM_RESULT_SUCCESS, older.scope("setBTAutoConnectEnabled", writeUsage)},
        // The one-shot button is cleared in its buffer without a line of its own.
        {"restoreDefaultSettings", [](BaseHostCommand& c) { return int(c.restoreDefaultSettings()); },
         DM_RESULT_SUCCESS, older.scope("restoreDefaultSettings", button)},
        {"getACLPollingEnabled", [&](BaseHostCommand& c) { return int(c.getACLPollingEnabled(&flag)); },
         DM_RESULT_SUCCESS, older.scope("getACLPollingEnabled", readUsage)},
        {"setACLPollingEnabled", [](BaseHostCommand& c) { return int(c.setACLPollingEnabled(true)); },
         DM_RESULT_SUCCESS, older.scope("setACLPollingEnabled", writeUsage)},
        {"getBTVoiceCommandEnabled", [&](BaseHostCommand& c) { return int(c.getBTVoiceCommandEnabled(&flag)); },
         DM_RESULT_SUCCESS, older.scope("getBTVoiceCommandEnabled", readUsage)},
        {"setBTVoiceCommandEnabled", [](BaseHostCommand& c) { return int(c.setBTVoiceCommandEnabled(true)); },
         DM_RESULT_SUCCESS, older.scope("setBTVoiceCommandEnabled", writeUsage)},
        {"getVolumeControlOrientation",
         [&](BaseHostCommand& c) { return int(c.getVolumeControlOrientation(&value)); }, DM_RESULT_NO_RESPONSE,
         older.scope("getVolumeControlOrientation", older.scope("getHeadsetType"))},
        {"setVolumeControlOrientation", [](BaseHostCommand& c) { return int(c.setVolumeControlOrientation(1)); },
         DM_RESULT_SUCCESS, older.scope("setVolumeControlOrientation", button + button)},
        {"getA2DPEnabled", [&](BaseHostCommand& c) { return int(c.getA2DPEnabled(&flag)); }, DM_RESULT_SUCCESS,
         older.scope("getA2DPEnabled", readUsage)},
        {"setA2DPEnabled", [](BaseHostCommand& c) { return int(c.setA2DPEnabled(true)); }, DM_RESULT_SUCCESS,
         older.scope("setA2DPEnabled", writeUsage)},
        // IAdvanceSettings
        {"getDialTone", [&](BaseHostCommand& c) { return int(c.getDialTone(&flag)); }, DM_RESULT_SUCCESS,
         older.scope("getDialTone", readUsage)},
        {"setDialTone", [](BaseHostCommand& c) { return int(c.setDialTone(true)); }, DM_RESULT_SUCCESS,
         older.scope("setDialTone", older.scope("isConstant") + writeUsage)},
        {"getAudioSensing", [&](BaseHostCommand& c) { return int(c.getAudioSensing(&flag)); }, DM_RESULT_SUCCESS,
         older.scope("getAudioSensing", readUsage)},
        {"setAudioSensing", [](BaseHostCommand& c) { return int(c.setAudioSensing(true)); }, DM_RESULT_SUCCESS,
         older.scope("setAudioSensing", writeUsage)},
        {"getDialToneActive", [&](BaseHostCommand& c) { return int(c.getDialToneActive(&flag)); },
         DM_RESULT_SUCCESS, older.scope("getDialToneActive", readUsage)},
        {"getAnswerOnDon", [&](BaseHostCommand& c) { return int(c.getAnswerOnDon(&flag)); }, DM_RESULT_SUCCESS,
         older.scope("getAnswerOnDon", readUsage)},
        {"setAnswerOnDon", [](BaseHostCommand& c) { return int(c.setAnswerOnDon(true)); }, DM_RESULT_SUCCESS,
         older.scope("setAnswerOnDon", writeUsage)},
        {"getAutoTransfer", [&](BaseHostCommand& c) { return int(c.getAutoTransfer(&value)); },
         DM_RESULT_NOT_SUPPORTED, older.scope("getAutoTransfer")},
        {"setVoicePrompt", [](BaseHostCommand& c) { return int(c.setVoicePrompt(1)); }, DM_RESULT_NOT_SUPPORTED,
         older.scope("setVoicePrompt")},
        // IAdvanceSettingsExt
        {"getMuteTone", [&](BaseHostCommand& c) { return int(ext(c).getMuteTone(&whole)); }, DM_RESULT_SUCCESS,
         older.scope("getMuteTone", readValue)},
        {"setMuteTone", [&](BaseHostCommand& c) { return int(ext(c).setMuteTone(1)); }, DM_RESULT_SUCCESS,
         older.scope("setMuteTone", writeValue)},
        {"getMuteReminderInterval", [&](BaseHostCommand& c) { return int(c.getMuteReminderInterval(&interval)); },
         DM_RESULT_SUCCESS, older.scope("getMuteReminderInterval", readValue)},
        {"setMuteReminderInterval", [](BaseHostCommand& c) { return int(c.setMuteReminderInterval(1)); },
         DM_RESULT_SUCCESS, older.scope("setMuteReminderInterval", writeValue)},
        {"getNoiseBlock", [&](BaseHostCommand& c) { return int(c.getNoiseBlock(&flag)); }, DM_RESULT_NOT_SUPPORTED,
         {}},
    };
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        OlderRig rig(wide());
        check(*rig.command);
    });
}

TEST(OlderCommandSettings2, AudioLimitAndTwaShareOneValue)
{
    OlderRig rig(wide());
    uint32_t value = 9;
    // 0x2C is 0010 1100 in binary. The audio limit sits in bits 2 and 3, which are both set and
    // give 3, and the upper half holds the TWA period.
    rig.headset->setFeatureValue(0xAA, 0x2C);
    EXPECT_EQ(rig.command->getAudioLimit(&value), DM_RESULT_NOT_SUPPORTED) << "mask bit 2 not set";
    EXPECT_EQ(value, 0u);
    // Sets bit 2 of the mask, which is feature 3. The same device value that was refused a moment
    // ago can now be read.
    rig.command->setFeatureSupported(0x4);
    EXPECT_EQ(rig.command->getAudioLimit(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(rig.command->setAudioLimit(1), DM_RESULT_SUCCESS);
    // Only bits 2 and 3 changed, from 11 to 01: 0x2C became 0x24. The 2 in the upper half
    // survived, which is the reason for reading the value before writing it.
    EXPECT_EQ(rig.feature(0xAA), 0x24u);

    krvtest::LogCapture log;
    // Replaces the mask, so that feature 12 is on and feature 3 is off again.
    rig.command->setFeatureSupported(0x8);
    rig.headset->setFeatureValue(0xAA, 0x5C);
    EXPECT_EQ(rig.command->getTWAPeriod(&value), DM_RESULT_ERROR);
    // 0x5C carries a 5 in its upper half, which is outside the range. The call returns an error
    // and still hands back 4, so the result code has to be looked at before the value.
    EXPECT_EQ(value, 4u);
    EXPECT_TRUE(log.contains("Unsupported value: 5 for TWA period received from device"));
    rig.headset->setFeatureValue(0xAA, 0x4E);
    EXPECT_EQ(rig.command->setTWAPeriod(2), DM_RESULT_SUCCESS);
    // The upper half went from 4 to 2 and the lower half 0xE was kept, the mirror image of the
    // audio limit case above.
    EXPECT_EQ(rig.feature(0xAA), 0x2Eu);
    EXPECT_EQ(rig.command->getTWAPeriod(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(rig.command->setTWAPeriod(0), DM_RESULT_ERROR);
    // A period of 0 is refused before the write, so the device keeps the 0x2E of the last good
    // call.
    EXPECT_EQ(rig.feature(0xAA), 0x2Eu);

    rig.headset->setFeatureValue(0xA6, 3);
    value = 9;
    EXPECT_EQ(rig.command->getPowerMode(&value), DM_RESULT_ERROR);
    // Power mode 3 is not accepted and the caller's 9 stays, unlike getAudioLimit, which set its
    // output to 0 on refusal.
    EXPECT_EQ(value, 9u);
}

TEST(OlderCommandSettings2, SwitchesReachTheirFeatureButtons)
{
    // Holds pointers to the setter and getter of one switch, so one loop can test them all. A new
    // switch needs just another row with its usage.
    struct Row {
        const char* name;
        uint16_t usage;
        DMResult (BaseHostCommand::*set)(bool);
        DMResult (BaseHostCommand::*get)(bool*);
    };
    const Row rows[] = {
        {"OTA", 0xA4, &BaseHostCommand::setOTAEnabled, &BaseHostCommand::getOTAEnabled},
        {"Docksense", 0xA3, &BaseHostCommand::setDocksenseEnabled, &BaseHostCommand::getDocksenseEnabled},
        {"BT interface", 0xCB, &BaseHostCommand::setBTInterfaceEnabled, &BaseHostCommand::getBTInterfaceEnabled},
        {"BT auto-connect", 0xCC, &BaseHostCommand::setBTAutoConnectEnabled, &BaseHostCommand::getBTAutoConnectEnabled},
        {"ACL polling", 0x97, &BaseHostCommand::setACLPollingEnabled, &BaseHostCommand::getACLPollingEnabled},
        {"BT voice", 0xCD, &BaseHostCommand::setBTVoiceCommandEnabled, &BaseHostCommand::getBTVoiceCommandEnabled},
        {"A2DP", 0x41, &BaseHostCommand::setA2DPEnabled, &BaseHostCommand::getA2DPEnabled},
        {"dial tone", 0xD8, &BaseHostCommand::setDialTone, &BaseHostCommand::getDialTone},
        {"audio sensing", 0xD7, &BaseHostCommand::setAudioSensing, &BaseHostCommand::getAudioSensing},
        {"answer on don", 0x70, &BaseHostCommand::setAnswerOnDon, &BaseHostCommand::getAnswerOnDon},
    };
    // One rig serves all rows, so the switches are turned on one after another and stay on.
    OlderRig rig(wide());
    for (const auto& row : rows) {
        EXPECT_EQ((rig.command->*row.set)(true), DM_RESULT_SUCCESS) << row.name;
        // The write has to be finished on the device side before its button is looked at,
        // otherwise the check could run too early.
        rig.model->waitIdle();
        // Looks at the usage in the device and not just at the getter. A setter and a getter that
        // shared the same wrong usage would agree with each other.
        EXPECT_TRUE(rig.headset->featureButton(row.usage)) << row.name;
        bool on = false;
        EXPECT_EQ((rig.command->*row.get)(&on), DM_RESULT_SUCCESS) << row.name;
        EXPECT_TRUE(on) << row.name;
    }
    // Password protection is tested by reading only, so the device's button is set directly.
    rig.headset->setFeatureButton(0x66, true);
    bool on = false;
    EXPECT_EQ(rig.command->isPasswordProtected(&on), DM_RESULT_SUCCESS);
    EXPECT_TRUE(on);
}

TEST(OlderCommandSettings2, WholeValuesAndTheirChecks)
{
    OlderRig rig(wide());
    krvtest::LogCapture log;
    // The signed twin of the IDeviceSettings setter with the same name.
    EXPECT_EQ(rig.command->setMuteTone(int32_t{2}), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setVolumeTone(3), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setMuteReminder(1), DM_RESULT_SUCCESS);
    // The top bit is set to show that the number goes out as unsigned 16 bits. Sign extension
    // would arrive as 0xFFFF8001 in the check below.
    EXPECT_EQ(rig.command->setMuteReminderInterval(uint16_t{0x8001}), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setPhoneLine(7), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setPhoneLine(3), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.feature(0xAF), 2u);
    EXPECT_EQ(rig.feature(0xAE), 3u);
    EXPECT_EQ(rig.feature(0x5A), 1u);
    EXPECT_EQ(rig.feature(0x27), 0x8001u);
    EXPECT_EQ(rig.feature(0xC3), 7u);
    uint32_t line = 0;
    EXPECT_EQ(rig.command->getPhoneLine(&line), DM_RESULT_SUCCESS);
    EXPECT_EQ(line, 7u);

    // Wider than the 16 bits the getter returns. The upper part is dropped and 0x2345 remains,
    // with success as the result.
    rig.headset->setFeatureValue(0x27, 0x12345);
    uint16_t interval = 0;
    EXPECT_EQ(rig.command->getMuteReminderInterval(&interval), DM_RESULT_SUCCESS);
    EXPECT_EQ(interval, 0x2345);
    int32_t tone = -1;
    EXPECT_EQ(rig.command->getMuteTone(&tone), DM_RESULT_SUCCESS);
    EXPECT_EQ(tone, 2);

    BaseHostCommand bare(nullptr);
    log.clear();
    // The argument is checked before the attributes. A wrong line number is therefore "invalid
    // argument" even without a device, and the missing attributes are not logged.
    EXPECT_EQ(bare.setPhoneLine(3), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseHostCommand::setPhoneLine - Unknown value is not supported for phone line"));
    EXPECT_FALSE(log.contains("DeviceAttributes are not initialized"));
    bool on = true;
    // Two getters that look alike treat missing attributes differently: this one answers "not
    // supported" and logs nothing, while getDialTone answers with an error and a line.
    EXPECT_EQ(bare.getAnswerOnDon(&on), DM_RESULT_NOT_SUPPORTED);
    EXPECT_FALSE(log.contains("DeviceAttributes are not initialized"));
    EXPECT_EQ(bare.getDialTone(&on), DM_RESULT_ERROR);
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseHostCommand::getDialTone - DeviceAttributes are not initialized"));
    EXPECT_EQ(bare.getMuteTone(&tone), DM_RESULT_ERROR);
    // The tone was 2 from the read above, so the 0 shows that the failed call reset it.
    EXPECT_EQ(tone, 0);
}

// The reminder settings are numbers, handed over whole both ways.
TEST(OlderCommandSettings2, ReminderValuesRoundTripWhole)
{
    OlderRig rig(wide());
    // Any value other than 0 and 1 shows that the setting is not squeezed into a bool on its way.
    // 3 and 0xC2 have to come back unchanged.
    EXPECT_EQ(rig.command->setMuteReminder(3), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setVoiceMuteReminder(0xC2), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.feature(0x5A), 3u);
    EXPECT_EQ(rig.feature(0x58), 0xC2u);
    uint32_t reminder = 0, voice = 0;
    EXPECT_EQ(rig.command->getMuteReminder(&reminder), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->getVoiceMuteReminder(&voice), DM_RESULT_SUCCESS);
    EXPECT_EQ(reminder, 3u);
    EXPECT_EQ(voice, 0xC2u);
}

TEST(OlderCommandSettings2, ConstantDialToneIsNotWritten)
{
    {
        // The descriptor declares 0xD8 a Constant item: it is no button to write.
        OlderRig rig(wide({.constantDialTone = true}));
        // Refused through the descriptor alone; no list of constant usages is given to this rig.
        EXPECT_EQ(rig.command->setDialTone(true), DM_RESULT_NOT_SUPPORTED);
        EXPECT_TRUE(rig.takeWrites().empty());
    }
    // A button that the attributes call constant is not written either.
    OlderRig rig(wide(), 0xAD99, 0x0123, {0xD8});
    EXPECT_TRUE(rig.command->isConstant(0xD8));
    EXPECT_EQ(rig.command->setDialTone(true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(rig.takeWrites().empty());
    bool on = true;
    // Constant blocks only the write. The getter still asks the device, and the starting value
    // true shows that the false was really read.
    EXPECT_EQ(rig.command->getDialTone(&on), DM_RESULT_SUCCESS) << "reading it is fine";
    EXPECT_FALSE(on);
}

TEST(OlderCommandSettings2, OrientationAndRestorePressOutputButtons)
{
    OlderRig rig(wide());
    EXPECT_EQ(rig.command->setVolumeControlOrientation(1), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->setVolumeControlOrientation(4), DM_RESULT_SUCCESS);
    rig.takeWrites();
    // The argument selects the button: 1 presses 0x43 and 4 presses 0x42, each released again
    // before the next.
    EXPECT_EQ(rig.headset->outputChanges(), (Changes{{0x43, 1}, {0x43, 0}, {0x42, 1}, {0x42, 0}}));

    rig.headset->clearOutputChanges();
    EXPECT_EQ(rig.command->restoreDefaultSettings(), DM_RESULT_SUCCESS);
    // One report and no release, unlike the other momentary buttons. The button is cleared in the
    // command's own buffer only.
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{report({kCallButtons, 0x20})}));
    // The next write of that report does not restore the defaults again.
    EXPECT_EQ(rig.command->Flash(), DM_RESULT_SUCCESS);
    // Flash uses the same report. If the buffer had kept the restore bit, its first report would
    // show 0x22 instead of 0x02.
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{report({kCallButtons, 0x02}), report({kCallButtons, 0x00})}));
}

TEST(OlderCommandSettings2, EachInterfaceReachesItsOwnBody)
{
    OlderRig rig(wide());
    // Usage 0xC8 packs the tone into its top two bits: 0x80 >> 6 = 2. The other mute tone has
    // usage 0xAF to itself and is set to 5, so the two getters cannot be confused.
    rig.headset->setFeatureValue(0xC8, 0x80); // bits 6-7: the IDeviceSettings mute tone 2
    rig.headset->setFeatureValue(0xAF, 5);    // the whole IAdvanceSettingsExt mute tone
    rig.headset->setFeatureValue(0xA5, 4);
    rig.headset->setInputState(0xF2, 1);
    // The calls go through the interface pointers, as a client would make them. With several base
    // classes that declare similar names, this shows that each slot leads to its own method and
    // not to one that merely looks alike.
    IDeviceSettings* settings = rig.command;
    IAdvanceSettingsExt* advancedExt = rig.command;
    IAdvanceSettings* advanced = rig.command;
    IHostCommandExt* ext = rig.command;
    IMOCCommandExt* mocExt = rig.command;
    uint32_t tone = 0;
    int32_t wholeTone = 0;
    EXPECT_EQ(settings->getMuteTone(&tone), DM_RESULT_SUCCESS);
    EXPECT_EQ(advancedExt->getMuteTone(&wholeTone), DM_RESULT_SUCCESS);
    EXPECT_EQ(tone, 2u);
    // 5 needs three bits, so it could not have come from the two-bit field of the other interface.
    EXPECT_EQ(wholeTone, 5);
    uint32_t link = 0;
    EXPECT_EQ(ext->getAudioLinkState(&link), DM_RESULT_SUCCESS);
    EXPECT_EQ(link, 4u);
    EXPECT_TRUE(mocExt->getMOCStateF2());
    uint32_t value = 1;
    // An IAdvanceSettings operation that the older headset lacks. The call must land in the method
    // that refuses and not in a neighbouring one.
    EXPECT_EQ(advanced->getVoicePrompt(&value), DM_RESULT_NOT_SUPPORTED);
    bool on = true;
    EXPECT_EQ(advancedExt->getNoiseBlock(&on), DM_RESULT_NOT_SUPPORTED);
}

TEST(OlderCommandSettings2, UnsupportedOperationsLeaveTheirArguments)
{
    OlderRig rig(wide());
    krvtest::LogCapture log;
    // Values no getter would set by chance, checked after three refused calls. A refused operation
    // of this kind must not even clear its output.
    uint32_t value = 42;
    bool on = true;
    EXPECT_EQ(rig.command->getAutoPause(&value), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->getAntiStartleEnabled(&on), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->getDECTMode(&on), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(value, 42u);
    EXPECT_TRUE(on);
    // Unsupported operations come in two sorts, those that trace and those that are silent. Both
    // are pinned here, so adding or removing a trace is noticed.
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseHostCommand::getAutoPause - entry"));
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseHostCommand::getDECTMode - entry"));
    EXPECT_FALSE(log.contains("getAntiStartleEnabled"));
    EXPECT_FALSE(rig.command->getMOCHookDropped());
    EXPECT_EQ(rig.command->setMOCHookPending(true), DM_RESULT_NOT_SUPPORTED);
    // Covers all calls above at once: an operation that is not supported must not send a report.
    EXPECT_TRUE(rig.takeWrites().empty());
}

} // namespace
