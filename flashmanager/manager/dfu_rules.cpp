/*
 * Turns a JSON manifest into a DFURules record and back. Reading goes from file to JSON document
 * to record, and the JSON library's exceptions are caught at the public functions, where they
 * become one log line and a false result. Both ways of saving build the complete text first and
 * touch the target only afterwards, so a record that cannot be serialised leaves an existing file
 * alone. One saves by path and overwrites in place, the other works inside an open folder and
 * replaces the file by a rename.
 */
#include "flashmanager/manager/dfu_rules.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "flashmanager/manager/json_values.h"
#include "flashmanager/manager/module_log.h"
#include "platform/json/json_file.h"
#include "platform/safefs/safe_files.h"

namespace flashmanager {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kParse = "ParseRulesFile";
// Used by both save functions, so their log lines carry the same function name.
constexpr const char* kSave = "SaveRulesFile";

void logRules(const char* function, const std::string& text)
{
    moduleLog(kLogDebug, text.c_str(), function, kManagerLogger);
}

// Changes only A to Z, whatever the locale; the bytes of multi-byte characters pass through
// untouched.
std::string asciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Matches null, {} and [] only. A scalar or a filled array gets past this and is refused by the
// type error in readRules.
bool isEmptyDocument(const json& document)
{
    return document.is_null() || (document.is_object() && document.empty()) ||
           (document.is_array() && document.empty());
}

// Builds a component even from an element that is no object: a bare 7 gives empty strings and
// zeros. The ids of headset and language are decimal texts, the product ids and checksums
// hexadecimal, and componentObject must write them in the same bases.
DFUComponent readComponent(const json& element, uint16_t ardentVersion)
{
    DFUComponent c{};
    c.crc32 = ToUInt32(GetStringValue(element, "crc32"), 16);
    c.filename = GetStringValue(element, "filename");
    c.DFUFileType = GetStringValue(element, "DFUFileType");
    c.language = GetStringValue(element, "language");
    c.version = GetStringValue(element, "version");
    c.headsetId = ToUInt16(GetStringValue(element, "headsetId"), 10);
    c.languageId = ToUInt16(GetStringValue(element, "languageId"), 10);
    c.newPid = ToUInt16(GetStringValue(element, "new pid"), 16);
    c.pid = ToUInt16(GetStringValue(element, "pid"), 16);
    c.ArdentReverseCrc32 = ToUInt32(GetStringValue(element, "ArdentReverseCrc32"), 16);
    // Must be a real JSON boolean when present; the text "true" throws and fails the whole parse.
    c.shouldReplug = element.is_object() && element.contains("shouldReplug")
                         ? element.at("shouldReplug").get<bool>()
                         : false;
    c.ArdentVersion = ardentVersion;
    c.transport = asciiLower(GetStringValue(element, "transport"));
    c.type = asciiLower(GetStringValue(element, "type"));
    return c;
}

// Fills the record from a document that is not empty. Throws the JSON
// library's errors for values of the wrong type.
void readRules(const json& document, DFURules& rules)
{
    rules.type = GetStringValue(document, "type");
    rules.version = GetStringValue(document, "version");
    rules.releaseDate = GetStringValue(document, "releaseDate");
    rules.releaseNotes = GetStringValue(document, "releaseNotes");
    const uint16_t ardentVersion = ToUInt16(GetStringValue(document, "ArdentVersion"), 16);
    // A top level that is not an object is the library's type error here.
    if (!document.is_object())
        (void)document.at("components");
    // An object's member values count as elements, a scalar as one element.
    const auto components = document.find("components");
    // Lists are appended to, so a record that already holds components keeps them in front of the
    // new ones.
    if (components != document.end())
        for (const auto& element : *components)
            rules.components.push_back(readComponent(element, ardentVersion));
    if (document.contains("pstoremap"))
        for (const auto& element : document.at("pstoremap"))
            rules.pstoremap.push_back({GetStringValue(element, "filename"), GetStringValue(element, "version")});
}

json componentObject(const DFUComponent& c)
{
    json object = json::object();
    object["crc32"] = ToHexString(c.crc32);
    object["ArdentReverseCrc32"] = ToHexString(c.ArdentReverseCrc32);
    object["filename"] = c.filename;
    object["DFUFileType"] = c.DFUFileType;
    object["language"] = c.language;
    object["transport"] = c.transport;
    object["type"] = c.type;
    object["version"] = c.version;
    object["headsetId"] = std::to_string(c.headsetId);
    object["languageId"] = std::to_string(c.languageId);
    object["new pid"] = ToNumberString(c.newPid, 16);
    object["pid"] = ToNumberString(c.pid, 16);
    object["shouldReplug"] = c.shouldReplug;
    return object;
}

// Throws when a string is not valid UTF-8, which dump() finds out, so callers need a try block.
std::string manifestText(const DFURules& rules)
{
    json document = json::object();
    document["type"] = rules.type;
    document["version"] = rules.version;
    document["releaseDate"] = rules.releaseDate;
    document["releaseNotes"] = rules.releaseNotes;
    // The "components" key comes into being with the first push_back; a record without components
    // is written without the key. The version shared by the components goes to the top level, and
    // if they differ the last non-zero one stands.
    for (const auto& component : rules.components) {
        document["components"].push_back(componentObject(component));
        if (component.ArdentVersion != 0)
            document["ArdentVersion"] = ToNumberString(component.ArdentVersion, 16);
    }
    return document.dump(2) + "\n";
}

} // namespace

