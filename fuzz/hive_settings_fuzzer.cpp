// Fuzz target of the services' settings read from the machine hive
// (devlog::loadSettings, updateservice::loadSettings) over values of any
// kind. Checks, for each setting of each service:
//  - a value of the right kind (a non-empty string for a path, a whole number
//    from 1 to 4294967295 for seconds) is used as it is (a folder ending in
//    '/'), and nothing is said of it;
//  - a value of any other kind is named in exactly one line on standard
//    error, "<program>: <name>=... not used: ...; <default> is used", and
//    the default is used;
//  - no line carries a control character (C0, DEL, C1, the line and
//    paragraph separators, the bidirectional controls: each is escaped) and
//    each is well-formed UTF-8.
//
// Input: per setting (the log service's two, then the update service's
// nine), a kind byte (0 absent, 1 string, 2 unsigned, 3 negative, 4 a
// fraction, 5 true, 6 null, 7 array, 8 object, 9 empty string), a length
// byte and that many bytes (at most 40) for the text or number. A text is any
// UTF-8 (its bytes as given, NUL made 0x01, bytes that start no well-formed
// sequence left out), so paths and refused values hold any character.

#include "platform/registry/registry.h"
#include "services/devlog_agent/log_service.h"
#include "services/updateservice/update_settings.h"

#include "fuzz/scratch_folder.h"
#include "fuzz/utf8_model.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "hive settings: %s (%s)\n", what, detail.c_str());
    std::abort();
}

// A private machine hive in the temporary folder, removed when the process
// ends, with the services' keys made in it.
const fs::path& hive()
{
    static const krvfuzz::ScratchFolder folder("krv-hive-settings");
    static const bool keysMade = [] {
        reg::testhooks::setHiveFolder(reg::Hive::Machine, (folder.path / "machine").string());
        for (const char* keyPath : {devlog::kLogSettingsKey, updateservice::kSettingsKey})
            if (!reg::Key::open(reg::Hive::Machine, keyPath, true))
                krvfuzz::setUpRefused("hive settings", std::string("the key ") + keyPath +
                                                           " cannot be made (the registry's line above says why)");
        return true;
    }();
    (void)keysMade;
    return folder.path;
}

struct Value {
    nlohmann::json json;
    bool present = false;
};

// What the hive reads of a value: a path when a non-empty string, seconds
// when a whole number from 1 to 4294967295.
std::optional<std::string> asPath(const Value& v)
{
    if (v.present && v.json.is_string() && !v.json.get<std::string>().empty())
        return v.json.get<std::string>();
    return std::nullopt;
}
std::optional<uint64_t> asSeconds(const Value& v)
{
    if (v.present && v.json.is_number_unsigned() && v.json.get<uint64_t>() >= 1 &&
        v.json.get<uint64_t>() <= 0xFFFFFFFFu)
        return v.json.get<uint64_t>();
    return std::nullopt;
}

// The text's well-formed UTF-8 sequences, the bytes that start none left out.
std::string wellFormedPart(std::string_view text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8model::sequenceAt(text, at);
        if (length != 0)
            out.append(text.substr(at, length));
        at += length == 0 ? 1 : length;
    }
    return out;
}

// A character a console or a log reader takes as control: C0, DEL, C1, the
// line and paragraph separators and the bidirectional controls.
bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
           c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::vector<Value> readValues(const uint8_t* data, size_t size, size_t count)
{
    std::vector<Value> values(count);
    size_t at = 0;
    for (Value& v : values) {
        if (at + 2 > size)
            break;
        const unsigned kind = data[at] % 10;
        const size_t n = std::min<size_t>({data[at + 1], 40, size - at - 2});
        std::string text(data + at + 2, data + at + 2 + n);
        at += 2 + n;
        for (char& c : text)  // NUL stays out
            if (c == 0)
                c = 1;
        text = wellFormedPart(text); // a JSON text is UTF-8: any character, controls and bidi ones included
        uint64_t number = 0;
        for (size_t k = 0; k < n && k < 8; ++k)
            number = number << 8 | data[at - n + k];
        v.present = kind != 0;
        switch (kind) {
        case 1: v.json = text; break;
        case 2: v.json = n <= 4 ? number : number | 0x100000000ull; break;
        case 3: v.json = -static_cast<int64_t>(number & 0x7FFFFFFF) - 1; break;
        case 4: v.json = static_cast<double>(number & 0xFFFF) + 0.5; break;
        case 5: v.json = true; break;
        case 6: v.json = nullptr; break;
        case 7: v.json = nlohmann::json::array({text}); break;
        case 8: v.json = nlohmann::json::object({{"path", text}}); break;
        case 9: v.json = ""; break;
        default: break;
        }
        if (kind == 2 && n == 0)
            v.json = 0u;
    }
    return values;
}

