// The update object's state machine: (state, mail or time-out) → mails sent,
// timers, statuses and progress.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "flashmanager/drivers/fwu/fwu_api.h"
#include "flashmanager/drivers/fwu/fwu_log.h"
#include "flashmanager/drivers/fwu/fwu_test_files.h"
#include "platform/registry/registry.h"
#include "testsupport/temp_dir.h"

namespace flashmanager::drivers::fwu {
namespace {

using Bytes = std::vector<uint8_t>;
using LogLines = std::vector<testfiles::LogLine>;

// Strings reusable fragments together in argument order to form one expected log; a fragment
// passed twice appears twice.
LogLines join(std::initializer_list<LogLines> parts)
{
    LogLines all;
    for (const LogLines& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Stands in for the update object's owner. Calls are stored in the order they come, so comparing a
// whole list also catches an extra or a missing call.
struct Recorder : FwuEvents {
    std::vector<Bytes> messages;
    std::vector<Bytes> reports;
    std::vector<int> timers;
    int stops = 0;
    std::vector<std::pair<int, unsigned>> statuses;
    std::vector<std::pair<unsigned, int>> progress;

    // Every timer gets the id 1, so a stop cannot be told apart by id; StopTimer just counts.
    int StartTimer(int ms) override { timers.push_back(ms); return 1; }
    void StopTimer(int) override { ++stops; }
    void Status(int dev, int, unsigned status) override { statuses.push_back({dev, status}); }
    void Progress(int, int, unsigned state, int percent) override { progress.push_back({state, percent}); }
    void TxMessage(const void* mail, int length) override
    {
        // The bytes are copied, so a recorded mail does not depend on the sender's buffer after
        // the call returns.
        auto p = static_cast<const uint8_t*>(mail);
        messages.emplace_back(p, p + length);
    }
    void TxReport(const void* report, int length) override
    {
        auto p = static_cast<const uint8_t*>(report);
        reports.emplace_back(p, p + length);
    }
    // Assigning a fresh object empties all lists and the stop count at once, while the recorder
    // keeps the address that api_ was given.
    void clear() { *this = Recorder{}; }
};

// Runs each test in an empty folder, so the file search finds nothing.
class FwuApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // get_current_dir_name returns memory from malloc; TearDown changes back to this folder
        // and only then frees it.
        previous_ = ::get_current_dir_name();
        ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
        setFwuLogPath((dir_.path() / "fwuapi.log").string());
    }
    void TearDown() override
    {
        // Close comes first, while the temporary folder and its log are still in place. The folder
        // itself goes with dir_, after TearDown has left it and moved the log path.
        api_.Close();
        ASSERT_EQ(::chdir(previous_), 0);
        std::free(previous_);
        setFwuLogPath((krvtest::processScratch() / "fwu_api_test.log").string()); // never the working folder
    }
    // Hands over one whole mail without the report framing. Its first two bytes are the
    // primitive's number, low byte first: 01 4F is 0x4F01.
    void mail(const Bytes& bytes) { api_.ApiFwuAxdIndOld(bytes.data(), bytes.size()); }
    // SetMode(on), enable confirm, device 0 notified: state 3.
    void toUpdating()
    {
        api_.SetMode(true);
        mail({0x01, 0x4F, 0x00});
        mail(notify(1, 0, 0xFF));
        // Drops what the three steps themselves sent and started, so a test sees only what
        // follows; the object's state and record 0 stay as they are.
        events_.clear();
    }
    // The id 0x1234 and the range 0 to 0x40 fit the lo image that FwuApiUpdateTest builds, and
    // LinkDate 24.01.02 is earlier than that image's 25.01.01.
    static Bytes notify(uint8_t present, uint8_t dev, uint8_t mode)
    {
        // prim | present | dev | id 0x1234 | offset 0 | mode | LinkDate 24.01.02 03:04 | range 0, 0x40
        return {0x02, 0x4F, present, dev, 0x34, 0x12, 0, 0, 0, 0, 0, 0, mode, 0x24, 0x01, 0x02, 0x03, 0x04,
                0, 0, 0, 0, 0x40, 0, 0, 0};
    }

    krvtest::TempDir dir_;
    char* previous_ = nullptr;
    Recorder events_;
    // Declared after events_ because it is given its address: members are destroyed in reverse
    // order, so the recorder outlives the update object.
    FwuApi api_{&events_, 1};
};

TEST_F(FwuApiTest, SetModeOnSendsEnableAndFwsInitAndStartsTheEnableTimer)
{
    api_.SetMode(true);
    EXPECT_EQ(events_.messages, (std::vector<Bytes>{{0x00, 0x4F, 0x01, 0x07}, {0x80, 0x4F, 0x01}}));
    EXPECT_EQ(events_.timers, std::vector<int>{5000});
    EXPECT_EQ(api_.state(), 1u);
    // This confirm alone is enough to leave state 1, just as the enable's confirm alone is in
    // toUpdating. The recorder is not cleared in between, so the new timer joins the first one in
    // the list.
    mail({0x81, 0x4F, 0x00, 0xF8, 0x00}); // FWS init confirm, MaxMsgSize 248
    EXPECT_EQ(api_.state(), 2u);
    EXPECT_EQ(events_.timers, (std::vector<int>{5000, 150000}));
}

TEST_F(FwuApiTest, SetModeOffDisablesTerminatesAndResetsRecords)
{
    toUpdating();
    api_.SetMode(false);
    // The third byte is the switch: 0 here, 1 in the request that SetMode(true) sends.
    EXPECT_EQ(events_.messages, (std::vector<Bytes>{{0x00, 0x4F, 0x00, 0x07}, {0x82, 0x4F, 0x00}}));
    EXPECT_EQ(api_.state(), 0u);
    EXPECT_EQ(api_.record(0).main.status, DCS_NO_DEVICE);
    EXPECT_EQ(api_.record(0).mode, 0xFF);
}

TEST_F(FwuApiTest, NotifyForAnotherDeviceInStateTwoChangesNothing)
{
    api_.SetMode(true);
    mail({0x01, 0x4F, 0x00});
    events_.clear();
    // The same mail for device 0 would move state 2 to 3. For device 3 not even the record is
    // filled, and the stop count shows that the running timer is left alone.
    mail(notify(1, 3, 0));
    EXPECT_EQ(api_.state(), 2u);
    EXPECT_TRUE(events_.messages.empty());
    EXPECT_TRUE(events_.statuses.empty());
    EXPECT_EQ(api_.record(3).deviceId, 0u);
    EXPECT_EQ(events_.stops, 0);
}

TEST_F(FwuApiTest, NotifyWithPresentZeroResetsTheRecordAndSendsNothing)
{
    toUpdating();
    // Checked first, so that the zero id below proves a reset and not a record that was never
    // filled.
    EXPECT_EQ(api_.record(0).deviceId, 0x1234u);
    mail(notify(0, 0, 0));
    EXPECT_EQ(api_.record(0).deviceId, 0u);
    EXPECT_EQ(api_.record(0).main.status, DCS_NO_DEVICE);
    EXPECT_TRUE(events_.messages.empty());
}

TEST_F(FwuApiTest, NoFwuFileReportsNoFilesFoundAndRefusesTheUpdate)
{
    toUpdating();
    // No file was set and the folder holds no .fwu, so the search fails. The device is answered
    // all the same: an update request with mode 0xFF, which the log calls up-to-date, in place of
    // 1 for main.
    mail(notify(1, 0, 0));
    EXPECT_EQ(events_.statuses, (std::vector<std::pair<int, unsigned>>{{0, DCS_NO_FILES_FOUND}}));
    EXPECT_EQ(events_.messages, (std::vector<Bytes>{{0x03, 0x4F, 0x00, 0xFF}}));
}

TEST_F(FwuApiTest, DeviceNumbersPastTheRecordsAreIgnored)
{
    toUpdating();
    mail(notify(1, 32, 0));
    // The mail holds a busy byte, a count and one status per device. With count 40 the statuses
    // for 32 to 39 fall past the records, while those before them are still handled.
    mail({0x0C, 0x4F, 0x00, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(events_.messages.empty());
    // Status 0 for the records 1 to 31 (record 0 keeps "no files"), none past them.
    EXPECT_EQ(events_.statuses.size(), 31u);
}

TEST_F(FwuApiTest, StatusIndicationKeepsNoFilesAndFwsStatusEightDoesNothing)
{
    toUpdating();
    mail(notify(1, 0, 0)); // main status 1: no files
    events_.clear();
    // Count 1 with status 17 for device 0. "No files" outlasts such a mail: the stored status
    // stays and the owner is told nothing.
    mail({0x0C, 0x4F, 0x00, 0x01, 17});
    EXPECT_EQ(api_.record(0).main.status, DCS_NO_FILES_FOUND);
    EXPECT_TRUE(events_.statuses.empty());
    // With a .fws target, status 0 in this mail brings the first chunk of the file, as a later
    // test shows; 8 brings no answer.
    mail({0x84, 0x4F, 0x08, 0, 0, 0, 0});
    EXPECT_TRUE(events_.messages.empty());
    EXPECT_TRUE(events_.statuses.empty());
}

TEST_F(FwuApiTest, ResetIndicationInStateZeroOnlyStopsTheTimer)
{
    api_.SetMode(true);
    api_.SetMode(false);
    events_.clear();
    // 0x4001 arrives after SetMode(false), so nothing is sent: an update that was switched off is
    // not switched on again by a reset.
    mail({0x01, 0x40, 0x00});
    EXPECT_TRUE(events_.messages.empty());
    EXPECT_TRUE(events_.timers.empty());
    EXPECT_EQ(api_.state(), 0u);
    // In another state it re-enables.
    toUpdating();
    // 0xF0F4 has no bytes behind its number and still brings the full restart from state 3: both
    // requests, a 5000 ms timer and state 1.
    mail({0xF4, 0xF0});
    EXPECT_EQ(events_.messages, (std::vector<Bytes>{{0x00, 0x4F, 0x01, 0x07}, {0x80, 0x4F, 0x01}}));
    EXPECT_EQ(events_.timers, std::vector<int>{5000});
    EXPECT_EQ(api_.state(), 1u);
}

TEST_F(FwuApiTest, TimeOutsPerState)
{
    struct Case {
        uint32_t state;
        std::vector<Bytes> sent;
        std::vector<int> timers;
        uint32_t after;
    };
    // State 1 repeats both requests, now with 10000 ms instead of the first 5000. State 2 sends
    // only the disable and falls back to state 1. State 3 sends nothing and starts no timer.
    const Case cases[] = {
        {1, {{0x00, 0x4F, 0x01, 0x07}, {0x80, 0x4F, 0x01}}, {10000}, 1},
        {2, {{0x00, 0x4F, 0x00, 0x07}}, {5000}, 1},
        {3, {}, {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // The rows share api_, so switching off first brings each one back to state 0 before
        // SetMode(true) leads to state 1.
        api_.SetMode(false);
        api_.SetMode(true);
        // The steps add up: state 3 needs the enable's confirm as well as the notification.
        if (c.state >= 2)
            mail({0x01, 0x4F, 0x00});
        if (c.state >= 3)
            mail(notify(1, 0, 0xFF));
        ASSERT_EQ(api_.state(), c.state);
        events_.clear();
        api_.TimerExpired();
        EXPECT_EQ(events_.messages, c.sent);
        EXPECT_EQ(events_.timers, c.timers);
        EXPECT_EQ(api_.state(), c.after);
    }
}

// A refused FWU enable ends a run of .fwu files alone (nothing else can move
// it on); with a .fws the FWS init's confirm moves the run on as the enable.
TEST_F(FwuApiTest, ARefusedEnableFailsOnlyAFwuRun)
{
    struct Row {
        const char* name;
        const char* file;
        std::vector<std::pair<int, unsigned>> statuses;
        uint32_t stateAfterInit;
    };
    const Row rows[] = {
        {".fwu", "image.fwu", {{0, DCS_NO_RESPONSE}}, 1},
        {".fws", "image.fws", {}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        api_.setFile(nullptr);
        // Neither file is written to the folder, so the rows differ by the ending of the name
        // alone.
        api_.setFile((dir_.path() / row.file).string().c_str());
        api_.SetMode(false);
        api_.SetMode(true);
        events_.clear();
        // Status byte 1 is the refusal, 0 would confirm. The .fwu run ends at once with
        // DCS_NO_RESPONSE for device 0; the .fws run reports nothing yet.
        mail({0x01, 0x4F, 0x01}); // enable refused
        EXPECT_EQ(events_.statuses, row.statuses);
        // A row that reported a status has ended its run. Only the other one goes on to the init's
        // confirm, which takes it to state 2 in spite of the refusal.
        if (!row.statuses.empty())
            continue;
        mail({0x81, 0x4F, 0x00, 0x80, 0x00}); // FWS init confirmed
        EXPECT_EQ(api_.state(), row.stateAfterInit);
    }
}

// Only mails that move the update on count as progress: confirms do not.
TEST_F(FwuApiTest, ConfirmsAreNoProgressNotificationsAre)
{
    api_.SetMode(true);
    mail({0x01, 0x4F, 0x00}); // enable confirmed
    mail({0x81, 0x4F, 0x00, 0x80, 0x00}); // FWS init confirmed
    api_.TimerExpired(); // state 2 times out: disable
    mail({0x01, 0x4F, 0x00}); // its confirm
    // Three confirms and a time-out have passed by now, and the count is still zero: a module that
    // merely answers requests does not look like one that moves on.
    EXPECT_EQ(api_.progressMarks(), 0u);
    api_.TimerExpired(); // enable again
    mail({0x01, 0x4F, 0x00});
    mail(notify(1, 0, 0xFF));
    EXPECT_EQ(api_.progressMarks(), 1u);
}

TEST_F(FwuApiTest, MailsGoOutAsReportsOnePerFlush)
{
    // Each report expected below starts with the 5 set here and is 6 bytes long.
    api_.SetReportInfo(5, 6);
    // A mail's first report holds 0x20, the mail's length and three of its bytes; the next holds
    // 0x80, the rest and zeros as filling. The enable request 00 4F 01 07 therefore goes out as
    // length 4 with 00 4F 01, then as 07 with three zeros. The init request has three bytes and
    // needs one report.
    api_.SetMode(true);
    // Each mail flushes once: the enable request's continuation goes out with
    // the init request queued behind it.
    EXPECT_EQ(events_.reports, (std::vector<Bytes>{{0x05, 0x20, 0x04, 0x00, 0x4F, 0x01}, {0x05, 0x80, 0x07, 0x00, 0x00, 0x00}}));
    // The two mails make three reports and two flushes have run, so one is left.
    EXPECT_EQ(api_.queuedReports(), 1u);
    api_.FlushTx();
    EXPECT_EQ(events_.reports.back(), (Bytes{0x05, 0x20, 0x03, 0x80, 0x4F, 0x01}));
    // The queue is empty by now, so this flush sends nothing and the count stays at three.
    api_.FlushTx();
    EXPECT_EQ(events_.reports.size(), 3u);
    // A received report pair is put together and handled.
    const uint8_t first[] = {0x07, 0x20, 0x03, 0x01, 0x4F, 0x00};
    // Length 3 covers 01 4F 00, the enable's confirm, so this report holds the whole mail and
    // state 1 becomes 2.
    api_.RxDeviceReport(first, sizeof first, sizeof first);
    EXPECT_EQ(api_.state(), 2u);
}

// A .fws target in mid-stream, its module offering mails of 1024 bytes: the
// ext-data length travels in one byte and a mail must fit the report
// framing's length byte, so a chunk is 248 bytes at most. A .fws context
// loads no block list, so checksum lists asked for it go unanswered.
TEST_F(FwuApiTest, AFwsTargetGetsChunksOfAtMost248BytesAndNoChecksumLists)
{
    testfiles::FwsSpec spec;
    spec.bodyBytes = 600;
    const Bytes file = testfiles::buildFws(spec);
    // The two chunks compared below are full ones, so the file must hold more than 2 * 248 = 496
    // bytes; the chunk helper would otherwise read past its end.
    ASSERT_GT(file.size(), 2 * 248u);
    testfiles::writeFile((dir_.path() / "image.fws").string(), file);
    api_.setFile((dir_.path() / "image.fws").string().c_str());
    api_.SetMode(true);
    mail({0x01, 0x4F, 0x00});             // enable confirmed
    mail({0x81, 0x4F, 0x00, 0x00, 0x04}); // FWS init confirmed, MaxMsgSize 1024
    // FWS info: identifier 0, number 0, LinkDate 0 (older than the file's).
    Bytes info(27, 0);
    info[0] = 0x85;
    info[1] = 0x4F;
    mail(info);
    ASSERT_EQ(api_.state(), 3u);
    ASSERT_EQ(api_.contextCount(), 1u);
    // Builds the expected mail: 0x4F88, the file offset in four bytes with the low one first, the
    // length in one byte, then the file's bytes from that offset. The upper two offset bytes can
    // be fixed at 0 because only the offsets 0 and 248 are used.
    const auto chunk = [&](uint32_t at) {
        Bytes out = {0x88, 0x4F, uint8_t(at), uint8_t(at >> 8), 0, 0, 248};
        out.insert(out.end(), file.begin() + at, file.begin() + at + 248);
        return out;
    };
    struct Row {
        const char* name;
        Bytes request;
        std::vector<Bytes> answers;
    };
    // The order of the rows matters: status 0 starts the transfer at offset 0, and the confirm of
    // that chunk brings the next one, at 0 + 248.
    const Row rows[] = {
        {"FWS status 0", {0x84, 0x4F, 0x00}, {chunk(0)}},
        {"ext-data confirm", {0x89, 0x4F, 0x00}, {chunk(248)}},
        // Ctx 1 | Adr 0 | one piece of 16 bytes
        {"multi CRC", {0x0D, 0x4F, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x10, 0x00}, {}},
        {"CRC-32", {0x14, 0x4F, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x10, 0x00}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events_.clear();
        mail(row.request);
        EXPECT_EQ(events_.messages, row.answers);
    }
    EXPECT_EQ(api_.state(), 3u);
}

// A .fwu with one 64-byte lo image for device 0x1234 in two 32-byte blocks.
class FwuApiUpdateTest : public FwuApiTest {
protected:
    void SetUp() override
    {
        FwuApiTest::SetUp();
        testfiles::ImageSpec lo;
        lo.start = 0;
        lo.size = 0x40;
        lo.deviceId = 0x1234;
        const uint8_t date[5] = {0x25, 0x01, 0x01, 0x00, 0x00};
        std::copy(date, date + 5, lo.linkDate);
        lo.blocks = {{0x00, Bytes(32, 0xAA)}, {0x20, Bytes(32, 0xBB)}};
        // hi differs from lo in its id alone. The notified device is 0x1234, so only lo can match.
        testfiles::ImageSpec hi = lo;
        hi.deviceId = 0x9999;
        testfiles::writeFile((dir_.path() / "image.fwu").string(), testfiles::buildFwu(lo, hi));
        // Set before toUpdating, because the notification sent there is already matched against
        // the file.
        api_.setFile((dir_.path() / "image.fwu").string().c_str());
        toUpdating();
        // Comes after toUpdating has cleared the recorder, so the update request it brings is the
        // first recorded message and the answer to the update indication the second.
        mail(notify(1, 0, 0));
        // update indication: dev 0 | id 0x1234 | offset 0 | mode 0 | LinkDate | range 0, 0x40
        mail({0x05, 0x4F, 0x00, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0x00, 0x24, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0x40, 0, 0, 0});
    }
};

TEST_F(FwuApiUpdateTest, UpdateIndicationAnswersWithTheImageRanges)
{
    ASSERT_EQ(events_.messages.size(), 2u);
    EXPECT_EQ(events_.messages[0], (Bytes{0x03, 0x4F, 0x00, 0x01}));
    // Behind the date come two 32-bit numbers, context 1 and the range count 2, then address and
    // length of each block. The device names this context in its later requests.
    EXPECT_EQ(events_.messages[1], (Bytes{0x06, 0x4F, 0x00, 0x25, 0x01, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0x02, 0, 0, 0,
                                          0x00, 0, 0, 0, 0x20, 0, 0, 0, 0x20, 0, 0, 0, 0x20, 0, 0, 0}));
    EXPECT_EQ(api_.contextCount(), 1u);
}

TEST_F(FwuApiUpdateTest, BlocksRaiseThePercentageAndACrcAtZeroVerifies)
{
    events_.clear();
    // Device 0 and context 1 are followed by address and size. The percentage is the end of the
    // piece against the image size: (0 + 0x20) / 0x40 is 50, then (0x20 + 0x20) / 0x40 is 100.
    mail({0x07, 0x4F, 0x00, 0x01, 0, 0, 0, 0x00, 0, 0, 0, 0x20, 0, 0, 0});
    mail({0x07, 0x4F, 0x00, 0x01, 0, 0, 0, 0x20, 0, 0, 0, 0x20, 0, 0, 0});
    ASSERT_EQ(events_.messages.size(), 2u);
    // Compares 15 bytes of header and one byte of data; 0xBB shows that the data came from the
    // second block.
    EXPECT_EQ(Bytes(events_.messages[1].begin(), events_.messages[1].begin() + 16),
              (Bytes{0x08, 0x4F, 0x00, 0x01, 0, 0, 0, 0x20, 0, 0, 0, 0x20, 0, 0, 0, 0xBB}));
    EXPECT_EQ(events_.progress, (std::vector<std::pair<unsigned, int>>{{2, 50}, {2, 100}}));
    // Both blocks start a timer of 30000 ms, so the wait begins anew with each piece.
    EXPECT_EQ(events_.timers, (std::vector<int>{30000, 30000}));
    // A checksum request at 0 switches to verifying, back at offset 0.
    mail({0x09, 0x4F, 0x00, 0x01, 0, 0, 0, 0x00, 0, 0, 0, 0x20, 0, 0, 0});
    EXPECT_EQ(events_.progress.back(), (std::pair<unsigned, int>{3, 50}));
    mail({0x09, 0x4F, 0x00, 0x01, 0, 0, 0, 0x20, 0, 0, 0, 0x20, 0, 0, 0});
    EXPECT_EQ(events_.progress.back(), (std::pair<unsigned, int>{3, 100}));
    EXPECT_EQ(api_.state(), 4u);
    // Completion of device 0: finishing.
    mail({0x0B, 0x4F, 0x01, 0, 0, 0});
    EXPECT_EQ(api_.state(), 5u);
    EXPECT_EQ(api_.contextCount(), 0u);
}

TEST_F(FwuApiUpdateTest, OversizedRequestsAndUnknownContextsAreIgnored)
{
    events_.clear();
    // The sizes lie just past the limits: 0x1001 is one more than 4096 for a block, 0x4001 one
    // more than 16384 for a checksum. Context 9 was not given out in this run; the update
    // indication got 1.
    mail({0x07, 0x4F, 0x00, 0x01, 0, 0, 0, 0x00, 0, 0, 0, 0x01, 0x10, 0, 0}); // 4097 bytes
    mail({0x07, 0x4F, 0x00, 0x09, 0, 0, 0, 0x00, 0, 0, 0, 0x20, 0, 0, 0});    // Ctx 9
    mail({0x09, 0x4F, 0x00, 0x01, 0, 0, 0, 0x00, 0, 0, 0, 0x01, 0x40, 0, 0}); // 16385 bytes
    EXPECT_TRUE(events_.messages.empty());
}

// A piece of no bytes (the device's Size 0) is served empty: nothing is read
// into the empty buffer, the answer carries Size 0 and the empty checksum.
TEST_F(FwuApiUpdateTest, ZeroLengthPiecesAreServedEmpty)
{
    struct Row {
        const char* name;
        Bytes request;
        Bytes answer;
    };
    // Address 0x10 lies inside the first block, so only the size is unusual. With no bytes to run
    // over, the checksums stay at their start values 0xFFFF and 0xFFFFFFFF. Each answer repeats
    // the fields of its request under the next higher number.
    const Row rows[] = {
        {"block", {0x07, 0x4F, 0x00, 0x01, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0},
         {0x08, 0x4F, 0x00, 0x01, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0}},
        {"CRC-16", {0x09, 0x4F, 0x00, 0x01, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0},
         {0x0A, 0x4F, 0x00, 0x01, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}},
        {"multi CRC", {0x0D, 0x4F, 0x00, 0x01, 0, 0, 0, 0x10, 0, 0, 0, 0x01, 0, 0},
         {0x0E, 0x4F, 0x00, 0x01, 0, 0, 0, 0x10, 0, 0, 0, 0x01, 0, 0, 0xFF, 0xFF}},
        {"CRC-32", {0x14, 0x4F, 0x00, 0x01, 0, 0, 0, 0x10, 0, 0, 0, 0x01, 0, 0},
         {0x15, 0x4F, 0x00, 0x01, 0, 0, 0, 0x10, 0, 0, 0, 0x01, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events_.clear();
        mail(row.request);
        EXPECT_EQ(events_.messages, std::vector<Bytes>{row.answer});
    }
}

TEST_F(FwuApiUpdateTest, PositionPastTheTotalGivesOneHundredPercent)
{
    events_.clear();
    // KRV indication: flashing at 0x200 of a total of 0x100
    mail({0x13, 0x4F, 0x00, 0x01, 0, 0, 0, 0x00, 0x02, 0, 0, 0x00, 0x01, 0, 0});
    // 0x200 / 0x100 would be 200 percent; the value is capped at 100 before it reaches the owner.
    EXPECT_EQ(events_.progress, (std::vector<std::pair<unsigned, int>>{{5, 100}}));
}

// A whole run, from the file set through to Close, writes the library's own
// lines to fwuapi.log in this order: statuses, progress, the stop-watch's
// phases and summary, with the mail traces between them.
class FwuApiLogTest : public FwuApiUpdateTest {
protected:
    // Clock and log capture must be in place before SetUp, which gtest calls after the
    // constructor, because the expected log begins with the setFile lines written there.
    FwuApiLogTest()
    {
        setStopWatchClockForTests([this] { return now_; });
        dfuStopWatchReset();
    }
    ~FwuApiLogTest() override
    {
        // The clock function holds a pointer to this fixture, so it must be taken out before the
        // fixture is gone.
        setStopWatchClockForTests(nullptr);
        dfuStopWatchReset();
    }
    uint32_t now_ = 1000;
    testfiles::FwuLogCapture log_{1};
};

TEST_F(FwuApiLogTest, AnUpdateRunLogsEveryLineInOrder)
{
    // Counted from the start at 1000, writing begins at 2, verifying at 5 and completion comes at
    // 9. The logged durations are the differences: 5 - 2 = 3 for writing, 9 - 5 = 4 for verifying,
    // 9 overall.
    now_ = 1002;
    mail({0x07, 0x4F, 0x00, 0x01, 0, 0, 0, 0x00, 0, 0, 0, 0x20, 0, 0, 0}); // blocks
    mail({0x07, 0x4F, 0x00, 0x01, 0, 0, 0, 0x20, 0, 0, 0, 0x20, 0, 0, 0});
    now_ = 1005;
    mail({0x09, 0x4F, 0x00, 0x01, 0, 0, 0, 0x00, 0, 0, 0, 0x20, 0, 0, 0}); // checksums
    mail({0x09, 0x4F, 0x00, 0x01, 0, 0, 0, 0x20, 0, 0, 0, 0x20, 0, 0, 0});
    now_ = 1009;
    mail({0x0B, 0x4F, 0x01, 0, 0, 0}); // complete
    mail({0x0B, 0x4F, 0x01, 0, 0, 0}); // again: no context, traced only
    api_.SetMode(false);
    // Closed here and not just in TearDown, so that the exit line is in the log before the
    // comparison.
    api_.Close();
    const std::string file = (dir_.path() / "image.fwu").string();
    // Each match of the device against the file writes these four lines.
    const LogLines match = {
        {6, 10, file + "/lo: DeviceId=1234 Start=0 Size=40\n"},
        {5, 13, "    (0) FILE/lo:   DeviceId=1234 Start=0 Size=40: LD=25.01.01.00.00 : image.fwu \n"},
        {5, 13, "    (0) DEVICE/lo: deviceId=1234 start=0 size=40: ld=24.01.02.03.04\n"},
        {6, 10, file + "/hi: DeviceId=9999 Start=0 Size=40\n"},
    };
    // The notification from toUpdating and the later one differ in the mode text alone: even with
    // mode 0xFF the device is matched, reported as pending and asked to update.
    auto notified = [&](const std::string& mode) {
        return join({{{5, 13, "  API_FWU_DEVICE_NOTIFY_IND [4f02] Present=1 DeviceNr=0 ID=00001234\n"},
                      {6, 10, "API_FWU_DEVICE_NOTIFY_IND Present=1 DeviceNr=0 ID=00001234 Offset=0 Mode=" + mode +
                                  " LinkDate=24.01.02.03.04 Range=0:40\n"}},
                     match,
                     {{5, 11, "Status(0) Main 3=DCS_UPDATE_PENDING\n"}, {6, 10, "API_FWU_UPDATE_REQ DeviceNr=0 Mode=1=Main\n"}}});
    };
    // Every completion mail ends the timing, with or without its context.
    auto completed = [](int previousPhase, int seconds) -> LogLines {
        return {{5, 13, "  API_FWU_COMPLETE_IND [4f0b] Ctx=1\n"},
                {5, 4, "*** dfuStopWatch: start 'Complete',   duration[8-" + std::to_string(previousPhase) + "] = " +
                           std::to_string(seconds) + " sec\n"},
                {5, 4, "*** dfuStopWatch: start 'DFUend',   duration[12-8] = 0 sec\n"},
                {6, 4, " stopwatch timestamps[0]=1000 [s1]=0 [eras2]=0 [chk3]=0 [wr4]=2 [vrf5]=5 [fl6]=0 [vld7]=0 [4fb8]=9 "
                       "[abs9]=0 [res10]=0 [end11]=0 \n"},
                {5, 4, "*** DFU durations overall=9 init=0 eras=0 chk=2 w=3, ver=4 flsh=0 val=0 up2d=0 restart=0\n"}};
    };
    // The comparison is exact, so a log line that is added or reworded must be entered here at its
    // place. A piece's percentage comes before the stop-watch's change of phase, and the second
    // piece of a phase writes no stop-watch line.
    const LogLines expected = join({
        {{5, 2, "----------------------------------------------\n"},
         {5, 2, "setFile: '" + file + "'\n"},
         {6, 10, "SetMode(1)\n"},
         {6, 10, "API_FWU_ENABLE_REQ Enable=1\n"},
         {6, 10, "API_FWS_INIT_REQ ResetWhenDone=1\n"},
         {5, 13, "  API_FWU_ENABLE_CFM [4f01] Status=0=RSS_SUCCESS\n"}},
        notified("FF=Up-to-date"),
        notified("0=FWU"),
        {{5, 13, "  API_FWU_UPDATE_IND [4f05] DeviceNr=0 ID=00001234 \n"},
         {6, 10, "API_FWU_UPDATE_IND DeviceNr=0 ID=00001234 Offset=0 Mode=0=FWU LinkDate=24.01.02.03.04 Range=0:40\n"}},
        match,
        {{6, 10, "API_FWU_UPDATE_RES DeviceNr=0 LinkDate=25.01.01.00.00 Ctx=1\n"},
         {6, 10, "  Range[0] 0:20\n"},
         {6, 10, "  Range[1] 20:20\n"},
         {6, 10, "API_FWU_GET_BLOCK_IND DeviceNr=0 Ctx=1 Adr=0 Size=20\n"},
         {6, 10, "API_FWU_GET_BLOCK_RES DeviceNr=0 Ctx=1 Adr=0 Size=20\n"},
         {5, 12, "Progress(0) Main 2=Writing 50%\n"},
         {5, 4, "*** dfuStopWatch: start 'Writing',   duration[4-1] = 2 sec\n"},
         {6, 10, "API_FWU_GET_BLOCK_IND DeviceNr=0 Ctx=1 Adr=20 Size=20\n"},
         {6, 10, "API_FWU_GET_BLOCK_RES DeviceNr=0 Ctx=1 Adr=20 Size=20\n"},
         {5, 12, "Progress(0) Main 2=Writing 100%\n"},
         {6, 10, "API_FWU_GET_CRC_IND DeviceNr=0 Ctx=1 Adr=0 Size=20\n"},
         {6, 10, "API_FWU_GET_CRC_RES DeviceNr=0 Ctx=1 Adr=0 Size=20 CRC=D570\n"},
         {5, 12, "Progress(0) Main 3=Verifying 50%\n"},
         {5, 4, "*** dfuStopWatch: start 'Verifying',   duration[5-4] = 3 sec\n"},
         {6, 10, "API_FWU_GET_CRC_IND DeviceNr=0 Ctx=1 Adr=20 Size=20\n"},
         {6, 10, "API_FWU_GET_CRC_RES DeviceNr=0 Ctx=1 Adr=20 Size=20 CRC=3659\n"},
         {5, 12, "Progress(0) Main 3=Verifying 100%\n"}},
        completed(5, 4),
        completed(12, 0),
        {{6, 10, "SetMode(0)\n"},
         {6, 10, "API_FWU_ENABLE_REQ Enable=0\n"},
         {6, 10, "API_FWS_TERMINATE_REQ Boot=0\n"},
         {5, 4, "*** dfuStopWatch: start '<unknownDFUts>',   duration[13-12] = 0 sec\n"},
         {6, 10, "FwuApi v4.20 exit.\n"}},
    });
    EXPECT_EQ(log_.lines, expected);
}

// The lines of the other ways a run moves: time-outs, files not found, an
// up-to-date device, reports for contexts that are gone, a reset. Each row
// starts from a fresh object in an empty folder; only the lines of its last
// step are compared, whole and in order.
TEST_F(FwuApiTest, EachStepLogsItsLinesInOrder)
{
    // The search logs the full folder name, so the expected text is built from the working folder
    // that SetUp entered.
    const std::string folder = std::filesystem::current_path().string();
    // Brings an object to state 2. It takes the object as an argument because the rows use one of
    // their own, not the fixture's api_.
    auto enabled = [](FwuApi& api) {
        api.SetMode(true);
        const Bytes cfm{0x01, 0x4F, 0x00};
        api.ApiFwuAxdIndOld(cfm.data(), cfm.size());
    };
    auto send = [](FwuApi& api, const Bytes& m) { api.ApiFwuAxdIndOld(m.data(), m.size()); };
    struct Row {
        const char* name;
        std::function<void(FwuApi&)> before;
        std::function<void(FwuApi&)> step;
        LogLines lines;
    };
    const Row rows[] = {
        {"time-out while enabling", [](FwuApi& api) { api.SetMode(true); }, [](FwuApi& api) { api.TimerExpired(); },
         {{6, 10, "Timeout in state 0x1\n"}, {6, 10, "API_FWU_ENABLE_REQ Enable=1\n"}, {6, 10, "API_FWS_INIT_REQ ResetWhenDone=1\n"}}},
        {"time-out while enabled", enabled, [](FwuApi& api) { api.TimerExpired(); },
         {{6, 10, "Timeout in state 0x2\n"}, {6, 10, "API_FWU_ENABLE_REQ Enable=0\n"}}},
        {"no .fwu file in the folder", enabled, [&](FwuApi& api) { send(api, notify(1, 0, 0)); },
         {{5, 13, "  API_FWU_DEVICE_NOTIFY_IND [4f02] Present=1 DeviceNr=0 ID=00001234\n"},
          {6, 10, "API_FWU_DEVICE_NOTIFY_IND Present=1 DeviceNr=0 ID=00001234 Offset=0 Mode=0=FWU LinkDate=24.01.02.03.04 Range=0:40\n"},
          {6, 10, "Searching \"" + folder + "/*.fwu\"\n"},
          {5, 11, "Status(0) Main 1=DCS_NO_FILES_FOUND\n"},
          {6, 10, "API_FWU_UPDATE_REQ DeviceNr=0 Mode=FF=Up-to-date\n"}}},
        {"device up to date ends the timing", enabled, [&](FwuApi& api) { send(api, {0x0C, 0x4F, 0x00, 0x01, 0x00}); },
         {{5, 13, "  API_FWU_STATUS_IND [4f0c] Busy=0:  [0:0]=RSS_SUCCESS [1:0]=RSS_SUCCESS\n"},
          {6, 10, "  DeviceStatus[0] 0=RSS_SUCCESS\n"},
          {5, 11, "Status(0) Main 0=DCS_UP_TO_DATE\n"},
          {5, 4, "*** dfuStopWatch: start 'UpToDate',   duration[9-1] = 0 sec\n"},
          {5, 4, "*** dfuStopWatch: start 'DFUend',   duration[12-9] = 0 sec\n"},
          {6, 4, " stopwatch timestamps[0]=1000 [s1]=0 [eras2]=0 [chk3]=0 [wr4]=0 [vrf5]=0 [fl6]=0 [vld7]=0 [4fb8]=0 [abs9]=0 [res10]=0 [end11]=0 \n"},
          {5, 4, "*** DFU durations overall=0 init=0 eras=0 chk=0 w=0, ver=0 flsh=0 val=0 up2d=0 restart=0\n"}}},
        {"flashing report for no context", enabled,
         [&](FwuApi& api) { send(api, {0x13, 0x4F, 0x00, 0x09, 0, 0, 0, 0x10, 0, 0, 0, 0x40, 0, 0, 0}); },
         {{6, 10, "API_FWU_KRV_IND DeviceNr=0 Ctx=9 Adr=10 Len=40\n"}, {3, 13, "ApiFwuAxdIndOld() pc ZERO\n"}}},
        {"reset while enabled", enabled, [&](FwuApi& api) { send(api, {0x01, 0x40, 0x00}); },
         {{6, 10, "API_FP_RESET_IND Status=0=RSS_SUCCESS\n"}, {6, 10, "API_FWU_ENABLE_REQ Enable=1\n"}, {6, 10, "API_FWS_INIT_REQ ResetWhenDone=1\n"}}},
        // Last: the file stays in the folder.
        {"a .fwu file whose header fails its check",
         [&](FwuApi& api) {
             testfiles::ImageSpec image;
             image.deviceId = 0x1234;
             // Both images carry the notified id, so the id is not why the file is refused: the
             // last argument spoils the header's checksum, 0x3ce8 ^ 0x5A5A = 0x66b2. The status is
             // "no files matching", since the search did find a file.
             testfiles::writeFile(folder + "/bad.fwu", testfiles::buildFwu(image, image, true));
             enabled(api);
         },
         [&](FwuApi& api) { send(api, notify(1, 0, 0)); },
         {{5, 13, "  API_FWU_DEVICE_NOTIFY_IND [4f02] Present=1 DeviceNr=0 ID=00001234\n"},
          {6, 10, "API_FWU_DEVICE_NOTIFY_IND Present=1 DeviceNr=0 ID=00001234 Offset=0 Mode=0=FWU LinkDate=24.01.02.03.04 Range=0:40\n"},
          {6, 10, "Searching \"" + folder + "/*.fwu\"\n"},
          {3, 13, "error fwu header CRC found=0x66b2  calculated=0x3ce8\n"}, // found: spoilt by 0x5A5A
          {3, 13, "ERROR Invalid Header \"" + folder + "/bad.fwu\"\n"},
          {5, 11, "Status(0) Main 2=DCS_NO_FILES_MATCHING\n"},
          {6, 10, "API_FWU_UPDATE_REQ DeviceNr=0 Mode=FF=Up-to-date\n"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t now = 1000;
        // The clock refers to this row's local variable, so it is taken out again at the end of
        // the row, before that variable goes.
        setStopWatchClockForTests([&] { return now; });
        dfuStopWatchReset();
        testfiles::FwuLogCapture log(1);
        Recorder events;
        FwuApi api(&events, 1);
        row.before(api);
        log.lines.clear();
        row.step(api);
        EXPECT_EQ(log.lines, row.lines);
        setStopWatchClockForTests(nullptr);
        dfuStopWatchReset();
    }
}

// "Flags" comes from the user hive, 1 while the key or the value is absent.
TEST(FwuFlags, ReadFromTheUserHiveWithOneByDefault)
{
    namespace registry = platform::registry;
    krvtest::TempDir hive;
    // Points the user hive at an empty temporary folder, so the test does not depend on settings
    // stored on the machine.
    registry::testhooks::setHiveFolder(registry::Hive::User, hive.path().string());
    EXPECT_EQ(readFwuFlags(), 1u); // no key
    // The last argument has an absent key made, which gives the middle case: a key without
    // "Flags".
    auto key = registry::Key::open(registry::Hive::User, "Software\\Dectra Systems\\FwUpdate", true);
    ASSERT_TRUE(key);
    EXPECT_EQ(readFwuFlags(), 1u); // key without the value
    ASSERT_TRUE(key->setDword("Flags", 0));
    EXPECT_EQ(readFwuFlags(), 0u);
    ASSERT_TRUE(key->setDword("Flags", 0x25));
    EXPECT_EQ(readFwuFlags(), 0x25u);
    // Another user hive without the key: the default again.
    registry::testhooks::setHiveFolder(registry::Hive::User, (hive / "other").string());
    EXPECT_EQ(readFwuFlags(), 1u);
    registry::testhooks::setHiveFolder(registry::Hive::User, "");
}

// Made by its owner, the update object reads "Flags" and writes nothing to
// the hive: a missing key is not made, a missing value not set.
TEST(FwuFlags, TheUpdateObjectLeavesTheHiveAsItFoundIt)
{
    namespace registry = platform::registry;
    const std::string path = "Software\\Dectra Systems\\FwUpdate";
    krvtest::TempDir hive;
    registry::testhooks::setHiveFolder(registry::Hive::User, hive.path().string());
    setFwuLogPath((hive.path() / "fwuapi.log").string());
    // These two callbacks are all that must be written here; those for timers and messages have
    // defaults in FwuEvents.
    struct Recorded : FwuEvents {
        void Status(int, int, unsigned) override {}
        void Progress(int, int, unsigned, int) override {}
    } events;
    {
        // Without the second argument that the other tests pass, the flags come from the hive. The
        // inner scope ends the object before the hive is looked at, so a write made on destruction
        // would show too.
        FwuApi api(&events);
        EXPECT_EQ(api.flags(), 1u);
    }
    // Opened without the argument that creates, so the check does not make the very key it looks
    // for. The next line makes it, still without a value, for the second half.
    EXPECT_FALSE(registry::Key::open(registry::Hive::User, path));
    ASSERT_TRUE(registry::Key::open(registry::Hive::User, path, true));
    {
        FwuApi api(&events);
        EXPECT_EQ(api.flags(), 1u);
    }
    auto key = registry::Key::open(registry::Hive::User, path);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->getDword("Flags"), std::nullopt);
    registry::testhooks::setHiveFolder(registry::Hive::User, "");
    // The log was in the hive's temporary folder, which goes when the test ends, so the path is
    // moved out first.
    setFwuLogPath((krvtest::processScratch() / "fwu_api_test.log").string());
}

} // namespace
} // namespace flashmanager::drivers::fwu
