// The ZO20805 against its simulated board: the command transport, the flash
// tunnel, the I2C bridge with the attached chip's register window, the file
// table, and the flash upgrade of SFS images.

#include "qxaudiohid/logging.h"
#include "qxaudiohid/qxaudiohid_test_support.h"
#include "qxaudiohid/sfs_test_image.h"
#include "qxaudiohid/zo20805.h"

#include "sim/qxaudio/zo20805_chip.h"
#include "testsupport/temp_dir.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// Named, so that its helpers stay apart from the neighbours' in a unity build.
namespace zo20805test {

using qxtest::QxAudioTest;
using qxtest::SfsImage;
using sim::qxaudio::Zo20805Chip;
using sim::qxaudio::Zo20805Options;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPid = 0x0B20;
constexpr uint32_t kMiB = 1 << 20;

// An S3 record (32-bit address) and the S7 end record, written out by hand.
std::string s3(uint32_t address, const Bytes& data)
{
    // The count covers 4 address bytes, the data and 1 checksum byte, and must fit in a byte, so a
    // record takes at most 250 data bytes.
    const uint8_t count = uint8_t(4 + data.size() + 1);
    unsigned sum = count;
    char text[16];
    std::snprintf(text, sizeof text, "S3%02X%08X", count, address);
    std::string line = text;
    for (int shift = 24; shift >= 0; shift -= 8)
        sum += (address >> shift) & 0xFF;
    for (uint8_t b : data) {
        std::snprintf(text, sizeof text, "%02X", b);
        line += text;
        sum += b;
    }
    // The checksum is the inverted low byte of the sum over count, address and data. For AA BB CC
    // at 0x100 the count is 8 and the sum 0x23A, so it is C5 and the line reads
    // S30800000100AABBCCC5.
    std::snprintf(text, sizeof text, "%02X\n", ~sum & 0xFF);
    return line + text;
}

// Fixture that puts one simulated board on the bus and holds one device reference for it. A test
// that connects more than once must release the device, clear device_, disconnect and unplug
// model_ in between, as the table tests do.
class Zo20805Test : public QxAudioTest {
protected:
    std::shared_ptr<Zo20805Chip> plugBoard(Zo20805Options options = {})
    {
        // A test that sets no flash gets 1 MiB with a single partition; the default is filled in
        // here, before the options are moved into the board.
        if (options.flash.empty())
            options.flash = sim::qxaudio::sfsFlashLayout(kMiB, 1);
        model_ = bus_->create(sim::qxaudio::zo20805Config(0x047F, kPid));
        board_ = std::make_shared<Zo20805Chip>(bus_, std::move(options));
        // The responder is set before the plug, so the board can answer from the moment it appears
        // on the bus.
        model_->setResponder(board_);
        bus_->plug(model_);
        return board_;
    }
    // Connects by ids as the driver does; the caller holds one reference.
    IQxAudioHidDev* connect(Zo20805Options options = {})
    {
        plugBoard(std::move(options));
        int32_t status = -1;
        IQxAudioHidDev* device = QxAudioHidDevConnectByPnpId(0x047F, kPid, &status);
        EXPECT_EQ(status, 0);
        // Stored even when null, because TearDown and the helpers work from device_. A second
        // connect overwrites it, so the earlier reference must be released first.
        device_ = device;
        return device;
    }
    void TearDown() override
    {
        // The device goes before the base class is torn down; tests that released it themselves
        // have set device_ to null, which avoids a second release.
        if (device_)
            device_->Release();
        QxAudioTest::TearDown();
    }
    // Returns a borrowed pointer, or null when the device does not offer the name. Callers must
    // not release it, and it ends with the fixture's own reference.
    template <class Interface>
    Interface* query(const char* name)
    {
        IQxAudioBase* base = device_->QueryInterface(name);
        if (base)
            base->Release();  // the device holds it alive for the test
        return static_cast<Interface*>(base);
    }
    // Reaches the concrete class for calls that no queried interface is needed for. It
    // dereferences the cast directly, so a device must be connected.
    qxaudio::QxAudioHidDev20805& zo() { return *dynamic_cast<qxaudio::QxAudioHidDev20805*>(device_); }
    std::wstring file(const std::string& name, const Bytes& bytes)
    {
        const auto path = dir_ / name;
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete on disk before its path is returned. Writing the same name again replaces the
        // content.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.wstring();
    }
    std::wstring textFile(const std::string& name, const std::string& text)
    {
        return file(name, Bytes(text.begin(), text.end()));
    }
    // Copies flash block n, counted from 0: block 5 is bytes 20480 up to 24576. The buffer must
    // hold the whole block, as nothing is checked here.
    Bytes block(const Bytes& bytes, uint32_t n) const
    {
        return Bytes(bytes.begin() + long(n) * 4096, bytes.begin() + long(n + 1) * 4096);
    }

    // Kept so that a test can unplug this very board and read the reports written to it.
    std::shared_ptr<sim::DeviceModel> model_;
    std::shared_ptr<Zo20805Chip> board_;
    // The single reference taken by connect, null while no device is held.
    IQxAudioHidDev* device_ = nullptr;
    krvtest::TempDir dir_;
};

TEST_F(Zo20805Test, AutoConfigureFindsBridgesFlashAndReset)
{
    IQxAudioHidDev* device = connect();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->EepromGetSize(), 0x100000);  // flash id 0x001440C8
    EXPECT_EQ(device->PropertyGet(32), 1);
    EXPECT_EQ(device->IsSoftwareResetSupported(), 1);
    EXPECT_EQ(device->IsMemoryWritable(0), 1);
    EXPECT_EQ(device->IsMemoryWritable(1), 0);
    // One name is given in lower case on purpose: the lookup has to find it all the same.
    for (const char* name : {"IQxAudioHidDev", "iqxaudiohiddevio", "IQxAudioHidDevSendCmd", "IQxAudioHidDevI2C",
                             "IQxAudioHidDevSpimem", "IQxAudioHidDevSfs"})
        EXPECT_NE(query<IQxAudioBase>(name), nullptr) << name;
    // The I2C bridge implements this interface inside the device, yet asking the device for it by
    // name yields nothing here.
    EXPECT_EQ(query<IQxAudioBase>("IQxDevRegIO"), nullptr);
    // The tunnel was closed again after the size was read.
    EXPECT_FALSE(board_->tunnelOpen());

    uint32_t version[4] = {};
    ASSERT_EQ(device->DeviceGetFirmwareVersion(version), 0);
    // The four words come in the order in which the version string prints them.
    EXPECT_EQ(std::vector<uint32_t>(version, version + 4), (std::vector<uint32_t>{2, 1, 0, 7}));
    char text[32] = {};
    ASSERT_EQ(device->DeviceGetFirmwareVersionString(text, sizeof text), 0);
    EXPECT_STREQ(text, "2.1.0.7");
    ASSERT_EQ(device->DeviceGetRomVersionString(text, sizeof text), 0);
    EXPECT_STREQ(text, "2.0.0.0");
    ASSERT_EQ(device->DeviceGetChipCodeString(text, sizeof text), 0);
    EXPECT_STREQ(text, "QX208xx");
    // The text and its end need only 8 bytes, yet a buffer of 12 is refused with 19, so the
    // required size is not the length of this text.
    EXPECT_EQ(device->DeviceGetChipCodeString(text, 12), 19);
    uint8_t chip = 0;
    ASSERT_EQ(device->DeviceGetChipVersion(&chip), 0);
    EXPECT_EQ(chip, 0xB0);
    EXPECT_EQ(device->EepromWriteSerialNumber(L"1", 1, nullptr), 37);
    // No memory descriptors: the report engine refuses.
    uint8_t byte = 0;
    EXPECT_EQ(device->RegisterReadByte(0x1000, &byte), 11);
}

