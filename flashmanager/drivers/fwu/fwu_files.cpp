/*
 * Lists firmware files in a folder and picks the one that fits a device, by .fwu header or by .fws
 * records. The matchers walk the list in order, load each candidate into the caller's single
 * context and stop at the first fit, which stays open there for the transfer. Identity is compared
 * first; only for a file that fits does the date decide between pending and up to date. The
 * device's fields must be filled in before matching.
 */
#include "flashmanager/drivers/fwu/fwu_files.h"
#include "flashmanager/drivers/fwu/fwu_bytes.h"

#include <dirent.h>
#include <fnmatch.h>

#include <cstdio>
#include <cstring>

#include "flashmanager/drivers/fwu/fwu_log.h"

namespace flashmanager::drivers::fwu {
namespace {

// One decimal digit per nibble: 0x24 gives 2 * 10 + 4 = 24. Nibbles above 9 are not rejected.
uint8_t bcd(uint8_t b) { return uint8_t((b >> 4) * 10 + (b & 0x0F)); }

std::string fileNameOf(const std::string& path)
{
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// rangeSize still has to hold the device's range size here; position() reuses the same field, so a
// context whose transfer position was set no longer fits.
bool imageFits(const FwuImageDescriptor& image, const FwuContext& c)
{
    return image.deviceId == c.deviceId && image.start == c.rangeStart && image.size == c.rangeSize;
}

void logImages(const FwuContext& c, const FwuHeader& h)
{
    fwuapi_log(6, 10, "%s/lo: DeviceId=%X Start=%X Size=%X\n", c.path.c_str(), h.lo.deviceId, h.lo.start, h.lo.size);
    const uint8_t* ld = h.lo.linkDate;
    fwuapi_log(5, 13, "    (%d) FILE/lo:   DeviceId=%X Start=%X Size=%X: LD=%02x.%02x.%02x.%02x.%02x : %s \n", c.deviceNr,
               h.lo.deviceId, h.lo.start, h.lo.size, ld[0], ld[1], ld[2], ld[3], ld[4], fileNameOf(c.path).c_str());
    const uint8_t* dd = c.linkDate;
    fwuapi_log(5, 13, "    (%d) DEVICE/lo: deviceId=%X start=%X size=%X: ld=%02x.%02x.%02x.%02x.%02x\n", c.deviceNr, c.deviceId,
               c.rangeStart, c.rangeSize, dd[0], dd[1], dd[2], dd[3], dd[4]);
    fwuapi_log(6, 10, "%s/hi: DeviceId=%X Start=%X Size=%X\n", c.path.c_str(), h.hi.deviceId, h.hi.start, h.hi.size);
}

// What one scan of a .fws file found.
struct FwsScan {
    bool header = false, id = false, name = false, date = false;
    uint8_t identifier[16] = {};
    std::string imageName;
    uint8_t dateBytes[6] = {};
    uint32_t number = 0;
    // The number is not required: a file without a type 14 record counts as number 0.
    bool valid() const { return header && id && name && date; }
};

// Each record starts with a u16 length, which includes these four head bytes, and a u16 type.
// Types without a branch are stepped over, and a bad type 1 record ends the scan with header still
// false, so valid() fails.
FwsScan scanFws(FwuContext& c)
{
    constexpr size_t kStep = 108;
    FwsScan scan;
    uint64_t at = 0;
    uint8_t rec[kStep];
    // A whole window is read per record, so the fixed payload reads below, at most 24 bytes into
    // rec, stay inside it whatever length the record claims.
    while (at + kStep <= c.fileSize && c.Read(at, rec, kStep)) {
        const uint16_t length = u16At(rec);
        const uint16_t type = u16At(rec + 2);
        if (length < 4) // would not advance
            break;
        const uint8_t* payload = rec + 4;
        if (type == 1) {
            if (std::memcmp(payload, "FWS", 3) != 0 || payload[3] < 1 || payload[3] > 4)
                break;
            scan.header = true;
        } else if (type == 2) {
            std::memcpy(scan.identifier, payload, 16);
            scan.id = true;
        } else if (type == 3) {
            const char* text = reinterpret_cast<const char*>(payload);
            // The name may fill all 20 bytes without a terminator.
            scan.imageName.assign(text, strnlen(text, 20));
            scan.name = true;
        } else if (type == 4) {
            std::memcpy(scan.dateBytes, payload, 6);
            scan.date = true;
        } else if (type == 14) {
            scan.number = u32At(payload);
        } else if (type >= 6 && type <= 9) {
            break;
        }
        at += length;
    }
    return scan;
}

} // namespace

// A folder that cannot be opened gives an empty list. The matchers take the first fit, so the
// order returned here decides between two fitting files.
std::vector<std::string> searchFirmwareFiles(const std::string& folder, const std::string& pattern)
{
    std::vector<std::string> files;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return files;
    while (const dirent* entry = ::readdir(dir)) {
        if (::fnmatch(pattern.c_str(), entry->d_name, 0) == 0)
            files.push_back(folder + "/" + entry->d_name);
    }
    ::closedir(dir);
    return files;
}

// Example: 24 01 02 03 04 becomes E8 07 01 02 03 04, since 2024 is 0x07E8 and its low byte goes
// first.
void convertLinkDate(const uint8_t linkDate[5], uint8_t out[6])
{
    const uint16_t year = uint16_t(2000 + bcd(linkDate[0]));
    out[0] = uint8_t(year & 0xFF);
    out[1] = uint8_t(year >> 8);
    for (int i = 1; i < 5; ++i)
        out[i + 1] = bcd(linkDate[i]);
}

std::string guidText(const uint8_t id[16])
{
    char text[64];
    int n = std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-", static_cast<unsigned long>(u32At(id)), u16At(id + 4), u16At(id + 6));
    for (int i = 0; i < 8; ++i) {
        n += std::snprintf(text + n, sizeof text - size_t(n), "%02X", id[8 + i]);
        if (i == 1)
            n += std::snprintf(text + n, sizeof text - size_t(n), "-");
    }
    std::snprintf(text + n, sizeof text - size_t(n), "}");
    return text;
}

// Without a match `descriptor` is left untouched.
int matchFwuFile(const std::vector<std::string>& files, FwuContext& c, bool forced, FwuImageDescriptor& descriptor)
{
    for (const auto& file : files) {
        c.Close();
        c.headerLoaded = false;
        if (!c.Open(file)) {
            fwuapi_log(3, 13, "Cannot open \"%s\"\n", file.c_str());
            continue;
        }
        const auto header = c.ReadHeader();
        if (!header) {
            fwuapi_log(3, 13, "ERROR Invalid Header \"%s\"\n", file.c_str());
            c.Close();
            c.headerLoaded = false;
            continue;
        }
        logImages(c, *header);
        const FwuImageDescriptor* candidate = nullptr;
        if (imageFits(header->lo, c))
            candidate = &header->lo;
        // Checked second, so hi wins when both images fit.
        if (imageFits(header->hi, c))
            candidate = &header->hi;
        const uint8_t auxLength = c.aux.nameLength();
        const bool taken = candidate && (auxLength == 0 || file.find(c.aux.name()) != std::string::npos);
        if (!taken) {
            c.Close();
            c.headerLoaded = false;
            continue;
        }
        descriptor = *candidate;
        c.Open(file);
        // Any difference in date counts, so an older file is pending too; `forced` makes an equal
        // one pending.
        return (forced || std::memcmp(candidate->linkDate, c.linkDate, 5) != 0) ? kMatchPending : kMatchUpToDate;
    }
    return kMatchNoFile;
}

int matchFwsFile(const std::vector<std::string>& files, FwuContext& c, const uint8_t deviceDate[6])
{
    for (const auto& file : files) {
        c.Close();
        if (!c.Open(file)) {
            fwuapi_log(6, 10, "Cannot open \"%s\"\n", file.c_str());
            continue;
        }
        const FwsScan scan = scanFws(c);
        if (scan.valid()) {
            const uint8_t* d = scan.dateBytes;
            fwuapi_log(6, 10, "%s: %s #%X %s %04u%02u%02u %02u:%02u\n", file.c_str(), guidText(scan.identifier).c_str(),
                       scan.number, scan.imageName.c_str(), unsigned(u16At(d)), d[2], d[3], d[4], d[5]);
            if (std::memcmp(scan.identifier, c.fwsId, 16) == 0 && scan.number == c.fwsNumber) {
                // This overwrites rangeSize, so that the transfer starts at byte 0.
                c.position() = 0;
                if (std::memcmp(scan.dateBytes, deviceDate, 6) != 0) {
                    // The whole file is transferred, not just one image of it.
                    c.total = uint32_t(c.fileSize);
                    return kMatchPending;
                }
                c.total = 0;
                return kMatchUpToDate;
            }
        }
        c.Close();
    }
    return kMatchNoFile;
}

} // namespace flashmanager::drivers::fwu
