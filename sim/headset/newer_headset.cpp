/*
 * Simulates a headset's HID reports from one table of fields: the same rows yield the descriptor,
 * the length of a report and the place of each field in it, so what the host parses and what the
 * headset decodes agree as long as both use the same options. Host writes enter through onReport
 * and split into pipe chunks, commands, output fields and feature fields. Answers leave through
 * pushInput, where the update behaviour may hold them back. One mutex guards the state, the chunk
 * being joined and the held serial answers, and it is let go before pushInput. Wirepath parts are
 * added by name, and the scenario model does this from JSON.
 */
#include "sim/headset/newer_headset.h"
#include "sim/wirepath/connected_headset.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace sim::headset {

namespace {

// A report is picked by its id and this kind together, since one id can serve several kinds: the
// pipe id has an input report of 20 data bytes and an output report of 15.
enum class Type : uint8_t { Input, Output, Feature };

// One field of a report: `count` items of `bits` bits each (a button when
// bits is 1, a value otherwise). Fields of one report follow each other in
// table order from byte 1; a report ends padded to whole bytes.
struct Row {
    uint8_t reportId;
    Type type;
    uint16_t usage;
    // Also picks the logical range the descriptor declares, see appendLogical.
    uint8_t bits;
    // A field with more than one item takes its room in the report but is skipped by forEachField;
    // the pipe and command reports are handled as raw bytes instead.
    uint8_t count;
    // Declares the range -128 to 127 and makes onOutput extend the sign, so a written 0xFF arrives
    // as -1 and not as 255.
    bool isSigned;
    // Only in the descriptor when the options name the usage.
    bool optIn = false;
};

constexpr Type kIn = Type::Input;
constexpr Type kOut = Type::Output;
constexpr Type kFeat = Type::Feature;

// clang-format off
constexpr Row kRows[] = {
    {report::kPipe, kIn, 0xBE, 8, 20, false},
    {report::kPipe, kOut, 0xBE, 8, 15, false},
    {report::kButtons, kOut, 0x9E, 1, 1, false}, // ring
    {report::kButtons, kOut, 0xF2, 1, 1, false}, // firmware version request
    {report::kButtons, kOut, 0xD3, 1, 1, false}, // flash
    {report::kButtons, kOut, 0xDB, 1, 1, false}, // redial
    {report::kButtons, kOut, 0xDD, 1, 1, false}, // reject
    {report::kButtons, kOut, 0xDC, 1, 1, false}, // VOIP call active
    {report::kValues, kOut, 0x8F, 8, 1, true},   // sign-on
    {report::kValues, kOut, 0x54, 8, 1, false},  // audio, the VOIP line
    {report::kState, kFeat, 0xA5, 8, 1, false},  // audio state, audio link
    {report::kState, kFeat, 0xB5, 8, 1, false},  // mute state
    {report::kState, kFeat, 0xA1, 8, 1, false},  // feature bits
    {report::kState, kFeat, 0x80, 8, 1, false},  // battery level
    {report::kState, kFeat, 0xC0, 16, 1, false}, // boot-loader version
    {report::kFlags, kFeat, 0xEF, 1, 1, false},  // volume sync needed
    {report::kFlags, kFeat, 0x78, 1, 1, false},  // headset plugged
    {report::kFlags, kFeat, 0x34, 1, 1, false},  // Bluetooth connection
    {report::kInputButtons, kIn, 0xA0, 1, 1, false}, // wireless link button
    // The value settings, read in the feature reports and written in the output reports.
    {report::kSettingsA, kFeat, 0xE4, 8, 1, false}, // VOIP ring
    {report::kSettingsA, kFeat, 0x59, 8, 1, false}, // VOIP bandwidth
    {report::kSettingsA, kFeat, 0x93, 8, 1, false}, // VOIP ring volume
    {report::kSettingsA, kFeat, 0xA8, 8, 1, false}, // VOIP tone control
    {report::kSettingsA, kFeat, 0xE3, 8, 1, false}, // PSTN ring
    {report::kSettingsA, kFeat, 0x58, 8, 1, false}, // PSTN bandwidth
    {report::kSettingsB, kFeat, 0x92, 8, 1, false}, // PSTN ring volume
    {report::kSettingsB, kFeat, 0xA7, 8, 1, false}, // PSTN tone control
    {report::kSettingsB, kFeat, 0xE5, 8, 1, false}, // mobile ring
    {report::kSettingsB, kFeat, 0x5A, 8, 1, false}, // mobile bandwidth
    {report::kSettingsB, kFeat, 0x99, 8, 1, false}, // mobile ring volume
    {report::kSettingsB, kFeat, 0xE6, 8, 1, false}, // mute tone
    {report::kSettingsC, kFeat, 0x91, 8, 1, false}, // tone volume
    {report::kSettingsC, kFeat, 0x94, 8, 1, false}, // mute tone volume
    {report::kSettingsC, kFeat, 0x9F, 8, 1, false}, // active call ring
    {report::kSettingsC, kFeat, 0xA6, 8, 1, false}, // power mode
    {report::kSettingsC, kFeat, 0xC3, 8, 1, false}, // phone line
    {report::kSettingsC, kFeat, 0x81, 8, 1, false}, // headsets in conference
    {report::kSettingsOutput, kOut, 0xE4, 8, 1, false},
    {report::kSettingsOutput, kOut, 0x59, 8, 1, false},
    {report::kSettingsOutput, kOut, 0x93, 8, 1, false},
    {report::kSettingsOutput, kOut, 0xA8, 8, 1, false},
    {report::kSettingsOutput, kOut, 0xE3, 8, 1, false},
    {report::kSettingsOutput, kOut, 0x58, 8, 1, false},
    {report::kSettingsOutput, kOut, 0x92, 8, 1, false},
    {report::kSettingsOutput, kOut, 0xA7, 8, 1, false},
    {report::kSettingsOutput, kOut, 0xE5, 8, 1, false},
    {report::kSettingsOutput, kOut, 0x5A, 8, 1, false},
    {report::kSettingsOutput, kOut, 0x99, 8, 1, false},
    {report::kSettingsOutput, kOut, 0xE6, 8, 1, false},
    {report::kSettingsOutput, kOut, 0x91, 8, 1, false},
    {report::kSettingsOutput, kOut, 0x94, 8, 1, false},
    {report::kSettingsOutput, kOut, 0x9F, 8, 1, false},
    {report::kCallOutput, kOut, 0xA6, 8, 1, false},
    {report::kCallOutput, kOut, 0xC3, 8, 1, false},
    {report::kCallOutput, kOut, 0x52, 8, 1, false}, // PSTN line
    {report::kCallOutput, kOut, 0x24, 8, 1, false}, // PSTN hold
    {report::kCallOutput, kOut, 0x22, 8, 1, false}, // VOIP hold
    {report::kCallOutput, kOut, 0x26, 8, 1, false}, // mobile hold
    {report::kCallOutput, kOut, 0xD2, 8, 1, false}, // hook
    {report::kCallOutput, kOut, 0xB5, 8, 1, false}, // headset mute
    {report::kCallOutput, kOut, 0x9C, 8, 1, false}, // dial-pad key
    {report::kCommand, kIn, 0x30, 8, 20, false},
    {report::kCommand, kOut, 0x30, 8, 15, false},
    {report::kLines, kFeat, 0xC1, 8, 1, false},     // headset type
    {report::kLines, kFeat, 0x52, 8, 1, false},     // PSTN line state
    {report::kLines, kFeat, 0x54, 8, 1, false},     // VOIP line state
    {report::kLines, kFeat, 0x24, 8, 1, false},     // hold states
    {report::kLines, kFeat, 0x22, 8, 1, false},
    {report::kLines, kFeat, 0x26, 8, 1, false},
    {report::kStateButtons, kFeat, 0xD0, 1, 1, false}, // on while the headset is out of its dock
    {report::kStateButtons, kFeat, 0xC7, 1, 1, false}, // audio location
    {report::kStateButtons, kFeat, 0x17, 1, 1, false}, // MOC hook
    {report::kStateButtons, kFeat, 0x09, 1, 1, false}, // MOC mute
    {report::kStateButtons, kFeat, 0x18, 1, 1, false}, // MOC ring
    {report::kStateButtons, kFeat, 0x1E, 1, 1, false}, // MOC speaker
    {report::kStateButtons, kFeat, 0x2A, 1, 1, false}, // MOC on line
    {report::kStateButtons, kFeat, 0x20, 1, 1, false}, // MOC hold
    {report::kStateButtons, kFeat, 0x3F, 1, 1, false},
    // Switches, the packed settings 0xAA, orientation, restore defaults and the
    // display switches: only in the descriptor of a headset whose options name them.
    {report::kSwitches, kFeat, 0xAA, 8, 1, false, true}, // packed: anti-startle, G616, audio limit, TWA period
    {report::kSwitches, kFeat, 0xA2, 8, 1, false, true}, // Docksense
    {report::kSwitches, kFeat, 0xCB, 8, 1, false, true}, // Bluetooth interface
    {report::kSwitches, kFeat, 0xA4, 1, 1, false, true}, // OTA
    {report::kSwitches, kFeat, 0xD6, 1, 1, false, true}, // DECT mode
    {report::kSwitches, kFeat, 0xCC, 1, 1, false, true}, // Bluetooth auto-connect
    {report::kSwitches, kFeat, 0xC8, 1, 1, false, true}, // ACL polling
    {report::kSwitches, kFeat, 0xCD, 1, 1, false, true}, // Bluetooth voice command
    {report::kSwitches, kFeat, 0x56, 1, 1, false, true}, // volume-control orientation (set: 4)
    {report::kSwitches, kFeat, 0x41, 1, 1, false, true}, // A2DP
    {report::kSwitches, kFeat, 0xC9, 1, 1, false, true}, // HID-pipe acknowledgement
    {report::kSwitches, kFeat, 0xCE, 1, 1, false, true}, // display enabled (the HID pipe)
    {report::kSwitchesOutput, kOut, 0xAA, 8, 1, false, true},
    {report::kSwitchesOutput, kOut, 0xA4, 8, 1, false, true},
    {report::kSwitchesOutput, kOut, 0xA2, 8, 1, false, true},
    {report::kSwitchesOutput, kOut, 0xCB, 8, 1, false, true},
    {report::kSwitchesOutput, kOut, 0xCC, 8, 1, false, true},
    {report::kSwitchesOutput, kOut, 0xC8, 8, 1, false, true},
    {report::kSwitchesOutput, kOut, 0xCD, 8, 1, false, true},
    {report::kSwitchesOutput, kOut, 0x56, 8, 1, false, true},
    {report::kSwitchesOutput, kOut, 0x41, 8, 1, false, true},
    {report::kSwitchesOutput, kOut, 0x31, 8, 1, false, true}, // HID pipe mode
    {report::kButtons, kOut, 0x7F, 1, 1, false, true},        // restore default settings
    // Peripheral queries, advanced settings and the model id.
    {report::kHostDevice, kFeat, 0x3C, 16, 1, false}, // host device product id
    {report::kHostDevice, kFeat, 0x3D, 16, 1, false}, // host device version
    {report::kHostDevice, kFeat, 0x7D, 16, 1, false}, // model id
    {report::kAdvanced, kFeat, 0xE2, 8, 1, false},    // dial tone
    {report::kAdvanced, kFeat, 0xE0, 8, 1, false},    // audio sensing
    {report::kAdvanced, kFeat, 0x4E, 8, 1, false},    // mute tone
    {report::kAdvanced, kFeat, 0x53, 8, 1, false},    // multiband expander
    {report::kAdvanced, kFeat, 0x5E, 8, 1, false},    // DECT density
    {report::kAdvanced, kFeat, 0x13, 1, 1, false},    // a peripheral of a host device
    {report::kAdvanced, kFeat, 0x69, 1, 1, false},    // volume tone
    {report::kAdvanced, kFeat, 0x87, 1, 1, false},    // noise block
    {report::kAdvanced, kFeat, 0x55, 1, 1, false},    // VOIP receive to PSTN mix
    {report::kAdvanced, kFeat, 0x38, 1, 1, false},    // VOIP soft mute
    {report::kAdvanced, kFeat, 0x51, 1, 1, false},    // VOIP audio to PSTN mix
    {report::kReminder, kFeat, 0x4F, 32, 1, false},   // mute reminder interval
    {report::kHostDevice, kOut, 0x3C, 1, 1, false},   // host device firmware-update switch
    {report::kAdvanced, kOut, 0xE2, 8, 1, false},
    {report::kAdvanced, kOut, 0xE0, 8, 1, false},
    {report::kAdvanced, kOut, 0x4E, 8, 1, false},
    {report::kAdvanced, kOut, 0x69, 8, 1, false},
    {report::kAdvanced, kOut, 0x4F, 16, 1, false},
    {report::kAdvanced, kOut, 0x53, 8, 1, false},
    {report::kAdvanced, kOut, 0x5E, 8, 1, false},
    {report::kAdvanced, kOut, 0x87, 8, 1, false},
    {report::kAdvanced, kOut, 0x55, 8, 1, false},
    {report::kAdvanced, kOut, 0x38, 8, 1, false},
    {report::kAdvanced, kOut, 0x51, 8, 1, false},
};
// clang-format on

// The value settings: what is written to the output usage is read back from the feature usage.
constexpr uint16_t kValueSettings[] = {0xE4, 0x59, 0x93, 0xA8, 0xE3, 0x58, 0x92, 0xA7, 0xE5,
                                       0x5A, 0x99, 0xE6, 0x91, 0x94, 0x9F, 0xA6, 0xC3};
// Written and read codes differ here: 1 written to the output usage reads back as 2, and 2 reads
// back as 1. Other values change nothing.
constexpr uint16_t kLineUsages[] = {0x50, 0x52, 0x54};
// A written 1 reads back as 1 and a written 2 as 0; a written 0 leaves the hold state alone.
constexpr uint16_t kHoldUsages[] = {0x24, 0x22, 0x26};
// Advanced settings: a value written other than 0 is what the feature usage
// reads; a switch written 1 turns its feature button on, 2 off.
constexpr uint16_t kAdvancedValues[] = {0xE2, 0xE0, 0x4E, 0x4F, 0x53, 0x5E};
constexpr uint16_t kAdvancedSwitches[] = {0x69, 0x87, 0x55, 0x38, 0x51};
// Output fields whose writes have state of their own (not recorded as changes).
constexpr uint16_t kUnrecorded[] = {0x8F, 0x54, 0x9E, 0xF2};

// The array length is deduced, so the usage lists above can grow without a size to keep in step.
template <size_t N>
bool contains(const uint16_t (&list)[N], uint16_t usage)
{
    return std::find(std::begin(list), std::end(list), usage) != std::end(list);
}

// Whether the descriptor names the usage in an item of this type, and how.
UsageVariant variantOf(const NewerHeadsetOptions& options, uint16_t usage)
{
    // A usage the options don't mention counts as Present. For an opt-in row that alone is not
    // enough to appear: included() looks at the options itself.
    auto it = options.usages.find(usage);
    return it == options.usages.end() ? UsageVariant::Present : it->second;
}

// Whether the row takes room in its report. For an opt-in row any mention counts, even as Absent:
// the row then takes its bits as an unnamed constant field and moves the fields after it, which is
// different from not mentioning it.
bool included(const NewerHeadsetOptions& options, const Row& row)
{
    return !row.optIn || options.usages.count(row.usage) != 0;
}

// Whether the field carries its usage in the descriptor. An unnamed field keeps its bits, so the
// fields after it stay where they are. The Constant variant is still named; only its main item
// differs.
bool named(const NewerHeadsetOptions& options, const Row& row)
{
    switch (variantOf(options, row.usage)) {
    case UsageVariant::Absent: return false;
    case UsageVariant::OutputOnly: return row.type == Type::Output;
    default: return true;
    }
}

bool sameReport(const Row& row, uint8_t reportId, Type type) { return row.reportId == reportId && row.type == type; }

// Minimum and maximum are written for each field because they are global items in HID: left out,
// the range of the field before would go on applying.
void appendLogical(std::vector<uint8_t>& d, const Row& row)
{
    // Tested before the width, so a signed row gets this range whatever its bits say. 0x80 is -128
    // and 0x7F is 127.
    if (row.isSigned) {
        d.insert(d.end(), {0x15, 0x80, 0x25, 0x7F});
    } else if (row.bits == 1) {
        d.insert(d.end(), {0x15, 0x00, 0x25, 0x01});
    } else if (row.bits == 8) {
        // 255 needs the two-byte item: logical limits are signed, and a single byte 0xFF would
        // mean -1.
        d.insert(d.end(), {0x15, 0x00, 0x26, 0xFF, 0x00});
    } else if (row.bits > 16) {
        // The largest positive signed 32-bit number, 0x7FFFFFFF, low byte first.
        d.insert(d.end(), {0x15, 0x00, 0x27, 0xFF, 0xFF, 0xFF, 0x7F});
    } else {
        // 65535 needs four bytes for the same reason as 255 needs two: as a two-byte item, FF FF
        // would be -1.
        d.insert(d.end(), {0x15, 0x00, 0x27, 0xFF, 0xFF, 0x00, 0x00});
    }
}

// The item prefixes for Input, Output and Feature, each announcing one byte of flags, which the
// caller appends.
uint8_t mainItem(Type type)
{
    return type == Type::Input ? 0x81 : type == Type::Output ? 0x91 : 0xB1;
}

// Writes the reports in the order in which the table first mentions them, and inside each report
// its rows in table order. forEachField and reportLength walk the rows with the same conditions; a
// change to the layout here has to be made there too.
std::vector<uint8_t> buildDescriptor(const NewerHeadsetOptions& options)
{
    // Usage page 0xFFA2 (low byte first), usage 1, then an application collection, which the 0xC0
    // at the end closes.
    std::vector<uint8_t> d = {0x06, 0xA2, 0xFF, 0x09, 0x01, 0xA1, 0x01};
    // A list searched linearly, not a set, because the order of first appearance decides the order
    // of the reports.
    std::vector<std::pair<uint8_t, Type>> reports;
    for (const Row& row : kRows)
        if (included(options, row) &&
            std::find(reports.begin(), reports.end(), std::make_pair(row.reportId, row.type)) == reports.end())
            reports.emplace_back(row.reportId, row.type);
    for (const auto& [reportId, type] : reports) {
        // The report id holds for all items up to the next report id, so it is written once per
        // report.
        d.insert(d.end(), {0x85, reportId});
        size_t bits = 0;
        // The whole table is searched for each report because its rows need not stand together:
        // the restore-defaults button 0x7F is far below the other kButtons outputs, yet becomes
        // the seventh bit of that report.
        for (const Row& row : kRows) {
            if (!sameReport(row, reportId, type) || !included(options, row))
                continue;
            appendLogical(d, row);
            d.insert(d.end(), {0x75, row.bits, 0x95, row.count});
            const bool constant = variantOf(options, row.usage) == UsageVariant::Constant;
            if (named(options, row)) {
                // A usage applies to the next main item only, so each field names its own. One
                // byte is enough because parseUsage admits nothing above 0xFF.
                d.insert(d.end(), {0x09, static_cast<uint8_t>(row.usage)});
                // 0x02 is a data field, 0x03 a constant one; both are variable and absolute.
                d.insert(d.end(), {mainItem(type), static_cast<uint8_t>(constant ? 0x03 : 0x02)});
            } else {
                // Without a usage the field is constant filler of its own width, so that the
                // offsets after it don't depend on the variant.
                d.insert(d.end(), {mainItem(type), 0x03});
            }
            bits += size_t(row.bits) * row.count;
        }
        // Fills the last byte with constant bits. The kStateButtons report has nine one-bit
        // fields: 9 % 8 is 1, so 7 bits of padding bring it to two bytes.
        if (bits % 8 != 0)
            d.insert(d.end(), {0x75, 0x01, 0x95, static_cast<uint8_t>(8 - bits % 8), mainItem(type), 0x03});
    }
    // A longer output report of constant bytes makes every output report that long.
    if (options.outputReportLength > report::kOutputLength)
        d.insert(d.end(), {0x85, report::kLongOutput, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95,
                           static_cast<uint8_t>(options.outputReportLength - 1), 0x91, 0x03});
    // Ends the application collection opened at the start.
    d.push_back(0xC0);
    return d;
}

// Reads and writes the fields of one report, bit by bit, little-endian.
uint32_t readBits(const std::vector<uint8_t>& report, size_t offset, uint8_t bits)
{
    // Stays 0 where the report has no bits to offer, which the callers count on for short output
    // reports.
    uint32_t value = 0;
    for (uint8_t i = 0; i < bits; ++i) {
        const size_t bit = offset + i;
        // Byte 0 holds the report id, so field data starts at byte 1: offset 10 is bit 2 of byte
        // 2.
        const size_t byte = 1 + bit / 8;
        // The length test comes first, so a bit past the end of a short report counts as 0 and is
        // not read.
        if (byte < report.size() && (report[byte] >> (bit % 8)) & 1)
            value |= uint32_t(1) << i;
    }
    return value;
}

// Only sets bits and never clears one, so the report has to start zeroed. It also has to be as
// long as reportLength says, because unlike readBits there is no check of the end here.
void writeBits(std::vector<uint8_t>& report, size_t offset, uint8_t bits, uint32_t value)
{
    for (uint8_t i = 0; i < bits; ++i) {
        const size_t bit = offset + i;
        const size_t byte = 1 + bit / 8;
        // Value bits above the field's width are dropped: 300 (0x12C) in an 8-bit field becomes
        // 0x2C, 44.
        if ((value >> i) & 1)
            report[byte] |= static_cast<uint8_t>(1u << (bit % 8));
    }
}

// Length in bytes with the report id counted, rounded up to whole bytes: nine one-bit fields give
// 1 + (9 + 7) / 8 = 3. A report without fields gives 1, which onGetFeature takes to mean that
// there is no such report.
size_t reportLength(const NewerHeadsetOptions& options, uint8_t reportId, Type type)
{
    size_t bits = 0;
    for (const Row& row : kRows)
        if (sameReport(row, reportId, type) && included(options, row))
            bits += size_t(row.bits) * row.count;
    return 1 + (bits + 7) / 8;
}

// Calls `visit(row, bit offset)` for each single-item field of the report that
// the descriptor names.
template <typename Visit>
void forEachField(const NewerHeadsetOptions& options, uint8_t reportId, Type type, Visit&& visit)
{
    // Counts from the first bit after the report id.
    size_t offset = 0;
    for (const Row& row : kRows) {
        if (!sameReport(row, reportId, type) || !included(options, row))
            continue;
        // Skips the visit but not the offset below. In the kState report 0xA1 sits at bit 16 after
        // 0xA5 and 0xB5, and stays there when 0xB5 is Absent.
        if (row.count == 1 && named(options, row))
            visit(row, offset);
        offset += size_t(row.bits) * row.count;
    }
}

// The match is exact, case included. The error quotes at most 32 characters of the text.
UsageVariant parseVariant(const std::string& text)
{
    if (text == "present")
        return UsageVariant::Present;
    if (text == "absent")
        return UsageVariant::Absent;
    if (text == "outputOnly")
        return UsageVariant::OutputOnly;
    if (text == "constant")
        return UsageVariant::Constant;
    throw std::invalid_argument("usage variant \"" + text.substr(0, 32) +
                                "\" is not one of present, absent, outputOnly, constant");
}

// Base 0 lets the prefix choose the base, so "0xA2", "162" and "0242" all name the same usage.
uint16_t parseUsage(const std::string& text)
{
    size_t used = 0;
    unsigned long usage = 0;
    try {
        usage = std::stoul(text, &used, 0);
    } catch (const std::exception&) {
        // Sends text that is no number at all, or one too large for the type, to the same error as
        // below.
        used = 0;
    }
    // A count short of the text's length means trailing characters, as in "0x30z". The test for 0
    // is needed for an empty text, whose size is 0 as well. A "-1" wraps to a huge number and
    // fails the upper limit.
    if (used != text.size() || used == 0 || usage > 0xFF)
        throw std::invalid_argument("usage \"" + text.substr(0, 32) + "\" is not a number from 0 to 0xFF");
    return static_cast<uint16_t>(usage);
}

} // namespace