TEST_F(Zo20805Test, ProbeAnswersDecideTheSecondaryInterfaces)
{
    // For both probes 0 and -1058 count as present, while -1 for flash and -5 for I2C count as
    // absent. Each row mixes the two, so that one interface is seen to appear without depending on
    // the other.
    const struct {
        int32_t flashProbe, i2cProbe;
        bool spimem, i2c;
    } cases[] = {{0, -1058, true, true}, {-1, 0, false, true}, {-1058, -5, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flashProbe);
        Zo20805Options options;
        options.flashProbe = c.flashProbe;
        options.i2cProbe = c.i2cProbe;
        connect(options);
        ASSERT_NE(device_, nullptr);
        EXPECT_EQ(query<IQxAudioBase>("IQxAudioHidDevSpimem") != nullptr, c.spimem);
        // The file table lives in the flash, so this interface follows the flash probe as well.
        EXPECT_EQ(query<IQxAudioBase>("IQxAudioHidDevSfs") != nullptr, c.spimem);
        EXPECT_EQ(query<IQxAudioBase>("IQxAudioHidDevI2C") != nullptr, c.i2c);
        EXPECT_EQ(device_->EepromGetSize(), c.spimem ? 0x100000 : -1);
        // The class methods can still be called without the interface, and they must refuse by
        // themselves: no size, and 11 for opening the tunnel.
        if (!c.spimem) {
            EXPECT_EQ(zo().SpimemSize(), -1);
            EXPECT_EQ(zo().SpimemOpen(nullptr, 0), 11);
        }
        // Releasing and unplugging here lets the next row connect to a fresh board with its own
        // probe answers.
        device_->Release();
        device_ = nullptr;
        QxAudioHidDevDisconnect();
        bus_->unplug(model_);
    }
}

TEST_F(Zo20805Test, CommandRepliesArePolled)
{
    Zo20805Options options;
    // The board holds its reply back for 11 polls, and the driver must report that same number in
    // its warning, 0xB.
    options.replyAfterPolls = 11;
    ASSERT_NE(connect(options), nullptr);
    auto* send = query<IQxAudioHidDevSendCmd>("IQxAudioHidDevSendCmd");
    ASSERT_NE(send, nullptr);
    // Command 0x010B (flash id) with (0, 0): header 0x010B0002, module 0xB32D2300.
    QxCommandBlock request{0x010B0002, 0xB32D2300, {0, 0}};
    QxCommandBlock reply{};
    int32_t error = 1;
    EXPECT_EQ(send->SendCommand(&request, &reply, &error), 0);
    EXPECT_EQ(error, 0);
    // The request header 0x010B0002 carries the command above and 2 words below. The reply repeats
    // the command with the top bit set and states its own count, 1 word.
    EXPECT_EQ(reply.header, 0x810B0001u);
    EXPECT_EQ(reply.words[0], 0x001440C8u);
    EXPECT_TRUE(logged("WARN: QxAudioHidDev20805::SendCommand(nTries): 0xB (11)"));
    // The request crossed as output report 1: [1, 0, the 60 bytes].
    const auto writes = model_->writes();
    ASSERT_FALSE(writes.empty());
    // Both header words travel low byte first: 0x010B0002 as 02 00 0B 01 and 0xB32D2300 as 00 23
    // 2D B3. The total of 62 is 2 prefix bytes plus 60.
    const Bytes expected = {1, 0, 0x02, 0x00, 0x0B, 0x01, 0x00, 0x23, 0x2D, 0xB3};
    EXPECT_EQ(Bytes(writes.back().bytes.begin(), writes.back().bytes.begin() + 10), expected);
    EXPECT_EQ(writes.back().bytes.size(), 62u);

    // A firmware error: 48 and the code.
    board_->setCommandError(0x010B, -1049);
    // The reply pointer may be null; the firmware's own code still arrives through error, apart
    // from the status 48.
    EXPECT_EQ(send->SendCommand(&request, nullptr, &error), 48);
    EXPECT_EQ(error, -1049);
    EXPECT_EQ(send->SendCommand(nullptr, nullptr, nullptr), 12);

    // With no reply at all the driver must give up by itself. Status 24 comes only after a long
    // run of pauses, which go through the time seam and are counted below.
    board_->setSilent(true);
    EXPECT_EQ(send->SendCommand(&request, &reply, &error), 24);
    EXPECT_TRUE(logged("QxAudioHidDev20805::SendCommand(no reply)"));
    EXPECT_EQ(waitsAsked(qxaudio::WaitKind::Pause).size() >= 999, true);
}

TEST_F(Zo20805Test, TunnelShrinksUntilTheFirmwareTakesIt)
{
    Zo20805Options options;
    options.tunnelMax = 1024;
    ASSERT_NE(connect(options), nullptr);
    // Drops the commands sent while connecting, so that the list compared below belongs to this
    // open alone.
    board_->clearCommands();
    uint32_t size = 4096;
    // size is both request and answer: 4096 goes in, and 1024 comes back because the board takes
    // no larger tunnel.
    EXPECT_EQ(zo().SpimemOpen(&size, 1024), 0);
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(board_->tunnelSize(), 1024u);
    EXPECT_EQ(board_->commands(), (std::vector<uint16_t>{0x000C, 0x000C, 0x000C, 0x000C}));
    EXPECT_TRUE(logged("QxAudioHidDev20805::SpimemOpen(bufferSize): 0x1000 (4096)"));
    EXPECT_EQ(zo().SpimemClose(), 0);
    EXPECT_FALSE(board_->tunnelOpen());
    // Nothing the firmware takes: 48, tunnel closed.
    size = 512;
    // Every attempt now fails, so the size must come back as 0, and a caller cannot go on with the
    // size it asked for.
    board_->setCommandError(0x000C, -1049);
    EXPECT_EQ(zo().SpimemOpen(&size, 0), 48);
    EXPECT_EQ(size, 0u);
}

TEST_F(Zo20805Test, FlashSizesByFlashId)
{
    const struct {
        uint32_t id;
        int32_t size;
    } cases[] = {{0x0000481F, 0x800000}, {0x001720C2, 0x800000}, {0x0000861F, 0x200000}, {0x004125BF, 0x200000},
                 {0x0000871F, 0x400000}, {0x0001471F, 0x400000}, {0x00150201, 0x400000}, {0x001620C2, 0x400000},
                 {0x001640C8, 0x400000}, {0x0001441F, 0x80000},  {0x001320C2, 0x80000},  {0x001440C8, 0x100000},
                 {0x00123456, -1}};
    // The lookup is a plain function, so the whole table runs without a board. The last row shows
    // that an unknown id gives -1, not a guessed size.
    for (const auto& c : cases)
        EXPECT_EQ(qxaudio::zo20805::flashSizeOf(c.id), c.size) << std::hex << c.id;
    // An unknown flash: the size comes from the SFS header.
    Zo20805Options options;
    // The id is missing from the table while the flash still holds a valid layout, which leaves
    // the header as the source: 256 blocks of 4096 bytes make 1 MiB.
    options.flashId = 0x00123456;
    options.flashBytes = kMiB;
    options.flash = sim::qxaudio::sfsFlashLayout(kMiB, 1);
    ASSERT_NE(connect(options), nullptr);
    EXPECT_TRUE(logged("QxAudioHidDev20805::SpimemSize: unsupported flash"));
    EXPECT_EQ(device_->EepromGetSize(), 256 * 4096);
    EXPECT_TRUE(logged("QxAudioHidDev20805::AutoConfigure(sfssize)"));
}

