// The ZO20805's SPI flash: the tunnel, block operations, the file system
// layout and the open-file table.

#include "qxaudiohid/zo20805.h"

#include "qxaudiohid/logging.h"
#include "qxaudiohid/sfs_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qxaudio {

using namespace zo20805;

namespace {

// Little-endian read: bytes 0x34, 0x12 give 0x1234. Nothing checks the range, so the caller must
// make sure that offset and offset + 1 lie inside the buffer.
uint16_t u16(const uint8_t* p, size_t offset) { return static_cast<uint16_t>(p[offset] | (p[offset + 1] << 8)); }
// Low half first, then high half. The cast to uint32_t comes before the shift because a uint16_t
// would be promoted to a signed int, and a value of 0x8000 or more would then be shifted into its
// sign bit.
uint32_t u32(const uint8_t* p, size_t offset) { return u16(p, offset) | (uint32_t(u16(p, offset + 2)) << 16); }

// Compares exactly four bytes, as the magic is not null-terminated. An erased block, all 0xFF,
// does not match.
bool isHeader(const uint8_t* block) { return std::memcmp(block, "SFSE", 4) == 0; }

} // namespace

namespace zo20805 {

// Builds the result in a local copy and assigns `out` only after the last read has succeeded, so a
// caller's earlier layout survives a failure. Block numbers and sizes in the result count
// 4096-byte blocks, not bytes.
QxAudioHidStatus describeFlash(const uint8_t* block0, const uint8_t* block1, const FlashReader& read,
                               SpimemInfoBlock& out)
{
    // Block 0 wins when both blocks carry a header; block 1 counts only when block 0 has lost its
    // magic. The value 2 means neither.
    const uint32_t active = isHeader(block0) ? 0 : isHeader(block1) ? 1 : 2;
    if (active == 2)
        return 52;
    const uint8_t* header = active == 0 ? block0 : block1;
    SfsHeaderInfo parsed{};
    if (QxAudioHidStatus status = ParseSfsHeader(header, &parsed))
        return status;
    SpimemInfoBlock info{};
    info.version = parsed.version;
    info.numberOfPartitions = u16(block0, 8) == 1 ? 2 : 1;
    info.sfsSize = u16(header, 6);
    info.activePartition = active;
    // Headers older than kSfsPartitionedVersion carry no range, so the populated area starts at
    // block 2, right behind the two header blocks. storageStart 0xFFFF marks the absence of a
    // storage area, and sfsWalk refuses a storage request on seeing it.
    if (info.version < kSfsPartitionedVersion) {
        info.partitioned = 0;
        info.partitionSize = info.sfsSize;
        info.populatedStart = 2;
        info.storageStart = 0xFFFF;
        info.storageSize = 0;
    } else {
        // First and last block are both inclusive, hence the + 1: first 2 and last 65 span 64
        // blocks. With header 0 active and two partitions that span is split, giving a partition
        // size of 32; with header 1 active it is taken as it stands.
        const uint16_t first = u16(header, 44), last = u16(header, 46);
        info.partitioned = info.numberOfPartitions;
        info.partitionSize = static_cast<uint16_t>(last - first + 1);
        if (active == 0)
            info.partitionSize = static_cast<uint16_t>(info.partitionSize / info.numberOfPartitions);
        info.populatedStart = first;
        info.storageStart = last;
        info.storageSize = static_cast<uint16_t>(info.sfsSize - last - 1);
    }
    // 0xFFFF stands for a size that is not worked out here.
    info.populatedSize = info.filesSize = 0xFFFF;
    // Finds the highest block the header lists, starting from populatedStart as the fallback.
    // Entries 0 and 0xFFFF name no item; without the second test 0xFFFF would win every
    // comparison.
    uint16_t filesBlock = info.populatedStart;
    for (uint16_t block : parsed.blocks)
        if (block != 0 && block != 0xFFFF && block > info.populatedStart && block > filesBlock)
            filesBlock = block;
    uint8_t item[8] = {};
    if (QxAudioHidStatus status = read(uint32_t(filesBlock) * kBlockSize, item, sizeof item))
        return status;
    // The files begin right behind that last listed item, whose length in blocks sits at offset 4
    // of its header. With the item at block 10 and a length of 5, filesStart is 15.
    info.filesStart = static_cast<uint16_t>(filesBlock + u16(item, 4));
    out = info;
    return 0;
}

} // namespace zo20805

