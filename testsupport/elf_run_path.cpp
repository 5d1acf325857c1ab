/*
 * Finds the first dynamic section of a 64-bit ELF file through its section headers and picks the
 * run path and needed names out of it; a separate check judges a run path from its text alone.
 * Offsets and sizes come from the file itself, so each block is read into a string and structures
 * are copied out with bounds checks. A block that can't be read comes back empty, which the
 * lookups treat as out of range.
 */
#include "testsupport/elf_run_path.h"

#include <elf.h>

#include <cstring>
#include <cstdint>
#include <fstream>

namespace krvtest {

namespace {

// `size` bytes at `offset` of the file; empty when the file is shorter.
std::string readBytes(std::ifstream& in, std::uint64_t offset, std::uint64_t size)
{
    constexpr std::uint64_t kLargest = 64u << 20;
    // The size can come from the file's headers, so the 64 MiB cap is checked before the
    // allocation.
    if (size == 0 || size > kLargest)
        return {};
    std::string bytes(size, '\0');
    // An earlier short read leaves the fail bit set, which would make this seek and read fail too.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size)))
        return {};
    return bytes;
}

template <class T>
bool readAt(const std::string& bytes, std::size_t offset, T& value)
{
    // The offset is compared first because the unsigned subtraction would wrap for an offset past
    // the end.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        return false;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return true;
}

std::string stringAt(const std::string& strings, Elf64_Xword offset)
{
    if (offset >= strings.size())
        return {};
    const char* start = strings.data() + offset;
    // strnlen keeps a name without a terminator within the table.
    return std::string(start, strnlen(start, strings.size() - offset));
}

} // namespace

std::optional<DynamicSection> readDynamicSection(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    Elf64_Ehdr header{};
    const std::string head = readBytes(in, 0, sizeof header);
    if (!readAt(head, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || (header.e_type != ET_EXEC && header.e_type != ET_DYN) ||
        header.e_shentsize != sizeof(Elf64_Shdr))
        return std::nullopt;
    const std::string table = readBytes(in, header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr));
    for (Elf64_Half i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section{};
        if (!readAt(table, std::size_t{i} * sizeof section, section) || section.sh_type != SHT_DYNAMIC)
            continue;
        // sh_link is the index of the section that holds this section's strings.
        Elf64_Shdr stringTable{};
        if (!readAt(table, std::size_t{section.sh_link} * sizeof stringTable, stringTable))
            return std::nullopt;
        const std::string entries = readBytes(in, section.sh_offset, section.sh_size);
        const std::string strings = readBytes(in, stringTable.sh_offset, stringTable.sh_size);
        DynamicSection dynamic;
        std::string rpath;
        Elf64_Dyn entry{};
        for (std::size_t at = 0; readAt(entries, at, entry) && entry.d_tag != DT_NULL; at += sizeof entry) {
            if (entry.d_tag == DT_RUNPATH)
                dynamic.runPath = stringAt(strings, entry.d_un.d_val);
            else if (entry.d_tag == DT_RPATH)
                rpath = stringAt(strings, entry.d_un.d_val);
            else if (entry.d_tag == DT_NEEDED)
                dynamic.needed.push_back(stringAt(strings, entry.d_un.d_val));
        }
        // The entries may come in either order, so the fallback to RPATH waits until the loop is
        // done.
        if (dynamic.runPath.empty())
            dynamic.runPath = rpath;
        return dynamic;
    }
    return DynamicSection{};
}

std::vector<std::string> unsoundRunPathElements(const std::string& runPath)
{
    std::vector<std::string> unsound;
    if (runPath.empty())
        return unsound;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = runPath.find(':', start);
        const std::string element = runPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const bool origin = [&] {
            for (const char* token : {"$ORIGIN", "${ORIGIN}"}) {
                const std::size_t n = std::strlen(token);
                if (element.compare(0, n, token) == 0 && (element.size() == n || element[n] == '/'))
                    return true;
            }
            return false;
        }();
        // $ORIGIN must be a whole first component: "/usr/lib:$ORIGINAL:" gives "/usr/lib", which
        // passes, then "$ORIGINAL", where an "A" follows the token, and the empty element after
        // the last colon, both reported.
        if (!origin && (element.empty() || element[0] != '/'))
            unsound.push_back(element);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return unsound;
}

} // namespace krvtest