TEST_F(Zo20805Test, FlashReadsWritesAndErases)
{
    ASSERT_NE(connect(), nullptr);
    Bytes data(4096);
    // Neighbouring bytes differ, so a lost, doubled or shifted byte inside a piece shows up in the
    // comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13 + 1);
    // Write protection has to be lifted first, as the board starts out with protected flash and
    // the write below must reach it.
    ASSERT_EQ(zo().SpimemProtect(0), 0);
    ASSERT_EQ(zo().SpimemWriteBlock(5, data.data(), 4096, nullptr), 0);
    EXPECT_EQ(block(board_->flash(), 5), data);
    Bytes back(4096);
    ASSERT_EQ(device_->EepromRead(5 * 4096, 4096, back.data(), 4096, nullptr), 0);
    EXPECT_EQ(back, data);
    // Replies that overstate their words give only what this piece needs.
    board_->setOverstatedReplies(true);
    Bytes small(64);
    ASSERT_EQ(zo().SpimemRead(5 * 4096, 64, small.data(), 64, nullptr), 0);
    EXPECT_EQ(small, Bytes(data.begin(), data.begin() + 64));
    board_->setOverstatedReplies(false);

    // -62: accepted only when the block reads back erased.
    board_->setEraseFault(true, false);
    EXPECT_EQ(zo().SpimemEraseBlock(5), 48);
    EXPECT_TRUE(logged("QxAudioHidDev20805::SpimemEraseBlock() failed, trying to recover"));
    // Same failure code, but this time the block really was erased. The read back finds only 0xFF,
    // and the call succeeds.
    board_->setEraseFault(true, true);
    EXPECT_EQ(zo().SpimemEraseBlock(5), 0);
    EXPECT_EQ(block(board_->flash(), 5), Bytes(4096, 0xFF));
    board_->setEraseFault(false, false);
    // Any code other than -62 skips the recovery: the erase fails at once without looking at the
    // block.
    board_->setCommandError(0x000F, -5);
    EXPECT_EQ(zo().SpimemEraseBlock(6), 48);
}

TEST_F(Zo20805Test, FlashLinesAsATable)
{
    ASSERT_NE(connect(), nullptr);
    ASSERT_EQ(zo().SpimemProtect(0), 0);
    const std::string close = "SFS:  QxAudioHidDev20805::SpimemClose()\r\n";
    // -62: the block is read back to see whether the erase happened after all.
    const std::vector<std::string> recover{
        "SFS:  ERROR(00000000): QxAudioHidDev20805::SendCommand(firmware error -62): command 0x000F, module "
        "0xB32D2300, words 0xFFC2\r\n",
        "SFS:  QxAudioHidDev20805::SpimemEraseBlock() failed, trying to recover\r\n",
        "SFS:  QxAudioHidDev20805::SpimemOpen(bufferSize): 0x40 (64)\r\n", close};
    const struct {
        const char* name;
        bool eraseFault, erasedAfterAll;
        int32_t commandError;  // of the erase command, 0: none
        uint32_t block;
        QxAudioHidStatus status;
        std::vector<std::string> lines;  // the whole sequence, in order
    } rows[] = {
        {"erase", false, false, 0, 5, 0, {close}},
        {"erase fails, block not blank", true, false, 0, 0, 48, recover},  // block 0 holds a header
        {"erase fails, block blank", true, true, 0, 5, 0, recover},
        {"erase fails otherwise", false, false, -5, 6, 48,
         {"SFS:  ERROR(00000000): QxAudioHidDev20805::SendCommand(firmware error -5): command 0x000F, module "
          "0xB32D2300, words 0xFFFB\r\n",
          close}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        board_->setEraseFault(row.eraseFault, row.erasedAfterAll);
        if (row.commandError)
            board_->setCommandError(0x000F, row.commandError);
        qxaudio::setLastError(0);  // error lines show the thread's last system error
        // Remembers where this row's lines begin, so that those of earlier rows and of connecting
        // are left out.
        const size_t before = logLines().size();
        EXPECT_EQ(zo().SpimemEraseBlock(row.block), row.status);
        // Closing explicitly adds one close line to every row, which is why each expected list
        // ends with it.
        EXPECT_EQ(zo().SpimemClose(), 0);
        const std::vector<std::string> lines = logLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), row.lines);
        board_->setEraseFault(false, false);
    }
}

TEST_F(Zo20805Test, SpimemInfoDescribesTheFlashLayout)
{
    const struct {
        int partitions, active;
        // With two partitions of 4 blocks from block 2 on, A is 2..5 and B is 6..9. Populated
        // start is the active partition's first block, 2 or 6, and files start 4 blocks later, at
        // 6 or 10.
        std::vector<uint32_t> values;  // version, partitioned, partitions, partition size, SFS size, active,
                                       // populated start, files start, storage start, storage size
    } cases[] = {
        {1, 0, {0x20000, 0, 1, 256, 256, 0, 2, 3, 0xFFFF, 0}},
        // Area 2..9 in two partitions of 4; block 2 is ENCAPSULATION of 4.
        {2, 0, {0x30000, 2, 2, 4, 256, 0, 2, 6, 9, 246}},
        {2, 1, {0x30000, 2, 2, 4, 256, 1, 6, 10, 9, 246}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.active);
        Zo20805Options options;
        options.flash = sim::qxaudio::sfsFlashLayout(kMiB, c.partitions, c.active);
        connect(options);
        SpimemInfoBlock info{};
        ASSERT_EQ(zo().SpimemInfo(&info), 0);
        EXPECT_EQ((std::vector<uint32_t>{info.version, info.partitioned, info.numberOfPartitions, info.partitionSize,
                                         info.sfsSize, info.activePartition, info.populatedStart, info.filesStart,
                                         info.storageStart, info.storageSize}),
                  c.values);
        // These two sizes read 0xFFFF in each of the three layouts, so a caller gets no length
        // from them.
        EXPECT_EQ(info.populatedSize, 0xFFFF);
        EXPECT_EQ(info.filesSize, 0xFFFF);
        device_->Release();
        device_ = nullptr;
        QxAudioHidDevDisconnect();
        bus_->unplug(model_);
    }
    EXPECT_TRUE(logged("SpimemInfo: Storage size"));
    // No HEADER in blocks 0 and 1: a corrupted file system.
    Zo20805Options blank;
    // Erased flash has no magic anywhere, so both header places fail and the call must end with 52
    // instead of reading a layout out of 0xFF bytes.
    blank.flash = Bytes(kMiB, 0xFF);
    connect(blank);
    EXPECT_EQ(zo().SpimemInfo(nullptr), 52);
}

