#pragma once

// dfu.config: for every product id, which driver class updates each kind of
// component, how the device shows itself in its corrupt (recovery) mode, the
// operating systems its updates support and its parent devices. One table
// per process, read on first use and only read afterwards.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace flashmanager {

// Driver class names (as registered) for each kind of component; empty when
// the device has no driver of that kind.
struct DFUHandlers {
    std::string USB;
    std::string Base;
    std::string Headset;
    std::string Language;
    std::string HSLanguage;
    std::string AD05;
    std::string Tuning;
    std::string HSOTA;
    std::string LanguageOTA;
    std::string PIC;
    std::string SetID;
};

struct CorruptIdentity {
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint16_t page = 0;  // HID usage page of its interface in that mode
};

// GNU dialects predefine "linux" as a macro; the field keeps its name.
#pragma push_macro("linux")
#undef linux
struct SupportedOS {
    bool win = false;
    bool mac = false;
    bool linux = false;
};
#pragma pop_macro("linux")

// One device's entry; the default (pid 0) says "not configured".
struct DFUConfiguration {
    uint16_t pid = 0;
    DFUHandlers handlers;
    CorruptIdentity corrupt;
    SupportedOS supportedOs;
    std::string description;
    std::vector<uint16_t> parents;

    // The driver class name for a component's type and transport words
    // (compared exactly; components store them in lower case), or "".
    std::string find_handler(std::string type, std::string transport) const;
};

class DFUConfigurationMap {
public:
    // Reads dfu.config into the table unless it is loaded; true when loaded.
    // Several first callers at once load it once.
    static bool load_dfu_config();
    // That product's entry, or the default one.
    static DFUConfiguration find_config(uint16_t pid);
    // Product ids of the entries whose corrupt identity is (vid, pid).
    static std::set<uint16_t> find_corrupt(uint16_t vid, uint16_t pid);
    // The product id and its corrupt pid (when not 0) when the product's
    // corrupt usage page is `page`; else empty.
    static std::set<uint16_t> find_corrupt(uint16_t vid, uint16_t pid, uint16_t page);
};

namespace testhooks {
// Forgets the loaded table so that a test can load another file.
void resetDfuConfiguration();
// How often a dfu.config file has been parsed since the last reset.
unsigned dfuConfigurationReads();
} // namespace testhooks

} // namespace flashmanager