// Null gives the defaults. Everything else is checked strictly, and an unknown key throws, so a
// misspelt option in a scenario is reported and not ignored.
NewerHeadsetOptions NewerHeadsetOptions::fromJson(const nlohmann::json& options)
{
    NewerHeadsetOptions parsed;
    if (options.is_null())
        return parsed;
    if (!options.is_object())
        throw std::invalid_argument("the options are not an object");
    for (const auto& [key, value] : options.items()) {
        if (key == "parts" || key == "children" || key == "update" || key == "partitions")
            continue; // the Wirepath parts and docked headsets, added by the scenario model
        // The unsigned test turns away negative numbers and fractions before the value is read. A
        // length no greater than report::kOutputLength is accepted but adds nothing to the
        // descriptor.
        if (key == "outputReportLength") {
            if (!value.is_number_unsigned() || value.get<uint64_t>() > 64)
                throw std::invalid_argument("\"outputReportLength\" is not a number from 0 to 64");
            parsed.outputReportLength = value.get<size_t>();
            continue;
        }
        if (key != "usages")
            throw std::invalid_argument("unknown option \"" + key.substr(0, 32) + "\"");
        if (!value.is_object())
            throw std::invalid_argument("\"usages\" is not an object");
        for (const auto& [usage, variant] : value.items()) {
            if (!variant.is_string())
                throw std::invalid_argument("the variant of usage \"" + usage.substr(0, 32) + "\" is not a text");
            // Two spellings of one usage, such as "0xA2" and "162", land on the same entry, and
            // the one visited last wins.
            parsed.usages[parseUsage(usage)] = parseVariant(variant.get<std::string>());
        }
    }
    return parsed;
}