TEST_F(Zo20805Test, I2cBridgeFindsTheAttachedChip)
{
    // The third row has a chip at the right address, but its register 0x1001 holds 3 where the
    // probe takes only 2. The last row has no chip on the bus at all.
    const struct {
        std::optional<uint8_t> address;
        uint8_t reg1001;
        int attached;
    } cases[] = {{0x14, 2, 1}, {0x54, 2, 1}, {0x14, 3, 0}, {std::nullopt, 2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.address.value_or(0)));
        Zo20805Options options;
        options.i2cAddress = c.address;
        options.i2cRegisters[0x1001] = c.reg1001;
        connect(options);
        EXPECT_EQ(device_->IsI2cDeviceAttached(), c.attached);
        // There is a chip object only after a match, so its address may be asked for only in these
        // rows.
        if (c.attached) {
            EXPECT_EQ(zo().attachedChip()->address(), *c.address);
        }
        device_->Release();
        device_ = nullptr;
        QxAudioHidDevDisconnect();
        bus_->unplug(model_);
    }
    // Checked after all rows, since the log outlives the single connections. 0x54 is the second
    // address tried, so the line proves that the probe moved on from 0x14.
    EXPECT_TRUE(logged("QxAudioHidDev20805::AutoConfigure(I2C-address-final): 0x54 (84)"));
}

TEST_F(Zo20805Test, I2cTransfersCheckTheirChannels)
{
    Zo20805Options options;
    options.i2cAddress = 0x14;
    options.i2cRegisters[0x1584] = 0x12;
    ASSERT_NE(connect(options), nullptr);
    auto* i2c = query<IQxAudioHidDevI2C>("IQxAudioHidDevI2C");
    ASSERT_NE(i2c, nullptr);
    uint8_t value = 0;
    // The channels start unconfigured, and the transfer refuses with 13 before it sends a command.
    EXPECT_EQ(i2c->I2cReadByte(0x14, 0x1584, &value), 13);  // no channel configured yet
    // A register width of 4 is over the limit of 3 and is refused, so the channel stays
    // unconfigured.
    EXPECT_EQ(zo().I2cConfigure({0, 0, 2, 1, 0x14, 0, 4, 400000, false}), 13);
    // The probe sets up both channels as a side effect, and from here on the same read that failed
    // above works.
    ASSERT_EQ(device_->IsI2cDeviceAttached(), 1);
    EXPECT_EQ(i2c->I2cReadByte(0x14, 0x1584, &value), 0);
    EXPECT_EQ(value, 0x12);
    EXPECT_EQ(i2c->I2cWriteByte(0x14, 0x1585, 0x34), 0);
    EXPECT_EQ(board_->i2cRegister(0x1585), 0x34);
    // The null buffer is tested before the length, so it gives 17, and a valid buffer with length
    // 0 gives 18.
    EXPECT_EQ(i2c->I2cRead(0x14, 0x1585, nullptr, 1), 17);
    EXPECT_EQ(i2c->I2cRead(0x14, 0x1585, &value, 0), 18);
    char text[16] = {};
    ASSERT_EQ(device_->DeviceGetPatchVersionString(text, sizeof text), 0);
    // The first two parts are registers 0x1584 and 0x1585, the 0x12 set in the options and the
    // 0x34 just written.
    EXPECT_STREQ(text, "12-34-00");
    ASSERT_EQ(device_->DeviceGetFirmwareVersionString(text, sizeof text), 0);
    // Once a chip is attached, the version string is no longer the board's own 2.1.0.7.
    EXPECT_STREQ(text, "5.2.0.0");
    // The set-up word of a write: register bytes swapped, data byte above them.
    board_->clearCommands();
    const auto before = model_->writes().size();
    // One byte write sends two reports, set-up and then start, so the set-up is the first one
    // after the mark taken above.
    ASSERT_EQ(i2c->I2cWriteByte(0x14, 0x1234, 0xAB), 0);
    const auto writes = model_->writes();
    ASSERT_GE(writes.size(), before + 2);
    // Skips the 2 prefix bytes and takes 24: two header words and four argument words. The last
    // argument is 0x00AB3412, whose low byte first order puts 12 34 AB on the wire.
    const Bytes setup(writes[before].bytes.begin() + 2, writes[before].bytes.begin() + 26);
    EXPECT_EQ(setup, (Bytes{0x04, 0x00, 0x09, 0x00, 0x00, 0x23, 0x2D, 0xB3, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                            0x12, 0x34, 0xAB, 0x00}));
}

TEST_F(Zo20805Test, RegisterWindowAndAttachedChipStrings)
{
    Zo20805Options options;
    options.i2cAddress = 0x14;
    options.i2cEeprom.assign(512, 0xFF);
    // The trailing space is deliberate, for the product string must come back trimmed.
    const std::string product = "Kestrel Board v2 ";  // at 0x14 + 46 = 66
    std::copy(product.begin(), product.end(), options.i2cEeprom.begin() + 66);
    options.i2cEeprom[66 + product.size()] = 0;
    // The pointer is stored low byte first: 00 01 stands for 0x0100, where the name is placed.
    options.i2cEeprom[32] = 0x00, options.i2cEeprom[33] = 0x01;  // text pointer 0x100
    const std::string name = "KB2_FW";
    std::copy(name.begin(), name.end(), options.i2cEeprom.begin() + 0x100);
    options.i2cEeprom[0x100 + name.size()] = 0;
    ASSERT_NE(connect(options), nullptr);
    wchar_t wide[64] = {};
    ASSERT_EQ(device_->DeviceGetProductString(wide, sizeof wide), 0);
    // Until the probe has run, the product string comes from the board itself and not from the
    // attached chip's EEPROM.
    EXPECT_EQ(std::wstring(wide), L"Simulated ZO20805 board");  // not probed yet
    ASSERT_EQ(device_->IsI2cDeviceAttached(), 1);
    ASSERT_EQ(device_->DeviceGetProductString(wide, sizeof wide), 0);
    EXPECT_EQ(std::wstring(wide), L"Kestrel Board v2");
    auto small = std::make_unique<wchar_t[]>(4);  // sizes count bytes of wchar_t
    // Room for 4 characters means 3 plus the end, so the name is cut to "Kes" and the call still
    // succeeds.
    ASSERT_EQ(device_->DeviceGetProductString(small.get(), 4 * sizeof(wchar_t)), 0);
    EXPECT_EQ(std::wstring(small.get()), L"Kes");
    char text[32] = {};
    ASSERT_EQ(device_->DeviceGetDescriptionString(text, sizeof text), 0);
    // The EEPROM holds only the bare name; the extension is added on the way out.
    EXPECT_STREQ(text, "KB2_FW.ptc");

    // 300 bytes through the window: two pieces (256 + 44).
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i ^ 0x5A);
    qxaudio::AttachedI2cChip& chip = *zo().attachedChip();
    // Writes and then checks the board's memory directly, so that a fault shared by the window's
    // read and write cannot hide.
    ASSERT_EQ(chip.windowTransfer(1, 0, 0x400, 300, data.data(), 300), 0);
    const Bytes eeprom = board_->i2cEeprom();
    EXPECT_EQ(Bytes(eeprom.begin() + 0x400, eeprom.begin() + 0x400 + 300), data);
    Bytes back(300);
    ASSERT_EQ(chip.windowTransfer(0, 0, 0x400, 300, back.data(), 300), 0);
    EXPECT_EQ(back, data);
    // Each call breaks one rule only: memory type 2, operation 2, and length 0. They are turned
    // down before any register is touched.
    EXPECT_EQ(chip.windowTransfer(0, 2, 0, 1, back.data(), 1), 14);
    EXPECT_EQ(chip.windowTransfer(2, 0, 0, 1, back.data(), 1), 11);
    EXPECT_EQ(chip.windowTransfer(0, 0, 0, 0, back.data(), 1), 16);
    // A busy bit that never clears: 4 after 100 polls.
    board_->setWindowBusy(true);
    const size_t pausesBefore = waitsAsked(qxaudio::WaitKind::Pause).size();
    EXPECT_EQ(chip.windowTransfer(0, 0, 0, 1, back.data(), 1), 4);
    // There is one pause before each poll, so the count of pauses gives the number of polls.
    EXPECT_EQ(waitsAsked(qxaudio::WaitKind::Pause).size() - pausesBefore, 100u);
}

