/*
 * Declares an abstract interface of device operations and the two plain records that some of its
 * calls carry. Arguments go in by value, by const pointer or by reference, read values come back
 * through pointers and references, and the DMResult return tells how the call went. Apart from the
 * record defaults nothing is stored here, so state such as open file handles lives behind the
 * interface. Order matters in the file transfer part: an open call yields the handle that the
 * read, write and close calls take.
 */
#pragma once

// The Wirepath settings and commands that no shared settings interface carries:
// partitions, power, language, call and audio status, dates, feature locks,
// reporting settings, DSP tuning and the file transfer of firmware updates.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"

#include <cstdint>
#include <vector>

// Sent and received element by element in this order.
struct SignalStrengthConfiguration {
    // Moving a field changes what the device reads although callers still compile. The record also
    // cannot be copied as raw memory: with one-byte bools the nine single-byte fields fill offsets
    // 0 to 8, offset 9 is padding and word starts at 10, whereas payload elements lie back to
    // back.
    uint8_t selector = 0;
    bool flag1 = false;
    bool flag2 = false;
    bool flag3 = false;
    bool flag4 = false;
    bool flag5 = false;
    bool flag6 = false;
    uint8_t byte1 = 0;
    uint8_t byte2 = 0;
    uint16_t word = 0;
};

// What setIndirectEventSimulation sends: every field, both lists whole
// whatever their counts say.
struct SimulatedEvent {
    // 0x1234 goes out as 0x34, so a value above 255 loses its upper bytes.
    uint32_t value1 = 0; // its low byte is sent
    uint32_t value2 = 0;
    uint32_t value3 = 0;
    uint8_t octet1 = 0;
    uint8_t octet2 = 0;
    // Entries past the count are sent as they stand: with count1 = 2, list1[2] to list1[99] still
    // go out. The initialisers make that tail zero in a fresh record; one reused for a shorter
    // event carries the old entries along.
    uint16_t list1[100] = {};
    // Nothing in the record ties the count to its array, so whoever fills it keeps both in step;
    // 101 would announce more entries than list1 has.
    uint16_t count1 = 0; // at most 100
    // Signed in memory but one byte when sent: -2 (0xFFFE) goes out as 0xFE and 300 (0x012C) as
    // 0x2C, so a value that needs more than one byte does not survive.
    int16_t list2[100] = {}; // the low byte of each is sent
    uint16_t count2 = 0; // at most 100
    uint32_t value4 = 0; // its low byte is sent
};