// The descriptor for default options, built on the first call and kept for the life of the
// process, so the reference stays valid.
const std::vector<uint8_t>& newerHeadsetDescriptor()
{
    static const std::vector<uint8_t> descriptor = buildDescriptor({});
    return descriptor;
}

std::vector<uint8_t> newerHeadsetDescriptor(const NewerHeadsetOptions& options) { return buildDescriptor(options); }

// Give the same options to the NewerHeadset that will serve this device. If only one side names
// the opt-in usage 0xAA, for example, the next switch field, 0xA2, sits at bit 8 for one and at
// bit 0 for the other.
DeviceConfig newerHeadsetConfig(std::string id, uint16_t productId, const NewerHeadsetOptions& options)
{
    DeviceConfig config;
    config.id = std::move(id);
    config.productId = productId;
    config.version = 0x0123;
    config.product = L"Simulated newer headset";
    config.manufacturer = L"Korvane";
    config.serial = L"NH-0001";
    config.descriptor = newerHeadsetDescriptor(options);
    return config;
}

// For a model held by a shared pointer. Only a weak reference is kept, since attachNewerHeadset
// hands the headset to that model as its responder. The model must be alive here, because setUp
// dereferences it.
NewerHeadset::NewerHeadset(const std::shared_ptr<DeviceModel>& model, NewerHeadsetOptions options)
    : model_(model),
      options_(std::move(options)),
      callRouting_(std::make_shared<wirepath::CallRoutingSettings>()),
      endpoint_(report::kPipe, report::kInputLength, [this](const wirepath::Bytes& r) { pushInput(r); })
{
    setUp();
}

