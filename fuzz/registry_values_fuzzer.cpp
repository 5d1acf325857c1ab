// The hive's reading of a key's values file, through the key's own calls.
// Whatever the file holds, nothing is thrown out of the key; a file that is no
// JSON object is unusable: its values are not read, nothing is written over
// it and it is listed among the unusable files. In a usable file a string
// value is read only by getString, an unsigned number up to 4294967295 only by
// getDword, anything else by neither; a write changes the one value it names
// and reads back as written (a string that is no UTF-8 as well-formed UTF-8),
// and a deleted value is gone.
//
// Input: the values file.

#include "platform/registry/registry.h"

#include "fuzz/scratch_folder.h"
#include "fuzz/utf8_model.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr const char* kKeyPath = "SOFTWARE\\Tova\\Vexa";

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "registry values: %s\n", what);
    std::abort();
}

// A private machine hive in the temporary folder (not /dev/shm: a folder
// under /dev is never a setting's), removed when the process ends.
fs::path keyFolder()
{
    static const krvfuzz::ScratchFolder hive("krv-registry-fuzz");
    reg::testhooks::setHiveFolder(reg::Hive::Machine, (hive.path / "machine").string());
    auto key = reg::Key::open(reg::Hive::Machine, kKeyPath, true);
    if (!key)
        krvfuzz::setUpRefused("registry values", std::string("the key ") + kKeyPath +
                                                     " cannot be made (the registry's line above says why)");
    return key->folder();
}

std::string fileText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<std::string> expectedString(const nlohmann::json& value)
{
    return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

std::optional<uint32_t> expectedDword(const nlohmann::json& value)
{
    if (!value.is_number_unsigned() || value.get<uint64_t>() > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<uint32_t>(value.get<uint64_t>());
}

// A name the file does not hold, for the writes.
std::string freshName(const nlohmann::json& values)
{
    std::string name = "fuzz probe";
    while (values.contains(name))
        name += '+';
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path folder = keyFolder();
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(folder / "values.json", std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            fail("the values file cannot be written");
    }
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    const bool object = !parsed.is_discarded() && parsed.is_object();

    try {
        auto key = reg::Key::open(reg::Hive::Machine, kKeyPath);
        if (!key)
            fail("an existing key does not open");
        if (key->usable() != object)
            fail(object ? "a JSON object is refused" : "a file that is no JSON object is used");

        if (!object) {
            const std::string name = parsed.is_discarded() || !parsed.is_array() || parsed.empty() ||
                                             !parsed[0].is_string()
                                         ? std::string("LogFolder")
                                         : parsed[0].get<std::string>();
            if (key->getString(name) || key->getDword(name))
                fail("a value is read from an unusable file");
            if (key->setString(name, "x") || key->setDword(name, 1) || key->deleteValue(name))
                fail("a write to an unusable file succeeds");
            if (fileText(folder / "values.json") != text)
                fail("an unusable file is written over");
            bool listed = false;
            for (const auto& line : reg::unusableFiles())
                listed = listed || line.starts_with(key->folder() + "/values.json cannot be read (");
            if (!listed)
                fail("an unusable file is not listed");
            return 0;
        }

        // The values of the file, as the key reads them, for a handful of its names.
        std::vector<std::string> names;
        for (const auto& [name, value] : parsed.items()) {
            if (names.size() == 4)
                break;
            names.push_back(name);
        }
        const auto checkAll = [&](const nlohmann::json& values, const char* what) {
            for (const auto& name : names) {
                const nlohmann::json& value = values.at(name);
                if (key->getString(name) != expectedString(value))
                    fail(what);
                if (key->getDword(name) != expectedDword(value))
                    fail(what);
            }
        };
        checkAll(parsed, "a value reads as another type or another value");
        // A write stores the others as JSON writes them ("-0" becomes "0").
        const nlohmann::json kept = nlohmann::json::parse(parsed.dump());

        // Writes touch the one value they name.
        const std::string probe = freshName(parsed);
        if (key->getString(probe) || key->getDword(probe))
            fail("a missing value is read");
        const std::string written = names.empty() ? text.substr(0, 16) : names.front();
        if (!key->setString(probe, written))
            fail("a string is not written");
        const auto back = key->getString(probe);
        if (!back || !utf8model::wellFormed(*back) || (utf8model::wellFormed(written) && *back != written))
            fail("a written string does not read back");
        checkAll(kept, "a write changes another value");
        const uint32_t number = static_cast<uint32_t>(size * 2654435761u);
        if (!key->setDword(probe, number) || key->getDword(probe) != number || key->getString(probe))
            fail("a written number does not read back");
        if (!key->deleteValue(probe) || key->getDword(probe) || key->deleteValue(probe))
            fail("a deleted value is still there");
        checkAll(kept, "a deletion changes another value");
    } catch (...) {
        fail("an exception leaves the key");
    }
    return 0;
}
