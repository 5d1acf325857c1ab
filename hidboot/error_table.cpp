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
    m_last = &*m_recorded.insert("").first;
}

void CErrorTable::Record(const std::string& text)
{
    ScopedLock lock(m_lock);
    m_last = &*m_recorded.insert(text).first;
}

int CErrorTable::SetError(int code)
{
    auto it = m_texts.find(code);
    Record(it == m_texts.end() ? std::string("Unknown error code") : it->second);
    return code;
}

int CErrorTable::SetError(int code, const std::string& detail)
{
    Record(detail);
    return code;
}

const char* CErrorTable::LastError() const
{
    ScopedLock lock(m_lock);
    return m_last->c_str();
}

} // namespace hidboot
