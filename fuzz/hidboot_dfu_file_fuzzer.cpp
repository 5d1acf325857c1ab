// The HID DFU library's reading of a DFU file before a download: its suffix
// and CRC, then the image length at offset 10. A file it accepts has a valid
// suffix and a CRC (zlib's, complemented) over everything before the CRC, and
// an image length that is not zero and ends before the suffix; a file it
// refuses gets one of the file errors and a text. Either way the file is left
// at its start.

#include "hidboot/dfu_reports.h"
#include "hidboot/error_table.h"
#include "hidboot/hid_boot_engine.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "DFU file: %s\n", what);
    std::abort();
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace hidboot;
    // fmemopen refuses an empty buffer; an empty file is one byte short of any.
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.empty())
        return 0;
    std::unique_ptr<std::FILE, Closer> file(fmemopen(bytes.data(), bytes.size(), "rb"));
    if (!file)
        return 0;
    CErrorTable errors;
    const int suffix = CheckDfuFileSuffix(file.get(), errors);
    if (std::ftell(file.get()) != 0)
        fail("the suffix check leaves the file away from its start");
    if (suffix != HidBootError::kSuccess) {
        if (suffix != HidBootError::kFileFormat && suffix != HidBootError::kFileCrc &&
            suffix != HidBootError::kReadFile)
            fail("a refused suffix gives no file error");
        if (errors.LastError() == nullptr || *errors.LastError() == '\0')
            fail("a refused suffix leaves no text");
        return 0;
    }
    if (size < wire::Suffix::kSize)
        fail("a file shorter than a suffix is accepted");
    const uint8_t* tail = data + size - wire::Suffix::kSize;
    if (tail[8] != 'U' || tail[9] != 'F' || tail[10] != 'D' || tail[6] != 0x00 || tail[7] != 0x01 ||
        tail[11] < wire::Suffix::kSize || tail[11] > size)
        fail("a suffix with a wrong field is accepted");
    if (~static_cast<uint32_t>(::crc32(0L, data, static_cast<uInt>(size - 4))) != le32(data + size - 4))
        fail("a file with a wrong CRC is accepted");

    uint32_t total = 0;
    const int length = ReadDfuImageLength(file.get(), errors, total);
    if (std::ftell(file.get()) != 0)
        fail("the length read leaves the file away from its start");
    if (length != HidBootError::kSuccess) {
        if (length != HidBootError::kFileFormat)
            fail("a refused image length gives another error");
        return 0;
    }
    if (size < wire::kImageLengthOffset + 4 || total != le32(data + wire::kImageLengthOffset))
        fail("the image length is not the file's value at offset 10");
    if (total == 0 || total > size - tail[11])
        fail("an image length of zero or past the suffix is accepted");
    return 0;
}
