// The transfer engine end to end against simulated chips: request bytes,
// answers, verify records, callbacks, failures, the lock and I2C.

#include "qxaudiohid/qxaudiohid_test_support.h"
#include "qxaudiohid/handles.h"
#include "testsupport/joining_thread.h"

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace {

using qxtest::QxAudioTest;
using sim::qxaudio::ChipOptions;
using Bytes = std::vector<uint8_t>;

// Each test plugs in one simulated chip through connect() and then compares what the device object
// returns with what the chip in chip_ saw and stored.
class TransferTest : public QxAudioTest {
protected:
    // Plugs in a chip with a valid EEPROM image and the given registers, then opens the device.
    // The result can be null, so each test asserts it first.
    IQxAudioHidDev* connect(const std::string& family, uint16_t productId, const wchar_t* string41,
                            std::map<uint32_t, uint8_t> registers = {})
    {
        ChipOptions options;
        if (string41)
            options.string41 = string41;
        options.eeprom = validEeprom();
        options.registers = std::move(registers);
        chip_ = plug(family, productId, options);
        IQxAudioHidDev* device = QxAudioHidDevConnect(nullptr);
        if (device)
            device->Release();
        // Waits for the chip to finish before clearing, so that late reports from connecting do
        // not end up among the test's writes.
        chip_.model->waitIdle();
        chip_.model->clearWrites();
        return device;
    }
    Bytes lastWrite() const
    {
        auto writes = chip_.model->writes();
        // With nothing written this is empty, so a comparison fails cleanly instead of calling
        // back() on an empty list.
        return writes.empty() ? Bytes{} : writes.back().bytes;
    }
    qxtest::Chip chip_;
};

TEST_F(TransferTest, Qx2076xEepromWriteSendsAddressDataAndChecksum)
{
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_");
    ASSERT_NE(device, nullptr);
    uint8_t value = 0x5A;
    EXPECT_EQ(device->EepromWrite(0x0123, 1, &value, 1, nullptr), 0);
    // 0xA1 is the high address part 0x01 with the write and EEPROM bits, together 0xA0. 0x23 is
    // the low part, 0x5A the data and 0xDE the checksum over the four bytes after the report id.
    EXPECT_EQ(lastWrite(), (Bytes{0x08, 0xA1, 0x23, 0x00, 0x5A, 0xDE}));
    EXPECT_EQ(chip_.chip->eeprom()[0x0123], 0x5A);
    // The write's answer (report 9) was read: nothing is left for the next read.
    uint8_t back = 0;
    EXPECT_EQ(device->EepromRead(0x0123, 1, &back, 1, nullptr), 0);
    EXPECT_EQ(back, 0x5A);
}

TEST_F(TransferTest, Qx2070xRegisterReadTakesBytesOneToFourOfReport5)
{
    IQxAudioHidDev* device = connect("QX2070x", 0x1410, L"DROM_", {{0x1000, 0x11}, {0x1001, 0x22}, {0x1002, 0x33}, {0x1003, 0x44}});
    ASSERT_NE(device, nullptr);
    uint8_t data[4] = {};
    EXPECT_EQ(device->RegistersRead(0x1000, 4, data, sizeof data, nullptr), 0);
    // The request has the full report length of 37 bytes. After the id come the flags (0), the
    // count 4 and the address 0x1000, high byte first; the rest stays zero.
    Bytes expected(37, 0);
    expected[0] = 0x04;
    expected[2] = 0x04;
    expected[3] = 0x10;
    EXPECT_EQ(lastWrite(), expected);
    EXPECT_EQ(Bytes(data, data + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));

    // The first address that no longer fits into the two address bytes.
    EXPECT_EQ(device->EepromRead(0x10000, 1, data, 1, nullptr), 0);
    ASSERT_GE(lastWrite().size(), 5u);
    EXPECT_EQ(lastWrite()[1], 0x30);  // above 0xFFFF: 0x10, EEPROM bit 0x20
}

TEST_F(TransferTest, ShortBuffersClipReadsAndRepeatWrites)
{
    IQxAudioHidDev* device = connect("QX2070x", 0x1410, L"DROM_", {{0x1000, 0x80}});  // EEPROM writes enabled
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->MemoryFill(0, 0x200, 5, 0xA5), 0);
    chip_.model->waitIdle();  // writes of this family are not answered
    const Bytes eeprom = chip_.chip->eeprom();
    // The sixth byte is still 0xFF, so the fill ended exactly after five.
    EXPECT_EQ(Bytes(eeprom.begin() + 0x200, eeprom.begin() + 0x206), (Bytes{0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xFF}));
    uint8_t pattern[2] = {1, 2};
    EXPECT_EQ(device->EepromWrite(0x300, 5, pattern, 2, nullptr), 0);
    chip_.model->waitIdle();
    // Offset 4 is the fifth byte, and 4 % 2 = 0 selects pattern[0] again.
    EXPECT_EQ(chip_.chip->eeprom()[0x304], 1);
    uint8_t buffer[3] = {};
    IOCallbackStatus status{};
    status.size = sizeof status;
    // Asks for 5 bytes with room for 3: the call succeeds, and length and done both report the
    // clipped 3.
    EXPECT_EQ(device->EepromRead(0x300, 5, buffer, 3, &status), 0);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{1, 2, 1}));
    EXPECT_EQ(status.length, 3u);
    EXPECT_EQ(status.done, 3u);
    EXPECT_EQ(status.chunkFirstAddress, 0x300u);
    EXPECT_EQ(status.chunkLastAddress, 0x302u);
}