// Negotiates the tunnel size by asking for a large one and shrinking until the firmware accepts.
// On return *bufferSize holds the accepted size, or 0 on failure, so callers must read it back.
// Every failure past the first check is reported as 48, whatever status the command gave.
QxAudioHidStatus QxAudioHidDev20805::SpimemOpen(uint32_t* bufferSize, uint32_t step)
{
    if (!flashAvailable_)
        return 11;
    // Without a size the search starts at 64, and without a step it goes down by a quarter: 64,
    // 48, 32, 16, then it gives up. The step is at least 1, since a step of 0 would repeat the
    // same size forever.
    uint32_t size = bufferSize ? *bufferSize : 64;
    step = step ? std::min(step, size) : size / 4;
    step = std::max<uint32_t>(step, 1);
    QxAudioHidStatus status = 48;
    while (size != 0) {
        LogNumber(LogFlag::kFlash, "QxAudioHidDev20805::SpimemOpen(bufferSize)", int32_t(size));
        int32_t error = 0;
        status = command(kTunnel, {0, 1, size, size, 0}, nullptr, &error);
        // Only the pair of status 48 and kErrorTunnelTooLarge leads to another, smaller try.
        // Success and all other failures end the loop at once.
        if (status == 0 || status != 48 || error != kErrorTunnelTooLarge)
            break;
        // Tests before subtracting because size is unsigned: 16 - 16 or less must end the loop at
        // 0 and not wrap round to a huge request.
        size = size > step ? size - step : 0;
    }
    tunnelOpen_ = status == 0 && size != 0;
    tunnelSize_ = tunnelOpen_ ? size : 0;
    if (bufferSize)
        *bufferSize = tunnelSize_;
    return tunnelOpen_ ? 0 : 48;
}

QxAudioHidStatus QxAudioHidDev20805::SpimemClose()
{
    if (!flashAvailable_)
        return 11;
    // Closing is the same tunnel command with both sizes 0. If it fails, tunnelOpen_ and
    // tunnelSize_ keep their values and the tunnel still counts as open.
    const QxAudioHidStatus status = command(kTunnel, {0, 1, 0, 0, 0});
    if (status == 0) {
        LogMessage(LogFlag::kFlash, "QxAudioHidDev20805::SpimemClose()");
        tunnelOpen_ = false;
        tunnelSize_ = 0;
    }
    return status;
}

// Two stages: kLoad names the flash range, then repeated kTunnelOut commands fetch its words. A
// piece of 64 bytes is 16 words and takes two replies, 13 words and then 3. `piece` must not
// exceed the tunnel size; spimemTransfer sees to that.
QxAudioHidStatus QxAudioHidDev20805::readPiece(uint32_t address, uint32_t piece, uint8_t* buffer)
{
    if (QxAudioHidStatus status = command(kLoad, {0, address, piece}))
        return status;
    const uint32_t words = piece / 4;
    for (uint32_t got = 0; got < words;) {
        QxCommandBlock reply{};
        if (QxAudioHidStatus status = command(kTunnelOut, {0, kTunnelOutWords * 4}, &reply))
            return status;
        // A reply never carries more than its thirteen data words, and only
        // what this piece still needs is taken.
        const uint32_t given = std::min<uint32_t>(reply.header & 0xFFFF, kTunnelOutWords);
        if (given == 0)
            break;
        const uint32_t take = std::min(given, words - got);
        std::memcpy(buffer + got * 4, reply.words, take * 4);
        got += take;
    }
    return 0;
}