// For a headset created by the scenario registry, where only a reference to the model is at hand.
// The plain pointer means the model has to outlive the headset.
NewerHeadset::NewerHeadset(DeviceModel& owner, NewerHeadsetOptions options)
    : owner_(&owner),
      options_(std::move(options)),
      callRouting_(std::make_shared<wirepath::CallRoutingSettings>()),
      endpoint_(report::kPipe, report::kInputLength, [this](const wirepath::Bytes& r) { pushInput(r); })
{
    setUp();
}

// What every newer headset lists: call routing and its firmware version
// (answered by the update behaviour, from the running firmware).
wirepath::Metadata NewerHeadset::baseMetadata()
{
    wirepath::Metadata metadata;
    metadata.settings = wirepath::CallRoutingSettings::settingIds();
    metadata.settings.push_back(HeadsetUpdate::kFirmwareVersion);
    metadata.commands = wirepath::CallRoutingSettings::commandIds();
    return metadata;
}

// Common to both constructors. Needs model_ or owner_ to be set already, because the update
// behaviour gets a reference to the model.
void NewerHeadset::setUp()
{
    wirepath().setMetadata(baseMetadata());
    wirepath().addFeature(callRouting_);
    // Firmware update by file transfer: the behaviour sees requests before the parts.
    DeviceModel* model = owner_ ? owner_ : model_.lock().get();
    // Made even when enableUpdate is never called, since it also answers the firmware-version
    // setting. Registering it here puts it ahead of deviceManagement and fileStore, which join
    // later through addParts.
    update_ = std::make_shared<HeadsetUpdate>(*model, *deviceManagement_, *fileStore_);
    wirepath().addFeature(update_);
}

