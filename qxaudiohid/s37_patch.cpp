// S37 record reading, the patch image and the chunk collector.

#include "qxaudiohid/s37_patch.h"

#include "QxAudioHid.h"
#include "platform/safefs/whole_file.h"
#include "platform/text/control_escape.h"
#include "qxaudiohid/logging.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace qxaudio {

namespace {
constexpr uint32_t kFail = LogFlag::kS37 | LogFlag::kError;

// Reads `digits` hex digits at `text[at]`; false when one is missing.
bool hexAt(const char* text, size_t at, int digits, uint32_t& value)
{
    return GetHexNumber(text + at, digits, &value) != 0;
}
} // namespace

QxAudioHidStatus parseS37Record(const char* text, const char* prefix, S37Record& out)
{
    out.type = 0;
    out.length = 0;
    if ((text[0] != 'S' && text[0] != 's') || (text[1] != '3' && text[1] != '7')) {
        logf(kFail, "%s(invalid 'S')", prefix);
        return 30;
    }
    // Nothing after the 7 is looked at, so even "S7zz" passes as an end record.
    if (text[1] == '7') {
        out.type = 7;
        return 0;
    }
    out.type = 3;  // counted as a data record even when its parts are bad
    uint32_t count = 0, address = 0, checksum = 0;
    if (!hexAt(text, 2, 2, count)) {
        logf(kFail, "%s(invalid size part)", prefix);
        return 30;
    }
    // The count includes the four address bytes and the checksum, so 5 is the smallest that works
    // and means a record without data.
    if (count <= 4) {
        logf(kFail, "%s(size is too small): %u", prefix, count);
        return 30;
    }
    if (!hexAt(text, 4, 8, address)) {
        logf(kFail, "%s(invalid Address part)", prefix);
        return 30;
    }
    uint32_t sum = count + (address >> 24) + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) + (address & 0xFF);
    // Two hex digits give at most 255, so the length is at most 250 and fits out.data.
    const uint32_t length = count - 5;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t byte = 0;
        if (!hexAt(text, 12 + 2 * i, 2, byte)) {
            logf(kFail, "%s(invalid Payload part)", prefix);
            return 30;
        }
        out.data[i] = static_cast<uint8_t>(byte);
        sum += byte;
    }
    const size_t end = 12 + 2 * size_t(length);
    if (!hexAt(text, end, 2, checksum)) {
        logf(kFail, "%s(invalid Checksum part)", prefix);
        return 30;
    }
    // Count, address, data and checksum must add up to 0xFF in the low byte: 0x06 + 0x11 + 0xE8 =
    // 0xFF passes.
    if (((sum + checksum) & 0xFF) != 0xFF) {
        logf(kFail, "%s(Bad Checksum): 0x%02X, correct 0x%02X", prefix, checksum, 0xFF - (sum & 0xFF));
        return 30;
    }
    size_t tail = end + 2;
    // Only one line-end character is taken, so a text ending in CR LF fails on its LF. S37Source
    // turns a file's CR LF into LF before the text gets here.
    if (text[tail] == '\r' || text[tail] == '\n')
        ++tail;
    if (text[tail] != 0) {
        logf(kFail, "%s(tail detected)", prefix);
        return 30;
    }
    // Address and length are set only once the whole text has passed.
    out.address = address;
    out.length = length;
    return 0;
}

void logFailedRecord(std::string_view record, QxAudioHidStatus status)
{
    // The record goes in as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    logf(kFail, "%s", platform::text::escapeControls(record).c_str());
    logf(kFail, "Failed to program S37 record: %d", status);
}

S37Source::S37Source(const char* prefix, const wchar_t* path, const char** records, uint32_t count)
    : prefix_(prefix), path_(path), records_(records), count_(count)
{
}

QxAudioHidStatus S37Source::open()
{
    if (missing())
        return 11;
    if (!path_)
        return 0;
    // A read that stopped part way is only noted in readFailed_; next() reports it as 27 after
    // handing out the complete records before it.
    if (!platform::safefs::readWholeFile(utf8FromWide(path_), file_, &readFailed_)) {
        logf(LogFlag::kS37 | LogFlag::kError | LogFlag::kKeepError, "%s::fopen", prefix_);
        return 26;
    }
    // A position at the file's size means that no byte waits to be put back.
    restoreAt_ = file_.size();
    return 0;
}

