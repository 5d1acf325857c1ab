// S37 patch files read from disk: the record source's file path splits the
// bytes into record texts (a CR LF read as LF, a lone CR kept, lines of at
// most 524 characters), and each text goes to the record reader. The texts
// together are the file as a text-mode read gives it, none is longer than a
// record may be, and a record the reader takes is a data or end record whose
// data fits its buffer.

#include "qxaudiohid/s37_patch.h"
#include "fuzz/scratch_folder.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "S37 file: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const krvfuzz::ScratchFolder folder("krv-s37-fuzz");
    static const std::string path = (folder.path / "input.s37").string();
    static const std::wstring widePath(path.begin(), path.end());
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
            fail("cannot write the file");
    }
    std::string expected;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n')
            continue;
        expected.push_back(static_cast<char>(data[i]));
    }

    auto source = std::make_unique<qxaudio::S37Source>("S37File", widePath.c_str(), nullptr, 0);
    if (source->open() != 0)
        fail("the file does not open");
    std::string joined;
    std::string_view line;
    QxAudioHidStatus status = 0;
    while (source->next(line, status)) {
        if (line.empty() || line.size() > qxaudio::kMaxRecordText)
            fail("a record text is empty or longer than a record");
        if (line.data()[line.size()] != 0)
            fail("a record text is not followed by a NUL");
        joined += line;
        qxaudio::S37Record record;
        if (qxaudio::parseS37Record(line.data(), "S37File", record) == 0 &&
            ((record.type != 3 && record.type != 7) || record.length > sizeof record.data))
            fail("a record taken is neither data nor end, or overflows");
    }
    if (status != 0)
        fail("a read error on a readable file");
    if (source->next(line, status))
        fail("a record after the end");
    if (joined != expected)
        fail("the record texts are not the file's text");
    if (source->close() != 0)
        fail("the file does not close");
    return 0;
}