// Can be called again: the options are replaced each time, while the callbacks and parts are set
// up the first time only.
void NewerHeadset::enableUpdate(UpdateOptions options)
{
    update_->setOptions(std::move(options));
    if (hasUpdate_)
        return;
    // Set before addParts below, so that an "update" among part names finds the work done and
    // doesn't come back here.
    hasUpdate_ = true;
    // The callbacks hold the behaviour weakly, so the parts that store them don't keep it alive
    // once the headset is gone.
    std::weak_ptr<HeadsetUpdate> weak = update_;
    fileStore_->setOnClosed([weak](const std::string& name, const wirepath::FileStore::File& file) {
        if (auto update = weak.lock())
            update->onClosed(name, file);
    });
    deviceManagement_->setOnPowerState([weak](uint8_t mode) {
        if (auto update = weak.lock())
            update->onPowerState(mode);
    });
    // With this on, a removal leaves the partition in the table under its id with content 0,
    // instead of taking it out.
    deviceManagement_->setRemovalEmpties(true);
    // Registers both parts if they aren't yet and lists their settings and commands in the
    // metadata.
    addParts({"deviceManagement", "fileStore"});
}

// Takes either a count or a list of partitions. A count of 3 gives id 1 with content 0x8002 and
// the running version, then ids 2 and 3 with content and version 0.
void NewerHeadset::setPartitionsFromJson(const nlohmann::json& json)
{
    // Numbers may be written as JSON numbers or as text, where "0x409" is read as hexadecimal.
    const auto number = [](const nlohmann::json& value) -> uint16_t {
        if (value.is_string())
            return static_cast<uint16_t>(std::stoul(value.get<std::string>(), nullptr, 0));
        return value.get<uint16_t>();
    };
    std::vector<wirepath::DeviceManagementModel::Partition> partitions;
    try {
        if (json.is_number_integer()) {
            const auto count = json.get<uint16_t>();
            const uint16_t running = update_->runningVersion();
            for (uint16_t i = 0; i < count; ++i)
                partitions.push_back({static_cast<uint16_t>(i == 0 ? 0x8002 : 0), static_cast<uint16_t>(i == 0 ? running : 0),
                                      static_cast<uint16_t>(i + 1)});
        } else {
            // "content" and "id" are required and throw when missing; "version" falls back to 0.
            for (const auto& p : json)
                partitions.push_back({number(p.at("content")), number(p.value("version", nlohmann::json(0))),
                                      number(p.at("id"))});
        }
    } catch (const std::exception& e) {
        // Parsing and lookup errors come out as one exception type that names the option.
        throw std::invalid_argument(std::string("\"partitions\": ") + e.what());
    }
    // Reached only when the whole list has been read, so a bad entry leaves the earlier table in
    // place.
    deviceManagement_->setPartitions(std::move(partitions));
}

