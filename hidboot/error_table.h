#pragma once

// The library's result codes and their texts, with the text of the most
// recent failure.

#include "hidboot/win32/thread.h"

#include <array>
#include <cstddef>
#include <map>
#include <string>

namespace hidboot {

namespace HidBootError {
inline constexpr int kSuccess = 0;
inline constexpr int kInvalidSequence = -1;
inline constexpr int kConnectFailed = -2;
inline constexpr int kOpenFile = -3;
inline constexpr int kWriteFile = -4;
inline constexpr int kFileFormat = -5;
inline constexpr int kFileCrc = -6;
inline constexpr int kReadFile = -7;
inline constexpr int kUpgradeFailed = -8;
inline constexpr int kResetFailed = -9;
inline constexpr int kOutOfMemory = -10;
inline constexpr int kInvalidParameter = -11;
inline constexpr int kDriverFailed = -12;
inline constexpr int kStartFailed = -13;
inline constexpr int kBusy = -14;
inline constexpr int kClearStatusFailed = -15;
inline constexpr int kFirmwareCorrupt = -16;
inline constexpr int kUnknown = -20;
} // namespace HidBootError

class CErrorTable : NoCopy {
public:
    // Detail texts kept at once: a text stays readable until this many later
    // failures with other detail texts have been recorded.
    static constexpr size_t kKeptDetails = 32;

    CErrorTable();
    // Records the table text of the code ("Unknown error code" when it has none).
    int SetError(int code);
    // Records the detail text in place of the table text.
    int SetError(int code, const std::string& detail);
    // The most recent failure's text. A table text stays in place while the
    // library is loaded and a detail text until kKeptDetails further detail
    // texts are recorded, so a caller may keep reading the pointer while the
    // worker records another failure.
    const char* LastError() const;

private:
    void Record(const std::string* text);
    void RecordDetail(const std::string& text);

    std::map<int, std::string> m_texts;
    const std::string m_unknownCode = "Unknown error code";
    mutable Mutex m_lock;
    std::array<std::string, kKeptDetails> m_details;  // the latest detail texts, a ring
    size_t m_nextDetail = 0;
    const std::string* m_last = nullptr;
};

} // namespace hidboot