// The mirror of readPiece: the words go into the tunnel first, and the closing kCommit names the
// flash address and length they belong to. 64 bytes are 16 words, sent as 12 and then 4. If a
// tunnel write fails, the commit is not sent.
QxAudioHidStatus QxAudioHidDev20805::writePiece(uint32_t address, uint32_t piece, const uint8_t* buffer)
{
    const uint32_t words = piece / 4;
    for (uint32_t sent = 0; sent < words;) {
        const uint32_t n = std::min(kTunnelInWords, words - sent);
        // Word 0 is a leading parameter that stays 0 and the data follow it, so the command counts
        // n + 1 words. That count is known only at run time, which is why commandWords is used
        // here and not the initializer-list form.
        uint32_t params[1 + kTunnelInWords] = {0};
        std::memcpy(params + 1, buffer + sent * 4, n * 4);
        if (QxAudioHidStatus status = commandWords(kTunnelIn, static_cast<uint16_t>(n + 1), params, n + 1, nullptr, nullptr))
            return status;
        sent += n;
    }
    return command(kCommit, {0, address, piece});
}

// Shared path of SpimemRead and SpimemWrite. It opens the tunnel on demand with the default size
// and leaves it open for the next call. The length is silently cut to bufferSize, so status 0 does
// not mean that all of a longer request was moved.
QxAudioHidStatus QxAudioHidDev20805::spimemTransfer(bool write, uint32_t address, uint32_t length, uint8_t* buffer,
                                                    uint32_t bufferSize)
{
    if (!flashAvailable_)
        return 11;
    if (!buffer)
        return 17;
    if (!tunnelOpen_)
        if (QxAudioHidStatus status = SpimemOpen(nullptr, 0))
            return status;
    length = std::min(length, bufferSize);
    for (uint32_t done = 0; done < length;) {
        // Each piece fits the tunnel: 160 bytes through a 64-byte tunnel go as 64, 64 and 32. An
        // open tunnel has a size above 0, so the loop moves on.
        const uint32_t piece = std::min(tunnelSize_, length - done);
        const uint32_t whole = piece & ~3u;
        QxAudioHidStatus status = write ? writePiece(address + done, whole, buffer + done)
                                        : readPiece(address + done, whole, buffer + done);
        if (status != 0)
            return status;
        done += piece;
    }
    return 0;
}

QxAudioHidStatus QxAudioHidDev20805::SpimemRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferSize,
                                                IOCallbackStatus*)
{
    return spimemTransfer(false, address, length, buffer, bufferSize);
}

QxAudioHidStatus QxAudioHidDev20805::SpimemWrite(uint32_t address, uint32_t length, uint8_t* buffer,
                                                 uint32_t bufferSize, IOCallbackStatus*)
{
    return spimemTransfer(true, address, length, buffer, bufferSize);
}

// The erase must come first, because programming flash can only turn 1 bits into 0 bits. At most
// one block is written, less if `size` is smaller, and the rest of the block then stays erased. If
// the write fails, the old contents are already gone.
QxAudioHidStatus QxAudioHidDev20805::SpimemWriteBlock(uint32_t block, const uint8_t* data, uint32_t size,
                                                      IOCallbackStatus* status)
{
    if (!flashAvailable_)
        return 11;
    if (QxAudioHidStatus erased = SpimemEraseBlock(block))
        return erased;
    return SpimemWrite(block * kBlockSize, kBlockSize, const_cast<uint8_t*>(data), size, status);
}

QxAudioHidStatus QxAudioHidDev20805::SpimemEraseBlock(uint32_t block)
{
    if (!flashAvailable_)
        return 11;
    int32_t error = 0;
    const QxAudioHidStatus status = command(kErase, {0, block * kBlockSize}, nullptr, &error);
    // Only kErrorEraseFailed gets a second look; success and other errors are returned as they
    // are.
    if (status != 48 || error != kErrorEraseFailed)
        return status;
    LogMessage(LogFlag::kFlash, "QxAudioHidDev20805::SpimemEraseBlock() failed, trying to recover");
    // The buffer starts as zeros so that a failed read cannot pass for a blank block. If all 4096
    // bytes read back as 0xFF, the block is as good as erased and the read's status is returned;
    // otherwise the erase error stands.
    std::vector<uint8_t> contents(kBlockSize, 0);
    const QxAudioHidStatus read = SpimemRead(block * kBlockSize, kBlockSize, contents.data(), kBlockSize, nullptr);
    const bool blank = std::all_of(contents.begin(), contents.end(), [](uint8_t b) { return b == 0xFF; });
    return blank ? read : status;
}

