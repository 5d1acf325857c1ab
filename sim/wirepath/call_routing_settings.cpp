/*
 * Answers get and command requests for call routing settings from one table of ids. onRequest
 * reads the id, serves the two plain lists itself, and passes other ids through find, which turns
 * an id into a setting and a line for answerGet or answerCommand. The values, lists and
 * technologies are shared with the setters under mutex_, so a test can change them between
 * requests.
 */
#include "sim/wirepath/call_routing_settings.h"

namespace sim::wirepath {

namespace {

constexpr uint16_t kLineList = 0x0F00;
constexpr uint16_t kConnectionTechnologies = 0x0C04;
constexpr size_t kLines = 3;
constexpr size_t kToneControlLines = 2; // PSTN and VOIP

// A per-line id names its line by itself. With the shared id a get returns the lines together, and
// a command carries the line in its payload.
struct IdRow {
    uint16_t perLine[3]; // by line code; 0 where there is none
    uint16_t shared;
};

// Indexed by CallRoutingSettings::Setting.
constexpr IdRow kIds[] = {
    {{0x0F17, 0x0F16, 0x0F15}, 0x0F02},
    {{0x0F1B, 0x0F19, 0x0F18}, 0x0F04},
    {{0x0F21, 0x0F1F, 0x0F1D}, 0x0F06},
    {{0, 0, 0}, 0x0F1A},
};

} // namespace

// The two lists plus every id in the table, 15 in all.
std::vector<uint16_t> CallRoutingSettings::settingIds()
{
    std::vector<uint16_t> ids{kLineList, kConnectionTechnologies};
    for (const IdRow& row : kIds) {
        for (uint16_t id : row.perLine)
            if (id != 0)
                ids.push_back(id);
        ids.push_back(row.shared);
    }
    return ids;
}

// Leaves out the two lists, which onRequest answers only to a get.
std::vector<uint16_t> CallRoutingSettings::commandIds()
{
    std::vector<uint16_t> ids;
    for (const IdRow& row : kIds) {
        for (uint16_t id : row.perLine)
            if (id != 0)
                ids.push_back(id);
        ids.push_back(row.shared);
    }
    return ids;
}

// Writes the same cell a command would, but sends no message. at() checks both indexes and throws
// when one is out of range.
void CallRoutingSettings::set(Setting setting, uint8_t line, uint8_t value)
{
    std::lock_guard lock(mutex_);
    values_.at(setting).at(line) = value;
}

uint8_t CallRoutingSettings::get(Setting setting, uint8_t line) const
{
    std::lock_guard lock(mutex_);
    return values_.at(setting).at(line);
}

// Changes only the answer to kLineList; the number of lines in the other answers stays fixed by
// kLines and kToneControlLines.
void CallRoutingSettings::setLines(Bytes lines)
{
    std::lock_guard lock(mutex_);
    lines_ = std::move(lines);
}

void CallRoutingSettings::setConnectionTechnologies(Bytes first, Bytes second)
{
    std::lock_guard lock(mutex_);
    technologiesFirst_ = std::move(first);
    technologiesSecond_ = std::move(second);
}

std::optional<CallRoutingSettings::Found> CallRoutingSettings::find(uint16_t id)
{
    for (int setting = 0; setting < 4; ++setting) {
        const IdRow& row = kIds[setting];
        if (row.shared == id)
            return Found{static_cast<Setting>(setting), -1};
        for (int line = 0; line < 3; ++line)
            if (row.perLine[line] == id)
                return Found{static_cast<Setting>(setting), line};
    }
    return std::nullopt;
}

// True means one answer was added; false leaves `answers` untouched.
bool CallRoutingSettings::onRequest(const SimMessage& request, std::vector<SimMessage>& answers)
{
    if (request.packetType != 1)
        return false;
    // The same reader goes on to answerCommand, which continues right after the id.
    PayloadReader reader(request.payload);
    const auto id = reader.u16();
    if (!id)
        return false;
    // Held until the answer is built; answerGet and answerCommand rely on it and do not lock.
    std::lock_guard lock(mutex_);
    if (request.messageType == kGetSetting && *id == kLineList) {
        answers.push_back(deviceMessage(kSettingSuccess, PayloadWriter().u16(*id).bytes(lines_).data()));
        return true;
    }
    if (request.messageType == kGetSetting && *id == kConnectionTechnologies) {
        answers.push_back(deviceMessage(
            kSettingSuccess, PayloadWriter().u16(*id).bytes(technologiesFirst_).bytes(technologiesSecond_).data()));
        return true;
    }
    const auto found = find(*id);
    if (!found)
        return false;
    if (request.messageType == kGetSetting)
        answers.push_back(answerGet(*id, *found));
    else if (request.messageType == kPerformCommand)
        answers.push_back(answerCommand(*id, *found, reader));
    else
        return false;
    return true;
}

SimMessage CallRoutingSettings::answerGet(uint16_t id, const Found& found) const
{
    PayloadWriter payload;
    payload.u16(id);
    const auto& values = values_[found.setting];
    if (found.line >= 0) {
        payload.u8(values[found.line]);
    } else {
        const size_t lines = found.setting == kToneControl ? kToneControlLines : kLines;
        // Line order, one byte each: three values, or two for tone control.
        payload.bytes(Bytes(values.begin(), values.begin() + lines));
    }
    return deviceMessage(kSettingSuccess, payload.data());
}

// A command without its values, or with a line the setting does not have, is
// refused with a command exception.
SimMessage CallRoutingSettings::answerCommand(uint16_t id, const Found& found, PayloadReader& values)
{
    // A shared id is followed by line and value, a per-line id by the value alone: 0x0F04 with 1,
    // 2 does the same as 0x0F19 with 2.
    int line = found.line;
    if (line < 0) {
        const auto given = values.u8();
        const size_t lines = found.setting == kToneControl ? kToneControlLines : kLines;
        if (!given || *given >= lines)
            return deviceMessage(kCommandException, PayloadWriter().u16(id).data());
        line = *given;
    }
    const auto value = values.u8();
    if (!value)
        return deviceMessage(kCommandException, PayloadWriter().u16(id).data());
    // Reached only once line and value are both there, so a refused command changes nothing. The
    // value itself is not checked.
    values_[found.setting][line] = *value;
    return deviceMessage(kCommandSuccess, PayloadWriter().u16(id).data());
}

} // namespace sim::wirepath
