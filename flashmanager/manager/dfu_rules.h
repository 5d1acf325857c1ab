#pragma once

// The manifest of a firmware archive, rules.json: the components to install,
// one file each, with the facts the manager and the drivers need.

#include <cstdint>
#include <string>
#include <vector>

namespace flashmanager {

// One component of an archive. A plain value: copied into every driver and
// into the caller's callbacks.
struct DFUComponent {
    uint16_t pid;
    uint16_t newPid;        // the product id once installed; 0: keeps pid
    std::string type;       // lower case
    std::string transport;  // lower case
    std::string filename;
    uint16_t headsetId;
    bool shouldReplug;
    std::string language;
    std::string version;
    uint16_t languageId;
    std::string DFUFileType;
    uint16_t ArdentVersion; // the archive's Bluetooth-chip version, the same in every component
    uint32_t crc32;
    uint32_t ArdentReverseCrc32;
};

struct PstoreMapEntry {
    std::string filename;
    std::string version;
};

struct DFURules {
    std::string version;
    std::string releaseDate;
    std::string type;
    std::string releaseNotes;
    std::vector<DFUComponent> components;
    std::vector<PstoreMapEntry> pstoremap;
};

// Reads the manifest at `path` into the record (strings assigned, lists
// appended). False when the file cannot be opened or is not a usable
// manifest; the record is then not to be used.
bool ParseRulesFile(DFURules& rules, std::string path);

// Writes the record as a manifest (without its pstoremap), making the
// folders above the file. False when the path has no folder part or the file
// cannot be written.
bool SaveRulesFile(const DFURules& rules, std::string path);
// The same as `name` in the open folder `folderFd` (`folder` names it in the
// log): written under a new name and renamed over `name`, so that nothing is
// written through a file or link already there.
bool SaveRulesFileAt(const DFURules& rules, int folderFd, const std::string& folder, const std::string& name);

} // namespace flashmanager