QxAudioHidStatus QxAudioHidDev20805::SpimemProtect(uint32_t on)
{
    if (!flashAvailable_)
        return 11;
    if (!tunnelOpen_)
        if (QxAudioHidStatus status = SpimemOpen(nullptr, 0))
            return status;
    return command(kProtect, {0, on});
}

// Returns -1 for no flash, a failed tunnel open, a failed command and an unknown flash id alike;
// only the last is logged here.
int32_t QxAudioHidDev20805::SpimemSize()
{
    if (!flashAvailable_ || (!tunnelOpen_ && SpimemOpen(nullptr, 0) != 0))
        return -1;
    QxCommandBlock reply{};
    if (command(kFlashId, {0, 0}, &reply) != 0)
        return -1;
    const int32_t size = flashSizeOf(reply.words[0]);
    if (size == -1)
        LogNumber(LogFlag::kFlash | LogFlag::kError, "QxAudioHidDev20805::SpimemSize: unsupported flash",
                  int32_t(reply.words[0]));
    return size;
}

// Reads the layout from flash once and then answers from info_. infoValid_ is set only after
// describeFlash succeeds, so a failed attempt is repeated on the next call. `out` may be null,
// which just fills the cache.
QxAudioHidStatus QxAudioHidDev20805::SpimemInfo(SpimemInfoBlock* out)
{
    if (!flashAvailable_)
        return 11;
    if (!infoValid_) {
        uint8_t headers[2][64] = {};
        for (uint32_t block = 0; block < 2; ++block)
            if (QxAudioHidStatus status = SpimemRead(block * kBlockSize, 64, headers[block], 64, nullptr))
                return status;
        // After a successful close, the read inside describeFlash opens the tunnel again with the
        // default size. A larger size that a caller negotiated earlier is therefore lost on the
        // first call, but not on later, cached ones.
        SpimemClose();
        const FlashReader read = [this](uint32_t address, uint8_t* bytes, uint32_t length) {
            return SpimemRead(address, length, bytes, length, nullptr);
        };
        if (QxAudioHidStatus status = describeFlash(headers[0], headers[1], read, info_))
            return status;
        infoValid_ = true;
        const struct {
            const char* name;
            uint32_t value;
        } logged[] = {
            {"SpimemInfo: version", info_.version},
            {"SpimemInfo: SFS size", info_.sfsSize},
            {"SpimemInfo: Partitions", info_.numberOfPartitions},
            {"SpimemInfo: Partition size", info_.partitionSize},
            {"SpimemInfo: Active partition", info_.activePartition},
            {"SpimemInfo: Populated start", info_.populatedStart},
            {"SpimemInfo: Populated size", info_.populatedSize},
            {"SpimemInfo: Files start", info_.filesStart},
            {"SpimemInfo: Files size", info_.filesSize},
            {"SpimemInfo: Storage start", info_.storageStart},
            {"SpimemInfo: Storage size", info_.storageSize},
        };
        for (const auto& line : logged)
            LogNumber(LogFlag::kFlash, line.name, int32_t(line.value));
    }
    if (out)
        *out = info_;
    return 0;
}

// --- The open-file table of the flash file system ---

namespace {

// One open file. `index` is the entry's own slot number, the handle callers get. Blocks and
// lengths count flash blocks. `position` starts at 0, and SfsCloseFile retires the previous
// version only if it is no longer 0.
struct SfsOpenFileEntry {
    uint32_t index;
    uint32_t fileId;
    bool inUse;
    uint32_t position;
    uint32_t budget;
    uint16_t firstBlock;
    uint16_t lengthBlocks;
    uint16_t previousBlock;  // 0: no previous version (block 0 is a HEADER)
    uint16_t previousLength;
};

// Valid handles are 0 to 7; a further open is refused with 60 until one is closed.
constexpr uint32_t kOpenFiles = 8;

// Shared by every device object of the process; one operation holds the lock
// from its checks to its last table change.
struct SfsFileTable {
    std::mutex mutex;
    SfsOpenFileEntry entries[kOpenFiles] = {};

