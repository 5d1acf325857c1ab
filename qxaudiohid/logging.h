#pragma once

// The library's logging front (LogMessage and its flags) and the last
// system error of the calling thread.

#include <cstdint>
#include <string>

namespace qxaudio {

namespace LogFlag {
inline constexpr uint32_t kError = 0x01;
inline constexpr uint32_t kKeepError = 0x02;
inline constexpr uint32_t kConnection = 0x04;
inline constexpr uint32_t kReportIo = 0x08;
inline constexpr uint32_t kEepromContents = 0x10;
inline constexpr uint32_t kS37 = 0x20;
inline constexpr uint32_t kFlash = 0x40;
inline constexpr uint32_t kWarning = 0x80;
// A failed platform call: error, kept, connection prefix.
inline constexpr uint32_t kSystemFailure = kError | kKeepError | kConnection;
} // namespace LogFlag

// The Windows error number of the calling thread's last failed platform call.
void setLastError(uint32_t error);
uint32_t lastError();

// Records the error as the thread's last error and logs the failed call.
void logSystemFailure(const char* call, uint32_t error, uint32_t flags = LogFlag::kSystemFailure);

void logf(uint32_t flags, const char* format, ...) __attribute__((format(printf, 2, 3)));

std::string utf8FromWide(const std::wstring& text);
std::wstring wideFromUtf8(const std::string& text);

} // namespace qxaudio