bool S37Source::next(std::string_view& text, QxAudioHidStatus& status)
{
    text = {};
    if (!path_) {
        if (index_ >= count_)
            return false;
        const char* record = records_[index_++];
        // A null entry becomes an empty text, which the parser then refuses with 30, so no null
        // pointer reaches it.
        text = record ? record : "";
        return true;
    }
    char* const data = file_.data();
    const size_t size = file_.size();
    // The last NUL sits on the first byte of the record about to be read. It must be put back
    // before the scan, or that record would start with a NUL.
    if (restoreAt_ < size)
        data[restoreAt_] = restoreByte_;
    restoreAt_ = size;
    if (position_ >= size) {
        if (readFailed_) {
            // Cleared so that the error is reported once; a further call just finds the end.
            readFailed_ = false;
            logf(kFail, "%s::fgets", prefix_);
            status = 27;
        }
        return false;
    }
    // As a text-mode read of at most 524 characters: CR LF arrives as LF (and
    // ends the record), a lone CR stays.
    const size_t start = position_;
    size_t end = start;
    bool crlf = false;
    // A line longer than the limit is not refused here: its rest is handed out as the next record.
    while (end - start < kMaxRecordText && end < size) {
        if (data[end] == '\n') {
            ++end;
            break;
        }
        if (data[end] == '\r' && end + 1 < size && data[end + 1] == '\n') {
            crlf = true;
            break;
        }
        ++end;
    }
    if (crlf) {
        // The LF is taken with the CR, and its place holds the NUL.
        data[end] = '\n';
        // The LF is already consumed, so nothing has to be restored. With the CR at offset 16 the
        // text is 17 characters long, the NUL lies at 17 and the next record starts at 18.
        data[end + 1] = 0;
        position_ = end + 2;
        ++end;
    } else if (end == size && readFailed_ && data[end - 1] != '\n') {
        // A record cut short where the read failed is not handed out.
        readFailed_ = false;
        position_ = size;
        logf(kFail, "%s::fgets", prefix_);
        status = 27;
        return false;
    } else {
        // The NUL covers the next record's first byte (or is the string's
        // own), which the next call puts back.
        position_ = end;
        // At the end of the file the string's own terminator serves, and there is no byte to save.
        if (end < size) {
            restoreAt_ = end;
            restoreByte_ = data[end];
            data[end] = 0;
        }
    }
    text = std::string_view(data + start, end - start);
    return true;
}

QxAudioHidStatus S37Source::close()
{
    return 0;
}

// Neither this nor the other members take the mutex; the caller holds it for as long as it relies
// on the contents. Old ranges stay in the array but are out of reach once the count is 0.
void PatchState::clear()
{
    std::memset(image, 0, sizeof image);
    rangeCount = 0;
}

bool PatchState::addIgnoreRange(uint32_t first, uint32_t last)
{
    if (rangeCount >= kMaxIgnoreRanges) {
        logf(kFail, "ApplyPatch::IgnoreRange (overflow): 0x%X-0x%X", first, last);
        return false;
    }
    ranges[rangeCount++] = {first, last};
    return true;
}

bool PatchState::ignored(uint32_t address) const
{
    // Both ends belong to the range: 90 to 91 covers two addresses.
    for (int i = 0; i < rangeCount; ++i)
        if (address >= ranges[i].first && address <= ranges[i].last)
            return true;
    return false;
}

bool PatchState::overlaps(uint32_t first, uint32_t last) const
{
    // Two ranges meet when each starts no later than the other ends: 32 to 63 meets 56 to 57
    // because 32 <= 57 and 56 <= 63.
    for (int i = 0; i < rangeCount; ++i)
        if (first <= ranges[i].last && ranges[i].first <= last)
            return true;
    return false;
}

PatchState& patchState()
{
    // Built on the first call, which the language makes safe between threads, and shared by the
    // whole process from then on.
    static PatchState state;
    return state;
}

namespace {
// One signature character with the class and file type it stands for; several characters may share
// a pair.
struct SignatureRow {
    char character;
    uint32_t chipClass, fileType;
};
constexpr SignatureRow kSignatures[] = {
    {'1', 0, 0}, {'2', 1, 2}, {'4', 1, 2}, {'6', 1, 2}, {'3', 2, 3},
    {'5', 3, 4}, {'7', 4, 5}, {'8', 5, 6}, {'9', 7, 7}, {'A', 6, 8},
};

// Low byte first: 0x72, 0x05 gives 0x0572. The caller keeps at + 1 inside the image.
uint16_t word(const uint8_t* image, uint32_t at) { return static_cast<uint16_t>(image[at] | (image[at + 1] << 8)); }
} // namespace

