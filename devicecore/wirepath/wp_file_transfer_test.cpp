// File transfer against the simulated device's file store: whole files in
// blocks with and without acknowledgement, a device error mid-file and the
// resend from the offset it asks for, a silent device, answers that belong to
// another request, and blocks too long for one packet.

#include "devicecore/wirepath/wp_file_transfer_codes.h"
#include "devicecore/wirepath/wp_operations_test_rig.h"
#include "sim/wirepath/file_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace KRVDeviceCore;
using namespace std::chrono_literals;
using krvtest::OperationsRig;
using sim::wirepath::Bytes;
using sim::wirepath::FileStore;

constexpr uint32_t kMebibyte = 1 << 20;
constexpr uint32_t kCrc = 0x1DA381B3; // CRC-32 of image(kMebibyte), as the device checks it

std::vector<uint8_t> image(uint32_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t state = 12345;
    for (auto& b : bytes) {
        state = state * 1103515245 + 12345;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

uint32_t sum32(const std::vector<uint8_t>& bytes)
{
    return std::accumulate(bytes.begin(), bytes.end(), uint32_t{0});
}

class FileTransferTest : public ::testing::Test {
protected:
    void SetUp() override { rig_.startWith({}, store_); }

    WPDeviceSettings& engine() { return rig_.engine(); }

    uint32_t openForWrite(const char* name, uint32_t size)
    {
        uint32_t handle = 0;
        EXPECT_EQ(engine().OpenFileForWriteX(name, 0, size, &handle), DM_RESULT_SUCCESS);
        return handle;
    }

    OperationsRig rig_;
    std::shared_ptr<FileStore> store_ = std::make_shared<FileStore>();
};

// Every block acknowledged, 400 bytes each; closed without a CRC.
TEST_F(FileTransferTest, WritesAWholeFileInAcknowledgedBlocks)
{
    const auto data = image(kMebibyte);
    const uint32_t handle = openForWrite("fw.bin", kMebibyte);
    for (uint32_t offset = 0; offset < kMebibyte; offset += 400) {
        const uint32_t length = std::min<uint32_t>(400, kMebibyte - offset);
        ASSERT_EQ(engine().WriteNextBlockX(handle, offset, data.data() + offset, length), DM_RESULT_SUCCESS)
            << "at " << offset;
    }
    uint32_t checksum = 0;
    ASSERT_EQ(engine().GetFileChecksumX(handle, &checksum), DM_RESULT_SUCCESS);
    EXPECT_EQ(checksum, sum32(data));
    EXPECT_EQ(engine().CloseFileX(handle), DM_RESULT_SUCCESS);

    const auto file = store_->file("fw.bin");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->closed);
    EXPECT_FALSE(file->closedWithCRC);
    EXPECT_TRUE(file->data == data);
}

// A store that keeps checksums only (for long transfers) answers the same
// checksum and keeps the count of bytes, but not the bytes.
TEST_F(FileTransferTest, ChecksumOnlyStoreAnswersTheSameChecksum)
{
    store_->setKeepsData(false);
    const std::vector<uint8_t> data = {0xFF, 0xFE, 0x01, 0x80, 0x7F, 0x00, 0x10};
    const uint32_t handle = openForWrite("fw.bin", 7);
    ASSERT_EQ(engine().WriteNextBlockX(handle, 0, data.data(), 4), DM_RESULT_SUCCESS);
    ASSERT_EQ(engine().WriteNextBlockX(handle, 4, data.data() + 4, 3), DM_RESULT_SUCCESS);
    uint32_t checksum = 0;
    ASSERT_EQ(engine().GetFileChecksumX(handle, &checksum), DM_RESULT_SUCCESS);
    EXPECT_EQ(checksum, 0x30Du);
    const auto file = store_->file("fw.bin");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->data.empty());
    EXPECT_EQ(file->bytesWritten, 7u);
}

