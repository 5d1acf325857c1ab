// Reads any bytes as dfu.config and judges every lookup against a reading of
// the file written here from its format:
// - the file is one JSON document (at most 4 MiB, nesting at most 64 deep,
//   brackets inside texts not counted); it loads when it is a non-empty
//   object with the key "devices", whose elements (an object's member values
//   in key order) are the device objects;
// - a device object's "PID" (hex text) keys its entry, a later one replacing
//   an earlier; "DFUHandlers" gives eleven names, "Corrupt" the "VID", "PID"
//   and "Page" (hex texts), "DeviceDescription" a text, "SupportedOS" the
//   flags of its elements "win", "mac" and "linux", "Parent" hex texts in
//   order; a missing key leaves its default, a value that should be a text
//   and is not refuses the whole file;
// - a hex text: white space skipped, a sign (minus negates modulo 2^32), an
//   optional 0x, digits up to the first other character; over 4294967295 or
//   no digit gives 0; the low 16 bits are kept.
// A table that did not load is looked for again on the next lookup.

#include "flashmanager/manager/dfu_configuration.h"
#include "platform/sysinfo/sysinfo.h"
#include "fuzz/json_values_model.h"
#include "fuzz/scratch_folder.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using flashmanager::DFUConfiguration;
using json = nlohmann::json;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "dfu config: %s\n", what);
    std::abort();
}

const fs::path& configFile()
{
    static const fs::path file = [] {
        // Removed when the process ends: nothing of a run stays in /tmp.
        static const krvfuzz::ScratchFolder made("krv-dfuconfig-fuzz");
        const fs::path& common = made.path;
        fs::create_directories(common / "Korvane" / "Calder" / "Config");
        platform::sysinfo::overrideFoldersForTests(std::nullopt, common.string());
        ::unsetenv("KRVNEXO_SDK");
        return common / "Korvane" / "Calder" / "Config" / "dfu.config";
    }();
    return file;
}

using jsonmodel::text;
using jsonmodel::textOf;

uint16_t hex(const std::string& value) { return jsonmodel::toUInt16(value, 16); }

DFUConfiguration modelDevice(const json& device)
{
    DFUConfiguration c;
    c.pid = hex(text(device, "PID"));
    if (!device.is_object())
        return c;
    if (device.contains("DFUHandlers")) {
        const json& h = device.at("DFUHandlers");
        c.handlers = {text(h, "USB"),    text(h, "Base"),  text(h, "Headset"),     text(h, "Language"),
                      text(h, "HSLanguage"), text(h, "AD05"), text(h, "Tuning"),      text(h, "HSOTA"),
                      text(h, "LanguageOTA"), text(h, "PIC"), text(h, "SetID")};
    }
    if (device.contains("Corrupt")) {
        const json& k = device.at("Corrupt");
        c.corrupt = {hex(text(k, "VID")), hex(text(k, "PID")), hex(text(k, "Page"))};
    }
    c.description = text(device, "DeviceDescription");
    if (device.contains("SupportedOS"))
        for (const json& os : device.at("SupportedOS")) {
            const std::string name = textOf(os);
            c.supportedOs.win |= name == "win";
            c.supportedOs.mac |= name == "mac";
#pragma push_macro("linux")
#undef linux
            c.supportedOs.linux |= name == "linux";
#pragma pop_macro("linux")
        }
    if (device.contains("Parent"))
        for (const json& parent : device.at("Parent"))
            c.parents.push_back(hex(textOf(parent)));
    return c;
}

using Table = std::map<uint16_t, DFUConfiguration>;

std::optional<Table> modelTable(std::string_view file)
{
    const json document = jsonmodel::parse(file);
    if (document.is_discarded() || !document.is_object() || document.empty() || !document.contains("devices"))
        return std::nullopt;
    Table table;
    try {
        for (const json& device : document.at("devices")) {
            DFUConfiguration c = modelDevice(device);
            table.insert_or_assign(c.pid, c);
        }
    } catch (const jsonmodel::Refused&) {
        return std::nullopt;
    }
    return table;
}