void writeValues(const char* keyPath, const std::vector<const char*>& names, const std::vector<Value>& values,
                 size_t first)
{
    auto key = reg::Key::open(reg::Hive::Machine, keyPath, true);
    if (!key)
        fail("the key cannot be made", keyPath);
    nlohmann::json object = nlohmann::json::object();
    for (size_t k = 0; k < names.size(); ++k)
        if (values[first + k].present)
            object[names[k]] = values[first + k].json;
    std::ofstream(fs::path(key->folder()) / "values.json", std::ios::trunc) << object.dump();
}

// Standard error while `read` runs.
template <typename Read>
std::vector<std::string> linesOf(Read&& read)
{
    std::fflush(stderr);
    const fs::path file = hive() / "stderr.txt";
    const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int saved = ::dup(2);
    if (out < 0 || saved < 0)
        fail("standard error cannot be caught", file.string());
    ::dup2(out, 2);
    ::close(out);
    read();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Each refused name in exactly one line of the program, nothing else said.
void checkLines(const char* program, const std::vector<std::string>& lines, const std::vector<std::string>& refused)
{
    if (lines.size() != refused.size())
        fail("not one line for each value of the wrong kind", program + std::to_string(lines.size()));
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        const std::string start = std::string(program) + ": " + refused[k] + "=";
        if (line.rfind(start, 0) != 0 || line.find(" not used: ") == std::string::npos ||
            line.size() < 8 || line.compare(line.size() - 8, 8, " is used") != 0)
            fail("a refusal does not name its value and the default", line);
        if (!utf8model::wellFormed(line))
            fail("a line on the console is not well-formed UTF-8", line);
        for (const char32_t c : utf8model::decode(line, false))
            if (isControl(c))
                fail("a control character reached the console", line);
    }
}

std::string asFolder(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

void checkDevlog(const std::vector<Value>& values)
{
    writeValues(devlog::kLogSettingsKey, {"LogFolder", "ResponseLimitSeconds"}, values, 0);
    devlog::Settings s;
    const auto lines = linesOf([&] { s = devlog::loadSettings(); });
    const devlog::Settings defaults;
    std::vector<std::string> refused;
    if (values[0].present && !asPath(values[0]))
        refused.push_back("LogFolder");
    if (values[1].present && !asSeconds(values[1]))
        refused.push_back("ResponseLimitSeconds");
    checkLines("devlog_agent", lines, refused);
    if (s.logFolder != fs::path(asPath(values[0]).value_or(defaults.logFolder.string())))
        fail("the log folder is not the setting's or the default", s.logFolder.string());
    const auto seconds = asSeconds(values[1]);
    if (s.responseLimit != (seconds ? std::chrono::milliseconds(std::chrono::seconds(*seconds)) : defaults.responseLimit))
        fail("the response limit is not the setting's or the default", "");
}

void checkUpdateService(const std::vector<Value>& values)
{
    const std::vector<const char*> names = {"ServicesFolder", "LogSrvcFolder", "WalrinFolder", "InstallLog",
                                            "FlashTool",      "DfuUtil",       "Dpkg",         "DevlogAgent",
                                            "ChildTimeoutSeconds"};
    writeValues(updateservice::kSettingsKey, names, values, 2);
    updateservice::UpdateSettings s;
    const auto lines = linesOf([&] { s = updateservice::loadSettings(); });
    std::vector<std::string> refused;
    for (size_t k = 0; k < names.size(); ++k) {
        const Value& v = values[2 + k];
        if (v.present && !(k + 1 == names.size() ? asSeconds(v).has_value() : asPath(v).has_value()))
            refused.push_back(names[k]);
    }
    checkLines("TovaVexaWindowsUpdateService", lines, refused);
    const updateservice::UpdateSettings d;
    const auto path = [&](size_t k, const std::string& fallback) { return asPath(values[2 + k]).value_or(fallback); };
    const std::string services = asFolder(path(0, d.servicesFolder));
    const std::string walrin = asFolder(path(2, services + "Walrin/"));
    const auto seconds = asSeconds(values[10]);
    if (s.servicesFolder != services || s.logSrvcFolder != asFolder(path(1, services + "LogSrvc/")) ||
        s.walrinFolder != walrin || s.installLog != path(3, d.installLog) ||
        s.flashTool != path(4, walrin + "FlashTool") || s.dfuUtil != path(5, d.dfuUtil) ||
        s.dpkg != path(6, d.dpkg) || s.devlogAgent != path(7, d.devlogAgent) ||
        s.childTimeout != (seconds ? std::chrono::seconds(*seconds) : d.childTimeout))
        fail("an update setting is not the setting's or the default", s.flashTool);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)hive();
    const auto values = readValues(data, size, 11);
    checkDevlog(values);
    checkUpdateService(values);
    return 0;
}
