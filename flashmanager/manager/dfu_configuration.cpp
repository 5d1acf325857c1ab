/*
 * Keeps one process-wide table of device entries, parsed from a JSON file on first need, and
 * answers lookups by product id or by corrupt identity. The lookups go through load_dfu_config,
 * which parses into a fresh table and moves it into the shared State only when the whole file was
 * good. After a failure the State stays unloaded, so the next lookup tries the file again.
 * find_config hands out copies, and find_handler works on such an entry alone, without the shared
 * table or its lock.
 */
#include "flashmanager/manager/dfu_configuration.h"

#include <atomic>
#include <filesystem>
#include <iomanip>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "flashmanager/client/system_utils.h"
#include "flashmanager/manager/json_values.h"
#include "flashmanager/manager/module_log.h"
#include "platform/json/json_file.h"

#pragma push_macro("linux")
#undef linux

namespace flashmanager {
namespace {

using nlohmann::json;
using Table = std::map<uint16_t, DFUConfiguration>;

constexpr const char* kLoad = "DFUConfigurationMap::load_dfu_config";
constexpr const char* kFindConfig = "DFUConfigurationMap::find_config";
constexpr const char* kFindCorrupt = "DFUConfigurationMap::find_corrupt";
constexpr const char* kFindHandler = "DFUConfiguration::find_handler";

void logConfig(const char* function, const std::string& text)
{
    moduleLog(kLogDebug, text.c_str(), function, kManagerLogger);
}

// "47f" as " 47f": lower-case hexadecimal right-aligned in four places.
std::string paddedHex(uint16_t value)
{
    std::ostringstream text;
    text << std::hex << std::setw(4) << std::setfill(' ') << value;
    return text.str();
}

// The table is written once, under the lock, before `loaded` is set; after
// that it is only read, so lookups take no lock.
struct State {
    std::mutex loadLock;
    std::atomic<bool> loaded{false};
    Table table;
    // Counts parse attempts: it is raised before the file is parsed, so a malformed file counts
    // and a missing one does not.
    std::atomic<unsigned> reads{0};
};

State& state()
{
    static State instance;
    return instance;
}

uint16_t hexValue(const json& object, const char* key)
{
    return ToUInt16(GetStringValue(object, key), 16);
}

DFUHandlers readHandlers(const json& handlers)
{
    DFUHandlers h;
    h.USB = GetStringValue(handlers, "USB");
    h.Base = GetStringValue(handlers, "Base");
    h.Headset = GetStringValue(handlers, "Headset");
    h.Language = GetStringValue(handlers, "Language");
    h.HSLanguage = GetStringValue(handlers, "HSLanguage");
    h.AD05 = GetStringValue(handlers, "AD05");
    h.Tuning = GetStringValue(handlers, "Tuning");
    h.HSOTA = GetStringValue(handlers, "HSOTA");
    h.LanguageOTA = GetStringValue(handlers, "LanguageOTA");
    h.PIC = GetStringValue(handlers, "PIC");
    h.SetID = GetStringValue(handlers, "SetID");
    return h;
}

// One device object; throws the JSON library's type error for a value that
// should be a string and is not.
DFUConfiguration readDevice(const json& device)
{
    DFUConfiguration config;
    config.pid = hexValue(device, "PID");
    if (!device.is_object())
        return config;
    if (const auto h = device.find("DFUHandlers"); h != device.end())
        config.handlers = readHandlers(*h);
    if (const auto c = device.find("Corrupt"); c != device.end())
        config.corrupt = {hexValue(*c, "VID"), hexValue(*c, "PID"), hexValue(*c, "Page")};
    config.description = GetStringValue(device, "DeviceDescription");
    if (const auto os = device.find("SupportedOS"); os != device.end()) {
        // Elements add up in any order and are compared exactly: ["mac", "Win"] sets mac only. An
        // element that is not a string throws from get and so fails the whole file.
        for (const auto& element : *os) {
            const auto name = element.get<std::string>();
            config.supportedOs.win |= name == "win";
            config.supportedOs.mac |= name == "mac";
            config.supportedOs.linux |= name == "linux";
        }
    }
    // Text that is no number is kept as parent 0 rather than dropped: ["0xC030", "xyz"] gives
    // {0xC030, 0}.
    if (const auto parents = device.find("Parent"); parents != device.end())
        for (const auto& element : *parents)
            config.parents.push_back(ToUInt16(element.get<std::string>(), 16));
    return config;
}

// The whole file into a fresh table; false (table untouched) on any fault,
// with its cause logged.
bool readTable(const std::string& file, Table& table)
{
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        // exists() leaves ec clear when the file is simply absent, so that case gets its own error
        // code; otherwise the log would name success as the cause.
        const std::error_code cause = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
        logConfig(kLoad, file + ": " + cause.message());
        return false;
    }
    try {
        state().reads.fetch_add(1, std::memory_order_relaxed);
        const json document = platform::json::readFile(file);
        if (document.is_null() || document.empty() || !document.is_object() || !document.contains("devices")) {
            logConfig(kLoad, file + ": no devices");
            return false;
        }
        // An object's member values count as the devices, in key order.
        for (const auto& device : document.at("devices")) {
            DFUConfiguration config = readDevice(device);
            // The last object with a given PID wins. A throw from a later device leaves the
            // earlier ones in `table`, so the caller must pass one it can drop.
            table.insert_or_assign(config.pid, std::move(config));
        }
        return true;
    } catch (const std::exception& e) {
        logConfig(kLoad, e.what());
        return false;
    }
}

} // namespace