TEST_F(Zo20805Test, I2cDeviceMemoryPatchWritesAndVerifiesTheChipsEeprom)
{
    Zo20805Options options;
    options.i2cAddress = 0x54;
    ASSERT_NE(connect(options), nullptr);
    const Bytes first = {0x4C, 0x05, 0x01, 0x02}, second = {0xAA, 0xBB, 0xCC};
    const std::wstring path = textFile("chip.ptc", s3(0x0000, first) + s3(0x0100, second) + "S70500000000FA\n");
    std::vector<uint32_t> progress;
    // The lambda captures nothing, as it must convert to a plain function pointer; the vector
    // reaches it through the context.
    device_->SetPatchCallbackRoutine(&progress, [](void* context, uint32_t done, const IOCallbackStatus*) {
        static_cast<std::vector<uint32_t>*>(context)->push_back(done);
        return 0;
    });
    IOCallbackStatus status{};
    status.size = sizeof status;
    ASSERT_EQ(device_->I2cDeviceMemoryPatch(3, path.c_str(), &status), 0);
    EXPECT_EQ(status.verified, 1u);
    const Bytes eeprom = board_->i2cEeprom();
    EXPECT_EQ(Bytes(eeprom.begin(), eeprom.begin() + 4), first);
    EXPECT_EQ(Bytes(eeprom.begin() + 0x100, eeprom.begin() + 0x103), second);
    // The order shows that each chunk is written and read back before the next one starts, and
    // that the numbers are not added up: 4 and 4, then 3 and 3.
    EXPECT_EQ(progress, (std::vector<uint32_t>{4, 4, 3, 3}));  // piece lengths: write and read back
    // The chip is already attached here, so the checks after it are reached: first the flags, then
    // the path.
    EXPECT_EQ(device_->I2cDeviceMemoryPatch(0, path.c_str(), &status), 11);
    EXPECT_EQ(device_->I2cDeviceMemoryPatch(1, nullptr, &status), 30);

    // Verify alone: any differing chunk fails, not only the largest.
    const std::wstring other = textFile("other.ptc", s3(0x0000, first) + s3(0x0100, {0xAA, 0xBB, 0xCD}));
    const size_t before = logLines().size();
    EXPECT_EQ(device_->I2cDeviceMemoryPatch(2, other.c_str(), &status), 35);
    // The run's lines, whole and in order: a differing chunk adds none of its own.
    const std::vector<std::string> lines = logLines();
    // The whole file is read into chunks before the first one is compared. The jump from address 4
    // to 0x100 closes the first chunk and opens the second.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              (std::vector<std::string>{"SFS:  EepromPrepareForPatch: Reset streamer app\r\n",
                                        "S37:  HandleS37Records::Opening new memory chunk: 0x00000000\r\n",
                                        "S37:  HandleS37Records::Closing memory chunk\r\n",
                                        "S37:  HandleS37Records::Opening new memory chunk: 0x00000100\r\n",
                                        "S37:  RegisterMemoryPatch(Memory Address): 0x0 (0)\r\n",
                                        "S37:  Payload size(RegisterMemoryPatch): 0x4 (4)\r\n",
                                        "S37:  RegisterMemoryPatch(Memory Address): 0x100 (256)\r\n",
                                        "S37:  Payload size(RegisterMemoryPatch): 0x3 (3)\r\n"}));
}

TEST_F(Zo20805Test, FileTableOpensFindsAndClosesFiles)
{
    // Files start after block 2's END; the new file goes where the END was.
    ASSERT_NE(connect(), nullptr);
    auto* sfs = query<IQxAudioHidDevSfs>("IQxAudioHidDevSfs");
    ASSERT_NE(sfs, nullptr);
    uint32_t index = 99;
    const Bytes before = board_->flash();
    // Each of these calls breaks one argument: the area 3 or 0, a zero id, a zero length, and a
    // null index. The flash comparison below shows that refusals write nothing.
    EXPECT_EQ(sfs->SfsOpenFile(3, 0x1234, 2, &index), 53);
    EXPECT_EQ(sfs->SfsOpenFile(0, 0x1234, 2, &index), 53);
    EXPECT_EQ(sfs->SfsOpenFile(1, 0, 2, &index), 56);
    EXPECT_EQ(sfs->SfsOpenFile(1, 0x1234, 0, &index), 54);
    EXPECT_EQ(sfs->SfsOpenFile(1, 0x1234, 2, nullptr), 55);
    EXPECT_EQ(sfs->SfsOpenFile(2, 0x1234, 2, &index), 53);  // no storage area below version 0x30000
    EXPECT_EQ(board_->flash(), before);

    SpimemInfoBlock info{};
    ASSERT_EQ(zo().SpimemInfo(&info), 0);
    ASSERT_EQ(info.filesStart, 3);
    // Make block 3 the END so that files start at an END item.
    Bytes end(4096, 0xFF);
    // The length passed to memcpy is needed, as the text holds a zero byte: four letters of magic,
    // then the item length 1, low byte first.
    std::memcpy(end.data(), "SFSO\x01\x00", 6);
    ASSERT_EQ(zo().SpimemProtect(0), 0);
    ASSERT_EQ(zo().SpimemWriteBlock(3, end.data(), 4096, nullptr), 0);
    ASSERT_EQ(sfs->SfsOpenFile(1, 0x1234, 2, &index), 0);
    EXPECT_EQ(index, 0u);
    // The test lifted the protection before, so this shows that opening a file turns it back on
    // when done.
    EXPECT_TRUE(board_->writeProtected());
    const Bytes flash = board_->flash();
    // The new item states 2 blocks, then the id 0x1234 low byte first. It takes blocks 3 and 4,
    // which moves the END to 3 + 2 = 5.
    EXPECT_EQ(Bytes(flash.begin() + 3 * 4096, flash.begin() + 3 * 4096 + 12),
              (Bytes{'S', 'F', 'S', 'N', 2, 0, 0xFF, 0xFF, 0x34, 0x12, 0, 0}));
    EXPECT_EQ(Bytes(flash.begin() + 5 * 4096, flash.begin() + 5 * 4096 + 4), (Bytes{'S', 'F', 'S', 'O'}));
    // The same id cannot be opened for writing again while its first entry is in use.
    EXPECT_EQ(sfs->SfsOpenFile(1, 0x1234, 2, &index), 57);
    uint32_t done = 0;
    const uint8_t byte = 1;
    EXPECT_EQ(sfs->SfsWriteFile(0, &byte, 1, &done), 61);
    EXPECT_EQ(sfs->SfsCheckWrite(0, &byte, 1, &done), 0);
    EXPECT_EQ(sfs->SfsWriteFile(1, &byte, 1, &done), 55);
    EXPECT_EQ(sfs->SfsWriteFile(0, &byte, 1, nullptr), 12);
    EXPECT_EQ(sfs->SfsReserved7(), 6);
    EXPECT_EQ(sfs->SfsCloseFile(0), 0);
    // Closing frees the entry, so a second close finds nothing there and gives 55, the same as an
    // index beyond the table.
    EXPECT_EQ(sfs->SfsCloseFile(0), 55);
    EXPECT_EQ(sfs->SfsCloseFile(8), 55);
    // An item being written is not a FILE yet.
    EXPECT_EQ(sfs->SfsReadFile(1, 0x1234, &index), 58);
}