TEST_F(TransferTest, ArgumentChecksComeFirst)
{
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_");
    ASSERT_NE(device, nullptr);
    uint8_t b[4] = {};
    // Each row breaks one rule and names the status expected. For example, type 2 refuses a write
    // with 15 and a read at 0x100 with 16, while 2 bytes at 0x1FFF would end at 0x2000 and give
    // 16.
    const struct {
        int32_t operation;
        uint32_t type, address, length;
        uint8_t* buffer;
        uint32_t size;
        int32_t status;
    } cases[] = {
        {2, 0, 0, 1, b, 1, 11}, {0, 6, 0, 1, b, 1, 14},      {1, 2, 0x1C00, 1, b, 1, 15},
        {0, 2, 0x100, 1, b, 1, 16}, {0, 0, 0, 0, b, 1, 15},  {0, 0, 0x1FFF, 2, b, 2, 16},
        {0, 0, 0, 1, nullptr, 1, 17}, {0, 0, 0, 1, b, 0, 18},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device->MemoryOperation(c.operation, c.type, 0, c.address, c.length, c.buffer, c.size, nullptr), c.status)
            << c.operation << " " << c.type << " " << c.address;
    // The raw report calls: no report, no buffer or no room.
    uint32_t count = 99;
    EXPECT_EQ(device->WriteOutputReport(nullptr, 4, &count), 17);
    EXPECT_EQ(device->ReadCollectionInputReport(0, 5, nullptr, 4, &count), 17);
    EXPECT_EQ(device->ReadCollectionInputReport(0, 5, b, 0, &count), 17);
    // The failed calls must leave the caller's count alone.
    EXPECT_EQ(count, 99u);
    // No refused call may have sent a report.
    EXPECT_TRUE(chip_.model->writes().empty());
}

TEST_F(TransferTest, VerifyCountsMismatchesWithByteRecords)
{
    IQxAudioHidDev* device = connect("QX2070x", 0x1410, L"DROM_", {{0x1000, 0x80}});
    ASSERT_NE(device, nullptr);
    // The byte at 0x402 ignores writes and reads back as 0xFF, which produces exactly one
    // mismatch.
    chip_.chip->setStuckEepromByte(0x402);
    uint8_t data[4] = {1, 2, 3, 4};
    IOCallbackStatus status{};
    status.size = sizeof status;
    // Option 0x10 asks for verification. The status is 0 in spite of the bad byte, which shows
    // only in the record.
    EXPECT_EQ(device->MemoryWrite(0, 0x10, 0x400, 4, data, 4, &status), 0);
    EXPECT_EQ(status.mismatches, 1u);
    EXPECT_EQ(status.mismatches2, 1u);
    EXPECT_EQ(status.verified, 1u);
    // Records are indexed within the chunk, so 0x402 in a chunk starting at 0x400 is entry 2.
    EXPECT_EQ(status.byteRecords[2].mismatch, 1u);
    EXPECT_EQ(status.byteRecords[2].address, 0x402u);
    EXPECT_EQ(status.byteRecords[2].written, 3);
    EXPECT_EQ(status.byteRecords[2].read, 0xFF);
    EXPECT_EQ(status.byteRecords[1].mismatch, 0u);
    // The verify request is the same report with the write bit cleared.
    auto writes = chip_.model->writes();
    ASSERT_GE(writes.size(), 2u);
    // 0x60 is the write bit 0x40 with the EEPROM bit 0x20; clearing the former leaves 0x20.
    EXPECT_EQ(writes[writes.size() - 2].bytes[1], 0x60);
    EXPECT_EQ(writes.back().bytes[1], 0x20);
}