// Ten blocks of 102 bytes without acknowledgement, then one with; closed
// with a CRC.
TEST_F(FileTransferTest, WritesAWholeFileMostlyWithoutAcknowledgement)
{
    const auto data = image(kMebibyte);
    const uint32_t handle = openForWrite("", kMebibyte);
    int unacknowledged = 0;
    for (uint32_t offset = 0; offset < kMebibyte; offset += 102) {
        const uint32_t length = std::min<uint32_t>(102, kMebibyte - offset);
        if (unacknowledged < 10) {
            ASSERT_EQ(engine().WriteNextBlockNoAckX(handle, offset, data.data() + offset, length), DM_RESULT_SUCCESS);
            ++unacknowledged;
        } else {
            ASSERT_EQ(engine().WriteNextBlockX(handle, offset, data.data() + offset, length), DM_RESULT_SUCCESS);
            unacknowledged = 0;
        }
    }
    uint32_t checksum = 0;
    ASSERT_EQ(engine().GetFileChecksumX(handle, &checksum), DM_RESULT_SUCCESS);
    EXPECT_EQ(checksum, sum32(data));
    EXPECT_EQ(engine().CloseFileWithCRCX(handle, kCrc), DM_RESULT_SUCCESS);

    const auto file = store_->file("");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->closedWithCRC, kCrc);
    EXPECT_TRUE(file->data == data);
    EXPECT_EQ(store_->blocksRefused(), 0u);
}

// A close with CRC takes the file only when the CRC is the file's CRC-32
// ("123456789" has the catalogue's check value CBF43926): any other is
// refused, the file is left unclosed and its handle is gone. A store that
// keeps checksums only has nothing to check the CRC against.
TEST(FileTransferClose, TakesTheFileOnlyWithItsOwnCrc)
{
    struct Case {
        const char* name;
        bool keepsData;
        uint32_t crc;
        bool taken;
    };
    const Case cases[] = {
        {"its CRC", true, 0xCBF43926, true},
        {"one bit off", true, 0xCBF43927, false},
        {"the checksum instead", true, 0x000001DD, false},
        {"checksum-only store", false, 0x12345678, true},
    };
    const std::string text = "123456789";
    const std::vector<uint8_t> data(text.begin(), text.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OperationsRig rig;
        auto store = std::make_shared<FileStore>();
        store->setKeepsData(c.keepsData);
        rig.startWith({}, store);
        uint32_t handle = 0;
        ASSERT_EQ(rig.engine().OpenFileForWriteX("fw.bin", 0, 9, &handle), DM_RESULT_SUCCESS);
        ASSERT_EQ(rig.engine().WriteNextBlockX(handle, 0, data.data(), 9), DM_RESULT_SUCCESS);
        EXPECT_EQ(rig.engine().CloseFileWithCRCX(handle, c.crc), c.taken ? DM_RESULT_SUCCESS : DM_RESULT_ERROR);
        const auto file = store->file("fw.bin");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->closed, c.taken);
        EXPECT_EQ(file->crcRefused, !c.taken);
        EXPECT_EQ(file->closedWithCRC, c.taken ? std::optional<uint32_t>(c.crc) : std::nullopt);
        if (!c.taken) {
            uint32_t checksum = 0;
            EXPECT_EQ(rig.engine().GetFileChecksumX(handle, &checksum), DM_RESULT_ERROR) << "the handle is still open";
        }
    }
}

// The device refuses a block sent without acknowledgement and drops the
// blocks after it; the next acknowledged write fails, and the writer goes on
// from the offset the device asked for.
TEST_F(FileTransferTest, ResendsFromTheOffsetTheDeviceAsksFor)
{
    constexpr uint32_t kSize = 40 * 100;
    constexpr uint32_t kRefused = 7 * 100;
    const auto data = image(kSize);
    store_->failBlockAt(kRefused);
    const uint32_t handle = openForWrite("lang.bin", kSize);

    uint32_t offset = 0;
    int unacknowledged = 0;
    int failures = 0;
    while (offset < kSize) {
        const uint32_t length = std::min<uint32_t>(100, kSize - offset);
        if (unacknowledged < 10) {
            ASSERT_EQ(engine().WriteNextBlockNoAckX(handle, offset, data.data() + offset, length), DM_RESULT_SUCCESS);
            ++unacknowledged;
            offset += length;
            continue;
        }
        unacknowledged = 0;
        if (engine().WriteNextBlockX(handle, offset, data.data() + offset, length) == DM_RESULT_SUCCESS) {
            offset += length;
            continue;
        }
        ++failures;
        // The offset of the device's first refusal, as a driver reads it from
        // the device's error answer.
        ASSERT_FALSE(store_->refusedOffsets().empty());
        offset = store_->refusedOffsets().front();
        store_->clearRefusedOffsets();
    }
    EXPECT_EQ(failures, 1);

    uint32_t checksum = 0;
    ASSERT_EQ(engine().GetFileChecksumX(handle, &checksum), DM_RESULT_SUCCESS);
    EXPECT_EQ(checksum, sum32(data));
    EXPECT_TRUE(store_->file("lang.bin")->data == data);
}