// The number ranges in the comments below count the virtual functions from 0 in declaration order:
// getAnswerIgnoreVoiceCommand is 10 and setFileTransferMessageType is 95. Calls go through a table
// laid out in that order, so inserting, removing or moving a function shifts those after it and
// breaks callers that were not rebuilt. An X at the end of a name does not mean a context argument
// in this interface: getLanguageX takes just its output.
struct KRV_API IWPCommands {
    // Partitions, power and language.
    virtual DMResult getPartitionInfoX(uint16_t& partition, uint16_t* contentId, uint16_t* version,
                                       uint16_t* partitionId) = 0;
    // Takes the 16-bit partition number by value, unlike getPartitionInfoX, whose non-const
    // reference needs a variable and may be changed by the call.
    virtual DMResult removePartitionX(uint16_t partition) = 0;
    virtual DMResult setTargetPartitionX(uint16_t partition) = 0;
    virtual DMResult setDevicePowerStateX(uint8_t state) = 0;
    // The state comes back in 16 bits while setDevicePowerStateX takes 8, so handing a read value
    // straight back keeps just its low byte: 0x0102 becomes 0x02.
    virtual DMResult getDevicePowerStateX(uint8_t which, uint16_t* state) = 0;
    virtual DMResult getOTADFUReadyX(bool* ready) = 0;
    virtual DMResult getTargetPartitionX(uint16_t* partition) = 0;
    // Three arguments of the same type: swapping language and version still compiles, so check the
    // order at the call.
    virtual DMResult mountPartitionX(uint16_t partition, uint16_t language, uint16_t version) = 0;
    virtual DMResult setLanguageX(uint16_t language) = 0;
    virtual DMResult getLanguageX(uint16_t* language) = 0;
    // Single values, records and status (10 to 94).
    virtual DMResult getAnswerIgnoreVoiceCommand(bool* enabled) = 0;
    // Takes a byte although the getter reports a bool, so values beyond 0 and 1 can be passed but
    // cannot be told apart when read back.
    virtual DMResult setAnswerIgnoreVoiceCommand(uint8_t value) = 0;
    virtual DMResult getCallerNameAnnouncementX(bool* enabled) = 0;
    virtual DMResult setCallerNameAnnouncementX(bool enabled) = 0;
    virtual DMResult getMuteOffVoicePromptX(bool* enabled) = 0;
    virtual DMResult setMuteOffVoicePromptX(bool enabled) = 0;
    virtual DMResult getMutePromptIntervalX(uint16_t* interval) = 0;
    virtual DMResult setMutePromptIntervalX(uint16_t interval) = 0;
    virtual DMResult getCallButtonLock(bool* locked) = 0;
    virtual DMResult setCallButtonLock(bool locked) = 0;
    virtual DMResult getSupportedLanguagesX(uint16_t* languages, uint32_t* count) = 0;
    virtual DMResult getCallStatus(uint8_t* status) = 0;
    // The record is passed by value, so later changes to the caller's copy do not reach this call.
    // Fields left at their defaults are sent as zero or false; to change one element and keep the
    // others, start from the record that getSignalStrengthConfiguration fills.
    virtual DMResult setSignalStrengthEventsX(SignalStrengthConfiguration configuration) = 0;
    virtual DMResult getCurrentSignalStrengthEventsX(uint8_t connection, uint8_t* first, uint8_t* second,
                                                     uint32_t* level) = 0;
    virtual DMResult setPairingMode(bool enabled) = 0;
    virtual DMResult getPairingMode(bool* enabled) = 0;
    virtual DMResult clearTombstone() = 0;
    virtual DMResult callAnswer() = 0;
    virtual DMResult callEnd() = 0;
    virtual DMResult setTestInterface(bool enabled) = 0;
    // The event is about half a kilobyte, mostly its two 100-entry lists, and goes by const
    // reference to avoid a copy.
    virtual DMResult setIndirectEventSimulation(uint16_t value, const SimulatedEvent& event) = 0;
    virtual DMResult getUSBPID(uint16_t* productId) = 0;
    virtual DMResult getGorselGUID(uint8_t* buffer, uint32_t* size) = 0;
    // The data is read-only and its length goes by value, while the getter takes a pointer to the
    // size, so the variable given to the getter can be changed by the call and should be set again
    // before reuse.
    virtual DMResult setGorselGUID(const uint8_t* data, uint32_t size) = 0;
    virtual DMResult getGorselSerialNumber(uint8_t* buffer, uint32_t* size) = 0;
    virtual DMResult setGorselSerialNumber(const uint8_t* data, uint32_t size) = 0;
    // The size goes by value here, so no length comes back through it, unlike in the byte-buffer
    // getters.
    virtual DMResult getSetting0A36(wchar_t* buffer, uint32_t size) = 0;
    // The vector carries its own length, so the caller needs no capacity guess as with the raw
    // buffers.
    virtual DMResult getTombstone(std::vector<uint8_t>& tombstone) = 0;
    // Sizes hold the capacities on entry and the lengths on return.
    virtual DMResult getConnectionStatus(uint8_t* first, uint32_t* firstSize, uint8_t* second, uint32_t* secondSize,
                                         uint8_t* state) = 0;
    virtual DMResult getSignalStrengthConfiguration(uint8_t connection, SignalStrengthConfiguration* out) = 0;
    virtual DMResult getAudioStatus(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d) = 0;
    virtual DMResult getLedStatus(std::vector<uint16_t>& status) = 0;
    virtual DMResult getSCOToneX(bool* enabled) = 0;
    virtual DMResult setSCOToneX(bool enabled) = 0;
    virtual DMResult setFindHeadsetLEDAlert(bool enabled) = 0;
    virtual DMResult getFindHeadsetLEDAlert(bool* enabled) = 0;
    virtual DMResult setAudioTransmitGainX(uint8_t gain) = 0;
    // The flag comes first. Swapped arguments still compile: setSpeakerVolume(5, true) means
    // enabled with volume 1.
    virtual DMResult setSpeakerVolume(bool enabled, uint16_t volume) = 0;
    virtual DMResult isVOIPSupported(bool* supported) = 0;
    virtual DMResult isPSTNSupported(bool* supported) = 0;
    virtual DMResult isMobileSupported(bool* supported) = 0;
    virtual DMResult getWearingSensorEnabledX(bool* enabled) = 0;
    // Takes the flag by reference but only reads it: the argument is left as given.
    virtual DMResult setWearingSensorEnabledX(bool& enabled) = 0;
    virtual DMResult setVRCallRejectAnswer(bool enabled) = 0;
    virtual DMResult getVRCallRejectAnswer(bool* enabled) = 0;
    virtual DMResult getFirstDateUsed(uint16_t* a, uint16_t* b, uint32_t* c) = 0;
    // Takes the same three widths that getFirstDateUsed returns, 16, 16 and 32 bits, so a triple
    // that was read can be written back without narrowing. The other two date pairs match in the
    // same way.
    virtual DMResult setFirstDateUsed(uint16_t a, uint16_t b, uint32_t c) = 0;
    virtual DMResult getLastDateUsed(uint16_t* a, uint16_t* b, uint32_t* c) = 0;
    virtual DMResult setLastDateUsed(uint16_t a, uint16_t b, uint32_t c) = 0;
    virtual DMResult getLastDateConnected(uint16_t* a, uint16_t* b, uint32_t* c) = 0;
    virtual DMResult setLastDateConnected(uint16_t a, uint16_t b, uint32_t c) = 0;
    virtual DMResult getUserDefinedStorage(uint8_t* buffer, uint32_t* size) = 0;
    virtual DMResult setUserDefinedStorage(const uint8_t* data, uint32_t size) = 0;
    virtual DMResult getAALAcousticIncidentReportingEnableX(bool* enabled) = 0;
    virtual DMResult setAALAcousticIncidentReportingEnableX(bool enabled) = 0;
    virtual DMResult getAALAcousticIncidentReportingThresholdsX(int16_t* level, uint16_t* duration) = 0;
    // The level is signed and the duration is not: a negative level is representable, but -1 given
    // as the duration turns into 65535.
    virtual DMResult setAALAcousticIncidentReportingThresholdsX(int16_t level, uint16_t duration) = 0;
    virtual DMResult getAALTWAReportingEnableX(bool* enabled) = 0;
    virtual DMResult setAALTWAReportingEnableX(bool enabled) = 0;
    virtual DMResult getAALTWAReportingTimePeriodX(uint32_t* period) = 0;
    virtual DMResult setAALTWAReportingTimePeriodX(uint32_t period) = 0;
    virtual DMResult getConversationDynamicsReportingEnableX(bool* enabled) = 0;
    virtual DMResult setConversationDynamicsReportingEnableX(bool enabled) = 0;
    virtual DMResult getConversationDynamicsReportingTimePeriodX(uint16_t* period) = 0;
    virtual DMResult setConversationDynamicsReportingTimePeriodX(uint16_t period) = 0;
    virtual DMResult getFeatureLockMaskX(uint16_t* buffer, uint32_t* count) = 0;
    virtual DMResult setFeatureLockX(const uint16_t* values, uint32_t count) = 0;
    virtual DMResult getFeatureLockX(uint16_t* buffer, uint32_t* count) = 0;
    virtual DMResult getVellumSerialNumberX(uint8_t* buffer, uint32_t* size) = 0;
    virtual DMResult setVellumSerialNumber(const uint8_t* data, uint32_t size) = 0;
    virtual DMResult getVellumBuildCodeX(uint8_t* buffer, uint32_t* size) = 0;
    virtual DMResult setVellumBuildCode(const uint8_t* data, uint32_t size) = 0;
    virtual DMResult getHeadsetConnectedState(bool* connected) = 0;
    virtual DMResult getHTopSelector(uint32_t* value) = 0;
    // The getter widens to 32 bits but this takes 8: 300 passed here arrives as 44 (300 - 256).
    // Check the range before the call, as the conversion happens at the caller.
    virtual DMResult setHTopSelector(uint8_t value) = 0;
    virtual DMResult setAutoMuteCallX(bool enabled) = 0;
    virtual DMResult getAutoMuteCallX(bool* enabled) = 0;
    // Both values are bytes here and 32 bits wide in getMuteAlertX, so each has to stay within 0
    // to 255.
    virtual DMResult setMuteAlertX(uint8_t first, uint8_t second) = 0;
    virtual DMResult getMuteAlertX(uint32_t* first, uint32_t* second) = 0;
    virtual DMResult getVoiceSilenceDetectionMode(uint32_t* mode) = 0;
    // answerSize: the answer buffer's capacity on entry, the answer's length on return.
    virtual DMResult setDspTuningCommand(const uint8_t* data, uint32_t size, uint8_t* answer, uint32_t* answerSize,
                                         uint32_t timeoutMs) = 0;
    // Has the same byte limit as setHTopSelector, and so does setMuteToneType below.
    virtual DMResult setVolumeToneX(uint8_t value) = 0;
    virtual DMResult getVolumeToneX(uint32_t* value) = 0;
    virtual DMResult getMuteToneType(uint32_t* value) = 0;
    virtual DMResult setMuteToneType(uint8_t value) = 0;
    // File transfer (95 to 108).
    virtual DMResult setFileTransferMessageType(uint8_t messageType) = 0;
    virtual DMResult getFileTransferMessageType(uint8_t* messageType) = 0;
    // On success the handle identifies the file in the calls that follow; keep it until the file
    // is closed, since the close calls take the handle and not the path.
    virtual DMResult OpenFileForReadX(const char* path, uint32_t option, uint32_t size, uint32_t* handle) = 0;
    virtual DMResult OpenFileForWriteX(const char* path, uint32_t option, uint32_t size, uint32_t* handle) = 0;
    virtual DMResult CloseFileX(uint32_t handle) = 0;
    // Takes the checksum from the caller, who therefore has to compute it over the file's content
    // before closing.
    virtual DMResult CloseFileWithCRCX(uint32_t handle, uint32_t crc) = 0;
    virtual DMResult FileOperationStubA(uint32_t argument) = 0;
    virtual DMResult FileOperationStubB(uint32_t first, uint32_t second) = 0;
    // Has no buffer parameter, so a good result does not by itself hand the block's bytes to the
    // caller.
    virtual DMResult ReadNextBlockX(uint32_t handle) = 0;
    virtual DMResult WriteNextBlockX(uint32_t handle, uint32_t position, const uint8_t* data, uint32_t size) = 0;
    // Operation 7: the device's answer to a query about an open file (its checksum).
    virtual DMResult FileTransferQuery(uint32_t value, uint32_t* out) = 0;
    virtual DMResult ResetFileSystemX() = 0;
    // Takes the same arguments as WriteNextBlockX, including the position, which the caller
    // advances itself: after 512 bytes written at 0, the next block starts at 512.
    virtual DMResult WriteNextBlockNoAckX(uint32_t handle, uint32_t position, const uint8_t* data, uint32_t size) = 0;
    virtual DMResult FileOperationStubC(uint32_t argument) = 0;
    virtual DMResult getStackVersionX(uint8_t* a, uint16_t* b, uint16_t* stackVersion) = 0;
    virtual DMResult setSingleRemoteLockX(bool locked) = 0;
    // The directly attached device's forms of the headset and link-quality settings.
    virtual DMResult setHeadsetProductId(const uint32_t& productId) = 0;
    // Gives 32 bits, although the context form of the setter in IWPSettings sends just the low 16
    // bits of an id.
    virtual DMResult getHeadsetProductId(uint32_t* productId) = 0;
    virtual DMResult setHeadsetGorselSerialNumber(const uint8_t* data, const uint32_t& size) = 0;
    virtual DMResult getHeadsetGorselSerialNumber(uint8_t* buffer, uint32_t* size) = 0;
    virtual DMResult setHeadsetVellumSerialNumber(const uint8_t* data, const uint32_t& size) = 0;
    virtual DMResult getHeadsetVellumSerialNumber(uint8_t* buffer, uint32_t* size) = 0;
    virtual DMResult setHeadsetVellumBuildCode(const uint8_t* data, const uint32_t& size) = 0;
    virtual DMResult getHeadsetVellumBuildCode(uint8_t* buffer, uint32_t* size) = 0;
    // The link-quality settings come as separate enable and period pairs for the fixed and the
    // portable part, so setting a period does not pass an enable flag along.
    virtual DMResult setFixedPartLinkQualityEnable(bool enabled) = 0;
    virtual DMResult getFixedPartLinkQualityEnable(bool* enabled) = 0;
    virtual DMResult setPortablePartLinkQualityEnable(bool enabled) = 0;
    virtual DMResult getPortablePartLinkQualityEnable(bool* enabled) = 0;
    virtual DMResult setFixedPartLinkQualityPeriod(uint16_t period) = 0;
    virtual DMResult getFixedPartLinkQualityPeriod(uint16_t* period) = 0;
    virtual DMResult setPortablePartLinkQualityPeriod(uint16_t period) = 0;
    virtual DMResult getPortablePartLinkQualityPeriod(uint16_t* period) = 0;
    virtual ~IWPCommands() = default;
};