// Opening an existing file for writing and closing it again, with the flash
// protected as open leaves it or unprotected by the caller, keeps the file:
// its new version holds no data. The entry is free again after the close.
// An item that states length 0 moves the walk one block on instead of holding it.
TEST_F(Zo20805Test, AZeroLengthItemIsSteppedOver)
{
    ASSERT_NE(connect(), nullptr);
    auto* sfs = query<IQxAudioHidDevSfs>("IQxAudioHidDevSfs");
    ASSERT_NE(sfs, nullptr);
    SpimemInfoBlock info{};
    ASSERT_EQ(zo().SpimemInfo(&info), 0);
    ASSERT_EQ(info.filesStart, 3);
    Bytes image(4096, 0xFF), end(4096, 0xFF);
    // Block 3 is where the walk starts, and a stated length of 0 would leave it there for good if
    // it were simply added.
    std::memcpy(image.data(), "SFSJ\x00\x00", 6);  // an IMAGE item
    std::memcpy(end.data(), "SFSO\x01\x00", 6);
    ASSERT_EQ(zo().SpimemProtect(0), 0);
    ASSERT_EQ(zo().SpimemWriteBlock(3, image.data(), 4096, nullptr), 0);
    ASSERT_EQ(zo().SpimemWriteBlock(4, end.data(), 4096, nullptr), 0);
    uint32_t index = 99;
    ASSERT_EQ(sfs->SfsOpenFile(1, 0x1234, 1, &index), 0);
    const Bytes flash = board_->flash();
    // The walk went from 3 to 4, found the END there and put the one-block file in its place; the
    // END is now at 4 + 1 = 5.
    EXPECT_EQ(Bytes(flash.begin() + 4 * 4096, flash.begin() + 4 * 4096 + 4), (Bytes{'S', 'F', 'S', 'N'}));
    EXPECT_EQ(Bytes(flash.begin() + 5 * 4096, flash.begin() + 5 * 4096 + 4), (Bytes{'S', 'F', 'S', 'O'}));
    EXPECT_EQ(sfs->SfsCloseFile(index), 0);
}

TEST_F(Zo20805Test, ClosingANewVersionWithoutDataKeepsTheFile)
{
    // Runs once with the protection on and once with it off before the close, on a fresh board
    // each time, since the close has to cope with both.
    for (const bool unprotectBeforeClose : {false, true}) {
        SCOPED_TRACE(unprotectBeforeClose ? "unprotected" : "protected");
        ASSERT_NE(connect(), nullptr);
        auto* sfs = query<IQxAudioHidDevSfs>("IQxAudioHidDevSfs");
        ASSERT_NE(sfs, nullptr);
        // Block 3: FILE 0x1234 of one block; block 4: END.
        Bytes file(4096, 0xFF), end(4096, 0xFF);
        std::memcpy(file.data(), "SFSF\x01\x00\xFF\xFF\x34\x12\x00\x00", 12);
        std::memcpy(end.data(), "SFSO\x01\x00", 6);
        ASSERT_EQ(zo().SpimemProtect(0), 0);
        ASSERT_EQ(zo().SpimemWriteBlock(3, file.data(), 4096, nullptr), 0);
        ASSERT_EQ(zo().SpimemWriteBlock(4, end.data(), 4096, nullptr), 0);
        ASSERT_EQ(zo().SpimemProtect(1), 0);

        for (int round = 0; round < 9; ++round) {  // more rounds than the table has entries
            uint32_t index = 99;
            // The id exists already, so this starts a new version next to the FILE in block 3 and
            // must not touch the old one yet.
            ASSERT_EQ(sfs->SfsOpenFile(1, 0x1234, 1, &index), 0) << "round " << round;
            if (unprotectBeforeClose)
                ASSERT_EQ(zo().SpimemProtect(0), 0);
            EXPECT_EQ(sfs->SfsCloseFile(index), 0);
            const Bytes flash = board_->flash();
            // The old item must still carry its FILE magic, as a version without data may not
            // replace it.
            EXPECT_EQ(Bytes(flash.begin() + 3 * 4096, flash.begin() + 3 * 4096 + 4), (Bytes{'S', 'F', 'S', 'F'}));
            ASSERT_EQ(sfs->SfsReadFile(1, 0x1234, &index), 0) << "the file is still there";
            // Opening for reading takes a table entry too, so it is closed in each round;
            // otherwise the later rounds would run out of entries.
            EXPECT_EQ(sfs->SfsCloseFile(index), 0);
        }
        device_->Release();
        device_ = nullptr;
        QxAudioHidDevDisconnect();
        bus_->unplug(model_);
    }
}

// --- The flash upgrade ---

class Zo20805UpgradeTest : public Zo20805Test {
protected:
    // Flash block ranges the plan should have written: image first, count, flash first.
    struct Copy {
        uint32_t image, count, flash;
    };
    // Compares block by block against one snapshot of the flash, so that a failure names the image
    // block and the place where it was expected.
    void expectCopies(const Bytes& image, const std::vector<Copy>& copies)
    {
        const Bytes flash = board_->flash();
        for (const Copy& c : copies)
            for (uint32_t k = 0; k < c.count; ++k)
                EXPECT_EQ(block(flash, c.flash + k), block(image, c.image + k))
                    << "image block " << c.image + k << " at flash block " << c.flash + k;
    }
};

