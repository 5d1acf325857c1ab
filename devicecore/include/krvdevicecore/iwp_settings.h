/*
 * Combines several narrow interfaces into one abstract type through which a device's settings
 * object is used. A request packet goes in through one face and its answer is fetched through
 * another, while the typed getters and setters give callers the same device without handling
 * packets. Operations with a context can address a device behind a base; their plain counterparts
 * take none. Some plain counterparts are declared here and others are inherited from IWPCommands.
 * No state is held in these types, so what the faces share belongs to the implementing object.
 */
#pragma once

// The faces of a device's Wirepath settings object: set-up and raw packets
// (IWPSettings), the device's metadata, the request and response entry points
// and the cookie slots. Operations whose names end in X take a device context
// as their last argument; an empty context addresses the device that owns the
// object.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/idisposable.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/iwp_commands.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A forward declaration is enough to declare functions that take a packet, even by value; code
// that calls or implements Request needs the full class.
class WPPacket; // one Wirepath packet
namespace KRVDeviceCore {
// The shared pointer below works with this incomplete type, so users can pass contexts around
// without seeing the record's members.
struct WPConnectedDeviceData; // the address and metadata of a device behind a base
using WPContext = std::shared_ptr<WPConnectedDeviceData>;
} // namespace KRVDeviceCore

struct KRV_API IWPSetup : IDisposable {
    // Release (from IDisposable) frees nothing: the engine belongs to its host command.
    virtual DMResult InitDevice() = 0;
    virtual DMResult waitRequestIdle() = 0;
    // One function for both directions: true enables, false disables, and the result reports on
    // either.
    virtual DMResult WPEnable(bool enable) = 0;
    virtual ~IWPSetup() = default;
};

// Answers are plain bools, so a caller cannot tell a failed lookup from a no. Ids are 16 bits, and
// commands, settings and events are asked about separately: the same number can mean something
// different in each group.
struct KRV_API IWPMetadata : IDisposable {
    virtual bool isCommandSupported(uint16_t id) = 0;
    virtual bool isSettingSupported(uint16_t id) = 0;
    virtual bool isEventSupported(uint16_t id) = 0;
    virtual bool isKnownSetting(uint16_t id) = 0;
    virtual bool isKnownCommand(uint16_t id) = 0;
    virtual bool isKnownEvent(uint16_t id) = 0;
    virtual ~IWPMetadata() = default;
};

// Sending is split from receiving: Request takes its own WPPacket object by value and returns just
// a result code, and the answer is collected through IWPResponse.
struct KRV_API IWPRequest : IDisposable {
    virtual DMResult Request(WPPacket packet) = 0;
    virtual void responseIsReceived() = 0;
    virtual ~IWPRequest() = default;
};

// The packet is an output here, so pass an object whose old content is no longer needed.
struct KRV_API IWPResponse : IDisposable {
    // On success the packet holds the device's answer.
    virtual DMResult Response(WPPacket& packet) = 0;
    virtual ~IWPResponse() = default;
};

// Unlike the four interfaces above, this one does not derive from IDisposable, so it offers no
// Release.
struct KRV_API IDeviceCookie {
    // Three arguments each, none of them used by this library.
    virtual DMResult Add(void* first, void* second, void* third) = 0;
    virtual DMResult Remove(void* first, void* second, void* third) = 0;
    virtual DMResult CookieReserved(void* argument) = 0;
    virtual ~IDeviceCookie() = default;
};

