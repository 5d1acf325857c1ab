/*
 * Maps an id in one of five tables to the type codes of the elements that follow it. The data is
 * written as constant rows grouped by element types, which keeps each row short to read but gives
 * no direct way to find an id. The first lookup therefore turns the rows of all five tables into
 * hash maps, and elementTypes answers from those maps from then on. tableIds bypasses the maps and
 * walks the rows themselves, so its result follows the order in which they are written.
 */
#include "devicecore/wirepath/wp_id_tables.h"

#include "krvdevicecore/wirepath/wp_element.h"
#include "krvdevicecore/wirepath/wp_file_transfer_ids.h"

#include <initializer_list>
#include <unordered_map>

namespace wpids {
namespace {

// One table row group: the element types after the id, and the ids that have
// them. A lookup takes the first row of an id.
struct IdGroup {
    // An initializer_list only refers to its values and does not own them. The rows below are
    // namespace-scope constants, so their values live as long as the program; an IdGroup filled
    // from a temporary list inside a function would be left pointing at dead storage. Position i
    // here describes element i + 1 of the payload, because element 0 is the id.
    std::initializer_list<int> types;
    // Braces refuse a narrowing constant, so an id above 0xFFFF fails to compile instead of being
    // cut to 16 bits.
    std::initializer_list<unsigned short> ids;
};

// Short names for the type codes, so that a row reads as the sequence of its elements.
constexpr int B = kWPTypeBool;
constexpr int U8 = kWPTypeU8;
constexpr int I16 = kWPTypeI16;
constexpr int U16 = kWPTypeU16;
constexpr int I32 = kWPTypeI32;
constexpr int U32 = kWPTypeU32;
constexpr int I64 = kWPTypeI64;
constexpr int BYTES = kWPTypeBytes;
constexpr int U16LIST = kWPTypeU16List;
constexpr int STR = kWPTypeString;

// For example, 0x0A07 stands in the row {U16, U16, U32}: elements 1 and 2 are 16-bit values and
// element 3 is a 32-bit one. The order inside the first braces is the order in the payload, while
// the order of ids within a row does not affect a lookup.
const IdGroup kSettingGroups[] = {
    {{}, {0x0100, 0x0F50, 0x0F51}},
    {{B},
     {0x0050, 0x0202, 0x0206, 0x020A, 0x020E, 0x0212, 0x0214, 0x021A, 0x0407, 0x0408, 0x040D, 0x040E, 0x0411, 0x0417,
      0x0808, 0x0818, 0x0A0A, 0x0A0E, 0x0A21, 0x0A26, 0x0A30, 0x0A34, 0x0E03, 0x0E05, 0x0E09, 0x0F01, 0x0F07, 0x0F0A,
      0x0F0C, 0x0F0D, 0x0F1C, 0x0F1E, 0x0F20, 0x0F22, 0x0F24, 0x0F26, 0x0F2C, 0x0F3B, 0x0F3C, 0x0F54, 0x0F55}},
    {{U8},
     {0x0051, 0x021B, 0x0401, 0x0402, 0x0403, 0x0405, 0x0406, 0x0409, 0x040B, 0x040C, 0x040F, 0x0410, 0x0418, 0x0804,
      0x0815, 0x0F08, 0x0F0E, 0x0F10, 0x0F15, 0x0F16, 0x0F17, 0x0F18, 0x0F19, 0x0F1B, 0x0F1D, 0x0F1F, 0x0F21, 0x0F28,
      0x0F2A, 0x0F2E, 0x0F3A}},
    {{I16}, {0x0052}},
    {{I32}, {0x0053}},
    {{I64}, {0x0054}},
    {{U32}, {0x0F09}},
    {{U16}, {0x0A02, 0x0A11, 0x0A13, 0x0A22, 0x0E1A, 0x0E24, 0x0F0F, 0x0F52, 0x0F53, 0x1100}},
    {{STR}, {0x0055, 0x0A00, 0x0A10, 0x0A14, 0x0A18, 0x0A36}},
    {{U16LIST}, {0x0056, 0x0E1B, 0x0E20, 0x0F12, 0x0F14, 0x0F40, 0x0F42, 0x1001, 0x1003, 0x1005, 0x1106}},
    {{BYTES},
     {0x0057, 0x0A01, 0x0A03, 0x0A0F, 0x0A15, 0x0A17, 0x0A19, 0x0A1E, 0x0A38, 0x0F00, 0x0F02, 0x0F04, 0x0F06, 0x0F1A,
      0x1009, 0x1202}},
    {{B, B}, {0x0060}},
    {{STR, STR}, {0x0061}},
    {{U8, U8}, {0x040A}},
    {{U8, U16}, {0x0814}},
    {{U8, STR}, {0x0E02}},
    {{I16, U16}, {0x0F03}},
    {{U16, U16}, {0x0A04, 0x0A23}},
    {{U16, BYTES}, {0x1006, 0x1102, 0xFF10}},
    {{BYTES, BYTES}, {0x0C04}},
    {{U8, U8, U8}, {0x0800}},
    {{U8, U16, U16}, {0x0A1F, 0x0A27}},
    {{U16, U16, U16}, {0xFF0A}},
    {{U16, U16, U32}, {0x0A07, 0x0A09, 0x0A0B}},
    {{BYTES, BYTES, U8}, {0x0C00}},
    {{U8, U8, U8, U8}, {0x0E1E}},
    {{U16, U16, U16, U16}, {0x0A1D, 0x0E1C}},
    {{U16, U16, U8, BYTES}, {0x1104}},
    {{U8, U8, B, U16, B}, {0x0A1A}},
    {{U16, U8, U8, STR, STR}, {kEntryListId}},
    {{U8, B, B, B, B, B, B, U8, U8, U16}, {0x0806}},
};

// The same id may have another shape here than in the other tables: 0x0800 has no elements here,
// three U8 as a setting and ten elements as an event. A change to one table must not be copied to
// another unchecked. The ids of the empty row look the same as unknown ids to elementTypes;
// listing them matters to tableIds.
const IdGroup kCommandGroups[] = {
    {{B}, {0x0417, 0x0F1C, 0x0F1E, 0x0F20, 0x0F22, 0x0F24, 0x0F26, 0x0F2C, 0x100E}},
    {{U8}, {0x0418, 0x0F28, 0x0F2A}},
    {{BYTES}, {0x0301, 0x0803, 0x1010}},
    {{U8, U8}, {0x0F1A}},
    {{},
     {0x0001, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0060, 0x0061, 0x0100, 0x0101, 0x0102,
      0x0103, 0x0104, 0x0105, 0x0204, 0x0208, 0x020C, 0x0210, 0x0216, 0x0218, 0x021B, 0x0400, 0x0401, 0x0403, 0x0404,
      0x0405, 0x0407, 0x0408, 0x0409, 0x040A, 0x040B, 0x040C, 0x040D, 0x040E, 0x040F, 0x0410, 0x0411, 0x0800, 0x0804,
      0x0808, 0x0A01, 0x0A03, 0x0A07, 0x0A08, 0x0A09, 0x0A0B, 0x0A0C, 0x0A0F, 0x0A12, 0x0A13, 0x0A15, 0x0A16, 0x0A17,
      0x0A19, 0x0A1D, 0x0A1E, 0x0A20, 0x0A21, 0x0A23, 0x0A24, 0x0A2E, 0x0A32, 0x0A3A, 0x0E03, 0x0E04, 0x0E05, 0x0E06,
      0x0E08, 0x0E09, 0x0E0A, 0x0E0C, 0x0E0E, 0x0E1A, 0x0E1C, 0x0F01, 0x0F02, 0x0F03, 0x0F04, 0x0F06, 0x0F07, 0x0F08,
      0x0F09, 0x0F0A, 0x0F0C, 0x0F0D, 0x0F0E, 0x0F0F, 0x0F10, 0x0F12, 0x0F13, 0x0F15, 0x0F16, 0x0F17, 0x0F18, 0x0F19,
      0x0F1B, 0x0F1D, 0x0F1F, 0x0F21, 0x0F2E, 0x0F30, 0x0F32, 0x0F34, 0x0F3A, 0x0F3B, 0x0F3C, 0x0F42, 0x0F44, 0x0F50,
      0x0F51, 0x0F52, 0x0F53, 0x0F54, 0x0F55, 0x1000, 0x1002, 0x1004, 0x1007, 0x100A, 0x100C, 0x1018, 0x1100, 0x1102,
      0x1104, 0xFF00, 0xFF0A}},
};

// Signedness is part of a row. The ten-element row of 0x0800 ends in I16, whereas the otherwise
// equal setting row of 0x0806 ends in U16, so the two cannot be merged.
const IdGroup kEventGroups[] = {
    {{}, {0x0A0F, 0x0A3A}},
    {{B},
     {0x0050, 0x0200, 0x0204, 0x0208, 0x020C, 0x0210, 0x0216, 0x0218, 0x0407, 0x0408, 0x0A08, 0x0A0C, 0x0A24, 0x0A2E,
      0x0A32, 0x0E09, 0x0F0A, 0x0F0C, 0x0F34, 0x0F54, 0x0F55, 0x1000, 0x1007, 0x100A, 0x100F}},
    {{U8},
     {0x0051, 0x021B, 0x0400, 0x0401, 0x0403, 0x0404, 0x0405, 0x0409, 0x040B, 0x040C, 0x0410, 0x0802, 0x0804, 0x0815,
      0x0816, 0x0A28, 0x0C00, 0x0C02, 0x0F08, 0x0F0E, 0x0F10, 0x0F2E, 0x0F3A}},
    {{I16}, {0x0052, 0x0E1A, 0x1008, 0x100B}},
    {{I32}, {0x0053}},
    {{I64}, {0x0054}},
    {{U16}, {0x0A20, 0x0F52, 0x0F53, 0x1100}},
    {{STR}, {0x0055, 0x0A12, 0x0A16}},
    {{U16LIST}, {0x0056, 0x0F12}},
    {{BYTES}, {0x0057, 0x0301, 0x0803, 0x0A1E, 0x100D}},
    {{B, B}, {0x0060}},
    {{STR, STR}, {0x0061}},
    {{B, U8}, {0x0808}},
    {{U8, U8}, {0x040A, 0x0F02, 0x0F04, 0x0F06}},
    {{U8, STR}, {0x0E00}},
    {{I16, U16LIST}, {0x0F32}},
    {{I64, BYTES}, {0x0004}},
    {{U16, BYTES}, {0x1102, 0xFF1A}},
    {{U8, U8, U8}, {0x0806}},
    {{U16, U16, U16}, {0xFF0A}},
    {{U16, U16, U32}, {0x0A07, 0x0A09}},
    {{U8, U8, U8, U8}, {0x0E1E}},
    {{U16, U16, U8, BYTES}, {0x1104}},
    {{I16, I16, I16, I16, I16}, {0x0F30}},
    {{U8, U8, B, U16, B}, {0x0A1C}},
    {{U8, U16, I16, U16, BYTES}, {0x0F50, 0x0F51}},
    {{U32, U32, I16, I16, I16}, {0x0F0B}},
    {{U16, U8, U8, STR, STR}, {kEntryListId}},
    {{I16, U16, U16, U32, I16, I16}, {0x0F05}},
    {{U8, B, B, B, B, B, B, U8, U8, I16}, {0x0800}},
    {{U16, U16, U16, U16, I16, I16, I16, I16, I16, I16, I16, I16, I16, I16, I16, I16, I16, I16, I16}, {0x0F11}},
};

// The number of elements can be all that separates two ids: 0x0808 carries one I64 and 0x0806
// carries two.
const IdGroup kExceptionGroups[] = {
    {{}, {0x0010, 0x0012, 0x001A, 0x001C, 0x0100, 0x0A1E, 0x0A20, 0x0A38, 0x0F12}},
    {{U8}, {0x0016}},
    {{U16}, {0x0014, 0x0018}},
    {{I64}, {0x0808}},
    {{I64, I64}, {0x0806}},
    {{U16LIST}, {0xFF90}},
    {{BYTES}, {0xFF91, 0xFF92}},
};

// The error rows end in a U16, after zero, one or two U32 values; the other rows hold U32 values
// only.
const IdGroup kFileTransferGroups[] = {
    {{U16},
     {WIREPATH_FT_RESPONSE_FILE_OPEN_ERROR1, WIREPATH_FT_RESPONSE_FILE_OPEN_ERROR2, WIREPATH_FT_RESPONSE_FILE_CLOSE_ERROR,
      WIREPATH_FT_RESPONSE_FILE_DELETE_ERROR, WIREPATH_FT_RESPONSE_FILE_MOVE_ERROR}},
    {{U32, U16}, {WIREPATH_FT_RESPONSE_READ_ERROR}},
    {{U32, U32, U16}, {WIREPATH_FT_RESPONSE_WRITE_ERROR, WIREPATH_FT_RESPONSE_WRITE_ERROR_NO_ACK}},
    {{U32},
     {WIREPATH_FT_RESPONSE_OPEN_FILE_FOR_READ_ACK, WIREPATH_FT_RESPONSE_OPEN_FILE_FOR_WRITE_ACK,
      WIREPATH_FT_RESPONSE_CLOSE_FILE_ACK, WIREPATH_FT_RESPONSE_DELETE_FILE_ACK,
      WIREPATH_FT_RESPONSE_MOVE_RENAME_FILE_ACK, WIREPATH_FT_RESPONSE_SET_WRITE_PARTITION_ACK,
      WIREPATH_FT_RESPONSE_GET_WRITE_PARTITION_ACK, WIREPATH_FT_RESPONSE_MAX_BLOCK_SIZE_ACK}},
    {{U32, U32},
     {WIREPATH_FT_RESPONSE_NEXT_BLOCK_OF_FILE_READ_ACK, WIREPATH_FT_RESPONSE_NEXT_BLOCK_OF_FILE_WRITE_ACK,
      WIREPATH_FT_RESPONSE_CHECKSUM_DATA}},
};

// A half-open range of rows: end points one past the last row and must not be read.
struct GroupList {
    const IdGroup* begin;
    const IdGroup* end;
};

// The array is taken by reference so that its length N is deduced. A row can be added to a table
// without keeping a count; the seven exception rows, for instance, give end = begin + 7.
template <std::size_t N>
GroupList groupsOf(const IdGroup (&groups)[N])
{
    return {groups, groups + N};
}

// Both the map builder and tableIds get their rows here, so the two work from the same data.
GroupList groups(Table table)
{
    switch (table) {
    case Table::Setting: return groupsOf(kSettingGroups);
    case Table::Command: return groupsOf(kCommandGroups);
    case Table::Event: return groupsOf(kEventGroups);
    case Table::Exception: return groupsOf(kExceptionGroups);
    case Table::FileTransfer: return groupsOf(kFileTransferGroups);
    }
    // For a value that is none of the enumerators, both pointers are null and therefore equal, so
    // a loop over the range runs zero times.
    return {nullptr, nullptr};
}

using IdIndex = std::unordered_map<unsigned short, std::vector<int>>;

// Flattens the rows to one map entry per id, each with its own copy of the row's type list.
IdIndex buildIndex(Table table)
{
    IdIndex index;
    const GroupList list = groups(table);
    // Rows are visited in the order written, and emplace leaves an existing entry alone. Replacing
    // it with an assignment would make the last row of a repeated id count instead.
    for (const IdGroup* g = list.begin; g != list.end; ++g)
        for (unsigned short id : g->ids)
            index.emplace(id, std::vector<int>(g->types)); // the first row of an id wins
    return index;
}

const IdIndex& indexOf(Table table)
{
    // A function-local static is initialized once, on the first call, even when several threads
    // arrive together. Afterwards the maps are only read, so lookups need no lock.
    static const IdIndex indexes[] = {buildIndex(Table::Setting), buildIndex(Table::Command),
                                      buildIndex(Table::Event), buildIndex(Table::Exception),
                                      buildIndex(Table::FileTransfer)};
    // The enumerator's value is the array position, from Setting at 0 to FileTransfer at 4. A new
    // or moved enumerator needs the same change in the list above, or lookups would read another
    // table's map.
    return indexes[static_cast<int>(table)];
}

} // namespace

// The returned reference stays valid while the program runs, since the maps do not change after
// they are built. An empty result has two meanings, an unknown id or an id with no further
// elements; tableIds can tell them apart.
const std::vector<int>& elementTypes(Table table, unsigned short id)
{
    // Static because a miss is also returned by reference; a plain local would be gone by the time
    // the caller read it.
    static const std::vector<int> none;
    const IdIndex& index = indexOf(table);
    auto it = index.find(id);
    return it == index.end() ? none : it->second;
}

std::vector<unsigned short> tableIds(Table table)
{
    std::vector<unsigned short> ids;
    const GroupList list = groups(table);
    // Nothing is filtered here: an id written in two rows would appear twice, although the map
    // keeps one entry for it. That lets a check find duplicates.
    for (const IdGroup* g = list.begin; g != list.end; ++g)
        ids.insert(ids.end(), g->ids.begin(), g->ids.end());
    return ids;
}

} // namespace wpids
