/*
 * Builds prefixed log lines and hands them to callbacks set by the host. The exports for named
 * values format through logf, which passes its text to LogMessage; there the flags choose the
 * prefix, the error form and which of the two sinks gets the line. A failed platform call first
 * stores its error number for the calling thread and LogMessage then reads it back, so the number
 * must be set before the line is logged.
 */
#include "qxaudiohid/logging.h"

#include "QxAudioHid.h"
#include "platform/text/text_convert.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace qxaudio {

namespace {

// Bits that let a line reach the log callback. 0x08 and 0x10 are left out, so a line with just
// those bits is dropped.
constexpr uint32_t kLogMask = 0xE7;
constexpr size_t kLineSize = 200;

// Held per thread, so a failure on another thread can't change the number an error line shows;
// keptError is shared by the threads.
thread_local uint32_t threadLastError = 0;
std::atomic<uint32_t> keptError{0};

// Callbacks are set by the host before it works with a device; the lock only
// keeps a routine and its context together.
struct Sink {
    void* context = nullptr;
    LogCallbackRoutine routine = nullptr;
};
std::mutex sinkMutex;
Sink logSink;
Sink errorSink;

// Copies the pair under the lock so that the routine runs after its release and may itself log or
// change callbacks without deadlock.
Sink current(const Sink& sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    return sink;
}

// The first match wins, so 0x84 gives the warning prefix and not the connection one.
const char* prefixOf(uint32_t flags)
{
    if (flags & LogFlag::kWarning)
        return "WARN: ";
    if (flags & LogFlag::kConnection)
        return "CON:  ";
    if (flags & LogFlag::kS37)
        return "S37:  ";
    if (flags & LogFlag::kFlash)
        return "SFS:  ";
    if (flags & LogFlag::kReportIo)
        return "IO:   ";
    return "INFO: ";
}

} // namespace

void setLastError(uint32_t error) { threadLastError = error; }
uint32_t lastError() { return threadLastError; }

void logSystemFailure(const char* call, uint32_t error, uint32_t flags)
{
    setLastError(error);
    LogMessage(flags, call);
}

void logf(uint32_t flags, const char* format, ...)
{
    char text[kLineSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LogMessage(flags, text);
}

std::string utf8FromWide(const std::wstring& text) { return platform::text::wideToUtf8(text); }

std::wstring wideFromUtf8(const std::string& text) { return platform::text::utf8ToWide(text); }

} // namespace qxaudio

using namespace qxaudio;

QX_API void* SetLogCallbackRoutine(void* context, LogCallbackRoutine routine)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    logSink = {context, routine};
    return context;
}

QX_API void* SetErrorCallbackRoutine(void* context, LogCallbackRoutine routine)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    errorSink = {context, routine};
    return context;
}

QX_API void LogMessage(uint32_t flags, const char* text)
{
    if (!text)
        text = "";
    const char* prefix = prefixOf(flags);
    // Room for the prefix, a whole 199-character text and the line end.
    char line[kLineSize + 16];
    if (flags & LogFlag::kError) {
        const uint32_t error = lastError();
        if (flags & LogFlag::kKeepError)
            keptError = error;
        // Error lines are held to kLineSize with prefix and error number included, so 199
        // characters in all.
        std::snprintf(line, kLineSize, "%sERROR(%08X): %s\r\n", prefix, error, text);
        if (const Sink sink = current(errorSink); sink.routine)
            sink.routine(sink.context, line);
    } else {
        std::snprintf(line, sizeof line, "%s%s\r\n", prefix, text);
    }
    // kError is part of the mask, so an error line goes to both callbacks, the error one first.
    if (flags & kLogMask)
        if (const Sink sink = current(logSink); sink.routine)
            sink.routine(sink.context, line);
}

QX_API void LogString(uint32_t flags, const char* name, const char* value)
{
    logf(flags, "%s: %s", name ? name : "", value ? value : "");
}

QX_API void LogUnicodeString(uint32_t flags, const char* name, const wchar_t* value)
{
    // The converted string is a temporary that lives until logf returns, which keeps c_str() valid
    // during the call.
    logf(flags, "%s: %s", name ? name : "", utf8FromWide(value ? value : L"").c_str());
}

// "%lX"/"%ld" print the 32-bit value, as on the system the texts come from.
QX_API void LogNumber(uint32_t flags, const char* name, int32_t n)
{
    logf(flags, "%s: 0x%X (%d)", name ? name : "", static_cast<uint32_t>(n), n);
}

QX_API void LogNumber2(uint32_t flags, const char* name, int32_t a, int32_t b)
{
    logf(flags, "%s: 0x%X (%d) -> 0x%X (%d)", name ? name : "", static_cast<uint32_t>(a), a,
         static_cast<uint32_t>(b), b);
}

QX_API void LogNumber3(uint32_t flags, const char* name, int32_t a, int32_t b, int32_t c)
{
    logf(flags, "%s: 0x%X [0x%X (%d) => 0x%X (%d)]", name ? name : "", static_cast<uint32_t>(a),
         static_cast<uint32_t>(b), b, static_cast<uint32_t>(c), c);
}

QX_API uint32_t GetLastSystemError() { return keptError; }