// Counts its calls through context and asks for the end once two bytes are done.
int abortAtSecond(void* context, uint32_t done, const IOCallbackStatus*)
{
    ++*static_cast<int*>(context);
    return done >= 2 ? 1 : 0;
}

TEST_F(TransferTest, CallbackAbortEndsWithStatus1)
{
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_");
    ASSERT_NE(device, nullptr);
    int calls = 0;
    device->SetIOCallbackRoutine(&calls, abortAtSecond);
    uint8_t data[8] = {};
    EXPECT_EQ(device->EepromRead(0, 8, data, 8, nullptr), 1);
    // Two calls for two bytes: this family moves one byte per chunk, and after the abort no
    // further chunk is read.
    EXPECT_EQ(calls, 2);
    // calls lives on this test's stack, so the callback is removed before it goes away.
    device->SetIOCallbackRoutine(nullptr, nullptr);
}

TEST_F(TransferTest, ForeignReportsCountTowardTheReadAttempts)
{
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_");
    ASSERT_NE(device, nullptr);
    uint8_t byte = 0;
    // Each stray report is a warning with its id; the read goes on.
    chip_.chip->setForeignReports(2);
    // Remembers how many lines the log already holds, so that only those of the next read are
    // compared.
    const size_t before = logLines().size();
    EXPECT_EQ(device->EepromRead(0, 1, &byte, 1, nullptr), 0);
    const std::vector<std::string> lines = logLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              std::vector<std::string>(2, "WARN: ReadInputReport: Got unexpected report: 0xA (10)\r\n"));
    // Exactly the limit: 1000 stray reports are skipped and the right byte still arrives. One
    // more, below, makes the read fail.
    chip_.chip->setForeignReports(1000);
    EXPECT_EQ(device->EepromRead(0, 1, &byte, 1, nullptr), 0);
    EXPECT_EQ(byte, 0x4C);
    chip_.chip->setForeignReports(1001);
    EXPECT_EQ(device->EepromRead(0, 1, &byte, 1, nullptr), 24);
    EXPECT_TRUE(logged("ReadInputReport: Exceeded allowed read attempts"));
}

TEST_F(TransferTest, DeviceFailures)
{
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_");
    ASSERT_NE(device, nullptr);
    uint8_t byte = 0;
    // A chip that does not answer lets the read time out, which gives 24.
    chip_.chip->setSilent(true);
    EXPECT_EQ(device->EepromRead(0, 1, &byte, 1, nullptr), 24);
    chip_.chip->setSilent(false);
    // Error 87 is not a general failure, so a single one ends the call without a retry.
    chip_.model->failOperation(sim::Operation::Write, 87, 1);
    EXPECT_EQ(device->EepromRead(0, 1, &byte, 1, nullptr), 25);
    // A general failure is retried: five attempts, then 25.
    chip_.model->failOperation(sim::Operation::Write, 31, 4);
    EXPECT_EQ(device->EepromRead(0, 1, &byte, 1, nullptr), 0);
    // The fifth failure uses up the last attempt, while the four above still left one.
    chip_.model->failOperation(sim::Operation::Write, 31, 5);
    EXPECT_EQ(device->EepromRead(0, 1, &byte, 1, nullptr), 25);
    chip_.model->clearFailures();
    uint8_t data[8] = {};
    // The eight-byte read needs eight requests, so the third one falls in the middle of the
    // transfer.
    chip_.chip->setUnplugAtReport(chip_.chip->requests() + 3);
    EXPECT_EQ(device->EepromRead(0, 8, data, 8, nullptr), 24);
    // With the device gone, the request itself can no longer be written, hence 25 and not the 24
    // of a failed read.
    EXPECT_EQ(device->EepromRead(0, 1, data, 1, nullptr), 25);
}