bool same(const DFUConfiguration& a, const DFUConfiguration& b)
{
    const auto& h = a.handlers;
    const auto& g = b.handlers;
#pragma push_macro("linux")
#undef linux
    const bool os = a.supportedOs.win == b.supportedOs.win && a.supportedOs.mac == b.supportedOs.mac &&
                    a.supportedOs.linux == b.supportedOs.linux;
#pragma pop_macro("linux")
    return a.pid == b.pid && h.USB == g.USB && h.Base == g.Base && h.Headset == g.Headset &&
           h.Language == g.Language && h.HSLanguage == g.HSLanguage && h.AD05 == g.AD05 && h.Tuning == g.Tuning &&
           h.HSOTA == g.HSOTA && h.LanguageOTA == g.LanguageOTA && h.PIC == g.PIC && h.SetID == g.SetID &&
           a.corrupt.vid == b.corrupt.vid && a.corrupt.pid == b.corrupt.pid && a.corrupt.page == b.corrupt.page &&
           os && a.description == b.description && a.parents == b.parents;
}

// The driver name each component type and transport picks.
void checkHandlers(const DFUConfiguration& c)
{
    const auto& h = c.handlers;
    const struct {
        const char* type;
        const char* transport;
        const std::string& name;
    } rows[] = {
        {"usb", "", h.USB},           {"dcx", "x", h.USB},       {"bootloader", "wpftp", h.USB},
        {"tuningpackage", "", h.USB}, {"bt", "wpftp", h.HSOTA},  {"bt", "usb", std::string()},
        {"base", "", h.Base},         {"tm4c", "wpftp", h.Base}, {"hs", "", h.Headset},
        {"ad5", "", h.AD05},          {"ad05", "", h.AD05},      {"spiflash", "wpftp", h.AD05},
        {"tuning", "", h.Tuning},     {"lang", "wpftp", h.LanguageOTA}, {"eeprom", "wpftp", h.LanguageOTA},
        {"lang", "", h.Language},     {"eeprom", "usb", h.Language}, {"hslang", "", h.HSLanguage},
        {"pic", "", h.PIC},           {"setid", "", h.SetID},    {"USB", "", std::string()},
        {"other", "wpftp", std::string()},
    };
    for (const auto& row : rows)
        if (c.find_handler(row.type, row.transport) != row.name)
            fail("a component type picks another driver than its row");
}

void checkLookups(const std::optional<Table>& model)
{
    using flashmanager::DFUConfigurationMap;
    std::set<uint16_t> ids{0xAE00, 0x0000, 0xFFFF};
    std::set<std::pair<uint16_t, uint16_t>> identities{{0x047F, 0xC030}};
    if (model)
        for (const auto& [pid, c] : *model)
            ids.insert(pid), identities.insert({c.corrupt.vid, c.corrupt.pid});
    for (uint16_t id : ids) {
        const auto entry = model ? model->find(id) : Table::const_iterator();
        const DFUConfiguration expected = model && entry != model->end() ? entry->second : DFUConfiguration{};
        const DFUConfiguration got = DFUConfigurationMap::find_config(id);
        if (!same(got, expected))
            fail("a product's entry differs from the file's");
        checkHandlers(got);
        std::set<uint16_t> byPage{id};
        if (expected.corrupt.pid != 0)
            byPage.insert(expected.corrupt.pid);
        if (DFUConfigurationMap::find_corrupt(0x047F, id, expected.corrupt.page) != byPage ||
            !DFUConfigurationMap::find_corrupt(0x047F, id, static_cast<uint16_t>(expected.corrupt.page + 1)).empty())
            fail("the corrupt lookup by usage page is not the entry's");
    }
    for (const auto& [vid, pid] : identities) {
        std::set<uint16_t> products;
        if (model)
            for (const auto& [id, c] : *model)
                if (c.corrupt.vid == vid && c.corrupt.pid == pid)
                    products.insert(id);
        if (DFUConfigurationMap::find_corrupt(vid, pid) != products)
            fail("the corrupt lookup names other products");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using flashmanager::DFUConfigurationMap;
    {
        std::ofstream out(configFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    flashmanager::testhooks::resetDfuConfiguration();
    const std::optional<Table> model = modelTable(std::string_view(reinterpret_cast<const char*>(data), size));
    const bool loaded = DFUConfigurationMap::load_dfu_config();
    if (loaded != model.has_value())
        fail(loaded ? "a file the format refuses is loaded" : "a file the format takes is not loaded");
    checkLookups(model);
    const unsigned reads = flashmanager::testhooks::dfuConfigurationReads();
    if (loaded ? reads != 1 : reads < 2)
        fail("a loaded table is read again, or a failed one is not");
    return 0;
}