TEST_F(Zo20805UpgradeTest, EachPlanTypeLandsAsPlanned)
{
    const SfsImage two = qxtest::twoPartitions();
    const SfsImage small = qxtest::smallRivane();
    // The plan follows from the image together with the flash: its partitions, the active one and
    // its version. The one-partition image gives type 1, 4 or 7, and the two-partition image gives
    // 3 or 9.
    const struct {
        const char* name;
        const SfsImage* image;
        int partitions, active;
        uint32_t flashVersion;
        uint32_t type;
        std::vector<Copy> copies;
        uint32_t header;  // the header block the plan makes valid last
    } cases[] = {
        {"type 1", &small, 1, 0, 0, 1, {{0, 3, 0}}, 0},
        {"type 4", &small, 1, 0, 0x30000, 4, {{0, 3, 0}}, 0},
        {"type 7", &small, 2, 0, 0, 7, {{0, 3, 0}}, 0},
        {"type 3", &two, 1, 0, 0, 3, {{1, 1, 1}, {2, 4, 6}, {0, 1, 0}, {2, 4, 2}, {12, 1, 12}}, 0},
        {"type 9 active A", &two, 2, 0, 0, 9, {{1, 1, 1}, {2, 4, 6}}, 1},
        {"type 9 active B", &two, 2, 1, 0, 9, {{0, 1, 0}, {2, 4, 2}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Zo20805Options options;
        // Builds the flash that leads to this row's plan, with 4 as the partition size in blocks.
        options.flash = sim::qxaudio::sfsFlashLayout(kMiB, c.partitions, c.active, 4, c.flashVersion);
        connect(options);
        std::vector<uint32_t> progress;
        device_->SetPatchCallbackRoutine(&progress, [](void* context, uint32_t done, const IOCallbackStatus*) {
            static_cast<std::vector<uint32_t>*>(context)->push_back(done);
            return 0;
        });
        const std::wstring path = file("fw.sfs", c.image->bytes());
        IOCallbackStatus status{};
        status.size = sizeof status;
        ASSERT_EQ(device_->EepromPatch(3, path.c_str(), &status), 0);
        // Decimal text matches the hexadecimal log line only because the types used here are all
        // below 10.
        EXPECT_TRUE(logged("EepromPatch: upgrade type: 0x" + std::to_string(c.type)));
        expectCopies(c.image->bytes(), c.copies);
        uint32_t blocks = 0;
        for (const Copy& copy : c.copies)
            blocks += copy.count;
        ASSERT_FALSE(progress.empty());
        // The callback gets a running total here, and each block counts twice, once written and
        // once verified. Type 3 copies 1 + 4 + 1 + 4 + 1 = 11 blocks, so the last value is 90112.
        EXPECT_EQ(progress.back(), blocks * 2 * 4096);
        EXPECT_EQ(status.verified, 1u);
        EXPECT_EQ(status.done, c.image->bytes().size());
        EXPECT_EQ(status.mismatches, 0u);
        // The target header carries a temporary magic first and "SFSE" last.
        std::vector<std::string> magics;
        // Keeps the writes to the plan's target header in the order in which the board saw them.
        for (auto& [headerBlock, magic] : board_->headerWrites())
            if (headerBlock == c.header)
                magics.push_back(magic);
        // Two entries at least, so that the first and the last looked at below are different
        // writes.
        ASSERT_GE(magics.size(), 2u);
        EXPECT_EQ(magics.front(), "SFSA");  // the images carry Rivane headers
        EXPECT_EQ(magics.back(), "SFSE");
        if (c.type == 9) {
            // The partition that was active is invalidated last.
            EXPECT_EQ(board_->headerWrites().back().first, 1 - c.header);
            EXPECT_EQ(board_->headerWrites().back().second, "SFSA");
        }
        EXPECT_TRUE(board_->writeProtected());
        EXPECT_FALSE(board_->tunnelOpen());
        device_->Release();
        device_ = nullptr;
        QxAudioHidDevDisconnect();
        bus_->unplug(model_);
    }
}

TEST_F(Zo20805UpgradeTest, DriverSequenceOnTheSimulatedBus)
{
    ASSERT_NE(connect(), nullptr);
    const SfsImage image = qxtest::smallRivane();
    const std::wstring path = file("fw.sfs", image.bytes());
    // As the driver sizes the transfer.
    SfsImageInfo info{};
    SpimemInfoBlock flash{};
    UpgradeInfo plan{};
    ASSERT_EQ(HandleImageFile(path.c_str(), &info), 0);
    ASSERT_EQ(device_->EepromPrepareForPatch(), 0);
    EXPECT_TRUE(logged("EepromPrepareForPatch: Reset streamer app"));
    // Queried directly and not through the fixture's helper, as the driver does it, so the
    // reference is real and has to be released below.
    auto* spimem = static_cast<IQxAudioHidDevSpimem*>(device_->QueryInterface("IQxAudioHidDevSpimem"));
    ASSERT_NE(spimem, nullptr);
    ASSERT_EQ(spimem->SpimemInfo(&flash), 0);
    spimem->Release();
    ASSERT_EQ(GenerateUpgradeInfo(3, &info, &flash, &plan), 0);
    const uint32_t total = plan.totalBlocks * 4096u;
    // The plan counts work, not image size: 3 blocks written and 3 verified make 6.
    EXPECT_EQ(total, 6u * 4096);
    // As the driver upgrades.
    uint32_t last = 0;
    device_->SetPatchCallbackRoutine(&last, [](void* context, uint32_t done, const IOCallbackStatus*) {
        *static_cast<uint32_t*>(context) = done;
        return 0;
    });
    IOCallbackStatus status{};
    status.size = sizeof status;
    ASSERT_EQ(device_->EepromPatch(3, path.c_str(), &status), 0);
    device_->SetPatchCallbackRoutine(&last, nullptr);
    // The total worked out beforehand and the last progress value must agree, or a progress
    // display built on them would not end at its full length.
    EXPECT_EQ(last, total);
    const Bytes after = board_->flash();
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 3 * 4096), image.bytes());
    // The rest of the flash is as it was.
    const Bytes layout = sim::qxaudio::sfsFlashLayout(kMiB, 1);
    EXPECT_EQ(Bytes(after.begin() + 3 * 4096, after.end()), Bytes(layout.begin() + 3 * 4096, layout.end()));
}