// A device that never answers: each acknowledged request gives up after its
// 90000 ms; the write without acknowledgement does not wait at all.
TEST_F(FileTransferTest, GivesUpOnASilentDevice)
{
    const auto data = image(300);
    const uint32_t handle = openForWrite("fw.bin", 300);
    store_->setSilent(6);
    store_->setSilent(7);
    store_->setSilent(9);
    auto& clock = rig_.base().clock();
    clock.clearWaits();

    EXPECT_EQ(engine().WriteNextBlockX(handle, 0, data.data(), 100), DM_RESULT_ERROR);
    uint32_t checksum = 0x99;
    EXPECT_EQ(engine().GetFileChecksumX(handle, &checksum), DM_RESULT_ERROR);
    EXPECT_EQ(checksum, 0x99u);
    EXPECT_THAT(clock.waits(), ::testing::ElementsAre(90000ms, 90000ms));

    clock.clearWaits();
    EXPECT_EQ(engine().WriteNextBlockNoAckX(handle, 100, data.data() + 100, 100), DM_RESULT_SUCCESS);
    EXPECT_TRUE(clock.waits().empty());
}

// Puts a stray file-transfer answer in front of the device's answer to every
// block write.
class StrayAnswer final : public sim::wirepath::WirepathFeature {
public:
    explicit StrayAnswer(uint16_t answerId) : answerId_(answerId) {}

    bool onRequest(const sim::wirepath::SimMessage& request, std::vector<sim::wirepath::SimMessage>& answers) override
    {
        sim::wirepath::PayloadReader reader(request.payload);
        if (request.packetType == 3 && reader.u16() == 6)
            answers.push_back(sim::wirepath::deviceMessage(
                1, sim::wirepath::PayloadWriter().u16(answerId_).u32(7).u32(0).u16(1).data(), 3));
        return false;
    }

private:
    uint16_t answerId_;
};

// A block write takes only its own acknowledgement or error: a stray open
// acknowledgement must not turn the device's refusal into a success, and a
// stray error of another request must not fail a block the device took.
TEST(FileTransferAnswers, BelongToTheirOwnRequest)
{
    struct Case {
        uint16_t stray;
        bool deviceRefuses;
        DMResult result;
    };
    for (const Case c : {Case{0x8001, true, DM_RESULT_ERROR}, Case{0x4009, false, DM_RESULT_SUCCESS},
                         Case{0x8002, false, DM_RESULT_SUCCESS}}) {
        SCOPED_TRACE(c.stray);
        OperationsRig rig;
        auto store = std::make_shared<FileStore>();
        rig.startWith({}, nullptr);
        rig.device().addFeature(std::make_shared<StrayAnswer>(c.stray));
        rig.device().addFeature(store);
        uint32_t handle = 0;
        ASSERT_EQ(rig.engine().OpenFileForWriteX("fw.bin", 0, 200, &handle), DM_RESULT_SUCCESS);
        if (c.deviceRefuses)
            store->failBlockAt(0);
        const auto data = image(100);
        EXPECT_EQ(rig.engine().WriteNextBlockX(handle, 0, data.data(), 100), c.result);
        EXPECT_EQ(store->blocksWritten(), c.deviceRefuses ? 0u : 1u);
    }
}

