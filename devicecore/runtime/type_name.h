#pragma once

#include <string>
#include <typeinfo>

namespace krv {

// The readable (demangled) name of a type, for log records.
std::string readableTypeName(const std::type_info& type);

} // namespace krv
