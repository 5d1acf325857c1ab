// The operations of the settings object's faces stand at fixed positions:
// other libraries (the firmware-update manager) call them by position. Each
// face's operations are checked against their positions in its virtual table,
// and the update manager's file-transfer and partition positions are called
// through the raw table of the IWPCommands face.
//
// Positions are read from pointers to virtual members as the Itanium C++ ABI
// lays them out (the byte offset in the table, plus one). A virtual
// destructor takes two entries there; IWPSettings declares one at position 4
// (through IWPSetup), so its later positions sit one entry further on.

#include "devicecore/wirepath/wp_operations_test_rig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devicecore/wirepath/wp_known_ids.h"
#include "sim/wirepath/call_routing_settings.h"

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>

namespace {

using namespace KRVDeviceCore;
using krvtest::OperationsRig;

// Their arguments are passed by position as well: the value before the
// simulated event; the answer buffer and its length before the wait time.
static_assert(std::is_same_v<decltype(&IWPCommands::setIndirectEventSimulation),
                             DMResult (IWPCommands::*)(uint16_t, const SimulatedEvent&)>);
// The whole member type is compared, so a changed argument order, width or constness stops the
// build. The position checks further down see table slots and would pass such a change, while a
// caller compiled apart would put its arguments in the wrong places.
static_assert(std::is_same_v<decltype(&IWPCommands::setDspTuningCommand),
                             DMResult (IWPCommands::*)(const uint8_t*, uint32_t, uint8_t*, uint32_t*, uint32_t)>);
// The signal-strength configuration is passed by value.
static_assert(std::is_same_v<decltype(&IWPCommands::setSignalStrengthEventsX),
                             DMResult (IWPCommands::*)(SignalStrengthConfiguration)>);
// The product id is a 32-bit value taken by reference.
static_assert(std::is_same_v<decltype(&IWPSettings::setHeadsetProductIdX),
                             DMResult (IWPSettings::*)(const uint32_t&, WPContext)>);

// Calls an operation with default arguments (zeros, empty contexts, pointers
// to zeroed storage): its result, or nothing when it gives no DMResult.
using Caller = std::function<std::optional<int>(WPDeviceSettings&)>;

// One line of a face's list: the position the callers rely on, the entry measured from the member
// pointer, and a way to call the operation. The first two are kept apart because a virtual
// destructor makes them differ.
struct Slot {
    // Counts a destructor as one position, unlike the entry below.
    size_t position;
    const char* name;
    // Zero-based index into the virtual table as entryOf computes it, in units of one pointer.
    size_t entry;
    // Empty for a member that cannot be reached from the engine and for the destructor. Calling an
    // empty std::function throws std::bad_function_call, so a loop over slots must leave such
    // entries out first.
    Caller call;
};

// The storage of one argument for the call.
template <typename T>
struct Arg {
    // The braces value-initialise the argument, so numbers and flags start at zero. Removing const
    // and volatile keeps the storage an ordinary object even for a qualified parameter type.
    std::remove_cv_t<T> value{};
    T get() { return value; }
};

// A pointer parameter gets 64 zeroed items instead of a single one, so an operation that fills a
// short buffer has room. A length passed by pointer reads as 0, since its first item is zero too.
template <typename U>
struct Arg<U*> {
    using Item = std::remove_const_t<U>;
    // No array can be made of void or of an abstract class, so those parameters receive a null
    // pointer.
    static constexpr bool kNull = std::is_void_v<U> || std::is_abstract_v<U>;
    // Naming std::array<void, 64> as a template argument does not instantiate it, so this line
    // compiles for void as well; the member is then a plain char that nothing reads.
    std::conditional_t<kNull, char, std::array<Item, 64>> items{};
    U* get()
    {
        // This has to be if constexpr: with kNull set, items is a char without data(), and the
        // discarded branch is not instantiated.
        if constexpr (kNull)
            return nullptr;
        else
            return items.data();
    }
};

// A reference parameter needs an object that outlives the expression. The value sits in the
// caller's tuple, so the reference stays valid until the operation has returned.
template <typename U>
struct Arg<U&> {
    // Const is dropped for the storage and comes back through U& in get(), so one template serves
    // both const inputs and outputs.
    std::remove_const_t<U> value{};
    U& get() { return value; }
};

// Turns a member pointer into a call that needs nothing but the engine. R and A are deduced from
// the pointer, and F is the class that declares the member, which for an inherited member is the
// base and not the face named in the list.
template <typename F, typename R, typename... A>
Caller callerOf(R (F::*member)(A...))
{
    // A member of a base the engine holds more than once (Release) is not called.
    if constexpr (!std::is_convertible_v<WPDeviceSettings*, F*>)
        return {};
    else
        return [member](WPDeviceSettings& engine) -> std::optional<int> {
        // Binding to the face first makes the call go through that face's own table, as a library
        // holding the interface would do. The conversion compiles because the test above has ruled
        // out a base that is missing or ambiguous.
        F& face = engine;
        // Built anew on every call, so values written by one operation do not become the input of
        // the next. The tuple also owns the storage behind the pointers and references until
        // std::apply returns.
        std::tuple<Arg<A>...> args;
        return std::apply(
            [&](auto&... arg) -> std::optional<int> {
                // Decided at compile time: an operation may return void or a type that cannot be
                // cast to int, and the first branch would not compile for it.
                if constexpr (std::is_same_v<R, DMResult>) {
                    return static_cast<int>((face.*member)(arg.get()...));
                } else {
                    (face.*member)(arg.get()...);
                    // An empty optional compares unequal to any result code, so an operation
                    // without a DMResult cannot be counted as one that answers 5.
                    return std::nullopt;
                }
            },
            args);
    };
}

// Reads the table index out of a pointer to a virtual member. The pointer word holds the byte
// offset plus one: with 8-byte pointers the third entry is stored as 17, and (17 - 1) / 8 gives 2.
template <typename F>
size_t entryOf(F member)
{
    // Mirrors the two words of a member pointer. The adjustment says how far to move the object
    // pointer before the call; it has no part in the index and is declared to make the sizes
    // agree.
    struct Representation {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    };
    // Guards the memcpy below: on an ABI whose member pointers have another size the build stops
    // here instead of reading a wrong word.
    static_assert(sizeof(F) == sizeof(Representation));
    Representation r;
    // A member pointer cannot be cast to an integer or a data pointer, so its bytes are copied
    // out.
    std::memcpy(&r, &member, sizeof r);
    // A non-virtual member would hold a function address here, with the low bit clear. EXPECT is
    // used because ASSERT returns without a value and does not compile in a function returning
    // size_t.
    EXPECT_EQ(r.pointer & 1, 1u) << "not a virtual member";
    return (r.pointer - 1) / sizeof(void*);
}

// The name is used twice: as text, for messages and for the skip list of the calling test, and as
// the member whose entry is measured. Both come from one token, so the text cannot drift from the
// member.
#define AT(face, position, name) Slot{position, #name, entryOf(&face::name), callerOf(&face::name)}
// For overloaded names such as setWPData, &face::name alone is ambiguous; the cast to the given
// member type picks the overload. The same cast is needed for the entry and for the caller, or the
// two could describe different members.
#define AT_AS(face, position, name, type) \
    Slot{position, #name, entryOf(static_cast<type>(&face::name)), callerOf(static_cast<type>(&face::name))}

// Checks one list in two ways: that it is complete and in order, and that the measured entries
// agree with it. From shiftFrom on, one entry is added for the destructor's second slot; the
// default SIZE_MAX means no shift.
void expectPositions(const std::vector<Slot>& slots, size_t count, size_t shiftFrom = SIZE_MAX)
{
    // Catches an operation dropped from the end of a list, which the loop would not notice. ASSERT
    // leaves this function alone; the test that called it goes on.
    ASSERT_EQ(slots.size(), count);
    for (size_t i = 0; i < slots.size(); ++i) {
        const Slot& slot = slots[i];
        // Comparing with the index rules out gaps and duplicates, so a position typed twice is
        // reported as a mistake of the list and not of the interface.
        EXPECT_EQ(slot.position, i) << slot.name << " listed out of order";
        // With shiftFrom 5, position 4 is expected at entry 4, position 5 at entry 6 and position
        // 69 at entry 70.
        const size_t expected = slot.position >= shiftFrom ? slot.position + 1 : slot.position;
        EXPECT_EQ(slot.entry, expected) << slot.name << " is not at position " << slot.position;
    }
}

// A function and not a constant, so that the EXPECT inside entryOf runs within a test. The get and
// set of a value are neighbours: gets are even up to 52, then restoreDefaultSettings at 54 stands
// alone and the gets after it are odd.
std::vector<Slot> deviceSettingsSlots()
{
    using F = IDeviceSettings;
    return {AT(F, 0, getVOIPRing),          AT(F, 1, setVOIPRing),
         AT(F, 2, getVOIPBandwidth),     AT(F, 3, setVOIPBandwidth),
         AT(F, 4, getVOIPRingVolume),    AT(F, 5, setVOIPRingVolume),
         AT(F, 6, getVOIPToneControl),   AT(F, 7, setVOIPToneControl),
         AT(F, 8, getPSTNRing),          AT(F, 9, setPSTNRing),
         AT(F, 10, getPSTNBandwidth),    AT(F, 11, setPSTNBandwidth),
         AT(F, 12, getPSTNRingVolume),   AT(F, 13, setPSTNRingVolume),
         AT(F, 14, getPSTNToneControl),  AT(F, 15, setPSTNToneControl),
         AT(F, 16, getMobileRing),       AT(F, 17, setMobileRing),
         AT(F, 18, getMobileBandwidth),  AT(F, 19, setMobileBandwidth),
         AT(F, 20, getMobileRingVolume), AT(F, 21, setMobileRingVolume),
         AT(F, 22, getMuteTone),         AT(F, 23, setMuteTone),
         AT(F, 24, getToneVolume),       AT(F, 25, setToneVolume),
         AT(F, 26, getMuteToneVolume),   AT(F, 27, setMuteToneVolume),
         AT(F, 28, getActiveCallRing),   AT(F, 29, setActiveCallRing),
         AT(F, 30, getAntiStartleEnabled), AT(F, 31, setAntiStartleEnabled),
         AT(F, 32, getAudioLimit),       AT(F, 33, setAudioLimit),
         AT(F, 34, getG616Enabled),      AT(F, 35, setG616Enabled),
         AT(F, 36, getOTAEnabled),       AT(F, 37, setOTAEnabled),
         AT(F, 38, getDocksenseEnabled), AT(F, 39, setDocksenseEnabled),
         AT(F, 40, getPowerMode),        AT(F, 41, setPowerMode),
         AT(F, 42, getData),             AT(F, 43, setData),
         AT(F, 44, isPasswordProtected), AT(F, 45, getDECTMode),
         AT(F, 46, getTWAPeriod),        AT(F, 47, setTWAPeriod),
         AT(F, 48, getPhoneLine),        AT(F, 49, setPhoneLine),
         AT(F, 50, getBTInterfaceEnabled), AT(F, 51, setBTInterfaceEnabled),
         AT(F, 52, getBTAutoConnectEnabled), AT(F, 53, setBTAutoConnectEnabled),
         AT(F, 54, restoreDefaultSettings),
         AT(F, 55, getACLPollingEnabled), AT(F, 56, setACLPollingEnabled),
         AT(F, 57, getBTVoiceCommandEnabled), AT(F, 58, setBTVoiceCommandEnabled),
         AT(F, 59, getVolumeControlOrientation), AT(F, 60, setVolumeControlOrientation),
         AT(F, 61, getA2DPEnabled),      AT(F, 62, setA2DPEnabled)};
}

TEST(OperationPositions, IDeviceSettings)
{
    // The count is one more than the last position, here 62. An operation added at the end of the
    // interface needs both a new line in the list and a new count.
    expectPositions(deviceSettingsSlots(), 63);
}

// getDialToneActive at 4 has no setter, so the pairs after it start at odd positions. The calling
// test refers to these numbers when it names positions 4 and 9 to 12.
std::vector<Slot> advanceSettingsSlots()
{
    using F = IAdvanceSettings;
    return {AT(F, 0, getDialTone),       AT(F, 1, setDialTone),       AT(F, 2, getAudioSensing),
                     AT(F, 3, setAudioSensing),   AT(F, 4, getDialToneActive), AT(F, 5, getAnswerOnDon),
                     AT(F, 6, setAnswerOnDon),    AT(F, 7, getAutoTransfer),   AT(F, 8, setAutoTransfer),
                     AT(F, 9, getAutoDisconnect), AT(F, 10, setAutoDisconnect), AT(F, 11, getAutoReject),
                     AT(F, 12, setAutoReject),    AT(F, 13, getLockHookswitch), AT(F, 14, setLockHookswitch),
                     AT(F, 15, getAutoPause),     AT(F, 16, setAutoPause),     AT(F, 17, getVoicePrompt),
                     AT(F, 18, setVoicePrompt)};
}

TEST(OperationPositions, IAdvanceSettings)
{
    expectPositions(advanceSettingsSlots(), 19);
}

std::vector<Slot> hostCommandExtSlots()
{
    using F = IHostCommandExt;
    return {AT(F, 0, getBatteryLevel),       AT(F, 1, getHeadsetsInConference), AT(F, 2, setHeadsetMute),
                     AT(F, 3, getHeadsetType),        AT(F, 4, sendVersionRequest),      AT(F, 5, setActiveLink),
                     AT(F, 6, isLineActive),          AT(F, 7, isLineConnected),         AT(F, 8, hold),
                     AT(F, 9, getHoldState),          AT(F, 10, getAudioLinkState),      AT(F, 11, isHeadsetDocked),
                     AT(F, 12, getHeadsetProductName), AT(F, 13, getAudioLocation),      AT(F, 14, getBatteryInfo),
                     AT(F, 15, sendSerialNumberReq),  AT(F, 16, getSerialNumber),        AT(F, 17, isConstant),
                     AT(F, 18, getProximity),         AT(F, 19, enableProximity),        AT(F, 20, getHeadsetState),
                     AT(F, 21, HeadsetPairing)};
}

TEST(OperationPositions, IHostCommandExt)
{
    expectPositions(hostCommandExtSlots(), 22);
}

std::vector<Slot> deviceCookieSlots()
{
    // Add and Remove take three arguments each: a caller built for those slots
    // passes three.
    using ThreeArguments = DMResult (IDeviceCookie::*)(void*, void*, void*);
    // The void* parameters make Arg hand over null pointers, so the calling test runs these slots
    // without a real cookie.
    return {AT_AS(IDeviceCookie, 0, Add, ThreeArguments), AT_AS(IDeviceCookie, 1, Remove, ThreeArguments),
            AT(IDeviceCookie, 2, CookieReserved)};
}

TEST(OperationPositions, SmallFaces)
{
    // Release comes first in these three faces. Their lists are checked for positions and not
    // called, so it does not matter whether the engine can be converted to the face.
    expectPositions({AT(IWPMetadata, 0, Release), AT(IWPMetadata, 1, isCommandSupported),
                     AT(IWPMetadata, 2, isSettingSupported), AT(IWPMetadata, 3, isEventSupported),
                     AT(IWPMetadata, 4, isKnownSetting), AT(IWPMetadata, 5, isKnownCommand),
                     AT(IWPMetadata, 6, isKnownEvent)},
                    7);
    expectPositions({AT(IWPRequest, 0, Release), AT(IWPRequest, 1, Request), AT(IWPRequest, 2, responseIsReceived)}, 3);
    expectPositions({AT(IWPResponse, 0, Release), AT(IWPResponse, 1, Response)}, 2);
    expectPositions(deviceCookieSlots(), 3);
}

// Packets, addresses, payloads and elements are deleted through their common
// base: its destructor is virtual and takes the table's first two entries, so
// serialize, deserialize and size follow it.
TEST(OperationPositions, WhatAPacketCarriesIsDeletedThroughItsBase)
{
    EXPECT_TRUE(std::has_virtual_destructor_v<wp_serializable>);
#if defined(__x86_64__) || defined(__i386__)
    // The entries are compared raw, without expectPositions and its shift: the complete and the
    // deleting destructor take 0 and 1. The guard keeps the check to x86 targets, where the
    // low-bit encoding that entryOf reads applies.
    EXPECT_EQ(entryOf(&wp_serializable::serialize), 2u);
    EXPECT_EQ(entryOf(&wp_serializable::deserialize), 3u);
    EXPECT_EQ(entryOf(&wp_serializable::size), 4u);
#endif
}

// The list is joined from two parts because the operations up to position 3 are declared in
// IWPSetup, whose table the derived face continues. The destructor's slot is written by hand with
// entry 4, so it passes the check by construction and only keeps the numbering whole.
std::vector<Slot> wpSettingsSlots()
{
    using F = IWPSettings;
    using BatteryInfo = DMResult (F::*)(uint32_t*, uint32_t*, uint32_t*, uint32_t*);
    using RawData = DMResult (F::*)(int32_t, const uint8_t*, uint32_t);
    using VectorData = DMResult (F::*)(int32_t, std::vector<uint8_t>);
    // Position 4 is the destructor, whose two entries cannot be named here.
    std::vector<Slot> slots{AT(IWPSetup, 0, Release), AT(IWPSetup, 1, InitDevice), AT(IWPSetup, 2, waitRequestIdle),
                            AT(IWPSetup, 3, WPEnable), Slot{4, "~IWPSettings", 4, {}}};
    // Positions 9 and 10 are two overloads of one name, told apart by the member types above.
    // Swapping their declarations would leave the names in place and still break callers, and the
    // cast makes that visible as a wrong entry.
    const std::vector<Slot> rest{
        AT(F, 5, FileTransferResponse),           AT(F, 6, FileTransferNoResponse),
        AT(F, 7, TuningRequest),                  AT(F, 8, getConnectionStatusData),
        AT_AS(F, 9, setWPData, RawData),          AT_AS(F, 10, setWPData, VectorData),
        AT(F, 11, getMuteTone),                   AT(F, 12, setMuteTone),
        AT(F, 13, getActiveCallAudioOnDoffX),     AT(F, 14, setActiveCallAudioOnDoffX),
        AT(F, 15, getSidetoneVolumeX),            AT(F, 16, setSidetoneVolumeX),
        AT(F, 17, getNotificationTonesModeX),     AT(F, 18, setNotificationTonesModeX),
        AT_AS(F, 19, getBatteryInfo, BatteryInfo), AT(F, 20, getConnectionTechnologies),
        AT(F, 21, getAudioBandwidth),             AT(F, 22, setAudioBandwidth),
        AT(F, 23, getFirmwareVersion),            AT(F, 24, setSetID),
        AT(F, 25, getSetID),                      AT(F, 26, setSetIDWriteMode),
        AT(F, 27, getSetIDWriteMode),             AT(F, 28, setBootloaderVersion),
        AT(F, 29, getBootloaderVersion),          AT(F, 30, getLanguageVersion),
        AT(F, 31, getComponentVersion),           AT(F, 32, setVibrateOnRing),
        AT(F, 33, getVibrateOnRing),              AT(F, 34, setVibrateOnCharge),
        AT(F, 35, getVibrateOnCharge),            AT(F, 36, setANCTimeout),
        AT(F, 37, getANCTimeout),                 AT(F, 38, setHeadsetProductIdX),
        AT(F, 39, getHeadsetProductIdX),          AT(F, 40, setHeadsetGorselSerialNumberX),
        AT(F, 41, getHeadsetGorselSerialNumberX), AT(F, 42, setHeadsetVellumSerialNumberX),
        AT(F, 43, getHeadsetVellumSerialNumberX), AT(F, 44, setHeadsetVellumBuildCodeX),
        AT(F, 45, getHeadsetVellumBuildCodeX),    AT(F, 46, setSetIDX),
        AT(F, 47, getSetIDX),                     AT(F, 48, setSetIDWriteModeX),
        AT(F, 49, getSetIDWriteModeX),            AT(F, 50, setBootloaderVersionX),
        AT(F, 51, getBootloaderVersionX),         AT(F, 52, getLanguageVersionX),
        AT(F, 53, getComponentVersionX),          AT(F, 54, setFixedPartLinkQualityEnableX),
        AT(F, 55, getFixedPartLinkQualityEnableX), AT(F, 56, setPortablePartLinkQualityEnableX),
        AT(F, 57, getPortablePartLinkQualityEnableX), AT(F, 58, setFixedPartLinkQualityPeriodX),
        AT(F, 59, getFixedPartLinkQualityPeriodX), AT(F, 60, setPortablePartLinkQualityPeriodX),
        AT(F, 61, getPortablePartLinkQualityPeriodX), AT(F, 62, setVibrateOnRingX),
        AT(F, 63, getVibrateOnRingX),             AT(F, 64, setVibrateOnChargeX),
        AT(F, 65, getVibrateOnChargeX),           AT(F, 66, setANCTimeoutX),
        AT(F, 67, getANCTimeoutX),                AT(F, 68, getAnswerIgnoreVoiceCommandX),
        AT(F, 69, setAnswerIgnoreVoiceCommandX)};
    slots.insert(slots.end(), rest.begin(), rest.end());
    return slots;
}

TEST(OperationPositions, IWPSettings)
{
    // The 70 positions take 71 entries. The shift starts at 5 because entry 5 is the destructor's
    // second one.
    expectPositions(wpSettingsSlots(), 70, 5);
}

// The order is a contract with code compiled apart: removing an operation moves those behind it up
// by one. FileOperationStubA, FileOperationStubB and FileOperationStubC therefore keep their
// places at 101, 102 and 108 although they answer 5, and ReadNextBlockX stays at 103.
std::vector<Slot> wpCommandsSlots()
{
    using F = IWPCommands;
    return {AT(F, 0, getPartitionInfoX),     AT(F, 1, removePartitionX),      AT(F, 2, setTargetPartitionX),
         AT(F, 3, setDevicePowerStateX),  AT(F, 4, getDevicePowerStateX),  AT(F, 5, getOTADFUReadyX),
         AT(F, 6, getTargetPartitionX),   AT(F, 7, mountPartitionX),       AT(F, 8, setLanguageX),
         AT(F, 9, getLanguageX),          AT(F, 10, getAnswerIgnoreVoiceCommand),
         AT(F, 11, setAnswerIgnoreVoiceCommand), AT(F, 12, getCallerNameAnnouncementX),
         AT(F, 13, setCallerNameAnnouncementX), AT(F, 14, getMuteOffVoicePromptX),
         AT(F, 15, setMuteOffVoicePromptX), AT(F, 16, getMutePromptIntervalX), AT(F, 17, setMutePromptIntervalX),
         AT(F, 18, getCallButtonLock),    AT(F, 19, setCallButtonLock),    AT(F, 20, getSupportedLanguagesX),
         AT(F, 21, getCallStatus),        AT(F, 22, setSignalStrengthEventsX),
         AT(F, 23, getCurrentSignalStrengthEventsX), AT(F, 24, setPairingMode), AT(F, 25, getPairingMode),
         AT(F, 26, clearTombstone),       AT(F, 27, callAnswer),           AT(F, 28, callEnd),
         AT(F, 29, setTestInterface),     AT(F, 30, setIndirectEventSimulation), AT(F, 31, getUSBPID),
         AT(F, 32, getGorselGUID),        AT(F, 33, setGorselGUID),        AT(F, 34, getGorselSerialNumber),
         AT(F, 35, setGorselSerialNumber), AT(F, 36, getSetting0A36),      AT(F, 37, getTombstone),
         AT(F, 38, getConnectionStatus),  AT(F, 39, getSignalStrengthConfiguration), AT(F, 40, getAudioStatus),
         AT(F, 41, getLedStatus),         AT(F, 42, getSCOToneX),          AT(F, 43, setSCOToneX),
         AT(F, 44, setFindHeadsetLEDAlert), AT(F, 45, getFindHeadsetLEDAlert), AT(F, 46, setAudioTransmitGainX),
         AT(F, 47, setSpeakerVolume),     AT(F, 48, isVOIPSupported),      AT(F, 49, isPSTNSupported),
         AT(F, 50, isMobileSupported),    AT(F, 51, getWearingSensorEnabledX), AT(F, 52, setWearingSensorEnabledX),
         AT(F, 53, setVRCallRejectAnswer), AT(F, 54, getVRCallRejectAnswer), AT(F, 55, getFirstDateUsed),
         AT(F, 56, setFirstDateUsed),     AT(F, 57, getLastDateUsed),      AT(F, 58, setLastDateUsed),
         AT(F, 59, getLastDateConnected), AT(F, 60, setLastDateConnected), AT(F, 61, getUserDefinedStorage),
         AT(F, 62, setUserDefinedStorage), AT(F, 63, getAALAcousticIncidentReportingEnableX),
         AT(F, 64, setAALAcousticIncidentReportingEnableX), AT(F, 65, getAALAcousticIncidentReportingThresholdsX),
         AT(F, 66, setAALAcousticIncidentReportingThresholdsX), AT(F, 67, getAALTWAReportingEnableX),
         AT(F, 68, setAALTWAReportingEnableX), AT(F, 69, getAALTWAReportingTimePeriodX),
         AT(F, 70, setAALTWAReportingTimePeriodX), AT(F, 71, getConversationDynamicsReportingEnableX),
         AT(F, 72, setConversationDynamicsReportingEnableX), AT(F, 73, getConversationDynamicsReportingTimePeriodX),
         AT(F, 74, setConversationDynamicsReportingTimePeriodX), AT(F, 75, getFeatureLockMaskX),
         AT(F, 76, setFeatureLockX),      AT(F, 77, getFeatureLockX),      AT(F, 78, getVellumSerialNumberX),
         AT(F, 79, setVellumSerialNumber), AT(F, 80, getVellumBuildCodeX), AT(F, 81, setVellumBuildCode),
         AT(F, 82, getHeadsetConnectedState), AT(F, 83, getHTopSelector),  AT(F, 84, setHTopSelector),
         AT(F, 85, setAutoMuteCallX),     AT(F, 86, getAutoMuteCallX),     AT(F, 87, setMuteAlertX),
         AT(F, 88, getMuteAlertX),        AT(F, 89, getVoiceSilenceDetectionMode), AT(F, 90, setDspTuningCommand),
         AT(F, 91, setVolumeToneX),       AT(F, 92, getVolumeToneX),       AT(F, 93, getMuteToneType),
         AT(F, 94, setMuteToneType),      AT(F, 95, setFileTransferMessageType),
         AT(F, 96, getFileTransferMessageType), AT(F, 97, OpenFileForReadX), AT(F, 98, OpenFileForWriteX),
         AT(F, 99, CloseFileX),           AT(F, 100, CloseFileWithCRCX),   AT(F, 101, FileOperationStubA),
         AT(F, 102, FileOperationStubB),  AT(F, 103, ReadNextBlockX),      AT(F, 104, WriteNextBlockX),
         AT(F, 105, FileTransferQuery),   AT(F, 106, ResetFileSystemX),    AT(F, 107, WriteNextBlockNoAckX),
         AT(F, 108, FileOperationStubC),  AT(F, 109, getStackVersionX),    AT(F, 110, setSingleRemoteLockX),
         AT(F, 111, setHeadsetProductId), AT(F, 112, getHeadsetProductId), AT(F, 113, setHeadsetGorselSerialNumber),
         AT(F, 114, getHeadsetGorselSerialNumber), AT(F, 115, setHeadsetVellumSerialNumber),
         AT(F, 116, getHeadsetVellumSerialNumber), AT(F, 117, setHeadsetVellumBuildCode),
         AT(F, 118, getHeadsetVellumBuildCode), AT(F, 119, setFixedPartLinkQualityEnable),
         AT(F, 120, getFixedPartLinkQualityEnable), AT(F, 121, setPortablePartLinkQualityEnable),
         AT(F, 122, getPortablePartLinkQualityEnable), AT(F, 123, setFixedPartLinkQualityPeriod),
         AT(F, 124, getFixedPartLinkQualityPeriod), AT(F, 125, setPortablePartLinkQualityPeriod),
         AT(F, 126, getPortablePartLinkQualityPeriod)};
}

TEST(OperationPositions, IWPCommands)
{
    expectPositions(wpCommandsSlots(), 127);
}

// A device that lists every id the library knows and answers nothing: each
// position either asks the device (and gives the time-out's 1) or answers 5
// at once. Only the operations that this engine does not carry answer 5.
struct FaceFives {
    // Printed when the sets differ, since the positions alone do not tell which face they belong
    // to.
    const char* face;
    std::vector<Slot> slots;
    std::set<size_t> fives; // positions that answer 5 by design
};

TEST(OperationPositions, OnlyTheOperationsNotCarriedAnswerFive)
{
    // An id missing from the device's metadata also gives 5. Listing the library's whole catalogue
    // of commands and settings removes that cause, so a 5 that remains comes from the operation
    // itself.
    OperationsRig rig;
    std::vector<uint16_t> commands;
    std::vector<uint16_t> settings;
    for (const WPKnownIdRecord& record : knownCommands())
        commands.push_back(record.id);
    for (const WPKnownIdRecord& record : knownSettings())
        settings.push_back(record.id);
    // The call-routing model lists its lines, so that the bandwidth questions
    // reach their settings; other requests go unanswered.
    sim::wirepath::Metadata metadata;
    metadata.commands = std::move(commands);
    metadata.settings = std::move(settings);
    auto callRouting = std::make_shared<sim::wirepath::CallRoutingSettings>();
    // Without these values the bandwidth gets at positions 2, 10 and 18 of IDeviceSettings would
    // give DM_RESULT_NOT_SUPPORTED from a silent device and turn up among the fives.
    for (uint8_t line = 0; line < 3; ++line) // a bandwidth of 0 means "not supported"
        callRouting->set(sim::wirepath::CallRoutingSettings::kBandwidth, line, 1);
    rig.startWith(std::move(metadata), callRouting);

    // The numbers index the lists above: 42 and 45 of IDeviceSettings are getData and getDECTMode.
    // Of IHostCommandExt's 22 operations five are absent from the set: 0, 12, 14, 17 and 20. An
    // operation that becomes carried must be taken out of its set here.
    const std::vector<FaceFives> faces{
        {"IDeviceSettings", deviceSettingsSlots(), {42, 45}},
        {"IAdvanceSettings", advanceSettingsSlots(), {4, 9, 10, 11, 12}},
        {"IHostCommandExt", hostCommandExtSlots(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 16, 18, 19, 21}},
        {"IDeviceCookie", deviceCookieSlots(), {0, 1, 2}},
        {"IWPSettings", wpSettingsSlots(), {}},
        {"IWPCommands", wpCommandsSlots(), {101, 102, 108}},
    };
    // Set-up and the transport's packet and data slots are not catalogue operations.
    const std::set<std::string> notCalled{"Release", "InitDevice", "waitRequestIdle", "WPEnable", "~IWPSettings",
                                          "FileTransferResponse", "FileTransferNoResponse", "TuningRequest",
                                          "setWPData"};
    for (const FaceFives& face : faces) {
        std::set<size_t> answeredFive;
        for (const Slot& slot : face.slots) {
            // The test comes before the call because the destructor's slot has an empty one. It
            // goes by name, so both setWPData overloads are left out with one entry.
            if (notCalled.count(slot.name))
                continue;
            // One engine serves all the faces, so the calls run in list order on the same object.
            const std::optional<int> result = slot.call(rig.engine());
            if (result == DM_RESULT_NOT_SUPPORTED)
                answeredFive.insert(slot.position);
        }
        // The whole set is compared, which shows an operation that wrongly answers 5 and one that
        // no longer does in the same message.
        EXPECT_THAT(answeredFive, ::testing::ContainerEq(face.fives)) << face.face;
    }
}

#undef AT
#undef AT_AS

// The entry at a position of the IWPCommands face's own table, called as the
// update manager's code, compiled apart, calls it.
template <typename Fn>
Fn entryAt(IWPCommands* face, size_t position)
{
    // The first word of an object with virtual members points to its table. The argument must
    // already be an IWPCommands pointer: the engine has several faces with a table pointer of
    // their own, and another address would lead to another table.
    void** table = *reinterpret_cast<void***>(face);
    // The entry is treated as a free function that takes the object as an explicit first argument,
    // which is how the ABI passes it. Fn has to match the operation's arguments exactly, since
    // nothing checks this cast.
    return reinterpret_cast<Fn>(table[position]);
}

TEST(OperationPositions, TheUpdateManagersEntriesSendTheirRequests)
{
    OperationsRig rig;
    // The first list holds the command ids, the second the setting ids. The file-transfer calls
    // further down need no entry.
    rig.start({0x0E1C, 0x0E1A}, {0x0818});
    // The conversion moves the pointer to the IWPCommands part of the engine. The same pointer
    // must be passed as the object, because the table's entries expect that address.
    IWPCommands* face = &rig.engine();
    const uint8_t block[] = {0xAB};
    uint32_t handle = 0;
    bool ready = false;
    // The answers are queued before the calls and used in order, one for each of the seven calls,
    // so moving a call means moving its answer.
    for (const char* answer :
         {"10 06 00 00 00 06 0E 1C", "10 07 00 00 00 03 08 18 01", "10 06 00 00 00 06 0E 1A",
          "30 0A 00 00 00 01 80 01 00 00 00 07", "30 0A 00 00 00 01 80 02 00 00 00 07",
          "30 0A 00 00 00 01 80 02 00 00 00 07", "30 0E 00 00 00 01 80 06 00 00 00 07 00 00 00 01"})
        rig.answer(answer);

    EXPECT_EQ((entryAt<DMResult (*)(IWPCommands*, uint16_t)>(face, 1))(face, 5), DM_RESULT_SUCCESS);
    EXPECT_EQ((entryAt<DMResult (*)(IWPCommands*, bool*)>(face, 5))(face, &ready), DM_RESULT_SUCCESS);
    EXPECT_EQ((entryAt<DMResult (*)(IWPCommands*, uint16_t)>(face, 8))(face, 0x0409), DM_RESULT_SUCCESS);
    // The fourth answer ends in 00 00 00 07, which becomes the handle. The open has to come before
    // the closes and the write, whose requests are expected to carry that 7.
    EXPECT_EQ((entryAt<DMResult (*)(IWPCommands*, const char*, uint32_t, uint32_t, uint32_t*)>(face, 98))(
                  face, "", 0, 1, &handle),
              DM_RESULT_SUCCESS);
    EXPECT_EQ((entryAt<DMResult (*)(IWPCommands*, uint32_t)>(face, 99))(face, handle), DM_RESULT_SUCCESS);
    // The handle is used again after a close. That works here because the answers are scripted and
    // no file state is kept; the subject is which request leaves through which position.
    EXPECT_EQ((entryAt<DMResult (*)(IWPCommands*, uint32_t, uint32_t)>(face, 100))(face, handle, 0x01020304),
              DM_RESULT_SUCCESS);
    EXPECT_EQ((entryAt<DMResult (*)(IWPCommands*, uint32_t, uint32_t, const uint8_t*, uint32_t)>(face, 104))(
                  face, handle, 0, block, 1),
              DM_RESULT_SUCCESS);

    EXPECT_TRUE(ready);
    EXPECT_EQ(handle, 7u);
    // The results alone would not prove the positions, since a neighbouring operation could
    // succeed as well. The exact bytes do: 0E 1C 00 05 can come from the removal at position 1
    // with the argument 5, and AB is the block written through 104.
    EXPECT_THAT(rig.takeRequests(),
                ::testing::ElementsAre("10 08 00 00 00 05 0E 1C 00 05", "10 06 00 00 00 02 08 18",
                                       "10 08 00 00 00 05 0E 1A 04 09",
                                       "30 0E 00 00 00 01 00 01 00 00 00 00 00 00 00 01",
                                       "30 0A 00 00 00 01 00 02 00 00 00 07",
                                       "30 0E 00 00 00 01 00 0A 00 00 00 07 01 02 03 04",
                                       "30 13 00 00 00 01 00 06 00 00 00 07 00 00 00 00 00 00 00 01 AB"));
}

} // namespace