// Works in two steps: marks at fixed places in the image give a first answer, then a signature in
// one of the last two data records overrides it. The layout fields are read last, since they
// depend on the layout version settled by then.
void classifyS37File(const PatchState& state, const std::string& last, const std::string& beforeLast, S37File& info)
{
    const uint8_t* image = state.image;
    static const char kFirmwareMark[] = "(C) QUORVEX";
    // sizeof counts the closing NUL, so twelve bytes are compared, at 2 to 13.
    if (std::memcmp(image + 2, kFirmwareMark, sizeof kFirmwareMark) == 0) {
        info.chipClass = 1;
        info.fileType = 1;
        info.layoutVersion = image[42];
    } else if (image[20] == 'P') {
        info.chipClass = 1;
        info.fileType = 2;
    } else {
        info.chipClass = 0;
        info.fileType = 0;
        info.layoutVersion = image[41] == 's' ? image[42] : 0;
    }
    const std::string* signature = nullptr;
    // The last record wins if both start with the two letters.
    if (last.size() >= 2 && last.compare(0, 2, "QX") == 0)
        signature = &last;
    else if (beforeLast.size() >= 2 && beforeLast.compare(0, 2, "QX") == 0)
        signature = &beforeLast;
    if (signature) {
        // 0xFF stands for a record that ends after the two letters. It matches no row and is kept
        // out of the warning below.
        const char c = signature->size() > 2 ? (*signature)[2] : '\xFF';
        const SignatureRow* row = nullptr;
        for (const auto& r : kSignatures)
            if (r.character == c)
                row = &r;
        if (row) {
            info.chipClass = row->chipClass;
            info.fileType = row->fileType;
            info.layoutVersion = image[42];
        } else if (c != '\xFF') {
            logf(LogFlag::kS37 | LogFlag::kWarning, "ApplyPatch::S37File.DeviceType signature contains unknown device: 0x%02X",
                 static_cast<uint8_t>(c));
        }
    }
    if (info.layoutVersion != 0) {
        info.layoutSignature = image[41];
        info.vendorId = word(image, 44);
        info.productId = word(image, 46);
        info.revisionId = word(image, 48);
        info.serialNumberAddress = word(image, 56);
        // Address 0 means no serial string, and the upper bound keeps the read of its length byte
        // inside the image.
        if (info.serialNumberAddress >= 1 && info.serialNumberAddress < kPatchImageSize)
            info.serialNumberLength = image[info.serialNumberAddress];
    }
}

namespace {

// Builds the chunk list in one buffer that never grows past its capacity.
class ChunkWriter {
public:
    // The buffer is zeroed and has its full size from the start, so offsets and the pointer handed
    // out stay good while chunks are added.
    bool allocate()
    {
        chunks_.buffer = static_cast<uint8_t*>(std::calloc(kChunkCapacity, 1));
        chunks_.capacity = kChunkCapacity;
        return chunks_.buffer != nullptr;
    }
    // Frees the buffer on each path that did not call release(); after release() the pointer is
    // null and this does nothing.
    ~ChunkWriter() { std::free(chunks_.buffer); }

