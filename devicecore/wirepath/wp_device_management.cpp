// Device-management commands over Wirepath: partitions, power state,
// readiness for an over-the-air update, language, stack version, the single
// remote lock, the tombstone, the test interface and the indirect event
// simulation. The firmware-update drivers over Wirepath use most of them.

#include "devicecore/wirepath/wp_operation_frame.h"

#include <algorithm>

namespace KRVDeviceCore {

using namespace wpframe;

namespace {

// Ids, and the elements after the id: requests (host) and answers (device).
//   0x0E1C  get: partition (u16) -> partition, content, version, id (4 x u16)
//           command: partition (u16)            remove the partition
//   0x0E24  get: -> partition (u16); command: partition (u16)   target partition
//   0x0814  get: state (u8) -> u8, value (u16); command: state (u8)   power state
//   0x0818  get: -> ready (bool)                over-the-air update readiness
//   0x0E26  command: three u16                  mount a partition
//   0x0E1A  get: -> language (u16); command: language (u16)
//   0x0E1B  get: -> languages (u16 list)
//   0x0A3A  command, no value                   clear the tombstone
//   0x1000  command: bool                       test interface
//   0x1004  command: u16 value, byte list of 310 (simulationBytes)
//   0x0A1F  get: -> u8, u16, u16                stack version
//   0x0A4C  command: bool                       single remote lock
constexpr uint16_t kPartitionInfo = 0x0E1C;
constexpr uint16_t kTargetPartition = 0x0E24;
constexpr uint16_t kPowerState = 0x0814;
constexpr uint16_t kOTADFUReady = 0x0818;
constexpr uint16_t kMountPartition = 0x0E26;
constexpr uint16_t kLanguage = 0x0E1A;
constexpr uint16_t kSupportedLanguages = 0x0E1B;
constexpr uint16_t kClearTombstone = 0x0A3A;
constexpr uint16_t kTestInterface = 0x1000;
constexpr uint16_t kIndirectEventSimulation = 0x1004;
constexpr uint16_t kStackVersion = 0x0A1F;
constexpr uint16_t kSingleRemoteLock = 0x0A4C;

// The byte list of an indirect event simulation, 310 bytes, 16-bit values
// little-endian (unlike the elements around it):
//   0   low bytes of value1, value2, value3
//   3   octet1, octet2
//   5   count1 (2)
//   7   list1: all 100 entries (2 each)
//   207 count2 (2)
//   209 list2: the low byte of all 100 entries
//   309 low byte of value4
constexpr size_t kSimulationListEntries = 100;
constexpr size_t kSimulationBytes = 3 + 2 + 2 + 2 * kSimulationListEntries + 2 + kSimulationListEntries + 1;

std::vector<unsigned char> simulationBytes(const SimulatedEvent& s)
{
    std::vector<unsigned char> out;
    out.reserve(kSimulationBytes);
    const auto little16 = [&](uint16_t v) {
        out.push_back(static_cast<unsigned char>(v & 0xFF));
        out.push_back(static_cast<unsigned char>(v >> 8));
    };
    for (uint32_t v : {s.value1, s.value2, s.value3})
        out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(s.octet1);
    out.push_back(s.octet2);
    little16(s.count1);
    for (uint16_t v : s.list1)
        little16(v);
    little16(s.count2);
    for (int16_t v : s.list2)
        out.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) & 0xFF));
    out.push_back(static_cast<unsigned char>(s.value4 & 0xFF));
    return out;
}

} // namespace

DMResult WPDeviceSettings::getPartitionInfoX(uint16_t& partition, uint16_t* contentId, uint16_t* version,
                                             uint16_t* partitionId)
{
    return runGuarded(*this, WP_OPERATION("getPartitionInfoX"), [&](WPContext& context) {
        if (!contentId || !version || !partitionId)
            return DM_RESULT_INVALID_ARGUMENT;
        WPPacket packet = WPDeviceSettings::makeRequest(context, kWPGetSetting, kPartitionInfo);
        packet.addElement(u16Element(partition));
        const DMResult result = ResponseX(packet, context);
        if (result != DM_RESULT_SUCCESS)
            return result;
        const auto a = answerElement<unsigned short>(packet, 1);
        const auto b = answerElement<unsigned short>(packet, 2);
        const auto c = answerElement<unsigned short>(packet, 3);
        const auto d = answerElement<unsigned short>(packet, 4);
        if (!a || !b || !c || !d)
            return DM_RESULT_ERROR;
        partition = *a;
        *contentId = *b;
        *version = *c;
        *partitionId = *d;
        return DM_RESULT_SUCCESS;
    });
}

DMResult WPDeviceSettings::removePartitionX(uint16_t partition)
{
    return command(*this, WP_OPERATION("removePartitionX"), kPartitionInfo, {u16Element(partition)});
}

DMResult WPDeviceSettings::setTargetPartitionX(uint16_t partition)
{
    return command(*this, WP_OPERATION("setTargetPartitionX"), kTargetPartition, {u16Element(partition)});
}