bool DFUConfigurationMap::load_dfu_config()
{
    TraceScope trace(kLoad, kManagerLogger);
    State& s = state();
    // Fast path: this acquire pairs with the release store below, so a thread that sees true also
    // sees the finished table.
    if (s.loaded.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> lock(s.loadLock);
    // Checked again, since another thread may have loaded the table while this one waited; the
    // mutex already gives the ordering, so relaxed is enough.
    if (s.loaded.load(std::memory_order_relaxed))
        return true;
    Table fresh;
    if (!readTable(Korvane::SystemUtils::FindConfigFile(), fresh))
        return false;
    // The table must be in place before the flag is set, because readers that see the flag read
    // the table without the lock.
    s.table = std::move(fresh);
    s.loaded.store(true, std::memory_order_release);
    return true;
}

DFUConfiguration DFUConfigurationMap::find_config(uint16_t pid)
{
    TraceScope trace(kFindConfig, kManagerLogger);
    logConfig(kFindConfig, "PID: " + paddedHex(pid));
    if (!load_dfu_config())
        return {};
    try {
        // at() throws for an unknown pid, where operator[] would insert an entry into a table that
        // is read without a lock. The entry is returned as a copy.
        return state().table.at(pid);
    } catch (const std::out_of_range& e) {
        logConfig(kFindConfig, e.what());
        return {};
    }
}

std::set<uint16_t> DFUConfigurationMap::find_corrupt(uint16_t vid, uint16_t pid)
{
    TraceScope trace(kFindCorrupt, kManagerLogger);
    logConfig(kFindCorrupt, "VID: " + paddedHex(vid));
    logConfig(kFindCorrupt, "PID: " + paddedHex(pid));
    std::set<uint16_t> products;
    if (!load_dfu_config())
        return products;
    // The table is keyed by product id, so finding by corrupt identity takes a full scan, and
    // several products may share one identity. Entries without a Corrupt part hold 0 and 0 and
    // match only that pair.
    for (const auto& [product, config] : state().table)
        if (config.corrupt.vid == vid && config.corrupt.pid == pid)
            products.insert(product);
    return products;
}

std::set<uint16_t> DFUConfigurationMap::find_corrupt(uint16_t vid, uint16_t pid, uint16_t page)
{
    TraceScope trace(kFindCorrupt, kManagerLogger);
    logConfig(kFindCorrupt, "VID: " + paddedHex(vid));
    logConfig(kFindCorrupt, "PID: " + paddedHex(pid));
    logConfig(kFindCorrupt, "Usage Page: " + paddedHex(page));
    std::set<uint16_t> products;
    // An unconfigured pid yields the default entry with page 0, so asking for page 0 returns
    // {pid}. With page 0xFFA0 and corrupt pid 0xC030 in its entry, 0xAE00 yields {0xAE00, 0xC030}.
    const DFUConfiguration config = find_config(pid);
    if (config.corrupt.page != page)
        return products;
    products.insert(pid);
    if (config.corrupt.pid != 0)
        products.insert(config.corrupt.pid);
    return products;
}

std::string DFUConfiguration::find_handler(std::string type, std::string transport) const
{
    TraceScope trace(kFindHandler, kManagerLogger);
    logConfig(kFindHandler, "PID: " + std::to_string(pid));
    logConfig(kFindHandler, "type: " + type);
    logConfig(kFindHandler, "transport: " + transport);
    const auto is = [&type](std::initializer_list<const char*> words) {
        for (const char* word : words)
            if (type == word)
                return true;
        return false;
    };
    if (is({"usb", "dcx", "bootloader", "tuningpackage"}))
        return handlers.USB;
    // Without the wpftp transport there is no handler for bt, while lang and eeprom below fall
    // back to the plain language handler.
    if (is({"bt"}))
        return transport == "wpftp" ? handlers.HSOTA : std::string();
    if (is({"base", "tm4c"}))
        return handlers.Base;
    if (is({"hs"}))
        return handlers.Headset;
    if (is({"ad5", "ad05", "spiflash"}))
        return handlers.AD05;
    if (is({"tuning"}))
        return handlers.Tuning;
    if (is({"lang", "eeprom"}))
        return transport == "wpftp" ? handlers.LanguageOTA : handlers.Language;
    if (is({"hslang"}))
        return handlers.HSLanguage;
    if (is({"pic"}))
        return handlers.PIC;
    if (is({"setid"}))
        return handlers.SetID;
    return {};
}

namespace testhooks {

void resetDfuConfiguration()
{
    State& s = state();
    // The lock keeps a load out, but lookups read the table without it, so no lookup may run
    // during a reset.
    std::lock_guard<std::mutex> lock(s.loadLock);
    s.loaded.store(false, std::memory_order_release);
    s.table.clear();
    s.reads.store(0);
}

unsigned dfuConfigurationReads()
{
    return state().reads.load();
}

} // namespace testhooks
} // namespace flashmanager

#pragma pop_macro("linux")