// The one way out for input reports: pipe answers, serial answers and released reports all pass
// here. Call it without holding mutex_.
void NewerHeadset::pushInput(const wirepath::Bytes& report)
{
    // True means the update behaviour has kept the report, and it goes out later through
    // releaseHeldInput. The null test covers the time before setUp has created the behaviour.
    if (update_ && update_->holdInput(report))
        return;
    // With a weakly held model that is already gone, the report is dropped.
    if (owner_) {
        owner_->pushInput(report);
    } else if (auto model = model_.lock()) {
        model->pushInput(report);
    }
}

// Returns a copy taken under the lock, so the caller can look through it while reports keep
// arriving.
HeadsetState NewerHeadset::state() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

// Replaces everything, counters and recorded changes included; whatever arrives between a state()
// and this call is lost. lastOutput_ is not reset, so a write that repeats the last value still
// doesn't count as a change.
void NewerHeadset::setState(const HeadsetState& state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
}

// Sends the serial answers that were kept under SerialAnswer::WhenReleased, in the order of their
// requests.
void NewerHeadset::releaseSerialAnswers()
{
    std::vector<std::vector<uint8_t>> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken out under the lock and sent after it, so that a call from the model back into this
        // headset can't block on mutex_.
        held.swap(heldSerials_);
    }
    for (auto& answer : held)
        pushInput(answer);
}

// The sum of two separate stores: serial answers kept here and reports kept by the update
// behaviour.
size_t NewerHeadset::heldInput(DeviceModel&)
{
    size_t serials = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        serials = heldSerials_.size();
    }
    return serials + update_->heldInput();
}

// Serial answers go first, then the update behaviour's reports in their own order. Returns how
// many were handed on.
size_t NewerHeadset::releaseHeldInput(DeviceModel&)
{
    std::vector<std::vector<uint8_t>> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held.swap(heldSerials_);
    }
    // Has to come before the sending below: this ends the behaviour's hold, and until then
    // pushInput would give it the same reports to keep again.
    for (auto& report : update_->releaseHeld())
        held.push_back(std::move(report));
    for (auto& report : held)
        pushInput(report);
    return held.size();
}

// Runs for each report the host writes. The empty test comes first because everything after it
// reads the report id from byte 0.
void NewerHeadset::onReport(DeviceModel&, const WriteRecord& report)
{
    if (report.bytes.empty())
        return;
    switch (report.operation) {
    case Operation::Write:
    case Operation::SetOutputReport:
        // A pipe chunk is used twice: joinPipeChunk records the message for a test to look at, and
        // the endpoint acts on it and answers.
        if (report.bytes[0] == report::kPipe) {
            joinPipeChunk(report.bytes);
            endpoint_.onOutputReport(report.bytes);
        }
        else if (report.bytes[0] == report::kCommand)
            onCommand(report.bytes);
        else
            onOutput(report.bytes);
        break;
    case Operation::SetFeature:
        onFeature(report.bytes);
        break;
    default:
        break;
    }
}

// Takes the lock for the whole report, so a reader of state() sees all of its fields applied or
// none.
void NewerHeadset::onOutput(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A short report carries nothing past its end: those fields read as 0, no change.
    forEachField(options_, bytes[0], Type::Output, [&](const Row& row, size_t offset) {
        // For the signed usage 0x8F a byte 0xFF is read as 255 and then widened to 0xFFFFFFFF,
        // which turns back into -1 when signOn is stored.
        uint32_t value = readBits(bytes, offset, row.bits);
        if (row.isSigned && row.bits == 8)
            value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(value)));
        onOutputFieldLocked(row.usage, value);
    });
}

// Applies one output field; the caller holds mutex_. A report carries all its fields at once, so
// for most usages 0 stands for "no change" and lets the host set one field without disturbing its
// neighbours.
void NewerHeadset::onOutputFieldLocked(uint16_t usage, uint32_t value)
{
    // A usage not written before starts from 0. Writing 0, 1, 1, 0 therefore records two changes,
    // the 1 and the last 0.
    const bool changed = lastOutput_[usage] != value;
    lastOutput_[usage] = value;
    if (changed && !contains(kUnrecorded, usage))
        state_.outputChanges.emplace_back(usage, value);
    switch (usage) {
    case 0x9E: state_.ringing = value != 0; return;
    // Counts each report that has the bit set, not just the change from 0 to 1: two such reports
    // in a row make two requests.
    case 0xF2:
        if (value != 0)
            ++state_.versionRequests;
        return;
    case 0x8F:
        if (value != 0)
            state_.signOn = static_cast<int8_t>(value);
        return;
    // 1 switches the audio on and 2 off, and anything else leaves it. The pipe memory is told the
    // value in each case.
    case 0x54:
        if (value == 1 || value == 2)
            state_.audioOn = value == 1;
        pipeMemory_.onAudioSwitch(value);
        return;
    case 0xB5:
        if (value != 0)
            state_.mute = static_cast<uint8_t>(value);
        return;
    // Switches, packed settings, restore defaults and the HID pipe mode.
    case 0xAA: state_.values[usage] = value & 0x7F; return; // bit 7 only marks a write
    // Switches are written as 1 for on and 2 for off but read back as 1 and 0, so a written 2 must
    // not be stored as it came.
    case 0xA4: case 0xA2: case 0xCB: case 0xCC: case 0xC8: case 0xCD: case 0x56: case 0x41:
        if (value == 1 || value == 2)
            state_.values[usage] = value == 1 ? 1 : 0;
        return;
    case 0x7F:
        if (value != 0)
            ++state_.defaultsRestored;
        return;
    // Stored as written, 0 included, unlike the value settings below.
    case 0x31: state_.values[usage] = value; return;
    default: break;
    }
    // The first list that matches with an acceptable value decides how the write is stored. For
    // example, 1 written to 0x52 is stored as 2, while 1 written to 0x24 stays 1. Usages in none
    // of the lists, such as 0xD2, leave only their entry in outputChanges.
    if (contains(kValueSettings, usage) && value != 0)
        state_.values[usage] = value;
    else if (contains(kLineUsages, usage) && (value == 1 || value == 2))
        state_.values[usage] = value == 1 ? 2 : 1;
    else if (contains(kHoldUsages, usage) && (value == 1 || value == 2))
        state_.values[usage] = value == 1 ? 1 : 0;
    else if (contains(kAdvancedValues, usage) && value != 0)
        state_.values[usage] = value;
    else if (contains(kAdvancedSwitches, usage) && (value == 1 || value == 2))
        state_.values[usage] = value == 1 ? 1 : 0;
}

