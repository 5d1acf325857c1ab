// The HID-pipe codec: the decoder fed literal frames, and the encoder's
// reports as the simulated display phone receives them.

#include "devicecore/events/display_phone_rig.h"
#include "devicecore/events/hid_pipe_data_decode.h"
#include "devicecore/events/hid_pipe_data_encode.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using krvtest::display::Bytes;
using krvtest::display::DisplayPhoneRig;
using krvtest::display::padded;
using KRVDeviceCore::HidPipeDataDecode;
using KRVDeviceCore::HidPipeDataEncode;

// Keeps a copy of each event. The decoder's args belong to a unique_ptr local to the decoding
// method, so a stored reference would dangle once that method returns.
struct Collector : IMOCEventsExtCallback {
    void onCallInfoReceived(const CallInfoEventArgs& args) override { events.push_back(args); }
    std::vector<CallInfoEventArgs> events;
};

// The 22-byte entry of call n: state n, id n repeated, value 0x0100 + n, extra 7.
Bytes callEntry(uint8_t n)
{
    Bytes entry{n};
    entry.insert(entry.end(), 16, n);
    // The value is little-endian: for n = 3 the bytes 03 01 00 00 read back as 0x0103. With state,
    // 16 id bytes, value and extra the entry comes to 1 + 16 + 4 + 1 = 22 bytes.
    entry.insert(entry.end(), {static_cast<uint8_t>(n), 0x01, 0x00, 0x00, 7});
    return entry;
}

// Three calls: a 67-byte payload, 55 bytes in the first report, 12 in the second.
Bytes threeCalls()
{
    // The leading byte announces the number of calls; decodeCalls takes it as an upper limit, not
    // as proof that the entries are there.
    Bytes payload{3};
    for (uint8_t n = 1; n <= 3; ++n) {
        const Bytes e = callEntry(n);
        payload.insert(payload.end(), e.begin(), e.end());
    }
    return payload;
}

// Builds a first report with a nine-byte header. `total` is written as given, so a case can
// announce more bytes than it delivers, while the chunk field holds what this report really
// carries. For 67 bytes the header ends in 43 00 37 00.
Bytes first(uint8_t type, uint16_t total, const Bytes& payload)
{
    // 64 bytes less the nine header bytes leave room for 55.
    const auto chunk = static_cast<uint16_t>(std::min<size_t>(payload.size(), 55));
    Bytes report{2, 0xFF, 1, type, 1, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8),
                 static_cast<uint8_t>(chunk), static_cast<uint8_t>(chunk >> 8)};
    report.insert(report.end(), payload.begin(), payload.begin() + chunk);
    return padded(report);
}

// Builds a continuation: four header bytes, then up to 60 payload bytes. `from` must not exceed
// the payload size, because the copied range starts there. From 55 of a 67-byte payload it copies
// 12 bytes and the rest is padding.
Bytes next(uint8_t sequence, const Bytes& payload, size_t from)
{
    Bytes report{2, 0xFF, sequence, 0x10};
    report.insert(report.end(), payload.begin() + from, payload.begin() + std::min(payload.size(), from + 60));
    return padded(report);
}

// The third entry covers payload bytes 45 to 66 and is therefore split across the two reports, so
// its fields come out right only if the pieces are joined at the correct offsets.
TEST(HidPipeDecoder, MultiCallStateFiresOnlyOnceItsLastReportArrives)
{
    HidPipeDataDecode decoder(64, nullptr, 2);
    Collector collector;
    ASSERT_EQ(decoder.regCbMOCEventsExt(&collector), DM_RESULT_SUCCESS);
    const Bytes payload = threeCalls();
    decoder.DecodeMultiCallState(first(9, 67, payload));
    EXPECT_TRUE(collector.events.empty());
    // This raises the received count from 55 to 115, which passes the announced 67 and completes
    // the message.
    decoder.AppendPacket(next(2, payload, 55));
    ASSERT_EQ(collector.events.size(), 1u);
    const CallInfoEventArgs& e = collector.events[0];
    EXPECT_EQ(e.kind, 1u);
    EXPECT_EQ(e.count, 3u);
    EXPECT_EQ(e.calls[2].callState, 3u);
    EXPECT_EQ(e.calls[2].callId[15], 3);
    EXPECT_EQ(e.calls[2].callValue, 0x0103u);
    EXPECT_EQ(e.calls[2].callExtra, 7u);
    // A call-state message carries no names, so the name fields must stay empty strings.
    EXPECT_EQ(e.calls[0].callerName[0], L'\0');
}

