// Reads any bytes as an archive's rules.json and judges the reader against a
// reading of the manifest written here from its format (the value rules are
// the fuzz targets' JSON model):
// - a document that is null, an empty object or array, or anything but an
//   object is refused, as is one where a key read as text holds no JSON
//   string or "shouldReplug" no boolean;
// - "type", "version", "releaseDate", "releaseNotes" are the record's texts;
//   "ArdentVersion" (hex) goes into every component;
// - each element of "components" (an object's member values, a lone value
//   as one element; a non-object element has every key absent) gives a
//   component: "pid", "new pid" (hex), "type", "transport" (ASCII letters in
//   lower case), "filename", "headsetId", "languageId" (decimal), "language",
//   "version", "DFUFileType", "crc32", "ArdentReverseCrc32" (hex, 32 bits),
//   "shouldReplug";
// - each element of "pstoremap" gives its "filename" and "version".
// A manifest that was read is written back: every component an object of
// strings (hex as 0x and lower-case digits without leading zeros, decimal
// ids) and "shouldReplug" a boolean, "ArdentVersion" at the top when not 0,
// no "pstoremap"; read again it gives the same components.

#include "flashmanager/manager/dfu_rules.h"
#include "fuzz/json_values_model.h"
#include "fuzz/scratch_folder.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using flashmanager::DFUComponent;
using flashmanager::DFURules;
using json = nlohmann::json;
using jsonmodel::text;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "rules file: %s\n", what);
    std::abort();
}

const fs::path& scratch()
{
    static const fs::path folder = [] {
        // Removed when the process ends: nothing of a run stays in /tmp.
        static const krvfuzz::ScratchFolder made("krv-rules-fuzz");
        const fs::path& f = made.path;
        return f;
    }();
    return folder;
}

std::string lowered(std::string word)
{
    for (char& c : word)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return word;
}

DFUComponent modelComponent(const json& element, uint16_t ardent)
{
    using jsonmodel::toUInt16;
    using jsonmodel::toUInt32;
    DFUComponent c{};
    c.crc32 = toUInt32(text(element, "crc32"), 16);
    c.filename = text(element, "filename");
    c.DFUFileType = text(element, "DFUFileType");
    c.language = text(element, "language");
    c.version = text(element, "version");
    c.headsetId = toUInt16(text(element, "headsetId"), 10);
    c.languageId = toUInt16(text(element, "languageId"), 10);
    c.newPid = toUInt16(text(element, "new pid"), 16);
    c.pid = toUInt16(text(element, "pid"), 16);
    c.ArdentReverseCrc32 = toUInt32(text(element, "ArdentReverseCrc32"), 16);
    c.shouldReplug = false;
    if (element.is_object() && element.contains("shouldReplug")) {
        if (!element.at("shouldReplug").is_boolean())
            throw jsonmodel::Refused{};
        c.shouldReplug = element.at("shouldReplug").get<bool>();
    }
    c.ArdentVersion = ardent;
    c.transport = lowered(text(element, "transport"));
    c.type = lowered(text(element, "type"));
    return c;
}

std::optional<DFURules> modelRules(std::string_view file)
{
    const json document = jsonmodel::parse(file);
    if (document.is_discarded() || document.is_null() || document.empty() || !document.is_object())
        return std::nullopt;
    DFURules rules;
    try {
        rules.type = text(document, "type");
        rules.version = text(document, "version");
        rules.releaseDate = text(document, "releaseDate");
        rules.releaseNotes = text(document, "releaseNotes");
        const uint16_t ardent = jsonmodel::toUInt16(text(document, "ArdentVersion"), 16);
        if (document.contains("components"))
            for (const json& element : document.at("components"))
                rules.components.push_back(modelComponent(element, ardent));
        if (document.contains("pstoremap"))
            for (const json& entry : document.at("pstoremap"))
                rules.pstoremap.push_back({text(entry, "filename"), text(entry, "version")});
    } catch (const jsonmodel::Refused&) {
        return std::nullopt;
    }
    return rules;
}

