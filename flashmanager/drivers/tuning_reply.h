#pragma once

// The headset pipe's answer to FwuTuningDFU's read-datum command, as the
// input report brings it:
//   report id | 1A | address hi | address lo | 01 | value | ...
// The driver keeps the reports of that id and code (without the id) and
// counts a datum written when the answer repeats its address and value.

#include <cstdint>
#include <span>

namespace flashmanager::drivers::tuning_reply {

inline constexpr uint8_t kReadDatumCode = 0x1A;
// The answer's bytes after the report id: code, address hi, lo, 01, value.
inline constexpr size_t kAnswerLength = 5;

// Whether an input report is a read-datum answer on the pipe's report id.
bool is_datum_answer(std::span<const uint8_t> report, uint8_t report_id);
// Whether an answer (the report without its id) confirms that datum.
bool confirms_datum(std::span<const uint8_t> answer, uint16_t address, uint8_t value);

} // namespace flashmanager::drivers::tuning_reply
