// SFS image files: the HEADER reader, the walk over an image's items that
// HandleImageFile makes, and block reads from an open image.

#include "qxaudiohid/sfs_image.h"

#include "qxaudiohid/logging.h"

#include <cstring>
#include <memory>
#include <new>

namespace qxaudio {

namespace {

// Multi-byte fields of an image are little-endian, and both readers build them byte by byte,
// whatever the host's byte order or the alignment of p. The bytes 03 00 give 3. Neither checks a
// length: the caller must supply offset + 2 or offset + 4 bytes.
uint16_t u16(const uint8_t* p, size_t offset) { return static_cast<uint16_t>(p[offset] | (p[offset + 1] << 8)); }

uint32_t u32(const uint8_t* p, size_t offset)
{
    // Each byte is widened to uint32_t first, since a byte of 0x80 or more shifted left by 24 as
    // an int would reach the sign bit.
    return static_cast<uint32_t>(p[offset]) | (static_cast<uint32_t>(p[offset + 1]) << 8) |
           (static_cast<uint32_t>(p[offset + 2]) << 16) | (static_cast<uint32_t>(p[offset + 3]) << 24);
}

// ParseSfsHeader takes a version field with this value as absent when it tells the two header
// variants apart.
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

// Kind letters of the block headers ("SFS" and one of these).
namespace Kind {
constexpr char kDeleted = '@';
constexpr char kRivaneInvalid = 'A';
constexpr char kHeader = 'E';
constexpr char kFile = 'F';
constexpr char kUnexpected = 'G';
constexpr char kChunk = 'H';
constexpr char kImage = 'J';
constexpr char kPadding = 'K';
constexpr char kBoot = 'L';
constexpr char kEncapsulation = 'M';
constexpr char kBeingWritten = 'N';
constexpr char kEnd = 'O';
} // namespace Kind

// The kind letter of a block that begins an item, or 0.
char kindOf(const uint8_t* block)
{
    // The 0 for a block without the prefix matches none of the letters, so walkItems passes such a
    // block through its default case.
    return block[0] == 'S' && block[1] == 'F' && block[2] == 'S' ? static_cast<char>(block[3]) : 0;
}

// Block header: magic (uint32), length in blocks (uint16 at 4).
uint16_t itemLength(const uint8_t* block) { return u16(block, 4); }

// Covers the early return in handleImageFile after a failed allocation; the normal path closes the
// file by hand to see the result.
struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};

// One pass over an image file.
class ImageWalk {
public:
    ImageWalk(SfsImageInfo& info, std::FILE* file, uint8_t* buffer, uint32_t blockCount)
        : info_(info), file_(file), buffer_(buffer), blockCount_(blockCount)
    {
    }

    QxAudioHidStatus readHeaders();
    QxAudioHidStatus describe();
    QxAudioHidStatus walkItems();
    void deriveSecondRegion();

private:
    QxAudioHidStatus read(uint32_t block) { return ReadImageFileBlock(file_, block, buffer_, kSfsBlockSize); }
    // The block after an item; an item of length 0 still moves the walk on.
    static uint32_t after(uint32_t block, uint16_t length) { return block + (length == 0 ? 1 : length); }
    void onFile(uint32_t block, uint16_t length);
    void onBoot(uint32_t block, uint16_t length);