TEST_F(TransferTest, BitFieldWriteChecksTheValue)
{
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_", {{0x0100, 0xF1}});
    ASSERT_NE(device, nullptr);
    uint32_t value = 4;
    // Bits 1 to 2 hold at most 3, so 4 does not fit.
    EXPECT_EQ(device->RegisterBitFieldOperation(1, 0x0100, 1, 1, 2, &value), 21);
    // The next three calls fail on the field itself: a width of 3 bytes, a last bit before the
    // first, and bit 8 in a one-byte register.
    EXPECT_EQ(device->RegisterBitFieldOperation(0, 0x0100, 3, 1, 2, &value), 20);
    EXPECT_EQ(device->RegisterBitFieldOperation(0, 0x0100, 1, 3, 2, &value), 20);
    EXPECT_EQ(device->RegisterBitFieldOperation(0, 0x0100, 1, 0, 8, &value), 20);
    value = 2;
    EXPECT_EQ(device->RegisterBitFieldOperation(1, 0x0100, 1, 1, 2, &value), 0);
    // Value 2 in bits 1 to 2 adds 0x04 to 0xF1; the other bits must survive.
    EXPECT_EQ(chip_.chip->reg(0x0100), 0xF5);
    uint8_t bit = 0;
    EXPECT_EQ(device->RegisterReadBit(0x0100, 2, &bit), 0);
    EXPECT_EQ(bit, 1);
    EXPECT_EQ(device->RegisterClearBit(0x0100, 7), 0);
    // Clearing bit 7 takes 0x80 from 0xF5.
    EXPECT_EQ(chip_.chip->reg(0x0100), 0x75);
}

TEST_F(TransferTest, HeldLockFailsWithStatus2AfterItsWait)
{
    IQxAudioHidDev* device = connect("QX2076x", 0x1234, L"NOLU_");
    ASSERT_NE(device, nullptr);
    QxAudioHidDevInfo info{};
    ASSERT_EQ(device->DeviceGetInfo(&info), 0);
    // Shortens the real wait for the lock; the 5000 ms asked for are still recorded and checked
    // below.
    lockWaitsEndAtOnce_ = true;
    qxaudio::TransferMutex* lock = qxaudio::mutexOfHandleForTest(info.mutex);
    ASSERT_NE(lock, nullptr);
    std::promise<void> locked, done;
    // A second thread takes the device's own mutex and keeps it until done is set, so the read
    // below finds it taken.
    krvtest::JoiningThread holder(
        [&, finished = done.get_future()] {
            lock->lock();
            locked.set_value();
            finished.wait();
            lock->unlock();
        },
        [&] { done.set_value(); });
    // Without this wait the read could get to the lock before the holder does.
    locked.get_future().wait();
    uint8_t byte = 0;
    EXPECT_EQ(device->EepromRead(0, 1, &byte, 1, nullptr), 2);
    EXPECT_TRUE(logged("WaitForSingleObject(MUTEX, WAIT_TIMEOUT)"));
    const auto asked = waitsAsked(qxaudio::WaitKind::Lock);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), std::chrono::milliseconds(5000));
    // Once the holder has let go, the same read succeeds, so the failed attempt left nothing
    // locked.
    holder.join();
    EXPECT_EQ(device->EepromRead(0, 1, &byte, 1, nullptr), 0);
}

