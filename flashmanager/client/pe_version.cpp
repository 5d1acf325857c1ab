#include "flashmanager/client/pe_version.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace Korvane::SystemUtils {
namespace {

// PE layout (all little-endian):
//   DOS header: "MZ" at 0; offset of the PE header (u32) at 0x3C.
//   PE header: "PE\0\0"; COFF header of 20 bytes (sections u16 at +2,
//   optional header size u16 at +16); optional header (magic u16: 0x10B
//   PE32 with data directories at +96, 0x20B PE32+ at +112); section
//   table of 40-byte entries (virtual size +8, RVA +12, raw size +16, raw
//   offset +20).
//   Resource directory: 16-byte header (named entries u16 at +12, id
//   entries u16 at +14), then 8-byte entries (id u32, offset u32; the high
//   bit of the offset marks a subdirectory). A data entry: RVA u32, size u32.
//   VS_VERSIONINFO: length u16, value length u16, type u16, the key
//   "VS_VERSION_INFO" (16 UTF-16 units with its terminator), padding to 4,
//   then VS_FIXEDFILEINFO: signature, struct version, file version MS, LS.
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t kResourceTypeVersion = 16;
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr size_t kFixedInfoOffset = 40;
constexpr size_t kFixedInfoSize = 52;
constexpr size_t kMaxFileSize = 256u << 20;

class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool has(size_t offset, size_t length) const { return offset <= bytes_.size() && length <= bytes_.size() - offset; }
    std::optional<uint16_t> u16(size_t offset) const
    {
        if (!has(offset, 2))
            return std::nullopt;
        return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
    }
    std::optional<uint32_t> u32(size_t offset) const
    {
        if (!has(offset, 4))
            return std::nullopt;
        return static_cast<uint32_t>(bytes_[offset]) | static_cast<uint32_t>(bytes_[offset + 1]) << 8 |
               static_cast<uint32_t>(bytes_[offset + 2]) << 16 | static_cast<uint32_t>(bytes_[offset + 3]) << 24;
    }

private:
    std::span<const uint8_t> bytes_;
};

struct Section {
    uint32_t rva, virtualSize, rawOffset, rawSize;
};

// The file offset of an address inside a section's raw data, with room for `length` bytes.
std::optional<size_t> fileOffset(const std::vector<Section>& sections, uint32_t rva, size_t length)
{
    for (const auto& s : sections) {
        const uint64_t extent = std::max(s.virtualSize, s.rawSize);
        if (rva >= s.rva && rva - s.rva < extent) {
            const uint64_t inside = rva - s.rva;
            if (inside + length > s.rawSize)
                return std::nullopt;
            return static_cast<size_t>(s.rawOffset + inside);
        }
    }
    return std::nullopt;
}

// The offset field of the directory's entry with this id, or of its first entry.
std::optional<uint32_t> directoryEntry(const Reader& r, size_t directory, std::optional<uint32_t> id)
{
    const auto named = r.u16(directory + 12), ids = r.u16(directory + 14);
    if (!named || !ids)
        return std::nullopt;
    const size_t count = static_cast<size_t>(*named) + *ids;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = directory + 16 + i * 8;
        const auto name = r.u32(entry), offset = r.u32(entry + 4);
        if (!name || !offset)
            return std::nullopt;
        if (!id || (i >= *named && *name == *id))
            return *offset;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::pair<uint32_t, uint32_t>> readPeFileVersion(std::span<const uint8_t> file)
{
    const Reader r(file);
    if (!r.has(0, 2) || file[0] != 'M' || file[1] != 'Z')
        return std::nullopt;
    const auto pe = r.u32(0x3C);
    if (!pe || !r.has(*pe, 24) || file[*pe] != 'P' || file[*pe + 1] != 'E' || file[*pe + 2] || file[*pe + 3])
        return std::nullopt;
    const size_t coff = *pe + 4;
    const auto sectionCount = r.u16(coff + 2), optionalSize = r.u16(coff + 16);
    const size_t optional = coff + 20;
    const auto magic = r.u16(optional);
    if (!sectionCount || !optionalSize || !magic || (*magic != 0x10B && *magic != 0x20B))
        return std::nullopt;
    const size_t directories = optional + (*magic == 0x10B ? 96 : 112);
    const size_t resourceDirectory = directories + 2 * 8;
    if (resourceDirectory + 8 > optional + *optionalSize)
        return std::nullopt;
    const auto resourceRva = r.u32(resourceDirectory);
    if (!resourceRva || *resourceRva == 0)
        return std::nullopt;

    std::vector<Section> sections;
    const size_t table = optional + *optionalSize;
    for (size_t i = 0; i < *sectionCount; ++i) {
        const size_t s = table + i * 40;
        const auto vsize = r.u32(s + 8), rva = r.u32(s + 12), rawSize = r.u32(s + 16), rawOffset = r.u32(s + 20);
        if (!vsize || !rva || !rawSize || !rawOffset)
            return std::nullopt;
        if (!r.has(*rawOffset, *rawSize))
            return std::nullopt; // the section's data runs past the end of the file
        sections.push_back({*rva, *vsize, *rawOffset, *rawSize});
    }
    const auto root = fileOffset(sections, *resourceRva, 16);
    if (!root)
        return std::nullopt;
    // Three levels: type (RT_VERSION), name (the first), language (the first).
    size_t directory = *root;
    uint32_t entry = 0;
    for (int level = 0; level < 3; ++level) {
        const auto found = directoryEntry(r, directory, level == 0 ? std::optional<uint32_t>(kResourceTypeVersion)
                                                                   : std::nullopt);
        if (!found)
            return std::nullopt;
        entry = *found;
        const bool subdirectory = (entry & kSubdirectory) != 0;
        if (subdirectory != (level < 2))
            return std::nullopt;
        const uint32_t offset = entry & ~kSubdirectory;
        if (*root + offset < *root || !r.has(*root + offset, subdirectory ? 16 : 8))
            return std::nullopt;
        directory = *root + offset;
    }
    const auto dataRva = r.u32(directory), dataSize = r.u32(directory + 4);
    if (!dataRva || !dataSize || *dataSize < kFixedInfoOffset + kFixedInfoSize)
        return std::nullopt;
    const auto data = fileOffset(sections, *dataRva, *dataSize);
    if (!data)
        return std::nullopt;
    const auto valueLength = r.u16(*data + 2);
    if (!valueLength || *valueLength < kFixedInfoSize)
        return std::nullopt;
    const size_t fixed = *data + kFixedInfoOffset;
    const auto signature = r.u32(fixed), ms = r.u32(fixed + 8), ls = r.u32(fixed + 12);
    if (!signature || *signature != kFixedInfoSignature || !ms || !ls)
        return std::nullopt;
    return std::make_pair(*ms, *ls);
}

std::optional<std::pair<uint32_t, uint32_t>> readPeFileVersion(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    char magic[2] = {};
    if (!in.read(magic, 2) || magic[0] != 'M' || magic[1] != 'Z')
        return std::nullopt; // ELF and everything else: no version resource
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::streamoff>(in.tellg());
    if (size <= 0 || static_cast<uint64_t>(size) > kMaxFileSize)
        return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        return std::nullopt;
    return readPeFileVersion(std::span<const uint8_t>(bytes));
}

} // namespace Korvane::SystemUtils