bool ParseRulesFile(DFURules& rules, std::string path)
{
    TraceScope trace(kParse, kManagerLogger);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        // A file that is simply absent leaves ec clear, so the cause for the log is supplied here;
        // ec is set when the lookup itself failed.
        const std::error_code cause = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
        logRules(kParse, path + ": " + cause.message());
        return false;
    }
    try {
        const json document = platform::json::readFile(path);
        if (isEmptyDocument(document)) {
            logRules(kParse, path + ": empty document");
            return false;
        }
        readRules(document, rules);
        return true;
    } catch (const std::exception& e) {
        logRules(kParse, e.what());
        return false;
    }
}

bool SaveRulesFile(const DFURules& rules, std::string path)
{
    TraceScope trace(kSave, kManagerLogger);
    logRules(kSave, "Output filename: " + path);
    if (path.empty())
        return false;
    // A bare "rules.json" has an empty parent path and is refused as an invalid argument instead
    // of landing in the working directory.
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    if (folder.empty())
        ec = std::make_error_code(std::errc::invalid_argument);
    else
        fs::create_directories(folder, ec);
    if (ec) {
        logRules(kSave, "Error message: " + ec.message());
        return false;
    }
    std::string text;
    try {
        text = manifestText(rules);
    } catch (const std::exception& e) {
        logRules(kSave, e.what());
        return false;
    }
    // Truncates whatever is there, which is why the text had to be complete before this point.
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out) {
        logRules(kSave, "Unable to open output file stream");
        return false;
    }
    out << text;
    out.close();
    // Checked after close() because a short text may sit in the stream's buffer until then, and a
    // full disk shows up only at the flush.
    if (!out) {
        logRules(kSave, "Unable to write " + path);
        return false;
    }
    return true;
}

bool SaveRulesFileAt(const DFURules& rules, int folderFd, const std::string& folder, const std::string& name)
{
    TraceScope trace(kSave, kManagerLogger);
    logRules(kSave, "Output filename: " + folder + "/" + name);
    std::string text;
    try {
        text = manifestText(rules);
    } catch (const std::exception& e) {
        logRules(kSave, e.what());
        return false;
    }
    std::string temporary;
    // Created in the target folder itself, so the rename below stays within one file system and
    // swaps the name in a single step.
    platform::safefs::Fd out = platform::safefs::createUniqueFileAt(folderFd, "." + name, ".part", 0600, &temporary);
    if (!out) {
        logRules(kSave, "Unable to open output file stream");
        return false;
    }
    // The order matters: the name is taken over only once all bytes are written and close() has
    // reported no error. The first failure stops the chain, and `name` then still refers to what
    // it did before.
    const bool written = platform::safefs::writeAll(out.get(), text) && ::close(out.release()) == 0 &&
                         ::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) == 0;
    if (!written) {
        logRules(kSave, "Unable to write " + folder + "/" + name + ": " + std::strerror(errno));
        ::unlinkat(folderFd, temporary.c_str(), 0);
    }
    return written;
}

} // namespace flashmanager