TEST_F(TransferTest, TwoThreadsNeverInterleaveTheirReports)
{
    IQxAudioHidDev* device = connect("QX2070x", 0x1410, L"DROM_", {{0x1000, 0x80}});
    ASSERT_NE(device, nullptr);
    // Two areas with different contents, so that an answer delivered to the wrong thread shows as
    // a wrong byte.
    chip_.chip->setEeprom(0x100, Bytes(64, 0x11));
    chip_.chip->setEeprom(0x200, Bytes(64, 0x22));
    // Atomic because both readers count into it, for failed calls as well as for wrong bytes.
    std::atomic<int> wrong{0};
    auto reader = [&](uint32_t address, uint8_t expected) {
        for (int round = 0; round < 10; ++round) {
            uint8_t data[64] = {};
            if (device->EepromRead(address, 64, data, 64, nullptr) != 0)
                ++wrong;
            for (uint8_t b : data)
                wrong += b != expected;
        }
    };
    std::thread a(reader, 0x100, 0x11);
    std::thread b(reader, 0x200, 0x22);
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(TransferTest, I2cOverReports6And7)
{
    IQxAudioHidDev* device = connect("QX2070x", 0x1410, L"DROM_");
    ASSERT_NE(device, nullptr);
    auto* i2c = static_cast<IQxAudioHidDevI2C*>(device->QueryInterface("IQxAudioHidDevI2C"));
    ASSERT_NE(i2c, nullptr);
    EXPECT_EQ(i2c->I2cSetup(1, 0), 0);
    uint8_t data[2] = {0xAB, 0xCD};
    EXPECT_EQ(i2c->I2cWrite(0x14, 0x1234, data, 2), 0);
    Bytes expected(37, 0);
    // 0x28 is the device address 0x14 shifted left by one; the register address 0x1234 follows
    // high byte first, then the data.
    const Bytes head = {0x06, 0x82, 0x28, 0x12, 0x34, 0xAB, 0xCD};
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(lastWrite(), expected);
    chip_.model->waitIdle();
    // The second data byte lands in the register after the one addressed.
    EXPECT_EQ(chip_.chip->i2cRegister(0x14, 0x1235), 0xCD);

    chip_.chip->setI2cAnswerCopies(2);  // a stale report 7 first: the last one read counts
    uint8_t back[2] = {};
    EXPECT_EQ(i2c->I2cRead(0x14, 0x1234, back, 2), 0);
    EXPECT_EQ(back[0], 0xAB);
    EXPECT_EQ(back[1], 0xCD);
    // The read uses the same shifted address with its lowest bit set: 0x28 + 1.
    EXPECT_EQ(lastWrite()[2], 0x29);
    // data holds just 2 bytes, so this relies on the length 33 being refused before the buffer is
    // read.
    EXPECT_EQ(i2c->I2cWrite(0x14, 0, data, 33), 18);
    EXPECT_EQ(i2c->I2cWrite(0x14, 0, nullptr, 1), 17);
    chip_.chip->setSilent(true);
    EXPECT_EQ(i2c->I2cReadByte(0x14, 0, back), 24);
    i2c->Release();
}

} // namespace

namespace {

TEST_F(TransferTest, Qx2070xPreparingForPatchOpensEepromWrites)
{
    IQxAudioHidDev* device = connect("QX2070x", 0x1410, L"DROM_");
    ASSERT_NE(device, nullptr);
    uint8_t value = 0x42;
    // Status 0 only says that the report went out: without verification, the ignored write goes
    // unnoticed here.
    EXPECT_EQ(device->EepromWrite(0x500, 1, &value, 1, nullptr), 0);
    chip_.model->waitIdle();
    EXPECT_EQ(chip_.chip->eeprom()[0x500], 0xFF);  // the chip ignores EEPROM writes until bit 7 of 0x1000 is set

    EXPECT_EQ(device->EepromPrepareForPatch(), 0);
    chip_.model->waitIdle();  // the register write is not answered
    EXPECT_EQ(chip_.chip->reg(0x1000), 0x80);
    // The seam records the pauses asked for; the last one has to be the 10 ms of the preparation.
    const auto pauses = waitsAsked(qxaudio::WaitKind::Pause);
    ASSERT_FALSE(pauses.empty());
    EXPECT_EQ(pauses.back(), std::chrono::milliseconds(10));
    // The same write as before now reaches the EEPROM, so the register bit made the difference.
    EXPECT_EQ(device->EepromWrite(0x500, 1, &value, 1, nullptr), 0);
    chip_.model->waitIdle();
    EXPECT_EQ(chip_.chip->eeprom()[0x500], 0x42);
}

} // namespace
