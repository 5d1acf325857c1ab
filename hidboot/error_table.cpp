/*
 * Keeps the latest failure as a pointer to its text, either a fixed one from the map or a detail
 * copied into a ring of slots. Both SetError forms hand the code back, so a caller can record and
 * return in one statement.
 */
#include "hidboot/error_table.h"

namespace hidboot {

CErrorTable::CErrorTable()
    : m_texts{
          {0, ""},
          {-1, "Invalid sequence (hidBootConnect must be called first)"},
          {-2, "Failed to connect to device"},
          {-3, "Failed to open file"},
          {-4, "Failed to write to file"},
          {-5, "File format is invalid"},
          {-6, "File CRC is incorrect"},
          {-7, "File read failed"},
          {-8, "Upgrade failed"},
          {-9, "Device reset failed"},
          {-10, "Out of memory"},
          {-11, "Invalid parameter"},
          {-12, "Driver operation failed"},
          {-13, "Operation failed to start"},
          {-14, "Busy, operation in progress"},
          {-15, "Failed to clear device status"},
          {-16, "Device firmware is corrupt"},
          {-20, "Unknown error"},
      }
{
    // Set from the start, so LastError() has a string to read before any failure.
    m_last = &m_texts.at(0);
}

void CErrorTable::Record(const std::string* text)
{
    ScopedLock lock(m_lock);
    m_last = text;
}

void CErrorTable::RecordDetail(const std::string& text)
{
    ScopedLock lock(m_lock);
    // A text already kept is pointed at again, so a repeated failure keeps
    // the older texts readable.
    for (const auto& kept : m_details)
        if (kept == text && !kept.empty()) {
            // Unused slots are empty too, so an empty detail is not matched here but takes a slot
            // of its own.
            m_last = &kept;
            return;
        }
    // The oldest slot is overwritten: with 32 slots, the 33rd different text replaces the first,
    // and pointers to that one lose their text.
    std::string& slot = m_details[m_nextDetail];
    m_nextDetail = (m_nextDetail + 1) % m_details.size();
    slot = text;
    m_last = &slot;
}

int CErrorTable::SetError(int code)
{
    auto it = m_texts.find(code);
    // A code without a text, such as -99, is still returned unchanged.
    Record(it == m_texts.end() ? &m_unknownCode : &it->second);
    return code;
}

int CErrorTable::SetError(int code, const std::string& detail)
{
    RecordDetail(detail);
    return code;
}

const char* CErrorTable::LastError() const
{
    ScopedLock lock(m_lock);
    return m_last->c_str();
}

} // namespace hidboot