// Joins the chunks of a pipe message: byte 1 is the chunk's number from 1, byte 2 the number of
// chunks, and the payload starts at byte 3. Payload bytes are kept to the end of the report, so
// any padding the host sends is part of the recorded message.
void NewerHeadset::joinPipeChunk(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < 3)
        return;
    const unsigned chunk = bytes[1];
    const unsigned count = bytes[2];
    std::lock_guard<std::mutex> lock(mutex_);
    // pipeChunk_ is the last chunk accepted, 0 between messages. Chunk 1 is in turn only between
    // messages; a later one must follow directly and name the same count. After 1 of 3, the chunk
    // 3 of 3 is out of turn.
    const bool inTurn = chunk == 1 ? pipeChunk_ == 0 : (chunk == pipeChunk_ + 1 && count == pipeCount_);
    if (!inTurn) {
        ++state_.chunksOutOfTurn;
        // The half-joined message is given up. A chunk 1 that arrives too early is counted as out
        // of turn as well but goes on below to start a new message.
        pipeBuffer_.clear();
        pipeChunk_ = 0;
        if (chunk != 1)
            return; // dropped: the message it belonged to is lost
    }
    if (chunk == 1)
        pipeBuffer_.clear();
    pipeChunk_ = chunk;
    pipeCount_ = count;
    pipeBuffer_.insert(pipeBuffer_.end(), bytes.begin() + 3, bytes.end());
    // The last chunk completes the message; a message of one chunk, 1 of 1, gets here at once.
    if (chunk == count) {
        // The last messages only: constant memory over a long transfer.
        constexpr size_t kKeptMessages = 256;
        // At the limit the oldest message goes, so positions in the list shift by one with each
        // message after the 256th.
        if (state_.pipeMessages.size() == kKeptMessages)
            state_.pipeMessages.erase(state_.pipeMessages.begin());
        state_.pipeMessages.push_back(std::move(pipeBuffer_));
        // A vector that has been moved from has unspecified contents, so it is emptied before the
        // next message.
        pipeBuffer_.clear();
        pipeChunk_ = 0;
    }
}

void NewerHeadset::onFeature(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A short feature report is ignored as a whole. Its missing fields would read as 0, and here 0
    // is stored like any other value.
    if (bytes.size() < reportLength(options_, bytes[0], Type::Feature))
        return;
    // Stores each named field of the report, zeros included, so a host that wants to change one
    // field has to send the others with their present values.
    forEachField(options_, bytes[0], Type::Feature, [&](const Row& row, size_t offset) {
        storeFeatureLocked(row.usage, readBits(bytes, offset, row.bits));
    });
}

// What a feature read shows for a usage; the caller holds mutex_.
uint32_t NewerHeadset::featureValueLocked(uint16_t usage) const
{
    switch (usage) {
    // Three sources in order: the link state from the pipe memory if it has one, then a link state
    // set in the headset's state, then 2 or 1 from the audio switch.
    case 0xA5:
        if (const auto link = pipeMemory_.linkState())
            return *link;
        return state_.audioLink ? *state_.audioLink : (state_.audioOn ? 2 : 1);
    case 0x54: return state_.audioOn ? 2 : 1;
    case 0xB5: return state_.mute;
    case 0xA1: return state_.featureBits;
    case 0x80: return state_.battery;
    case 0xC0: return state_.bootloaderVersion;
    case 0xEF: return state_.volumeSync;
    case 0x78: return state_.headsetPlugged;
    case 0x34: return state_.btConnection;
    // A setting never written reads as 0.
    default: {
        auto it = state_.values.find(usage);
        return it == state_.values.end() ? 0 : it->second;
    }
    }
}

// Counterpart of featureValueLocked for a written feature report; the caller holds mutex_. Usages
// whose value follows from something else are left alone.
void NewerHeadset::storeFeatureLocked(uint16_t usage, uint32_t value)
{
    switch (usage) {
    case 0xA5: return; // the audio state follows the audio switch
    case 0x54: return;
    case 0xB5: state_.mute = static_cast<uint8_t>(value); return;
    case 0xA1: state_.featureBits = static_cast<uint8_t>(value); return;
    case 0x80: state_.battery = static_cast<uint8_t>(value); return;
    case 0xC0: return; // the boot-loader version is read only
    case 0xEF: state_.volumeSync = value != 0; return;
    case 0x78: state_.headsetPlugged = value != 0; return;
    case 0x34: state_.btConnection = value != 0; return;
    // Stored without the translation that output writes get: 1 written here to 0x52 reads back as
    // 1, whereas 1 written to the output usage reads back as 2.
    default: state_.values[usage] = value; return;
    }
}

std::optional<std::vector<uint8_t>> NewerHeadset::onGetFeature(DeviceModel&, uint8_t reportId)
{
    const size_t length = reportLength(options_, reportId, Type::Feature);
    // Only the id byte: the table has no feature fields for this report, so there is nothing to
    // answer.
    if (length <= 1)
        return std::nullopt;
    // Zeroed because writeBits only sets bits; unnamed fields and padding stay 0 in the answer.
    std::vector<uint8_t> answer(length, 0);
    answer[0] = reportId;
    std::lock_guard<std::mutex> lock(mutex_);
    forEachField(options_, reportId, Type::Feature, [&](const Row& row, size_t offset) {
        writeBits(answer, offset, row.bits, featureValueLocked(row.usage));
    });
    return answer;
}

// Only the wireless link button can be asked for this way; it is the lowest bit of byte 1.
std::optional<std::vector<uint8_t>> NewerHeadset::onGetInputReport(DeviceModel&, uint8_t reportId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (reportId == report::kInputButtons)
        return std::vector<uint8_t>{report::kInputButtons, static_cast<uint8_t>(state_.wirelessButton ? 1 : 0)};
    return std::nullopt;
}