    // Neither helper takes the mutex, so the caller must hold it from here until the entry is
    // filled; otherwise two threads could claim the same slot. The match is on the file id alone,
    // so an id open through one device object is busy for the others too.
    bool isOpen(uint32_t fileId) const
    {
        return std::any_of(std::begin(entries), std::end(entries), [&](auto& e) { return e.inUse && e.fileId == fileId; });
    }
    int freeEntry() const
    {
        for (uint32_t i = 0; i < kOpenFiles; ++i)
            if (!entries[i].inUse)
                return int(i);
        return -1;
    }
};

SfsFileTable& fileTable()
{
    // Built on first use; the language guarantees that this happens once even when several threads
    // arrive together.
    static SfsFileTable table;
    return table;
}

namespace Kind {
// The fourth magic byte, behind "SFS", tells the kind of item.
constexpr char kDeleted = '@', kRivaneInvalid = 'A', kHeader = 'E', kFile = 'F', kUnexpected = 'G', kChunk = 'H',
               kImage = 'J', kPadding = 'K', kBoot = 'L', kBeingWritten = 'N', kEnd = 'O';
}

} // namespace

// What sfsWalk found out. The previous fields name the existing version of the file, the target
// fields the place to use. A marker of 0 means that nothing has to be written behind the target.
struct QxAudioHidDev20805::SfsWalk {
    bool reading = false;  // SfsReadFile: look for the file only
    uint16_t previousBlock = 0, previousLength = 0;
    bool found = false;
    uint16_t target = 0, targetLength = 0;
    char marker = 0;  // the item written behind a new file: END or PADDING
    uint16_t markerBlock = 0, markerLength = 0;
};

// Goes from item header to item header. For reading it stops at the first file with the id. For
// opening it goes on past a match, noting it as the previous version, and looks for `size` blocks
// of room. The callers have made sure that exactly one of flag bits 1 (files area) and 2 (storage
// area) is set.
QxAudioHidStatus QxAudioHidDev20805::sfsWalk(uint32_t flags, uint32_t fileId, uint32_t size, SfsWalk& walk)
{
    SpimemInfoBlock info{};
    if (QxAudioHidStatus status = SpimemInfo(&info))
        return status;
    if ((flags & 2) && info.storageStart == 0xFFFF)
        return 53;
    uint32_t block = (flags & 1) ? info.filesStart : info.storageStart;
    while (block < info.sfsSize) {
        uint8_t item[12] = {};
        if (QxAudioHidStatus status = SpimemRead(block * kBlockSize, sizeof item, item, sizeof item, nullptr))
            return status;
        // Kind 0 stands for a block without the magic; the walk then tries the very next block, as
        // there is no length to skip by.
        const char kind = item[0] == 'S' && item[1] == 'F' && item[2] == 'S' ? char(item[3]) : 0;
        const uint16_t length = u16(item, 4);
        // An item of length 0 still moves the walk on.
        const uint32_t next = block + std::max<uint16_t>(length, 1);
        switch (kind) {
        case Kind::kFile:
            if (u32(item, 8) == fileId) {
                walk.previousBlock = uint16_t(block), walk.previousLength = length;
                if (walk.reading) {
                    walk.found = true;
                    walk.target = uint16_t(block), walk.targetLength = length;
                    return 0;
                }
            }
            block = next;
            break;
        case Kind::kDeleted:
        case Kind::kBeingWritten:
            // Takes the first space that is large enough and later trades it only for an exact
            // fit. For size 4 and spaces of 8, 6 and 4 blocks it takes the 8, passes over the 6
            // and ends with the 4.
            if (!walk.reading && length >= size &&
                (!walk.found || (length == size && walk.targetLength > size))) {
                walk.found = true;
                walk.target = uint16_t(block), walk.targetLength = length;
            }
            block = next;
            break;
        case Kind::kImage: case Kind::kChunk: case Kind::kBoot: case Kind::kHeader: case Kind::kRivaneInvalid:
        case Kind::kUnexpected:
            block = next;
            break;
        case Kind::kPadding:
        case Kind::kEnd:
            // The list ends here. A reader that comes this far gets 0 with `found` still false, so
            // callers must test both. Reusable space found earlier is preferred to cutting into
            // the free tail.
            if (walk.reading || walk.found)
                return 0;
            // One block must remain for the new marker. With an sfsSize of 128 and size 4, an END
            // at block 123 still fits (123 + 4 + 1 = 128), one at 124 does not. PADDING must be
            // longer than the file for the same reason.
            if (kind == Kind::kEnd ? block + size + 1 > info.sfsSize : size >= length)
                return 59;
            walk.found = true;
            walk.target = uint16_t(block), walk.targetLength = uint16_t(size);
            walk.marker = kind;
            // The marker moves up behind the new file. PADDING of 10 blocks with a file of 4
            // leaves a PADDING of 6 at block + 4.
            walk.markerBlock = uint16_t(block + size);
            walk.markerLength = kind == Kind::kEnd ? 1 : uint16_t(length - size);
            return 0;
        default:
            ++block;
            break;
        }
    }
    // Reached when no END or PADDING stopped the walk. For a new file, only reusable space found
    // on the way can still serve.
    return walk.found || walk.reading ? 0 : 59;
}

