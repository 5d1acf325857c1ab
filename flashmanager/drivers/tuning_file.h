#pragma once

// The text tuning file that FwuTuningDFU writes into a headset's settings
// memory. Its bytes are read one character each; a line ends at LF and its
// trailing CR is dropped (the file comes from Windows tools). Lines that
// contain "SetNvs" (in any case) take part; each is split at white space and
// needs more than 4 tokens:
//   [@%KVMAIL%] [SetNvs] [%KVMAILOPTIONS%] address count byte...
// (the optional words whole and in any case, in this order). Numbers are
// hexadecimal, "0x" allowed, read up to the first character that is not a
// hex digit; the address keeps 16 bits, the count and the bytes 8. Byte k
// goes to address + k (16-bit); a later line overwrites an earlier value.
//
// A token that is no hexadecimal number (or lies beyond 32 bits), or a count
// that promises more bytes than the line holds, refuses the whole file.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace flashmanager::tuning {

using TuningData = std::map<uint16_t, uint8_t>;

// The lines of the file's bytes that contain "SetNvs", trailing CR dropped,
// one wide character per byte.
std::vector<std::wstring> setNvsLines(const std::string& bytes);

// The white-space separated tokens of a line; `tokens` is filled and the
// result tells whether the line has more than 4 of them.
bool splitLine(const std::wstring& line, std::vector<std::wstring>& tokens);

// The value of a hexadecimal token; false when it is none (no hex digit at
// its start, or beyond 32 bits).
bool hexValue(const std::wstring& token, uint32_t& value);

// Applies one taking-part line's tokens to `data`. False, with `data`
// unchanged and the reason in `error`, for a bad number or a short line.
bool saveBytes(const std::vector<std::wstring>& tokens, TuningData& data, std::string& error);

// The whole file: every "SetNvs" line of more than 4 tokens applied in turn.
// `lines` tells how many lines contain "SetNvs" (none: nothing to do).
// False with the reason when a line refuses the file; `data` is then empty.
bool parseTuningFile(const std::string& bytes, TuningData& data, size_t& lines, std::string& error);
// As parseTuningFile, on the lines setNvsLines kept.
bool parseTuningLines(const std::vector<std::wstring>& kept, TuningData& data, std::string& error);

} // namespace flashmanager::tuning