// Six entries and the count byte make 133 bytes, sent as 55 + 60 + 18. All six arrive whole, so
// the limit that applies is the size of the event's call array.
TEST(HidPipeDecoder, SixAnnouncedCallsGiveFour)
{
    HidPipeDataDecode decoder(64, nullptr, 2);
    Collector collector;
    decoder.regCbMOCEventsExt(&collector);
    Bytes payload{6};
    for (uint8_t n = 1; n <= 6; ++n) {
        const Bytes e = callEntry(n);
        payload.insert(payload.end(), e.begin(), e.end());
    }
    decoder.DecodeMultiCallState(first(9, static_cast<uint16_t>(payload.size()), payload));
    decoder.AppendPacket(next(2, payload, 55));
    decoder.AppendPacket(next(3, payload, 115));
    ASSERT_EQ(collector.events.size(), 1u);
    EXPECT_EQ(collector.events[0].count, 4u);
}

// A name of `units` code units 'a', 'b', ... as a caller-name payload.
Bytes namePayload(size_t units)
{
    // Same layout as decodeName reads: 16 id bytes, a four-byte little-endian value (here
    // 0x12345678), then UTF-16LE text. The length is 20 + 2 * units.
    Bytes payload(16, 0xC1);
    payload.insert(payload.end(), {0x78, 0x56, 0x34, 0x12});
    for (size_t i = 0; i < units; ++i)
        payload.insert(payload.end(), {static_cast<uint8_t>('a' + i % 26), 0});
    return payload;
}

TEST(HidPipeDecoder, AFriendlyNameOf200UnitsIsCutTo127)
{
    HidPipeDataDecode decoder(64, nullptr, 2);
    Collector collector;
    decoder.regCbMOCEventsExt(&collector);
    const Bytes payload = namePayload(200); // 420 bytes: 55 + 7 continuations of 60
    decoder.DecodeFriendlyName(first(11, static_cast<uint16_t>(payload.size()), payload));
    // The first report has sequence number 1, so continuations count from 2, here up to 8. After
    // six of them 415 bytes are counted, still short of 420, so only the seventh completes the
    // message.
    uint8_t sequence = 2;
    for (size_t from = 55; from < payload.size(); from += 60)
        decoder.AppendPacket(next(sequence++, payload, from));
    ASSERT_EQ(collector.events.size(), 1u);
    const CallInfo& call = collector.events[0].calls[0];
    EXPECT_EQ(collector.events[0].kind, 3u);
    EXPECT_EQ(call.callValue, 0x12345678u);
    // The field holds 128 wide characters, and the last place is needed for the terminating zero.
    EXPECT_EQ(std::wstring(call.friendlyName).size(), 127u);
    EXPECT_EQ(call.friendlyName[126], L'a' + 126 % 26);
    EXPECT_EQ(call.callerName[0], L'\0');
}

// One way of feeding the decoder reports that must not yield an event for the faulty part, with
// the log lines it may leave.
struct DropCase {
    const char* name;
    std::function<void(HidPipeDataDecode&, const Bytes&)> feed; // given a 2-report caller name
    std::vector<std::string> logged;                            // lines above trace level, in order
};