QxAudioHidStatus QxAudioHidDev20805::writeItemMagic(uint32_t block, const uint8_t* bytes, uint32_t length, bool erase)
{
    if (erase)
        if (QxAudioHidStatus status = SpimemEraseBlock(block))
            return status;
    return SpimemWrite(block * kBlockSize, length, const_cast<uint8_t*>(bytes), length, nullptr);
}

// Reserves space and writes the item header; the file's data are not touched. The table lock is
// held over the flash work, so opens and closes in the process run one after another.
QxAudioHidStatus QxAudioHidDev20805::SfsOpenFile(uint32_t flags, uint32_t fileId, uint32_t sizeBlocks, uint32_t* index)
{
    if (!flashAvailable_)
        return 11;
    // Exactly one of the two area bits must be set; other flag bits are ignored here.
    if ((flags & 3) == 0 || (flags & 3) == 3)
        return 53;
    if (fileId == 0)
        return 56;
    // The item header stores the length in 16 bits, hence the upper limit.
    if (sizeBlocks == 0 || sizeBlocks > 0xFFFF)
        return 54;
    if (!index)
        return 55;
    SfsFileTable& table = fileTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.isOpen(fileId))
        return 57;
    const int entry = table.freeEntry();
    if (entry < 0)
        return 60;
    SfsWalk walk;
    if (QxAudioHidStatus status = sfsWalk(flags, fileId, sizeBlocks, walk))
        return status;
    SpimemProtect(0);
    QxAudioHidStatus status = 0;
    // The marker goes in before the header. Until the header replaces it, the old END or PADDING
    // at the target still ends the list, so a failure in between does not leave the walk without
    // an end. An END gets only its four magic bytes, PADDING its length as well.
    if (walk.marker) {
        const uint8_t marker[8] = {'S', 'F', 'S', uint8_t(walk.marker), uint8_t(walk.markerLength),
                                   uint8_t(walk.markerLength >> 8), 0xFF, 0xFF};
        status = writeItemMagic(walk.markerBlock, marker, walk.marker == Kind::kEnd ? 4 : 8, true);
    }
    if (status == 0) {
        // The new item is marked 'N', not 'F', so a walk does not take it for a finished file.
        // Size and id are little-endian: id 0x12345678 is stored as 78 56 34 12.
        const uint8_t header[12] = {'S', 'F', 'S', 'N', uint8_t(sizeBlocks), uint8_t(sizeBlocks >> 8), 0xFF, 0xFF,
                                    uint8_t(fileId), uint8_t(fileId >> 8), uint8_t(fileId >> 16), uint8_t(fileId >> 24)};
        status = writeItemMagic(walk.target, header, sizeof header, true);
    }
    if (status == 0) {
        // The slot is claimed only after the flash writes have succeeded, so a failed open uses up
        // no handle.
        SfsOpenFileEntry& e = table.entries[entry];
        e = {uint32_t(entry), fileId, true, 0, 0, walk.target, uint16_t(sizeBlocks), walk.previousBlock,
             walk.previousLength};
        *index = uint32_t(entry);
    }
    // Reached on success and failure alike. An early return added after SpimemProtect(0) would
    // skip it and leave the protection off.
    SpimemProtect(1);
    return status;
}