bool same(const DFUComponent& a, const DFUComponent& b)
{
    return a.pid == b.pid && a.newPid == b.newPid && a.type == b.type && a.transport == b.transport &&
           a.filename == b.filename && a.headsetId == b.headsetId && a.shouldReplug == b.shouldReplug &&
           a.language == b.language && a.version == b.version && a.languageId == b.languageId &&
           a.DFUFileType == b.DFUFileType && a.ArdentVersion == b.ArdentVersion && a.crc32 == b.crc32 &&
           a.ArdentReverseCrc32 == b.ArdentReverseCrc32;
}

bool sameComponents(const DFURules& a, const DFURules& b)
{
    if (a.components.size() != b.components.size())
        return false;
    for (size_t i = 0; i < a.components.size(); ++i)
        if (!same(a.components[i], b.components[i]))
            return false;
    return true;
}

bool sameRules(const DFURules& a, const DFURules& b)
{
    if (a.type != b.type || a.version != b.version || a.releaseDate != b.releaseDate ||
        a.releaseNotes != b.releaseNotes || a.pstoremap.size() != b.pstoremap.size())
        return false;
    for (size_t i = 0; i < a.pstoremap.size(); ++i)
        if (a.pstoremap[i].filename != b.pstoremap[i].filename || a.pstoremap[i].version != b.pstoremap[i].version)
            return false;
    return sameComponents(a, b);
}

std::string hexText(uint32_t value)
{
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// The written manifest holds the record as the format writes it.
void checkWritten(const DFURules& rules, const fs::path& saved)
{
    std::ifstream in(saved, std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const json document = json::parse(file, nullptr, false);
    if (document.is_discarded() || !document.is_object() || document.contains("pstoremap"))
        fail("the written manifest is not an object without pstoremap");
    if (document.value("type", "") != rules.type || document.value("version", "") != rules.version ||
        document.value("releaseDate", "") != rules.releaseDate || document.value("releaseNotes", "") != rules.releaseNotes)
        fail("the written manifest's texts are not the record's");
    const uint16_t ardent = rules.components.empty() ? 0 : rules.components.back().ArdentVersion;
    if (document.contains("ArdentVersion") != (ardent != 0) ||
        (ardent != 0 && document.at("ArdentVersion") != hexText(ardent)))
        fail("the written ArdentVersion is not the components'");
    if (document.contains("components") != !rules.components.empty())
        fail("the written components are there without components, or missing");
    for (size_t i = 0; i < rules.components.size(); ++i) {
        const DFUComponent& c = rules.components[i];
        const json expected = {{"crc32", hexText(c.crc32)},         {"ArdentReverseCrc32", hexText(c.ArdentReverseCrc32)},
                               {"filename", c.filename},            {"DFUFileType", c.DFUFileType},
                               {"language", c.language},            {"transport", c.transport},
                               {"type", c.type},                    {"version", c.version},
                               {"headsetId", std::to_string(c.headsetId)}, {"languageId", std::to_string(c.languageId)},
                               {"new pid", hexText(c.newPid)},      {"pid", hexText(c.pid)},
                               {"shouldReplug", c.shouldReplug}};
        if (document.at("components").at(i) != expected)
            fail("a written component is not the format's object");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path input = scratch() / "rules.json";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::optional<DFURules> model = modelRules(std::string_view(reinterpret_cast<const char*>(data), size));
    DFURules rules;
    const bool read = flashmanager::ParseRulesFile(rules, input.string());
    if (read != model.has_value())
        fail(read ? "a manifest the format refuses is read" : "a manifest the format takes is refused");
    if (!read)
        return 0;
    if (!sameRules(rules, *model))
        fail("the record differs from the manifest's reading");
    const fs::path saved = scratch() / "saved" / "rules.json";
    // Texts that are not UTF-8 cannot be written as JSON; anything else is.
    if (!flashmanager::SaveRulesFile(rules, saved.string()))
        return 0;
    checkWritten(rules, saved);
    DFURules back;
    if (!flashmanager::ParseRulesFile(back, saved.string())) {
        // Only a written file over the reader's size cap may fail.
        if (fs::file_size(saved) <= (4u << 20))
            fail("a written manifest cannot be read back");
        return 0;
    }
    if (!sameComponents(rules, back))
        fail("the components read back differ from those written");
    return 0;
}