// The first case jumps from sequence number 1 to 3: enough bytes are counted to complete the
// message, but reassembly refuses it. In the second no message was ever started, so there is no
// list to append to.
const DropCase kDropCases[] = {
    {"SequenceGap2To4",
     [](HidPipeDataDecode& d, const Bytes& p) {
         d.DecodeCallerName(first(10, static_cast<uint16_t>(p.size()), p));
         d.AppendPacket(next(3, p, 55));
     },
     {}},
    {"StrayContinuation", [](HidPipeDataDecode& d, const Bytes& p) { d.AppendPacket(next(2, p, 55)); }, {}},
    {"ContinuationAfterACompletedMessage",
     [](HidPipeDataDecode& d, const Bytes&) {
         // Three units give 26 bytes, which fit in one report. The message completes at once and
         // its list is emptied, so the continuation that follows finds nothing in progress.
         const Bytes short_ = namePayload(3);
         d.DecodeCallerName(first(10, static_cast<uint16_t>(short_.size()), short_));
         d.AppendPacket(next(2, short_, 0));
     },
     {}},
    {"FirstReportUnderNineBytes",
     [](HidPipeDataDecode& d, const Bytes& p) {
         // Eight bytes end inside the chunk field. The report is refused before the decoder
         // changes its state, so the continuation after it is ignored as well.
         d.DecodeCallerName(Bytes{2, 0xFF, 1, 10, 1, 70, 0, 55});
         d.AppendPacket(next(2, p, 55));
     },
     {"KRVDeviceCore::HidPipeDataDecode::startMessage - HID pipe first report shorter than its header dropped"}},
    {"OverstatedLength",
     [](HidPipeDataDecode& d, const Bytes& p) {
         // 180 bytes are announced but only 55 + 60 = 115 get counted, so the message stays
         // pending until the next first report of its type replaces it.
         d.DecodeCallerName(first(10, static_cast<uint16_t>(p.size() + 100), p));
         d.AppendPacket(next(2, p, 55));
     },
     {}},
};

class HidPipeDecoderDrops : public ::testing::TestWithParam<DropCase> {};