QxAudioHidStatus QxAudioHidDev20805::SfsReadFile(uint32_t flags, uint32_t fileId, uint32_t* index)
{
    if (!flashAvailable_)
        return 11;
    if ((flags & 3) == 0 || (flags & 3) == 3)
        return 53;
    if (fileId == 0)
        return 56;
    if (!index)
        return 55;
    SfsFileTable& table = fileTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.isOpen(fileId))
        return 57;
    const int entry = table.freeEntry();
    if (entry < 0)
        return 60;
    SfsWalk walk;
    walk.reading = true;
    // Every failure of the walk, a flash read error included, is reported as 58, the same as a
    // missing file.
    if (sfsWalk(flags, fileId, 0, walk) != 0 || !walk.found)
        return 58;
    // The previous block is 0 because a reader replaces nothing; SfsCloseFile therefore leaves the
    // flash alone for it.
    table.entries[entry] = {uint32_t(entry), fileId, true, 0, 0, walk.target, walk.targetLength, 0, 0};
    *index = uint32_t(entry);
    return 0;
}

QxAudioHidStatus QxAudioHidDev20805::SfsCheckWrite(uint32_t index, const void* data, uint32_t length, uint32_t* done)
{
    if (!flashAvailable_)
        return 11;
    {
        // The inner scope drops the lock right after the handle check. SfsCheckWrite takes the
        // mutex itself and std::mutex is not recursive, so it must not be called with the lock
        // held.
        SfsFileTable& table = fileTable();
        std::lock_guard<std::mutex> lock(table.mutex);
        if (index >= kOpenFiles || !table.entries[index].inUse)
            return 55;
    }
    if (!data)
        return 17;
    if (length == 0)
        return 18;
    if (!done)
        return 12;
    return 0;
}

QxAudioHidStatus QxAudioHidDev20805::SfsWriteFile(uint32_t index, const void* data, uint32_t length, uint32_t* done)
{
    // No transfer of file data exists: an open file has no byte budget.
    const QxAudioHidStatus status = SfsCheckWrite(index, data, length, done);
    return status != 0 ? status : 61;
}

QxAudioHidStatus QxAudioHidDev20805::SfsCloseFile(uint32_t index)
{
    if (!flashAvailable_)
        return 11;
    SfsFileTable& table = fileTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (index >= kOpenFiles || !table.entries[index].inUse)
        return 55;
    // The entry is free again whatever the flash answers below.
    const SfsOpenFileEntry e = table.entries[index];
    table.entries[index] = {};
    // The previous version stays the file until its replacement holds data;
    // no data reach a new version yet (SfsWriteFile), so it is kept.
    if (e.previousBlock == 0 || e.position == 0)
        return 0;
    static const uint8_t kDeletedMagic[4] = {'S', 'F', 'S', '@'};
    SpimemProtect(0);
    // No erase is needed: turning 'F' (0x46) into '@' (0x40) only clears bits. The length behind
    // the magic stays intact, so later walks can still step over the item or reuse its space.
    const QxAudioHidStatus status = writeItemMagic(e.previousBlock, kDeletedMagic, 4, false);
    SpimemProtect(1);
    return status;
}

} // namespace qxaudio
