// FWU mails in reports and their trace lines.

#include <gtest/gtest.h>

#include "flashmanager/drivers/fwu/fwu_framing.h"
#include "flashmanager/drivers/fwu/fwu_log.h"
#include "flashmanager/drivers/fwu/fwu_mails.h"
#include "testsupport/temp_dir.h"

namespace flashmanager::drivers::fwu {
namespace {

using Bytes = std::vector<uint8_t>;

// Bytes 1, 2, 3 and so on. Up to 255 of them none is zero, so payload can't be mistaken for the
// zero padding of a report, and a lost or swapped byte shows up.
Bytes counting(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i + 1);
    return b;
}

TEST(FwuFraming, MailsAreCutIntoFixedSizeReports)
{
    const Bytes three = {0x01, 0x4F, 0x00};
    auto reports = cutMail(0x30, 64, three.data(), three.size());
    ASSERT_EQ(reports.size(), 1u);
    // Report id, first-report marker 0x20, mail length 3, then the mail. The rest of the 64 bytes
    // is zero.
    Bytes expected = {0x30, 0x20, 0x03, 0x01, 0x4F, 0x00};
    expected.resize(64, 0);
    EXPECT_EQ(reports[0], expected);

    // A first report carries 64 - 3 = 61 bytes and a continuation 64 - 2 = 62. The lengths sit at
    // the edges: 61 just fits one report, 62 spills a single byte, and 255 = 61 + 3 * 62 + 8.
    struct Case {
        size_t length;
        std::vector<size_t> carried;
    } cases[] = {{61, {61}}, {62, {61, 1}}, {100, {61, 39}}, {160, {61, 62, 37}}, {255, {61, 62, 62, 62, 8}}};
    for (const auto& k : cases) {
        const Bytes mail = counting(k.length);
        reports = cutMail(0x30, 64, mail.data(), mail.size());
        // Must stop the test on a mismatch, because the loop below uses the report index for
        // k.carried too.
        ASSERT_EQ(reports.size(), k.carried.size()) << k.length;
        Bytes joined;
        for (size_t i = 0; i < reports.size(); ++i) {
            ASSERT_EQ(reports[i].size(), 64u);
            EXPECT_EQ(reports[i][0], 0x30);
            EXPECT_EQ(reports[i][1], i == 0 ? 0x20 : 0x80);
            // The first report has id, marker and length in front of the payload; a continuation
            // has no length byte.
            const size_t head = i == 0 ? 3 : 2;
            joined.insert(joined.end(), reports[i].begin() + long(head), reports[i].begin() + long(head + k.carried[i]));
            for (size_t j = head + k.carried[i]; j < 64; ++j)
                EXPECT_EQ(reports[i][j], 0) << k.length << " report " << i;
        }
        EXPECT_EQ(joined, mail) << k.length;
        if (k.length == 100) {
            // The length byte gives the whole mail, not the 61 bytes carried in this report.
            EXPECT_EQ(reports[0][2], 100);
        }
    }
    krvtest::TempDir dir; // the refusal is logged
    setFwuLogPath((dir.path() / "fwuapi.log").string());
    // One more than the one-byte length field can hold. Such a mail gives no reports at all rather
    // than a cut one.
    const Bytes tooLong = counting(256);
    EXPECT_TRUE(cutMail(0x30, 64, tooLong.data(), tooLong.size()).empty());
    // The log is closed while the temporary folder still exists, since dir is removed at the end
    // of the test. Afterwards the path is pointed away from that folder, so later tests don't log
    // into it.
    closeFwuLog();
    setFwuLogPath("fwuapi.log");
}

TEST(FwuFraming, ReassemblyRoundTripsAndIgnoresStrayContinuations)
{
    MailReassembler r;
    Bytes stray(64, 0);
    stray[0] = 0x30;
    stray[1] = 0x80;
    // A continuation with no first report before it yields nothing and must not start a mail
    // either.
    EXPECT_FALSE(r.feed(stray.data(), stray.size(), 64));
    EXPECT_FALSE(r.open());

    // Exactly L - 3: dispatched at once.
    const Bytes fits = counting(61);
    auto reports = cutMail(0x30, 64, fits.data(), fits.size());
    auto got = r.feed(reports[0].data(), reports[0].size(), 64);
    ASSERT_TRUE(got);
    EXPECT_FALSE(r.open());
    auto mail = mailOf(*got);
    ASSERT_TRUE(mail);
    EXPECT_EQ(Bytes(mail->mail, mail->mail + mail->length), fits);

    // Each length needs at least one continuation. The same reassembler serves all of them, so
    // anything left over from one mail would spoil the next.
    for (size_t length : {62u, 100u, 160u, 255u}) {
        const Bytes m = counting(length);
        reports = cutMail(0x30, 64, m.data(), m.size());
        std::optional<Bytes> done;
        for (size_t i = 0; i < reports.size(); ++i) {
            done = r.feed(reports[i].data(), reports[i].size(), 64);
            // Only the last report may complete the mail: for 160 bytes the first two feeds return
            // nothing and the third returns it all.
            EXPECT_EQ(done.has_value(), i + 1 == reports.size()) << length;
        }
        ASSERT_TRUE(done);
        mail = mailOf(*done);
        ASSERT_TRUE(mail);
        EXPECT_EQ(Bytes(mail->mail, mail->mail + mail->length), m) << length;
    }
    // A short report and an unknown marker.
    const Bytes tiny = {0x30, 0x20};
    EXPECT_FALSE(r.feed(tiny.data(), tiny.size(), 64));
    Bytes other(64, 0);
    other[0] = 0x30;
    other[1] = 0x10;
    // A full-size report with a marker that is neither 0x20 nor 0x80 is still handed back by feed.
    // It is mailOf that finds no mail in it.
    got = r.feed(other.data(), other.size(), 64);
    ASSERT_TRUE(got);
    EXPECT_FALSE(mailOf(*got));
}

// A mail and the exact lines expected for it; an empty list means the mail must not be traced.
struct TraceCase {
    Bytes mail;
    std::vector<TraceLine> lines;
};

TEST(FwuTrace, MailsTraceAsTheLibraryLogsThem)
{
    // Exactly 26 bytes, the fixed part with nothing after it, so it takes the short form. The ID
    // is stored low byte first: 78 56 34 12 reads as 12345678.
    const Bytes notifyShort = {0x02, 0x4F, 0x01, 0x00, 0x78, 0x56, 0x34, 0x12, 0x10, 0x00, 0x00, 0x00, 0x01,
                               0x24, 0x01, 0x15, 0x10, 0x30, 0x00, 0x10, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00};
    Bytes notifyLong = notifyShort;
    // Byte 12 is the mode; 0x21 is Main with an aux bit set. The bytes added next are Aux 0x1234,
    // a name length of 3 and a zero-padded name, which brings the mail to 44 bytes and so to the
    // long form.
    notifyLong[12] = 0x21;
    notifyLong.insert(notifyLong.end(), {0x34, 0x12, 0x03, 'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Besides one normal mail of several kinds, the cases cover a surplus byte at the end, which
    // is ignored, a progress state 9 outside its table, the special status FF, a mail of only a
    // primitive, one too short to have a primitive, and one with an undeclared primitive.
    const TraceCase cases[] = {
        {{0x01, 0x4F, 0x00}, {{5, 13, "  API_FWU_ENABLE_CFM [4f01] Status=0=RSS_SUCCESS\n"}}},
        {{0x00, 0x4F, 0x01, 0x07}, {{6, 10, "API_FWU_ENABLE_REQ Enable=1\n"}}},
        {{0x01, 0x40, 0x10}, {{6, 10, "API_FP_RESET_IND Status=10=RSS_RESET\n"}}},
        {notifyShort,
         {{5, 13, "  API_FWU_DEVICE_NOTIFY_IND [4f02] Present=1 DeviceNr=0 ID=12345678\n"},
          {6, 10, "API_FWU_DEVICE_NOTIFY_IND Present=1 DeviceNr=0 ID=12345678 Offset=10 Mode=1=Main LinkDate=24.01.15.10.30 Range=1000:8000\n"}}},
        {notifyLong,
         {{6, 10, "API_FWU_DEVICE_NOTIFY_IND Present=1 DeviceNr=0 ID=12345678 Offset=10 Mode=21=Main,Aux LinkDate=24.01.15.10.30 "
                  "Range=1000:8000 Aux=1234 \"ABC\"\n"}}},
        {{0x16, 0x4F, 0x02, 0x09, 0x05, 0, 0, 0, 0x00, 0x10, 0, 0}, {{6, 10, "API_FWU_PROGRESS_IND DeviceNr=2 Ctx=5 <unknown> Adr=1000\n"}}},
        {{0x16, 0x4F, 0x02, 0x03, 0x05, 0, 0, 0, 0x00, 0x10, 0, 0}, {{6, 10, "API_FWU_PROGRESS_IND DeviceNr=2 Ctx=5 Writing Adr=1000\n"}}},
        {{0x85, 0x4F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x02, 0, 0, 0,
          0x24, 0x01, 0x02, 0x03, 0x04, 0x04, 'b', 'a', 's', 'e'},
         {{6, 10, "API_FWS_INFO_IND {13121110-1514-1716-1819-1A1B1C1D1E1F} #2 Name=base LinkDate=24.01.02.03.04\n"}}},
        {{0x0C, 0x4F, 0x00, 0x02, 0x11, 0x1E},
         {{5, 13, "  API_FWU_STATUS_IND [4f0c] Busy=0:  [0:11]=RSS_PENDING [1:1e]=RSS_NO_CAPABILITY\n"},
          {6, 10, "  DeviceStatus[0] 11=RSS_PENDING\n"},
          {6, 10, "  DeviceStatus[1] 1E=RSS_NO_CAPABILITY\n"}}},
        {{0x0A, 0x4F, 0x00, 0x01, 0, 0, 0, 0x00, 0x10, 0, 0, 0x40, 0, 0, 0, 0xB4, 0x6E},
         {{6, 10, "API_FWU_GET_CRC_RES DeviceNr=0 Ctx=1 Adr=1000 Size=40 CRC=6EB4\n"}}},
        {{0x84, 0x4F, 0xFF, 0, 0, 0, 0}, {{6, 10, "API_FWS_STATUS_IND FwsStatus=FF=Invalid Progress=0\n"}}},
        {{0xF4, 0xF0}, {{6, 10, "Dectra_EAP_TARGET_RESET_IND\n"}}},
        {{0x01}, {}},
        {{0x99, 0x4F, 0x00}, {}},
    };
    for (const auto& k : cases) {
        const auto lines = traceLines(k.mail.data(), k.mail.size());
        // Checked first and fatally, so that the loop can't index past the shorter of the two
        // lists.
        ASSERT_EQ(lines.size(), k.lines.size()) << std::hex << int(k.mail[0]);
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, k.lines[i].text);
            EXPECT_EQ(lines[i].level, k.lines[i].level) << lines[i].text;
            EXPECT_EQ(lines[i].module, k.lines[i].module) << lines[i].text;
        }
    }
}

TEST(FwuTrace, UnknownMailsDumpSixteenBytesAPart)
{
    const Bytes mail = counting(20);
    const auto parts = unknownMailDump(mail.data(), mail.size());
    ASSERT_EQ(parts.size(), 3u);
    // The dump starts with the current time, so the test searches for the text after it instead of
    // comparing the whole part.
    EXPECT_NE(parts[0].find(": unknown 0000: 01.02.03.04.05.06.07.08.09.0A.0B.0C.0D.0E.0F.10."), std::string::npos) << parts[0];
    EXPECT_NE(parts[1].find(" 0010: 11.12.13.14."), std::string::npos) << parts[1];
    EXPECT_EQ(parts[2], "\n");
    EXPECT_EQ(libraryModeName(0x10), std::string("FWU,Aux"));
    EXPECT_EQ(libraryModeName(0xFF), std::string("Up-to-date"));
    EXPECT_EQ(libraryModeName(2), std::string("<unknown>"));
    EXPECT_STREQ(deviceStatusName(8), "DCS_NO_CAPABILITY");
    // 52 is the first code past the table, whose last entry is 51.
    EXPECT_STREQ(rssName(52), "<unknown>");
}

} // namespace
} // namespace flashmanager::drivers::fwu