    SfsImageInfo& info_;
    std::FILE* file_;
    uint8_t* buffer_;
    uint32_t blockCount_;
    // Index of the region that items are filed under: 0 up to and including the first PADDING, 1
    // for the rest of the walk.
    int region_ = 0;
};

QxAudioHidStatus ImageWalk::readHeaders()
{
    // Both blocks must be readable, so a one-block file fails here with 27. A block 1 that is no
    // HEADER is not an error; it just leaves headerCount lower.
    for (uint32_t block = 0; block < 2; ++block) {
        if (const QxAudioHidStatus status = read(block); status != 0)
            return status;
        if (kindOf(buffer_) == Kind::kHeader) {
            // Kept as a copy because the next read reuses buffer_; describe and onBoot look fields
            // up in it later.
            std::memcpy(info_.regions[block].header, buffer_, sizeof info_.regions[block].header);
            ++info_.headerCount;
        }
    }
    return 0;
}

QxAudioHidStatus ImageWalk::describe()
{
    const uint8_t* header = info_.regions[0].header;
    // If block 0 was no HEADER, the copy is still all zero and fails here. Past this line
    // headerCount is 1 or 2, which the division below and the index headerCount - 1 in onFile rely
    // on.
    if (const QxAudioHidStatus status = ParseSfsHeader(header, &info_.header); status != 0)
        return status;
    const uint16_t sfsSize = u16(header, 6);
    const bool partitioned = info_.header.version >= kSfsPartitionedVersion;
    if (info_.header.ostrel)
        info_.flags |= kSfsOstrel;
    if (info_.header.rivane)
        info_.flags |= kSfsRivane;
    // The file's real block count is held against the size the header states. A 7-block file with
    // a stated size of 13 is partial at version 0x30000 and complete at 0x20000.
    if (sfsSize == blockCount_)
        info_.flags |= kSfsFull;
    else
        info_.flags |= partitioned ? kSfsPartial : kSfsComplete;
    info_.version = info_.header.version;
    info_.partitions = partitioned ? info_.headerCount : 0;
    // Offsets 46 and 44 are the last and first block of the partition area, both included: 9 and 2
    // with two headers give (9 - 2 + 1) / 2 = 4 blocks each.
    info_.partitionSize = partitioned ? static_cast<uint16_t>((u16(header, 46) - u16(header, 44) + 1) / info_.headerCount)
                                      : sfsSize;
    info_.sfsSize = sfsSize;
    return 0;
}

void ImageWalk::onFile(uint32_t block, uint16_t length)
{
    SfsRegion& current = info_.regions[region_];
    if (info_.version < kSfsPartitionedVersion) {
        ++current.fileCount;
        return;
    }
    // Files before the last partition's PADDING belong to a partition; the
    // ones after it are kept across upgrades.
    const uint32_t lastPartition = (info_.flags & kSfsFull) ? info_.headerCount - 1 : 0;
    // The walk starts at block 2, so a first of 0 can only mean that this PADDING has not been met
    // yet.
    if (info_.regions[lastPartition].padding.first == 0) {
        LogNumber(LogFlag::kFlash, "HandleImageFile: Encapsulated FILE block", static_cast<int32_t>(block));
        ++current.fileCount;
        return;
    }
    // The first protected file fixes the start; later ones only add their lengths, so a gap
    // between them would not be counted.
    if (info_.protectedCount++ == 0)
        info_.protectedFirst = static_cast<uint16_t>(block);
    info_.protectedLength = static_cast<uint16_t>(info_.protectedLength + length);
}

void ImageWalk::onBoot(uint32_t block, uint16_t length)
{
    SfsRegion& current = info_.regions[region_];
    const uint8_t* header = info_.regions[0].header;
    const SfsItemPlace place{static_cast<uint16_t>(block), length};
    // Bootloaders share one kind letter and are told apart by comparing their block number with
    // the header's entries. With 4 at offset 24 and 6 at offset 26, an Ostrel BOOT item at block 2
    // is the ROM one. Rivane has no such fallback, so there it is only logged.
    if (info_.flags & kSfsOstrel) {
        if (block == u16(header, 26))
            current.i2c = place;
        else if (block == u16(header, 24))
            current.uart = place;
        else
            current.rom = place;
    } else if (info_.flags & kSfsRivane) {
        if (block == u16(header, 18))
            current.i2c = place;
        else if (block == u16(header, 16))
            current.uart = place;
        else
            LogMessage(LogFlag::kFlash, "  HandleImageFile: Other Rivane bootloader");
    }
}

QxAudioHidStatus ImageWalk::walkItems()
{
    uint32_t block = 2;
    // Each branch must move block on by at least one, or the loop would not end. An END does not
    // stop the walk.
    while (block < blockCount_) {
        if (const QxAudioHidStatus status = read(block); status != 0)
            return status;
        const uint16_t length = itemLength(buffer_);
        const SfsItemPlace place{static_cast<uint16_t>(block), length};
        SfsRegion& current = info_.regions[region_];
        switch (kindOf(buffer_)) {
        case Kind::kImage:
            current.image = place;
            block = after(block, length);
            break;
        case Kind::kChunk:
            current.chunk = place;
            block = after(block, length);
            break;
        case Kind::kFile:
            onFile(block, length);
            block = after(block, length);
            break;
        case Kind::kHeader:
            LogMessage(LogFlag::kFlash, "HandleImageFile: More than 2 headers found");
            block = after(block, length);
            break;
        case Kind::kDeleted:
        case Kind::kRivaneInvalid:
        case Kind::kUnexpected:
        case Kind::kBeingWritten:
            LogNumber(LogFlag::kFlash, "HandleImageFile: Unexpected header found", static_cast<int32_t>(u32(buffer_, 0)));
            block = after(block, length);
            break;
        case Kind::kEncapsulation:
            // The items inside are walked.
            current.encapsulation = place;
            // Files met earlier in this region drop out of its count. With an ENCAPSULATION at
            // block 2 of length 3, block 3 is read next, not block 5.
            current.fileCount = 0;
            ++block;
            break;
        case Kind::kPadding:
            current.padding = place;
            // A partial image goes on with the next partition's items.
            block = (info_.flags & kSfsPartial) ? block + 1 : after(block, length);
            // current was bound before this switch, so the PADDING itself is still filed under the
            // partition it closes.
            region_ = 1;
            break;
        case Kind::kBoot:
            onBoot(block, length);
            block = after(block, length);
            break;
        case Kind::kEnd:
            // After a PADDING current is the second region, so the END is copied to the first as
            // well; both partitions share it.
            current.end = {static_cast<uint16_t>(block), 1};
            info_.regions[0].end = current.end;
            ++block;
            break;
        default:
            ++block;
            break;
        }
    }
    return 0;
}

// The second partition of an image that carries only the first one: the same
// items, one partition further on.
void ImageWalk::deriveSecondRegion()
{
    if (info_.headerCount != 2 || (info_.flags & kSfsFull))
        return;
    const SfsRegion& first = info_.regions[0];
    SfsRegion& second = info_.regions[1];
    // Only the position moves: with a partition size of 4, an image at block 4 maps to 8. An item
    // the first region lacks becomes first 4 with length 0, so its length, not its position, shows
    // that it is absent.
    auto shifted = [this](SfsItemPlace place) {
        return SfsItemPlace{static_cast<uint16_t>(place.first + info_.partitionSize), place.length};
    };
    second.rom = shifted(first.rom);
    second.image = shifted(first.image);
    second.chunk = shifted(first.chunk);
    second.uart = shifted(first.uart);
    second.i2c = shifted(first.i2c);
    second.encapsulation = shifted(first.encapsulation);
    second.padding = shifted(first.padding);
    // The header and end are not derived: the header was copied from block 1, and the walk has
    // already stored the END.
    second.fileCount = first.fileCount;
}

QxAudioHidStatus handleImageFile(const wchar_t* path, SfsImageInfo& info)
{
    const uint32_t size = QxUtilsFileSize(path);
    if (size == 0 || size % kSfsBlockSize != 0)
        return 31;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(utf8FromWide(path).c_str(), "rb"));
    if (!file) {
        LogMessage(LogFlag::kFlash | LogFlag::kError | LogFlag::kKeepError, "HandleImageFile::fopen");
        return 26;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kSfsBlockSize]);
    if (!buffer)
        return 5;

    ImageWalk walk(info, file.get(), buffer.get(), size / kSfsBlockSize);
    QxAudioHidStatus status = walk.readHeaders();
    if (status == 0 && walk.describe() != 0)
        status = 49;
    if (status == 0)
        status = walk.walkItems();

    // release() comes first, or the unique_ptr would close the file a second time. A failed close
    // turns into 29 only if no earlier step failed. The walk must not read after this;
    // deriveSecondRegion works on the record alone.
    if (std::fclose(file.release()) != 0) {
        LogMessage(LogFlag::kFlash | LogFlag::kError | LogFlag::kKeepError, "HandleImageFile::fclose");
        if (status == 0)
            status = 29;
    }
    if (status == 0)
        walk.deriveSecondRegion();
    return status;
}

} // namespace