// Handles the command report: pipe-memory commands first, then serial-number requests. Both need
// usage 0x30 to be Present, and under any other variant the headset stays silent.
void NewerHeadset::onCommand(const std::vector<uint8_t>& bytes)
{
    if (PipeMemory::handles(bytes) && variantOf(options_, 0x30) == UsageVariant::Present) {
        onPipeCommand(bytes, reportLength(options_, report::kCommand, Type::Input));
        return;
    }
    constexpr uint8_t kSerialRequest = 0xDE;
    if (bytes.size() < 4 || bytes[1] != kSerialRequest || variantOf(options_, 0x30) != UsageVariant::Present)
        return;
    // The setting id is sent high byte first: 0x04, 0x09 is 0x0409.
    const uint16_t settingId = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
    // The id byte plus 20 data bytes, 21 in all. The serial number starts at byte 5, which leaves
    // room for 16 bytes; byte 4 stays 0.
    std::vector<uint8_t> answer(reportLength(options_, report::kCommand, Type::Input), 0);
    answer[0] = report::kCommand;
    answer[1] = kSerialRequest;
    answer[2] = bytes[2];
    answer[3] = bytes[3];
    // Copied out under the lock so that the answer can be sent after it is released.
    SerialAnswer mode;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.serialRequests.push_back(settingId);
        // A setting id without a serial number is still answered, with zeros in its place.
        auto it = state_.serialNumbers.find(settingId);
        if (it != state_.serialNumbers.end())
            std::copy(it->second.begin(), it->second.end(), answer.begin() + 5);
        mode = state_.serialAnswer;
        if (mode == SerialAnswer::WhenReleased)
            heldSerials_.push_back(answer);
    }
    if (mode == SerialAnswer::AtOnce)
        pushInput(answer);
}

std::shared_ptr<NewerHeadset> attachNewerHeadset(const std::shared_ptr<DeviceModel>& model,
                                                 const NewerHeadsetOptions& options)
{
    // Registration can't happen in the constructor, since the model needs a shared pointer to the
    // headset. The model's descriptor is not touched here, so it should have been built from the
    // same options.
    auto headset = std::make_shared<NewerHeadset>(model, options);
    model->setResponder(headset);
    return headset;
}

// Registers the named parts and then publishes the metadata. The flags keep a part named twice, or
// already added by enableUpdate, from being registered again.
void NewerHeadset::addParts(const std::vector<std::string>& names)
{
    for (const auto& name : names) {
        if (name == "deviceManagement" && !hasDeviceManagement_) {
            hasDeviceManagement_ = true;
            wirepath().addFeature(deviceManagement_);
        } else if (name == "fileStore" && !hasFileStore_) {
            hasFileStore_ = true;
            wirepath().addFeature(fileStore_);
        } else if (name == "headsetSettings" && !hasHeadsetSettings_) {
            hasHeadsetSettings_ = true;
            wirepath().addFeature(headsetSettings_);
        } else if (name == "dspTuning" && !hasDspTuning_) { // DSP tuning channel
            hasDspTuning_ = true;
            wirepath().addFeature(dspTuning_);
        } else if (name == "update") { // firmware update by file transfer
            // enableUpdate calls addParts in turn, but only with the two part names it needs, so
            // the nesting ends there.
            if (!hasUpdate_)
                enableUpdate();
        } else if (name != "callRouting" && name != "deviceManagement" && name != "fileStore" &&
                   name != "headsetSettings" && name != "dspTuning") {
            // Thrown before the metadata is set: parts named ahead of the unknown one are
            // registered but not yet listed.
            throw std::invalid_argument("unknown Wirepath device part: " + name);
        }
    }
    // Built afresh from the flags and not from this call's names, so that a later call doesn't
    // drop the parts of an earlier one from the list.
    wirepath::Metadata metadata = baseMetadata();
    if (hasDeviceManagement_) {
        const auto settings = wirepath::DeviceManagementModel::settingIds();
        const auto commands = wirepath::DeviceManagementModel::commandIds();
        metadata.settings.insert(metadata.settings.end(), settings.begin(), settings.end());
        metadata.commands.insert(metadata.commands.end(), commands.begin(), commands.end());
    }
    if (hasHeadsetSettings_) {
        const auto settings = wirepath::HeadsetSettings::settingIds();
        const auto commands = wirepath::HeadsetSettings::commandIds();
        metadata.settings.insert(metadata.settings.end(), settings.begin(), settings.end());
        metadata.commands.insert(metadata.commands.end(), commands.begin(), commands.end());
    }
    if (hasDspTuning_) // DSP tuning channel
        metadata.commands.push_back(wirepath::TuningResponder::kTuningCommand);
    wirepath().setMetadata(std::move(metadata));
}

// Makes the model name "newerHeadset" available to scenarios; call it before loading a scenario
// that uses the name.
void registerNewerHeadsetModel()
{
    registerModel("newerHeadset", [](DeviceModel& model, const nlohmann::json& json) -> std::shared_ptr<Responder> {
        // Parsed before the model is touched, so that a bad option throws with the descriptor
        // still unchanged.
        NewerHeadsetOptions options = NewerHeadsetOptions::fromJson(json);
        // Has to come before the options are moved into the headset on the next line.
        model.setDescriptor(newerHeadsetDescriptor(options));
        auto headset = std::make_shared<NewerHeadset>(model, std::move(options));
        if (json.is_object() && json.contains("parts"))
            headset->addParts(json.at("parts").get<std::vector<std::string>>());
        // Firmware update by file transfer: its options and the partition table.
        if (json.is_object() && json.contains("update")) {
            // "otaReady": what the device-management part answers the host's
            // readiness query (not ready unless asked for).
            nlohmann::json update = json.at("update");
            // Belongs to the device-management part and not to the update options, so it is read
            // here and removed from the copy before UpdateOptions parses the rest.
            bool otaReady = false;
            if (update.is_object() && update.contains("otaReady")) {
                if (!update.at("otaReady").is_boolean())
                    throw std::invalid_argument("\"otaReady\" is not true or false");
                otaReady = update.at("otaReady").get<bool>();
                update.erase("otaReady");
            }
            // If "parts" already named "update", the behaviour is running with default options,
            // and this call replaces them.
            headset->enableUpdate(UpdateOptions::fromJson(update));
            headset->deviceManagement().setOTAReady(otaReady);
        }
        // Independent of "update" and "parts": the table is filled even when the device-management
        // part isn't registered.
        if (json.is_object() && json.contains("partitions"))
            headset->setPartitionsFromJson(json.at("partitions"));
        // Base-station mode: headsets docked when the base is plugged in,
        // announced once the host has opened its Wirepath session.
        if (json.is_object() && json.contains("children")) {
            const auto& children = json.at("children");
            if (!children.is_array() || children.size() > 15)
                throw std::invalid_argument("\"children\" is not a list of at most 15 headsets");
            // Children are connected in list order, and the first one that finds no place ends the
            // loading with an exception.
            for (const auto& child : children)
                if (!wirepath::connectHeadset(headset->wirepath(), wirepath::ConnectedHeadsetOptions::fromJson(child),
                                              false))
                    throw std::invalid_argument("a child's port has no free place in the base's route");
        }
        return headset;
    });
}

} // namespace sim::headset
