#pragma once

// Reading JSON that comes from outside the program (Devices.config, scenario
// files, ...): regular files only, a size cap, a nesting cap checked before
// parsing, and one exception type that says which file, where and what.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::json {

struct Limits {
    size_t maxBytes = 4u << 20;
    size_t maxDepth = 64;
};

// What was wrong with a JSON input. line and column count from 1; 0 when the
// fault is not at one place of the text (a file that cannot be opened, a
// value of the wrong kind found after parsing).
class JsonError : public std::runtime_error {
public:
    JsonError(std::string file, size_t line, size_t column, const std::string& what);

    const std::string& file() const { return file_; }
    size_t line() const { return line_; }
    size_t column() const { return column_; }
    // The fault alone, without the file and position.
    const std::string& reason() const { return reason_; }

private:
    std::string file_;
    std::string reason_;
    size_t line_;
    size_t column_;
};

// The whole document of a regular file. Throws JsonError for a missing file,
// anything but a regular file (folder, FIFO, device), a file over the size
// cap, nesting deeper than the cap, and text that is not JSON.
nlohmann::json readFile(const std::string& path, const Limits& limits = {});
// The same for the file `name` of the folder `dirFd` (never through a link
// there); `shown` names it in errors.
nlohmann::json readFileAt(int dirFd, const std::string& name, const std::string& shown, const Limits& limits = {});
// The same checks for text already in memory; `source` names it in errors.
nlohmann::json parseText(std::string_view text, const std::string& source, const Limits& limits = {});

// A short, bounded description of a value for an error text: scalars as
// JSON (texts cut after a few dozen characters), arrays and objects by kind
// and size. Never walks into a nested value.
std::string excerpt(const nlohmann::json& value);

} // namespace platform::json
