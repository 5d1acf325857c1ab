#pragma once

// S37 patch files: the record reader, the process-wide patch image with its
// ignore ranges, the file classification and the chunk collector used by
// the I2C patch path.

#include "QxAudioHid.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace qxaudio {

inline constexpr uint32_t kPatchImageSize = 8192;
inline constexpr int kMaxIgnoreRanges = 10;
inline constexpr size_t kMaxRecordText = 524;

struct S37Record {
    int type = 0;  // 3 data, 7 end
    uint32_t address = 0;
    uint32_t length = 0;
    uint8_t data[255] = {};
};

// Parses one record text (NUL-terminated, with at most one CR or LF after
// the checksum). Failures are logged with `prefix` and give 30.
QxAudioHidStatus parseS37Record(const char* text, const char* prefix, S37Record& out);

// Logs a record that failed and its status; the record text comes from a
// file, so its control characters are escaped.
void logFailedRecord(std::string_view record, QxAudioHidStatus status);

// Where records come from: a file (bytes; CR LF reads as LF, lines of at most
// 524 characters) or an array of texts. The file is taken in one read and its
// records are handed out in place, without a copy.
class S37Source {
public:
    S37Source(const char* prefix, const wchar_t* path, const char** records, uint32_t count);
    S37Source(const S37Source&) = delete;
    S37Source& operator=(const S37Source&) = delete;
    // Neither a path nor a non-empty array (a path with an empty array counts
    // as none): open() gives 11.
    bool missing() const { return (!path_ && !(records_ && count_)) || (path_ && records_ && count_ == 0); }
    // 0, 11 (no source) or 26 (the file does not open).
    QxAudioHidStatus open();
    // The next record text, followed by a NUL until the next call and valid
    // until the source goes; false at the end, or on a read error (then 27).
    bool next(std::string_view& text, QxAudioHidStatus& status);
    // 0.
    QxAudioHidStatus close();

private:
    const char* prefix_;
    const wchar_t* path_;
    const char** records_;
    uint32_t count_;
    uint32_t index_ = 0;
    std::string file_;            // the whole file, records terminated in place
    size_t position_ = 0;         // where the next record starts
    size_t restoreAt_ = 0;        // the byte the last record's NUL covers, with
    char restoreByte_ = 0;        //   its value, when restoreAt_ < file_.size()
    bool readFailed_ = false;     // the file's read stopped at an error
};

// The bytes a file puts at 0..8191 and the ranges a bit-5 write leaves alone.
// Shared by every device object; one run holds the lock from start to end.
struct PatchState {
    struct Range {
        uint32_t first, last;
    };
    std::recursive_mutex mutex;
    uint8_t image[kPatchImageSize] = {};
    Range ranges[kMaxIgnoreRanges] = {};
    int rangeCount = 0;

    void clear();
    bool addIgnoreRange(uint32_t first, uint32_t last);
    bool ignored(uint32_t address) const;
    bool overlaps(uint32_t first, uint32_t last) const;
};
PatchState& patchState();

// Fills the classification fields of `info` from the image and the data of
// the last two data records (the signature "QX" and its chip character).
void classifyS37File(const PatchState& state, const std::string& last, const std::string& beforeLast, S37File& info);

// Memory chunks of HandleS37Records (option 0x40). Each chunk in the buffer:
// offset of the next chunk from the buffer start (uint32, 0 for the last),
// start address (uint32), byte count (uint32), the data padded to a multiple
// of 4, then DE AD BE EF. On this 64-bit build the links are offsets, not
// pointers, so the header keeps its 12 bytes.
struct S37MemoryChunks {
    uint8_t* buffer;         // the first chunk
    uint32_t writePosition;  // offset of the next free byte
    uint32_t capacity;       // 0x40000
    uint32_t nextAddress;    // the address after the last record
    uint32_t chunkCount;
    uint32_t lastChunk;      // offset of the last chunk
};
inline constexpr uint32_t kChunkOption = 0x40;
inline constexpr uint32_t kChunkCapacity = 0x40000;

QxAudioHidStatus HandleS37Records(uint32_t options, const wchar_t* path, const char** records, uint32_t recordCount,
                                  S37MemoryChunks* result, uint32_t resultSize);

} // namespace qxaudio
