#include "platform/json/json_file.h"

#include "platform/safefs/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::json {

namespace {

constexpr size_t kExcerptChars = 40;

struct Position {
    size_t line = 1;
    size_t column = 1;
};

Position positionAt(std::string_view text, size_t offset)
{
    Position p;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++p.line;
            p.column = 1;
        } else {
            ++p.column;
        }
    }
    return p;
}

// Refuses nesting deeper than the cap before the parser (which recurses, as
// does destroying the value) ever sees it. Brackets inside texts do not count.
void checkDepth(std::string_view text, const std::string& source, size_t maxDepth)
{
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                const Position p = positionAt(text, i);
                throw JsonError(source, p.line, p.column,
                                "nested deeper than " + std::to_string(maxDepth) + " levels");
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
}

// Why a file was not opened, as errno and the folder test tell it.
[[noreturn]] void refuseOpen(const std::string& shown, int error, bool folder)
{
    if (error == EINVAL)
        throw JsonError(shown, 0, 0, folder ? "is a folder, not a file" : "is not a regular file");
    if (error == ELOOP)
        throw JsonError(shown, 0, 0, "is a link, not a regular file");
    throw JsonError(shown, 0, 0, std::string("cannot be opened: ") + std::strerror(error));
}

// True for a folder, looked at through a path-only descriptor whose mount
// passed (safefs::openPath, openEntryAt): a name is never looked up again by
// the kernel, which would ask a FUSE daemon mounted on it.
bool isFolder(const platform::safefs::Fd& path)
{
    struct stat st {};
    return path && ::fstat(path.get(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads the whole of a regular file opened by the shared opener, which never
// opens a FIFO or device: only a path handle looks at it first.
std::string readBounded(const platform::safefs::Fd& fd, const std::string& path, size_t maxBytes)
{
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw JsonError(path, 0, 0, std::string("cannot be examined: ") + std::strerror(errno));
    if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        throw JsonError(path, 0, 0,
                        "is " + std::to_string(st.st_size) + " bytes, more than the " + std::to_string(maxBytes) +
                            " allowed");
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw JsonError(path, 0, 0, std::string("cannot be read: ") + std::strerror(errno));
        if (n == 0)
            return text;
        // The file may have grown since it was examined.
        if (text.size() + static_cast<size_t>(n) > maxBytes)
            throw JsonError(path, 0, 0, "grew past the " + std::to_string(maxBytes) + " bytes allowed");
        text.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace

JsonError::JsonError(std::string file, size_t line, size_t column, const std::string& what)
    : std::runtime_error(file + (line ? ":" + std::to_string(line) + ":" + std::to_string(column) : std::string()) +
                         ": " + what),
      file_(std::move(file)), reason_(what), line_(line), column_(column)
{
}

nlohmann::json parseText(std::string_view text, const std::string& source, const Limits& limits)
{
    if (text.size() > limits.maxBytes)
        throw JsonError(source, 0, 0,
                        "is " + std::to_string(text.size()) + " bytes, more than the " +
                            std::to_string(limits.maxBytes) + " allowed");
    checkDepth(text, source, limits.maxDepth);
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        const Position p = positionAt(text, e.byte > 0 ? e.byte - 1 : 0);
        throw JsonError(source, p.line, p.column, std::string("not valid JSON: ") + e.what());
    } catch (const nlohmann::json::exception& e) {
        // Numbers out of range and the like: no position is given.
        throw JsonError(source, 0, 0, std::string("not usable JSON: ") + e.what());
    }
}

nlohmann::json readFile(const std::string& path, const Limits& limits)
{
    const platform::safefs::Fd fd = platform::safefs::openRegularFile(path);
    if (!fd) {
        const int error = errno;
        refuseOpen(path, error, isFolder(platform::safefs::openPath(path)));
    }
    return parseText(readBounded(fd, path, limits.maxBytes), path, limits);
}

nlohmann::json readFileAt(int dirFd, const std::string& name, const std::string& shown, const Limits& limits)
{
    const platform::safefs::Fd fd = platform::safefs::openRegularFileAt(dirFd, name);
    if (!fd) {
        const int error = errno;
        refuseOpen(shown, error, isFolder(platform::safefs::openEntryAt(dirFd, name, shown)));
    }
    return parseText(readBounded(fd, shown, limits.maxBytes), shown, limits);
}

std::string excerpt(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::array:
        return "an array of " + std::to_string(value.size());
    case nlohmann::json::value_t::object:
        return "an object of " + std::to_string(value.size()) + " members";
    case nlohmann::json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        if (text.size() <= kExcerptChars)
            return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return nlohmann::json(text.substr(0, kExcerptChars)).dump(-1, ' ', false,
                                                                  nlohmann::json::error_handler_t::replace) +
               "...";
    }
    default:
        return value.dump();
    }
}

} // namespace platform::json