// The longest block that fits one packet goes out; one byte more, or a block
// that is not there, is refused before anything is sent.
TEST_F(FileTransferTest, RefusesBlocksThatCannotBeSentWhole)
{
    const auto data = image(kWPMaxFileBlock + 1);
    const uint32_t handle = openForWrite("fw.bin", kWPMaxFileBlock + 1);
    rig_.takeRequests();

    EXPECT_EQ(engine().WriteNextBlockX(handle, 0, data.data(), kWPMaxFileBlock + 1), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(engine().WriteNextBlockNoAckX(handle, 0, data.data(), kWPMaxFileBlock + 1), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(engine().WriteNextBlockX(handle, 0, nullptr, 1), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(rig_.takeRequests().empty());

    EXPECT_EQ(engine().WriteNextBlockX(handle, 0, data.data(), kWPMaxFileBlock), DM_RESULT_SUCCESS);
    const auto sent = rig_.takeRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(0, 5), "3F FF"); // packet type 3, length 0xFFF
    EXPECT_EQ(store_->file("fw.bin")->data, std::vector<uint8_t>(data.begin(), data.end() - 1));
}

// On the engine of a device behind a base every request carries its route.
TEST(FileTransferRoute, AddressesADeviceBehindABase)
{
    krvtest::EngineRigOptions options;
    options.route = {0x12, 0x00, 0x00, 0x00};
    OperationsRig rig(options);
    auto store = std::make_shared<FileStore>();
    rig.startWith({}, store);

    uint32_t handle = 0;
    ASSERT_EQ(rig.engine().OpenFileForWriteX("a", 0, 10, &handle), DM_RESULT_SUCCESS);
    ASSERT_EQ(rig.engine().CloseFileX(handle), DM_RESULT_SUCCESS);
    EXPECT_THAT(rig.takeRequests(),
                ::testing::ElementsAre("30 12 12 00 00 01 00 01 00 01 00 61 00 00 00 00 00 00 00 0A",
                                       "30 0A 12 00 00 01 00 02 00 00 00 07"));
    EXPECT_TRUE(store->file("a")->closed);
}

// The message type of file-transfer packets is the object's setting.
TEST_F(FileTransferTest, CarriesTheFileTransferMessageType)
{
    const uint32_t handle = openForWrite("fw.bin", 10);
    rig_.takeRequests();
    ASSERT_EQ(engine().setFileTransferMessageType(2), DM_RESULT_SUCCESS);
    EXPECT_EQ(engine().CloseFileX(handle), DM_RESULT_SUCCESS);
    EXPECT_THAT(rig_.takeRequests(), ::testing::ElementsAre("30 0A 00 00 00 02 00 02 00 00 00 07"));
}

} // namespace

namespace {

// Answers every file-system reset with one file-transfer answer of its own.
class ResetAnswer final : public sim::wirepath::WirepathFeature {
public:
    explicit ResetAnswer(uint16_t answerId) : answerId_(answerId) {}

    bool onRequest(const sim::wirepath::SimMessage& request, std::vector<sim::wirepath::SimMessage>& answers) override
    {
        sim::wirepath::PayloadReader reader(request.payload);
        if (request.packetType != 3 || reader.u16() != 8)
            return false;
        answers.push_back(
            sim::wirepath::deviceMessage(1, sim::wirepath::PayloadWriter().u16(answerId_).u32(0).data(), 3));
        return true;
    }

private:
    uint16_t answerId_;
};

// The reset's acknowledgement is not one the answer table names: whatever
// file-transfer answer the device gives ends the wait at once, its sign bit
// telling success. Requests whose answers the table names keep to them.
TEST(FileTransferAnswers, AnyAnswerEndsTheResetAtOnce)
{
    struct Case {
        uint16_t answer;
        DMResult result;
    };
    for (const Case c : {Case{0x8008, DM_RESULT_SUCCESS}, Case{0x8002, DM_RESULT_SUCCESS},
                         Case{0x8100, DM_RESULT_SUCCESS}, Case{0x4002, DM_RESULT_ERROR}}) {
        SCOPED_TRACE(c.answer);
        OperationsRig rig;
        rig.startWith({}, std::make_shared<ResetAnswer>(c.answer));
        const auto before = rig.base().clock().now();
        EXPECT_EQ(rig.engine().ResetFileSystemX(), c.result);
        EXPECT_EQ(rig.base().clock().now(), before) << "no time-out passed";
    }

    EXPECT_TRUE(isFileTransferAnswerTo(kWPFileResetFileSystem, 0x4000));
    EXPECT_TRUE(isFileTransferAnswerTo(0x1234, 0x8001)) << "a caller's own code";
    EXPECT_FALSE(isFileTransferAnswerTo(kWPFileWriteNextBlock, 0x8001));
    EXPECT_FALSE(isFileTransferAnswerTo(kWPFileChecksum, 0x8008));
}

} // namespace