DMResult WPDeviceSettings::setDevicePowerStateX(uint8_t state)
{
    return command(*this, WP_OPERATION("setDevicePowerStateX"), kPowerState, {makeValueElement(state)});
}

DMResult WPDeviceSettings::getDevicePowerStateX(uint8_t which, uint16_t* state)
{
    // Element 1 repeats the state asked for; element 2 is the answer.
    return getOne<unsigned short>(*this, WP_OPERATION("getDevicePowerStateX"), kPowerState, 2, state,
                                  {makeValueElement(which)});
}

DMResult WPDeviceSettings::getOTADFUReadyX(bool* ready)
{
    return getOne<bool>(*this, WP_OPERATION("getOTADFUReadyX"), kOTADFUReady, 1, ready);
}

DMResult WPDeviceSettings::getTargetPartitionX(uint16_t* partition)
{
    return getOne<unsigned short>(*this, WP_OPERATION("getTargetPartitionX"), kTargetPartition, 1, partition);
}

DMResult WPDeviceSettings::mountPartitionX(uint16_t partition, uint16_t language, uint16_t version)
{
    return command(*this, WP_OPERATION("mountPartitionX"), kMountPartition,
                   {u16Element(partition), u16Element(language), u16Element(version)});
}

DMResult WPDeviceSettings::setLanguageX(uint16_t language)
{
    return command(*this, WP_OPERATION("setLanguageX"), kLanguage, {u16Element(language)});
}

DMResult WPDeviceSettings::getLanguageX(uint16_t* language)
{
    return getOne<unsigned short>(*this, WP_OPERATION("getLanguageX"), kLanguage, 1, language);
}

DMResult WPDeviceSettings::getSupportedLanguagesX(uint16_t* languages, uint32_t* count)
{
    return runGuarded(*this, WP_OPERATION("getSupportedLanguagesX"), [&](WPContext& context) {
        if (!count)
            return DM_RESULT_INVALID_ARGUMENT;
        WPPacket packet = WPDeviceSettings::makeRequest(context, kWPGetSetting, kSupportedLanguages);
        const DMResult result = ResponseX(packet, context);
        if (result != DM_RESULT_SUCCESS)
            return result;
        const auto list = answerElement<std::vector<unsigned short>>(packet, 1);
        if (!list)
            return DM_RESULT_ERROR;
        if (list->size() > *count || !languages)
            return DM_RESULT_INVALID_ARGUMENT;
        std::copy(list->begin(), list->end(), languages);
        *count = static_cast<uint32_t>(list->size());
        return DM_RESULT_SUCCESS;
    });
}

DMResult WPDeviceSettings::clearTombstone()
{
    return runPlain(WP_OPERATION("clearTombstone"), [&] {
        return Request(WPDeviceSettings::makeRequest(nullptr, kWPPerformCommand, kClearTombstone));
    });
}

DMResult WPDeviceSettings::setTestInterface(bool enabled)
{
    return runPlain(WP_OPERATION("setTestInterface"), [&] {
        WPPacket packet = WPDeviceSettings::makeRequest(nullptr, kWPPerformCommand, kTestInterface);
        packet.addElement(boolElement(enabled));
        return Request(packet);
    });
}

DMResult WPDeviceSettings::setIndirectEventSimulation(uint16_t value, const SimulatedEvent& event)
{
    return runPlain(WP_OPERATION("setIndirectEventSimulation"), [&] {
        if (event.count1 > kSimulationListEntries || event.count2 > kSimulationListEntries)
            return DM_RESULT_INVALID_ARGUMENT;
        WPPacket packet = WPDeviceSettings::makeRequest(nullptr, kWPPerformCommand, kIndirectEventSimulation);
        packet.addElement(u16Element(value));
        packet.addElement(makeValueElement(simulationBytes(event)));
        return Request(packet);
    });
}

DMResult WPDeviceSettings::getStackVersionX(uint8_t* a, uint16_t* b, uint16_t* stackVersion)
{
    return runGuarded(*this, WP_OPERATION("getStackVersionX"), [&](WPContext& context) {
        if (!a || !b || !stackVersion)
            return DM_RESULT_INVALID_ARGUMENT;
        WPPacket packet = WPDeviceSettings::makeRequest(context, kWPGetSetting, kStackVersion);
        const DMResult result = ResponseX(packet, context);
        if (result != DM_RESULT_SUCCESS)
            return result;
        const auto first = answerElement<unsigned char>(packet, 1);
        const auto second = answerElement<unsigned short>(packet, 2);
        const auto third = answerElement<unsigned short>(packet, 3);
        if (!first || !second || !third)
            return DM_RESULT_ERROR;
        *a = *first;
        *b = *second;
        *stackVersion = *third;
        return DM_RESULT_SUCCESS;
    });
}

DMResult WPDeviceSettings::setSingleRemoteLockX(bool locked)
{
    return command(*this, WP_OPERATION("setSingleRemoteLockX"), kSingleRemoteLock, {boolElement(locked)});
}

} // namespace KRVDeviceCore
