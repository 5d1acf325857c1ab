#pragma once

// Narrow paths and texts that leave the process are UTF-8; the interfaces
// carry wide text. A byte that starts no valid sequence stands for itself.

#include <string>

namespace flashmanager {

std::wstring fromUtf8(const std::string& text);
std::string toUtf8(const std::wstring& text);

} // namespace flashmanager
