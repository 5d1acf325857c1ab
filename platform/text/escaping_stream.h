#pragma once

// A console stream for programs that print outside text (device strings, a
// child's output, file names, environment values): everything written to it
// reaches the target stream at once with escapeControls applied, except the
// line feeds the program writes itself, so a line ends only where the
// program ends it and no byte of the text can act on the terminal. The same
// rule as the log's. Only the start of a UTF-8 sequence whose rest has not
// been written yet waits (until the rest comes, or the stream ends).

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

namespace platform::text {

class EscapingStream : public std::ostream {
public:
    explicit EscapingStream(std::ostream& target);
    ~EscapingStream() override;
    EscapingStream(const EscapingStream&) = delete;
    EscapingStream& operator=(const EscapingStream&) = delete;

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(std::ostream& target) : target_(target) {}
        // Writes what is held, an unfinished sequence as escapes.
        void release();

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;

    private:
        void write(const char* text, size_t count);

        std::ostream& target_;
        std::string pending_;
    };

    Buffer buffer_;
};

} // namespace platform::text
