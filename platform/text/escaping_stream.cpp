/*
 * Escapes output on its way to another stream. Characters arrive through overflow or xsputn, and
 * both hand them to write, which forwards what is complete and keeps an unfinished UTF-8 tail in
 * pending_ for the next call. The target is held by reference, so it must outlive this stream.
 */
#include "platform/text/escaping_stream.h"

#include "platform/text/control_escape.h"

#include <cstddef>
#include <string_view>

namespace platform::text {
namespace {

// The bytes at the end of `text` that start a UTF-8 sequence not yet
// complete: they are held until the rest arrives, so a character written in
// two pieces is not shown as escapes.
size_t unfinishedTail(std::string_view text)
{
    // A sequence has at most four bytes, so an unfinished one has at most three.
    const size_t look = text.size() < 3 ? text.size() : 3;
    for (size_t back = 1; back <= look; ++back) {
        const auto c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        // For a tail of E2 80, the lead is found at `back` 2 and needs 3 bytes, so 2 are held.
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

EscapingStream::EscapingStream(std::ostream& target) : std::ostream(nullptr), buffer_(target)
{
    // The base class is constructed before buffer_, so the buffer is attached here; this also
    // clears the error state left by the null buffer.
    rdbuf(&buffer_);
}

EscapingStream::~EscapingStream()
{
    buffer_.release();
}

void EscapingStream::Buffer::write(const char* text, size_t count)
{
    pending_.append(text, count);
    const std::string_view held(pending_);
    size_t start = 0;
    for (size_t end; (end = held.find('\n', start)) != std::string_view::npos; start = end + 1)
        target_ << escapeControls(held.substr(start, end - start)) << '\n';
    const std::string_view rest = held.substr(start);
    const size_t keep = unfinishedTail(rest);
    target_ << escapeControls(rest.substr(0, rest.size() - keep));
    // `rest` views pending_, so the tail is copied into a new string before pending_ is replaced.
    pending_ = std::string(rest.substr(rest.size() - keep));
}

EscapingStream::Buffer::int_type EscapingStream::Buffer::overflow(int_type c)
{
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        const char one = traits_type::to_char_type(c);
        write(&one, 1);
    }
    return traits_type::not_eof(c);
}

std::streamsize EscapingStream::Buffer::xsputn(const char* text, std::streamsize count)
{
    write(text, static_cast<size_t>(count));
    return count;
}

void EscapingStream::Buffer::release()
{
    target_ << escapeControls(pending_);
    pending_.clear();
    target_.flush();
}

int EscapingStream::Buffer::sync()
{
    // Held bytes stay held: releasing them here would turn a character split by a flush into
    // escapes.
    target_.flush();
    return target_ ? 0 : -1;
}

} // namespace platform::text