// Four of the bases derive from IDisposable without virtual inheritance, so the object holds
// several IDisposable parts and converting an IWPSettings pointer straight to IDisposable is
// ambiguous: go through a named base such as IWPSetup. Base pointers to the same object may differ
// in address, so convert between them with casts that know the types and not through void*. The
// order of the bases and of the functions fixes the layout that callers are built against.
struct KRV_API IWPSettings : IWPSetup,
                             IWPMetadata,
                             IWPRequest,
                             IWPResponse,
                             IDeviceSettings,
                             IAdvanceSettings,
                             IHostCommandExt,
                             IDeviceCookie,
                             IWPCommands {
    using Context = KRVDeviceCore::WPContext;
    using IHostCommandExt::getBatteryInfo;

    // Packets and raw bytes (5 to 10). Data kinds: 10 received from the device, 11 to send.
    virtual DMResult FileTransferResponse(WPPacket& packet) = 0;
    virtual DMResult FileTransferNoResponse(WPPacket& packet) = 0;
    // The timeout applies to this call and is in milliseconds; the packet goes by non-const
    // reference and may be changed, so do not count on it still holding the request afterwards.
    virtual DMResult TuningRequest(WPPacket& packet, uint32_t timeoutMs) = 0;
    virtual DMResult getConnectionStatusData(std::vector<uint8_t>& data) = 0;
    // The size must not exceed the bytes that data points to, as the callee has no other way to
    // know the length.
    virtual DMResult setWPData(int32_t kind, const uint8_t* data, uint32_t size) = 0;
    // Takes the vector by value, so a caller that is done with its buffer can move it in and save
    // the copy.
    virtual DMResult setWPData(int32_t kind, std::vector<uint8_t> data) = 0;
    // Settings of Wirepath devices (11 to 23).
    virtual DMResult getMuteTone(uint32_t* value) = 0;
    virtual DMResult setMuteTone(uint32_t value) = 0;
    virtual DMResult getActiveCallAudioOnDoffX(uint32_t* value) = 0;
    // Takes a byte while the getter fills 32 bits, so 256 arrives as 0; setSidetoneVolumeX narrows
    // in the same way, but setMuteTone keeps the full 32 bits.
    virtual DMResult setActiveCallAudioOnDoffX(uint8_t value) = 0;
    virtual DMResult getSidetoneVolumeX(uint32_t* value) = 0;
    virtual DMResult setSidetoneVolumeX(uint8_t value) = 0;
    virtual DMResult getNotificationTonesModeX(bool* enabled) = 0;
    virtual DMResult setNotificationTonesModeX(bool enabled) = 0;
    // This overload would hide the inherited getBatteryInfo if the using-declaration at the top of
    // the struct were removed, and calls to the inherited form through IWPSettings would stop
    // compiling.
    virtual DMResult getBatteryInfo(uint32_t* level, uint32_t* count, uint32_t* state, uint32_t* levelIndex) = 0;
    // Takes a context although its name has no X; pass an empty one for the device that owns the
    // object.
    virtual DMResult getConnectionTechnologies(std::vector<uint8_t>& first, std::vector<uint8_t>& second,
                                               Context context) = 0;
    // The bandwidth itself (the byte of its line, widened), not a result code.
    virtual uint16_t getAudioBandwidth(uint32_t line) = 0;
    // Returns a result code, unlike its getter, so the two return values must not be checked in
    // the same way.
    virtual DMResult setAudioBandwidth(uint32_t line, uint8_t value) = 0;
    // Empty when the exchange fails.
    virtual std::wstring getFirmwareVersion() = 0;
    // Plain forms of the context operations (24 to 37).
    virtual DMResult setSetID(int16_t a, int16_t b, int16_t c, int16_t d) = 0;
    // The setter takes signed values and this gives unsigned ones with the same 16 bits: an
    // element set as -1 reads as 65535.
    virtual DMResult getSetID(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d) = 0;
    virtual DMResult setSetIDWriteMode(bool writeMode) = 0;
    virtual DMResult getSetIDWriteMode(bool* writeMode) = 0;
    virtual DMResult setBootloaderVersion(int16_t major, int16_t minor) = 0;
    // Unsigned as well, so a part of 40000 corresponds to -25536 in setBootloaderVersion.
    virtual DMResult getBootloaderVersion(uint16_t* major, uint16_t* minor) = 0;
    virtual DMResult getLanguageVersion(uint16_t* major, uint16_t* minor) = 0;
    // The component goes by non-const reference, so it needs a variable, and its value should be
    // read again after the call.
    virtual DMResult getComponentVersion(uint8_t& component, uint16_t* major, uint16_t* minor) = 0;
    virtual DMResult setVibrateOnRing(bool enabled) = 0;
    virtual DMResult getVibrateOnRing(bool* enabled) = 0;
    virtual DMResult setVibrateOnCharge(bool enabled) = 0;
    virtual DMResult getVibrateOnCharge(bool* enabled) = 0;
    // The argument holds 0 to 255, though the getter gives 32 bits; 300 would arrive as 44.
    virtual DMResult setANCTimeout(uint8_t timeout) = 0;
    virtual DMResult getANCTimeout(uint32_t* timeout) = 0;
    // Context operations (38 to 69).
    // The low 16 bits of the product id are sent.
    virtual DMResult setHeadsetProductIdX(const uint32_t& productId, Context context) = 0;
    // An id set as 0x12345 goes out as 0x2345, so compare just the low 16 bits with what was set.
    virtual DMResult getHeadsetProductIdX(uint32_t* productId, Context context) = 0;
    // The size is a const reference, so a literal or a temporary will do, whereas the getter needs
    // a variable it can write to. The plain form is setHeadsetGorselSerialNumber in IWPCommands.
    virtual DMResult setHeadsetGorselSerialNumberX(const uint8_t* data, const uint32_t& size, Context context) = 0;
    virtual DMResult getHeadsetGorselSerialNumberX(uint8_t* buffer, uint32_t* size, Context context) = 0;
    virtual DMResult setHeadsetVellumSerialNumberX(const uint8_t* data, const uint32_t& size, Context context) = 0;
    virtual DMResult getHeadsetVellumSerialNumberX(uint8_t* buffer, uint32_t* size, Context context) = 0;
    virtual DMResult setHeadsetVellumBuildCodeX(const uint8_t* data, const uint32_t& size, Context context) = 0;
    virtual DMResult getHeadsetVellumBuildCodeX(uint8_t* buffer, uint32_t* size, Context context) = 0;
    // The context goes by value, so the call holds its own share of the device record and the
    // record stays alive until it returns, even if another owner lets go meanwhile.
    virtual DMResult setSetIDX(int16_t a, int16_t b, int16_t c, int16_t d, Context context) = 0;
    virtual DMResult getSetIDX(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d, Context context) = 0;
    virtual DMResult setSetIDWriteModeX(bool writeMode, Context context) = 0;
    virtual DMResult getSetIDWriteModeX(bool* writeMode, Context context) = 0;
    virtual DMResult setBootloaderVersionX(int16_t major, int16_t minor, Context context) = 0;
    virtual DMResult getBootloaderVersionX(uint16_t* major, uint16_t* minor, Context context) = 0;
    virtual DMResult getLanguageVersionX(uint16_t* major, uint16_t* minor, Context context) = 0;
    virtual DMResult getComponentVersionX(uint8_t& component, uint16_t* major, uint16_t* minor,
                                          Context context) = 0;
    // The plain forms of the link-quality operations are inherited from IWPCommands and are not
    // among the plain forms declared above.
    virtual DMResult setFixedPartLinkQualityEnableX(bool enabled, Context context) = 0;
    virtual DMResult getFixedPartLinkQualityEnableX(bool* enabled, Context context) = 0;
    virtual DMResult setPortablePartLinkQualityEnableX(bool enabled, Context context) = 0;
    virtual DMResult getPortablePartLinkQualityEnableX(bool* enabled, Context context) = 0;
    virtual DMResult setFixedPartLinkQualityPeriodX(uint16_t period, Context context) = 0;
    virtual DMResult getFixedPartLinkQualityPeriodX(uint16_t* period, Context context) = 0;
    virtual DMResult setPortablePartLinkQualityPeriodX(uint16_t period, Context context) = 0;
    virtual DMResult getPortablePartLinkQualityPeriodX(uint16_t* period, Context context) = 0;
    virtual DMResult setVibrateOnRingX(bool enabled, Context context) = 0;
    virtual DMResult getVibrateOnRingX(bool* enabled, Context context) = 0;
    virtual DMResult setVibrateOnChargeX(bool enabled, Context context) = 0;
    virtual DMResult getVibrateOnChargeX(bool* enabled, Context context) = 0;
    virtual DMResult setANCTimeoutX(uint8_t timeout, Context context) = 0;
    virtual DMResult getANCTimeoutX(uint32_t* timeout, Context context) = 0;
    // The plain pair without the X comes from IWPCommands; as there, the getter gives a bool and
    // the setter takes a byte.
    virtual DMResult getAnswerIgnoreVoiceCommandX(bool* enabled, Context context) = 0;
    virtual DMResult setAnswerIgnoreVoiceCommandX(uint8_t value, Context context) = 0;
    virtual ~IWPSettings() = default;
};