QxAudioHidStatus ParseSfsHeader(const uint8_t* header, SfsHeaderInfo* out)
{
    if (!header || !out)
        return 12;
    if (u32(header, 0) != u32(reinterpret_cast<const uint8_t*>("SFSE"), 0))
        return 49;
    *out = {};
    // Rivane is tested first, so a header that fills both version pairs counts as Rivane. One
    // all-ones field in a pair is enough to rule that variant out.
    if (u32(header, 28) != kAllOnes && u32(header, 32) != kAllOnes) {
        out->rivane = 1;
        out->version = u32(header, 28);
        for (size_t i = 0; i < 8; ++i)
            out->blocks[i] = u16(header, 12 + 2 * i);
        LogMessage(LogFlag::kFlash, "  HandleImageFile: Rivane SFS");
        return 0;
    }
    if (u32(header, 16) != kAllOnes && u32(header, 20) != kAllOnes) {
        out->ostrel = 1;
        out->version = u32(header, 16);
        // Entries 2 and 3 hold the UART and I2C bootloader blocks, the same slots as in the Rivane
        // case; entries 4 to 7 stay 0.
        out->blocks[0] = u16(header, 12);
        out->blocks[1] = u16(header, 10);
        out->blocks[2] = u16(header, 24);
        out->blocks[3] = u16(header, 26);
        LogMessage(LogFlag::kFlash, "  HandleImageFile: Ostrel SFS");
        return 0;
    }
    return 49;
}

} // namespace qxaudio

using namespace qxaudio;

QX_API QxAudioHidStatus HandleImageFile(const wchar_t* path, SfsImageInfo* info)
{
    // The walk depends on a zeroed record. It is copied out on failure too, so the caller sees
    // whatever was found before the error.
    SfsImageInfo found{};
    const QxAudioHidStatus status = handleImageFile(path, found);
    if (info)
        *info = found;
    return status;
}

QX_API QxAudioHidStatus ReadImageFileBlock(FILE* file, uint32_t block, void* buffer, uint32_t bufferSize)
{
    if (!file || static_cast<uint16_t>(block) > 4095 || !buffer || bufferSize < kSfsBlockSize)
        return 12;
    if (std::fseek(file, static_cast<long>(block) * kSfsBlockSize, SEEK_SET) != 0) {
        LogMessage(LogFlag::kFlash | LogFlag::kError | LogFlag::kKeepError, "ReadImageFileBlock::fseek");
        return 27;
    }
    const size_t read = std::fread(buffer, 1, kSfsBlockSize, file);
    // Seeking past the end of a file is not an error in itself, so a block beyond the end shows up
    // here as a short read.
    if (read != kSfsBlockSize) {
        LogNumber(LogFlag::kFlash | LogFlag::kError | LogFlag::kKeepError, "ReadImageFileBlock::fread bytes read",
                  static_cast<int32_t>(read));
        return 27;
    }
    return 0;
}