TEST_F(Zo20805UpgradeTest, FailuresLeaveTheFlashProtectedAndTheTunnelClosed)
{
    ASSERT_NE(connect(), nullptr);
    const SfsImage image = qxtest::smallRivane();
    const std::wstring path = file("fw.sfs", image.bytes());

    // Abort by the callback after the first block: 1.
    int calls = 0;
    device_->SetPatchCallbackRoutine(&calls, [](void* context, uint32_t, const IOCallbackStatus*) {
        // Only the first call asks for the abort. A count of 1 afterwards proves that the upgrade
        // did not go on to another block.
        return ++*static_cast<int*>(context) == 1 ? 1 : 0;
    });
    EXPECT_EQ(device_->EepromPatch(3, path.c_str(), nullptr), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(board_->writeProtected());
    EXPECT_FALSE(board_->tunnelOpen());

    // An image block that cannot be read is never written: 27.
    struct Truncate {
        std::filesystem::path path;
        int calls = 0;
    } truncate{dir_ / "fw.sfs"};
    device_->SetPatchCallbackRoutine(&truncate, [](void* context, uint32_t, const IOCallbackStatus*) {
        auto* t = static_cast<Truncate*>(context);
        if (++t->calls == 1)
            std::filesystem::resize_file(t->path, 4096);
        return 0;
    });
    // The aborted run above erased blocks as well; clearing the record keeps them out of the list
    // compared below.
    board_->clearCommands();
    EXPECT_EQ(device_->EepromPatch(3, path.c_str(), nullptr), 27);
    EXPECT_TRUE(logged("EepromPatch: image block not read: 0x1 (1)"));
    EXPECT_EQ(board_->erasedBlocks(), (std::vector<uint32_t>{0, 0}));  // header invalidated, block 0 written
    EXPECT_TRUE(board_->writeProtected());
    EXPECT_FALSE(board_->tunnelOpen());
    device_->SetPatchCallbackRoutine(nullptr, nullptr);

    // Lost writes or a magic that does not stick: the invalidated header reads back wrong, 51.
    const std::wstring again = file("fw2.sfs", image.bytes());
    board_->setLostWrites(true);
    board_->clearCommands();
    EXPECT_EQ(device_->EepromPatch(3, again.c_str(), nullptr), 51);
    board_->setLostWrites(false);
    board_->setStuckMagic(true);
    EXPECT_EQ(device_->EepromPatch(3, again.c_str(), nullptr), 51);
    EXPECT_TRUE(logged("EepromPatch: write magic failed"));
    board_->setStuckMagic(false);

    // The device goes away in the middle: its status comes back.
    board_->setUnplugAtErase(3);
    // Only a nonzero status is required, as the exact code depends on the command during which the
    // board vanishes.
    EXPECT_NE(device_->EepromPatch(3, again.c_str(), nullptr), 0);
}

TEST_F(Zo20805UpgradeTest, VerifyAloneCountsMismatchesAndWritesNothing)
{
    ASSERT_NE(connect(), nullptr);
    const SfsImage image = qxtest::smallRivane();
    const std::wstring path = file("fw.sfs", image.bytes());
    const Bytes before = board_->flash();
    IOCallbackStatus status{};
    status.size = sizeof status;
    board_->clearCommands();
    // Differences do not fail this call, they are only counted in the status. I2cDeviceMemoryPatch
    // with the same flags returns 35 instead.
    EXPECT_EQ(device_->EepromPatch(2, path.c_str(), &status), 0);
    EXPECT_EQ(board_->flash(), before);
    // Comparing the flash alone would miss a block that was erased and written back with the same
    // content.
    EXPECT_TRUE(board_->erasedBlocks().empty());
    EXPECT_EQ(status.verified, 1u);
    EXPECT_EQ(status.mismatches, 1u);  // block 0: the SFS size differs; blocks 1 and 2 are alike
    EXPECT_EQ(status.done, 3u * 4096);
    EXPECT_TRUE(logged("EepromPatch: verification failed"));
}

TEST_F(Zo20805UpgradeTest, UpgradeLinesAsATable)
{
    // The upgrade's own lines (those naming EepromPatch), in order; the image,
    // flash and command lines below it have their own tests.
    const SfsImage image = qxtest::smallRivane();
    const struct {
        const char* name;
        uint32_t flags;
        QxAudioHidStatus status;
        std::vector<std::string> lines;
    } rows[] = {
        {"write and verify", 3, 0,
         {"SFS:  EepromPatch: upgrade type: 0x1 (1)\r\n", "SFS:  EepromPatch: ====== opening file =========\r\n",
          "SFS:  EepromPatch: Configuring tunneling with step: 0x400 (1024)\r\n",
          "SFS:  EepromPatch: Unprotecting flash memory\r\n", "SFS:  EepromPatch: invalidating header: 0x0 (0)\r\n",
          "SFS:  EepromPatch: invalidating magic\r\n", "SFS:  EepromPatch: marking header as temp: 0x0 (0)\r\n",
          "SFS:  EepromPatch: writing block: 0x0 (0)\r\n", "SFS:  EepromPatch: writing block: 0x1 (1)\r\n",
          "SFS:  EepromPatch: writing block: 0x2 (2)\r\n", "SFS:  EepromPatch: marking header as temp: 0x0 (0)\r\n",
          "SFS:  EepromPatch: reading block: 0x0 (0)\r\n", "SFS:  EepromPatch: verifying block: 0x0 (0)\r\n",
          "SFS:  EepromPatch: reading block: 0x1 (1)\r\n", "SFS:  EepromPatch: verifying block: 0x1 (1)\r\n",
          "SFS:  EepromPatch: reading block: 0x2 (2)\r\n", "SFS:  EepromPatch: verifying block: 0x2 (2)\r\n",
          "SFS:  EepromPatch: validating header: 0x0 (0)\r\n", "SFS:  EepromPatch: Protecting flash memory\r\n"}},
        // Block 0 differs (the flash's SFS size); without a write that is counted, not fatal.
        {"verify", 2, 0,
         {"SFS:  EepromPatch: upgrade type: 0x1 (1)\r\n", "SFS:  EepromPatch: ====== opening file =========\r\n",
          "SFS:  EepromPatch: Configuring tunneling with step: 0x400 (1024)\r\n",
          "SFS:  EepromPatch: reading block: 0x0 (0)\r\n", "SFS:  EepromPatch: verifying block: 0x0 (0)\r\n",
          "SFS:  ERROR(00000000): EepromPatch: verification failed: 0x0 (0)\r\n",
          "SFS:  EepromPatch: reading block: 0x1 (1)\r\n", "SFS:  EepromPatch: verifying block: 0x1 (1)\r\n",
          "SFS:  EepromPatch: reading block: 0x2 (2)\r\n", "SFS:  EepromPatch: verifying block: 0x2 (2)\r\n"}},
        {"describe", 0, 0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row needs a fresh board: on the flash written by the first row, the verify row
        // would find no difference in block 0.
        ASSERT_NE(connect(), nullptr);
        const std::wstring path = file("fw.sfs", image.bytes());
        qxaudio::setLastError(0);  // error lines show the thread's last system error
        const size_t before = logLines().size();
        EXPECT_EQ(device_->EepromPatch(row.flags, path.c_str(), nullptr), row.status);
        std::vector<std::string> lines;
        const std::vector<std::string> all = logLines();
        // The test fixture's log holds lines of all layers, so only those naming EepromPatch are
        // kept, in their order.
        std::copy_if(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), std::back_inserter(lines),
                     [](const std::string& line) { return line.find("EepromPatch") != std::string::npos; });
        // The write row fixes an order that matters: the header is invalidated before the first
        // block is written and made valid only after all blocks have been verified. The verify row
        // never lifts the protection.
        EXPECT_EQ(lines, row.lines);
        device_->Release();
        device_ = nullptr;
        QxAudioHidDevDisconnect();
        bus_->unplug(model_);
    }
}

TEST_F(Zo20805UpgradeTest, FlagsZeroOpensNoFile)
{
    ASSERT_NE(connect(), nullptr);
    board_->clearCommands();
    // The file does not exist, so the status 0 can come only from a run that never tries to open
    // it.
    EXPECT_EQ(device_->EepromPatch(0, (dir_ / "missing.sfs").wstring().c_str(), nullptr), 0);
    EXPECT_EQ(board_->commands(), (std::vector<uint16_t>{0x000C}));  // the tunnel close alone
    EXPECT_FALSE(logged("EepromPatch: ====== opening file"));
}

TEST_F(Zo20805UpgradeTest, PlansBeyondTheFlashAreRefused)
{
    // Flash id 0x001320C2: 512 KiB, 128 blocks.
    Zo20805Options options;
    // This id stands for 0x80000 bytes in the size table, so the simulated flash is built with the
    // same 512 KiB.
    options.flashId = 0x001320C2;
    options.flash = sim::qxaudio::sfsFlashLayout(512 * 1024, 1);
    ASSERT_NE(connect(options), nullptr);
    for (uint32_t blocks : {128u, 129u}) {
        SCOPED_TRACE(blocks);
        SfsImage image(blocks);
        // The header states the full block count and the END item sits in the last block, so the
        // image is well formed and only its size can be the reason for a refusal.
        image.rivane(0, 0x20000, uint16_t(blocks)).item(blocks - 1, 'O', 1);
        // Clears what the run with 128 blocks erased. For 129 the list must stay empty, which
        // shows that the size is checked before anything is erased.
        board_->clearCommands();
        const QxAudioHidStatus status = device_->EepromPatch(1, file("big.sfs", image.bytes()).c_str(), nullptr);
        if (blocks == 128) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(block(board_->flash(), 127), block(image.bytes(), 127));
        } else {
            // The last block would start at 512 KiB, the flash size itself.
            EXPECT_EQ(status, 31);
            EXPECT_TRUE(logged("EepromPatch: out of flash"));
            EXPECT_TRUE(board_->erasedBlocks().empty());
        }
    }
}

TEST_F(Zo20805UpgradeTest, SoftwareResetReplugsTheBoard)
{
    ASSERT_NE(connect(), nullptr);
    ASSERT_EQ(device_->IsSoftwareResetSupported(), 1);
    EXPECT_EQ(device_->DeviceReset(), 0);
    EXPECT_EQ(board_->resets(), 1);
    Zo20805Options options;
    // Without reset support the call must refuse with 6, and the query must agree with it. This
    // needs a new connection, as the options belong to the board.
    options.resetSupported = false;
    options.memoryWord = false;
    device_->Release();
    device_ = nullptr;
    QxAudioHidDevDisconnect();
    bus_->unplug(model_);
    connect(options);
    EXPECT_EQ(device_->DeviceReset(), 6);
    EXPECT_EQ(device_->IsSoftwareResetSupported(), 0);
}

} // namespace zo20805test
