#pragma once

// The five tables that tell a received payload which elements follow its id
// (element 0): setting answers, command answers, events, exceptions and
// file-transfer answers.

#include <cstddef>
#include <vector>

namespace wpids {

enum class Table { Setting, Command, Event, Exception, FileTransfer };

// The setting and event answers of this id carry a counted list of entries
// instead of a fixed row (see the payload reader).
inline constexpr unsigned short kEntryListId = 0x0E22;

// The type codes (WPTypeCode) of the elements that follow the id; empty for an
// id that the table does not hold.
const std::vector<int>& elementTypes(Table table, unsigned short id);

// Every id the table holds, in declaration order (for checks of the tables).
std::vector<unsigned short> tableIds(Table table);

} // namespace wpids