// Runs each faulty feed, then sends a correct two-report message through the same decoder. That
// second part shows that leftovers of the dropped message do not leak into the next one.
TEST_P(HidPipeDecoderDrops, NothingIsFiredAndTheNextMessageStartsAfresh)
{
    HidPipeDataDecode decoder(64, nullptr, 2);
    Collector collector;
    decoder.regCbMOCEventsExt(&collector);
    const Bytes payload = namePayload(30); // 80 bytes: two reports
    krvtest::LogCapture log;
    log.clear();
    GetParam().feed(decoder, payload);
    std::vector<std::string> logged;
    // The decoding methods also write trace lines for entry and exit; those are left out so that
    // only warnings and the like are compared.
    for (const auto& record : log.records())
        if (record.level > log4cplus::TRACE_LOG_LEVEL)
            logged.push_back(record.text);
    EXPECT_EQ(logged, GetParam().logged) << "a dropped message leaves no line but the short report's";
    // Events are counted relative to this point, because one of the cases legitimately completes a
    // short message of its own.
    const size_t before = collector.events.size();
    decoder.DecodeCallerName(first(10, 80, payload));
    decoder.AppendPacket(next(2, payload, 55));
    if (std::string(GetParam().name) == "ContinuationAfterACompletedMessage") {
        ASSERT_EQ(before, 1u); // the short message itself
    } else {
        EXPECT_EQ(before, 0u);
    }
    ASSERT_EQ(collector.events.size(), before + 1);
    EXPECT_EQ(std::wstring(collector.events.back().calls[0].callerName).size(), 30u);
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so the names in the
// table must keep to these.
INSTANTIATE_TEST_SUITE_P(Table, HidPipeDecoderDrops, ::testing::ValuesIn(kDropCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With length -1 there is no way to tell how much payload a report holds. The 24-byte message
// would otherwise complete in a single report, so the missing event comes from the length check
// alone.
TEST(HidPipeDecoder, AnUnknownReportLengthDropsEverything)
{
    HidPipeDataDecode decoder(-1, nullptr, 0xFF);
    Collector collector;
    decoder.regCbMOCEventsExt(&collector);
    const Bytes payload = namePayload(2);
    decoder.DecodeCallerName(first(10, static_cast<uint16_t>(payload.size()), payload));
    decoder.AppendPacket(next(2, payload, 0));
    EXPECT_TRUE(collector.events.empty());
    // Registration does not depend on the report length: a null callback is refused, and a
    // callback can be removed only once.
    EXPECT_EQ(decoder.regCbMOCEventsExt(nullptr), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(decoder.unregCbMOCEventsExt(&collector), DM_RESULT_SUCCESS);
    EXPECT_EQ(decoder.unregCbMOCEventsExt(&collector), DM_RESULT_NOT_FOUND);
}

// --- the encoder against the simulated display phone ---

TEST(HidPipeEncoder, FiftyFivePayloadBytesTakeOneReportFiftySixTwo)
{
    DisplayPhoneRig rig;
    HidPipeDataEncode encoder(64, rig.command, 2);
    Bytes payload(56);
    // Byte values equal their position counted from 1, so a value seen in a report shows which
    // payload byte it is.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i + 1);

    // 55 bytes exactly fill the first report: total and chunk are both 0x37, and the last payload
    // byte lands in the report's last byte.
    ASSERT_EQ(encoder.SendData(13, Bytes(payload.begin(), payload.begin() + 55)), DM_RESULT_SUCCESS);
    std::vector<Bytes> writes = rig.takeWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(Bytes(writes[0].begin(), writes[0].begin() + 10), (Bytes{0x02, 0xFF, 0x01, 0x0D, 0x01, 0x37, 0x00, 0x37, 0x00, 0x01}));
    EXPECT_EQ(writes[0][63], 0x37);

    ASSERT_EQ(encoder.SendData(13, payload), DM_RESULT_SUCCESS);
    writes = rig.takeWrites();
    ASSERT_EQ(writes.size(), 2u);
    // With 56 bytes the total becomes 0x38 while the chunk stays at 0x37; the one byte left over,
    // 0x38, travels in continuation number 2.
    EXPECT_EQ(Bytes(writes[0].begin(), writes[0].begin() + 9), (Bytes{0x02, 0xFF, 0x01, 0x0D, 0x01, 0x38, 0x00, 0x37, 0x00}));
    EXPECT_EQ(writes[1], padded({0x02, 0xFF, 0x02, 0x10, 0x38}));
    const auto messages = rig.phone->messages();
    // Unlike the writes, which are taken out after each send, the phone's messages add up over
    // both sends.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].payload, payload);
    EXPECT_EQ(messages[1].reports, 2u);
    EXPECT_TRUE(rig.phone->frameErrors().empty());
}

// The total length field holds 16 bits: a longer payload is sent cut to its
// first 65,535 bytes, with that total, rather than with a total that wrapped.
TEST(HidPipeEncoder, APayloadOver65535BytesIsCutToThem)
{
    DisplayPhoneRig rig;
    HidPipeDataEncode encoder(64, rig.command, 2);
    Bytes payload(70000);
    // i * 7 alone would repeat every 256 bytes; the slowly growing i / 251 shifts the pattern, so
    // bytes taken from a wrong offset show up as a mismatch.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7 + i / 251);

    ASSERT_EQ(encoder.SendData(13, payload), DM_RESULT_SUCCESS);
    const std::vector<Bytes> writes = rig.takeWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(Bytes(writes[0].begin(), writes[0].begin() + 9), (Bytes{0x02, 0xFF, 0x01, 0x0D, 0x01, 0xFF, 0xFF, 0x37, 0x00}));
    // 55 bytes in the first report, 60 in each continuation.
    EXPECT_EQ(writes.size(), 1 + (65535 - 55 + 59) / 60);
    // Strips the nine-byte and four-byte headers and joins the rest. The last continuation carries
    // 20 payload bytes, so 40 zero bytes follow the 65,535.
    Bytes sent(writes[0].begin() + 9, writes[0].end());
    for (size_t i = 1; i < writes.size(); ++i)
        sent.insert(sent.end(), writes[i].begin() + 4, writes[i].end());
    ASSERT_GE(sent.size(), 65535u);
    EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + 65535, sent.begin()));
    EXPECT_TRUE(std::all_of(sent.begin() + 65535, sent.end(), [](uint8_t b) { return b == 0; })) << "padding only";
}

// The older command whose n-th raw write fails with a code.
class FailingWrite : public KRVDeviceCore::BaseHostCommand {
public:
    FailingWrite(IDevice* device, int failing) : BaseHostCommand(device), failing_(failing) {}
    DMResult setData(int32_t kind, const uint8_t* data, int32_t size) override
    {
        // The counter goes up for the failing call too, but that call never reaches the base
        // class, so the phone does not see it.
        return ++writes == failing_ ? static_cast<DMResult>(8) : BaseHostCommand::setData(kind, data, size);
    }
    int writes = 0;

private:
    int failing_;
};

// 120 bytes need three reports (55 + 60 + 5). SendData is called without the secret flag, so each
// report passes through the overridden setData, where the second one fails.
TEST(HidPipeEncoder, AFailingWriteEndsTheMessageWithItsCode)
{
    DisplayPhoneRig rig;
    FailingWrite command(rig.device, 2);
    HidPipeDataEncode encoder(64, &command, 2);
    EXPECT_EQ(encoder.SendData(13, Bytes(120, 1)), 8);
    EXPECT_EQ(command.writes, 2); // the third report is never written
    EXPECT_EQ(rig.takeWrites().size(), 1u);
    // These three are refused before anything is written: an unknown length, no command to write
    // through, and a length of 9 that leaves no room for payload.
    EXPECT_EQ(HidPipeDataEncode(-1, rig.command, 2).SendData(13, Bytes(1, 1)), DM_RESULT_ERROR);
    EXPECT_EQ(HidPipeDataEncode(64, nullptr, 2).SendData(13, Bytes(1, 1)), DM_RESULT_ERROR);
    // A report that cannot hold the first report's nine header bytes and a payload byte.
    EXPECT_EQ(HidPipeDataEncode(9, rig.command, 2).SendData(13, Bytes(1, 1)), DM_RESULT_ERROR);
    EXPECT_TRUE(rig.takeWrites().empty());
}

} // namespace

namespace {

using Line = krvtest::CapturedRecord;
using krvtest::display::Call;

// Expected trace lines of one encoder operation, with `inner` holding the lines written while it
// runs. The prefix must match HPE_NAME in the encoder.
std::vector<Line> encoder(const std::string& operation, std::vector<Line> inner = {})
{
    return krvtest::scopeLines("DeviceManager", "HidPipeDataEncode::" + operation, std::move(inner));
}
// As for the encoder, but decoder operations log their name with the namespace in front, as
// HPD_NAME builds it.
std::vector<Line> decoder(const std::string& operation, std::vector<Line> inner = {})
{
    return krvtest::scopeLines("DeviceManager", "KRVDeviceCore::HidPipeDataDecode::" + operation, std::move(inner));
}

// The codec's own lines: those its two classes write under "DeviceManager",
// without the host command's lines of each report write.
std::vector<Line> codecLines(const krvtest::LogCapture& log)
{
    // Records are picked by how their text starts, so the decoder's short-report warning is kept
    // along with the trace lines.
    std::vector<Line> lines;
    for (auto& l : log.componentLines())
        if (l.text.starts_with("HidPipeDataEncode::") || l.text.starts_with("KRVDeviceCore::HidPipeDataDecode::"))
            lines.push_back(l);
    return lines;
}

// One operation on the shared encoder or decoder. The name serves only SCOPED_TRACE and may
// therefore contain spaces and commas. Operations that return nothing report 0.
struct CodecLinesCase {
    const char* name;
    std::function<int(HidPipeDataEncode&, HidPipeDataDecode&)> call;
    int result;
    std::vector<Line> lines;
};

} // namespace

// Every operation of the encoder against the simulated display phone, and of
// the decoder: its result and the whole sequence of its lines, in order.
TEST(HidPipeCodec, EveryOperationWritesItsLinesInOrder)
{
    DisplayPhoneRig rig;
    krvtest::ComponentLoggers loggers({"DeviceManager"});
    krvtest::LogCapture log;
    // Static, so that the lambdas without a capture list below can use these objects; `name` is an
    // ordinary local and needs the lambdas that capture by reference.
    static Call call(1, L"Ann", L"Bob");
    static ICallInfo* calls[] = {&call};
    static const DisplayDateTime when{2024, 3, 5, 9, 7, 3};
    const Bytes name = namePayload(30); // two reports
    const std::vector<Line> shortReport = {{log4cplus::WARN_LOG_LEVEL, "DeviceManager",
                                            "KRVDeviceCore::HidPipeDataDecode::startMessage - HID pipe first report "
                                            "shorter than its header dropped"}};
    // The order of the rows matters: they share one encoder and one decoder, and a message begun
    // in one row may be finished in the next.
    const CodecLinesCase cases[] = {
        {"SetLocale", [](HidPipeDataEncode& e, HidPipeDataDecode&) { return int(e.SetLocale(1033)); }, 0,
         encoder("SetLocale")},
        {"SetPresence", [](HidPipeDataEncode& e, HidPipeDataDecode&) { return int(e.SetPresence(1, 2)); }, 0,
         encoder("SetPresence")},
        {"SetDefaultSoftphone", [](HidPipeDataEncode& e, HidPipeDataDecode&) { return int(e.SetDefaultSoftphone(1)); },
         0, encoder("SetDefaultSoftphone")},
        {"SetSoftphoneName",
         [](HidPipeDataEncode& e, HidPipeDataDecode&) { return int(e.SetSoftphoneName(1, L"Soft")); }, 0,
         encoder("SetSoftphoneName")},
        {"SetDateTime", [](HidPipeDataEncode& e, HidPipeDataDecode&) { return int(e.SetDateTime(&when)); }, 0,
         encoder("SetDateTime")},
        {"SetDateTimeFormat", [](HidPipeDataEncode& e, HidPipeDataDecode&) { return int(e.SetDateTimeFormat(1033)); },
         0, encoder("SetDateTimeFormat")},
        {"SetMultiCallState, no call",
         [](HidPipeDataEncode& e, HidPipeDataDecode&) { return int(e.SetMultiCallState(0, nullptr)); }, 0,
         encoder("SetMultiCallState")},
        {"SetMultiCallState, one call",
         [](HidPipeDataEncode& e, HidPipeDataDecode&) { return int(e.SetMultiCallState(1, calls)); }, 0,
         encoder("SetMultiCallState",
                 krvtest::joinLines({encoder("SendCallerName"), encoder("SendFriendlyName")}))},
        {"unknown report length", [](HidPipeDataEncode&, HidPipeDataDecode&) {
             // The length check sits in SendData, inside the trace scope of SetLocale, so the
             // scope's lines appear even though the call fails.
             return int(HidPipeDataEncode(-1, nullptr, 2).SetLocale(1033));
         }, 1, encoder("SetLocale")},
        {"DecodeMultiCallState",
         [](HidPipeDataEncode&, HidPipeDataDecode& d) {
             // 67 bytes are announced and 55 delivered, so the message is left pending for the
             // AppendPacket row.
             d.DecodeMultiCallState(first(9, 67, threeCalls()));
             return 0;
         },
         0, decoder("DecodeMultiCallState")},
        {"AppendPacket",
         [](HidPipeDataEncode&, HidPipeDataDecode& d) {
             // Completes the pending message. No callback is registered yet, and the lines are the
             // same as for any other continuation.
             d.AppendPacket(next(2, threeCalls(), 55));
             return 0;
         },
         0, decoder("AppendPacket")},
        {"DecodeCallerName",
         [&](HidPipeDataEncode&, HidPipeDataDecode& d) {
             d.DecodeCallerName(first(10, static_cast<uint16_t>(name.size()), name));
             return 0;
         },
         0, decoder("DecodeCallerName")},
        {"DecodeFriendlyName",
         [&](HidPipeDataEncode&, HidPipeDataDecode& d) {
             d.DecodeFriendlyName(first(11, static_cast<uint16_t>(name.size()), name));
             return 0;
         },
         0, decoder("DecodeFriendlyName")},
        {"a first report shorter than its header",
         [](HidPipeDataEncode&, HidPipeDataDecode& d) {
             // The warning is written while DecodeCallerName is still running, so it is expected
             // between that operation's own lines.
             d.DecodeCallerName(Bytes{2, 0xFF, 1, 10, 1, 70, 0, 55});
             return 0;
         },
         0, decoder("DecodeCallerName", shortReport)},
        {"regCbMOCEventsExt",
         [](HidPipeDataEncode&, HidPipeDataDecode& d) {
             // Static, because the decoder still holds the pointer after this lambda has returned.
             static Collector collector;
             return int(d.regCbMOCEventsExt(&collector));
         },
         0, {}},
        {"unregCbMOCEventsExt",
         [](HidPipeDataEncode&, HidPipeDataDecode& d) {
             // A different object from the one in the row above, and never registered, so the
             // result is the code for a callback that was not found.
             static Collector collector;
             return int(d.unregCbMOCEventsExt(&collector));
         },
         4, {}},
    };
    HidPipeDataEncode encode(64, rig.command, 2);
    HidPipeDataDecode decode(64, nullptr, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the lines of earlier rows, so that each comparison covers a single operation.
        log.clear();
        EXPECT_EQ(c.call(encode, decode), c.result);
        EXPECT_EQ(codecLines(log), c.lines);
    }
}