    // 0, or 5 when the record (with the chunk's header, padding and marker) does not fit.
    QxAudioHidStatus add(const S37Record& record)
    {
        // Only a record that starts exactly where the last one ended extends the open chunk; a
        // gap, an overlap or a step back opens a new one.
        const bool continues = open_ && record.address == chunks_.nextAddress;
        if (!continues) {
            if (open_)
                logf(LogFlag::kS37, "HandleS37Records::Closing memory chunk");
            logf(LogFlag::kS37, "HandleS37Records::Opening new memory chunk: 0x%08X", record.address);
        }
        // For a new chunk this is where the header will go: after the open chunk's padding and
        // marker, or at 0 for the first.
        const uint32_t start = continues ? openData_ : (open_ ? closedEnd() : chunks_.writePosition);
        const uint32_t bytes = (continues ? openBytes_ : 0) + record.length;
        // Checked before anything is written, in 64 bits so the sum cannot wrap. Padding and
        // marker are counted each time, so close() has room later. A single chunk can hold 0x3FFF0
        // bytes: 12 + 0x3FFF0 + 4 = 0x40000.
        if (uint64_t(start) + 12 * !continues + ((bytes + 3) & ~3u) + 4 > chunks_.capacity) {
            logf(kFail, "HandleS37Records(memory chunks beyond 0x%X bytes): 0x%08X", chunks_.capacity, record.address);
            return 5;
        }
        if (!continues) {
            // Closing moves writePosition past the marker, which is where the new header belongs,
            // so it must come before the position is read.
            if (open_)
                close();
            const uint32_t at = chunks_.writePosition;
            // The previous header's link was 0 until now. The first chunk sits at offset 0 and is
            // never linked to, so 0 can mark the end of the list.
            if (chunks_.chunkCount > 0)
                put(chunks_.lastChunk, at);
            put(at, 0);
            put(at + 4, record.address);
            put(at + 8, 0);
            chunks_.lastChunk = at;
            ++chunks_.chunkCount;
            openData_ = at + 12;
            openBytes_ = 0;
            open_ = true;
        }
        std::memcpy(chunks_.buffer + openData_ + openBytes_, record.data, record.length);
        openBytes_ += record.length;
        // The header's byte count is kept current after each record and leaves out the padding.
        put(chunks_.lastChunk + 8, openBytes_);
        chunks_.nextAddress = record.address + record.length;
        chunks_.writePosition = openData_ + openBytes_;
        return 0;
    }
    void finish()
    {
        if (open_)
            close();
    }
    // Passes the buffer to the caller, who frees it with std::free. Call finish() first, or the
    // last chunk lacks its padding and marker.
    S37MemoryChunks release()
    {
        S37MemoryChunks out = chunks_;
        chunks_.buffer = nullptr;
        return out;
    }

private:
    uint32_t closedEnd() const { return openData_ + ((openBytes_ + 3) & ~3u) + 4; }
    void close()
    {
        static const uint8_t kMarker[4] = {0xDE, 0xAD, 0xBE, 0xEF};
        // Rounds up to a multiple of 4: 301 data bytes get 3 zero bytes and the marker starts at
        // 304 from the data.
        const uint32_t end = openData_ + ((openBytes_ + 3) & ~3u);
        std::memset(chunks_.buffer + openData_ + openBytes_, 0, end - openData_ - openBytes_);
        std::memcpy(chunks_.buffer + end, kMarker, 4);
        chunks_.writePosition = end + 4;
        open_ = false;
    }
    // Writes in the machine's byte order; memcpy needs no alignment of the target.
    void put(uint32_t at, uint32_t value) { std::memcpy(chunks_.buffer + at, &value, 4); }

    S37MemoryChunks chunks_ = {};
    bool open_ = false;
    uint32_t openData_ = 0;
    uint32_t openBytes_ = 0;
};

} // namespace

// Pulls one record at a time from the source, parses it and, with the chunk option, adds it to the
// list. The first failure ends the run, and nothing is copied to the result then.
QxAudioHidStatus HandleS37Records(uint32_t options, const wchar_t* path, const char** records, uint32_t recordCount,
                                  S37MemoryChunks* result, uint32_t resultSize)
{
    static const char kPrefix[] = "HandleS37Records";
    S37Source source(kPrefix, path, records, recordCount);
    QxAudioHidStatus status = source.open();
    if (status != 0)
        return status;
    const bool collect = options & kChunkOption;
    ChunkWriter chunks;
    if (collect && !chunks.allocate())
        return 17;
    std::string_view line;
    S37Record record;
    // A read error shows up as false with status 27, so it ends the loop like the end of the file
    // but is still returned.
    while (status == 0 && source.next(line, status)) {
        status = parseS37Record(line.data(), kPrefix, record);
        // An end record is parsed and passed over; it does not stop the reading.
        if (status == 0 && record.type == 3 && collect)
            status = chunks.add(record);
        if (status != 0) {
            // Logged before the next call to the source, which would change the text in place.
            logFailedRecord(line, status);
        }
    }
    const QxAudioHidStatus closed = source.close();
    if (status == 0)
        status = closed;
    // Without a large enough result the run still gives 0, and the writer's destructor frees the
    // chunks.
    if (status == 0 && collect && result && resultSize >= sizeof(S37MemoryChunks)) {
        chunks.finish();
        const S37MemoryChunks out = chunks.release();
        std::memcpy(result, &out, sizeof out);
    }
    return status;
}

} // namespace qxaudio
