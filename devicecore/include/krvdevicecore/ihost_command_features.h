#pragma once

// The smaller host-command interfaces: versions and product identity, peripheral
// devices, display switches, Quillon messages, DSP tuning and the two interfaces
// that only the interface query names.

#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"

#include <cstdint>

struct KRV_API IExtendedVersion {
    virtual uint32_t getProductId() = 0;
    virtual uint32_t getVersionNumber() = 0;
    virtual ~IExtendedVersion() = default;
};

struct KRV_API IPeripheralDevice {
    virtual bool isPeripheralDevice() = 0;
    virtual DMResult getHostDeviceProductId(uint32_t* productId) = 0;
    virtual DMResult getHostDeviceVersion(uint32_t kind, uint32_t* version) = 0;
    virtual DMResult setHostDeviceDFUMode() = 0;
    virtual ~IPeripheralDevice() = default;
};

// Product identity. Targets: 1 the device itself, 2 the headset behind it.
struct KRV_API IDeviceExtendedInfo {
    virtual DMResult getProductSerialNumber(uint32_t target, uint8_t* buffer, uint32_t* length) = 0;
    virtual DMResult setProductSerialNumber(uint32_t target, const uint8_t* data, uint32_t length) = 0;
    virtual DMResult getProductBuildCode(uint32_t target, uint8_t* buffer, uint32_t* length) = 0;
    virtual DMResult setProductBuildCode(uint32_t target, const uint8_t* data, uint32_t length) = 0;
    virtual DMResult getModelID(uint32_t target, uint32_t* modelId) = 0;
    virtual DMResult setSetID(int16_t a, int16_t b, int16_t c, int16_t d) = 0;
    virtual DMResult getSetID(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d) = 0;
    virtual DMResult setSetIDWriteMode(bool writeMode) = 0;
    virtual DMResult getSetIDWriteMode(bool* writeMode) = 0;
    virtual DMResult setBootloaderVersion(int16_t major, int16_t minor) = 0;
    virtual DMResult getBootloaderVersion(uint16_t* major, uint16_t* minor) = 0;
    virtual DMResult getLanguageVersion(uint16_t* major, uint16_t* minor) = 0;
    virtual DMResult getComponentVersion(uint8_t& component, uint16_t* major, uint16_t* minor) = 0;
    virtual ~IDeviceExtendedInfo() = default;
};

struct KRV_API IDisplayDeviceCommand {
    virtual DMResult setHIDPipeMode(int32_t mode) = 0;
    virtual DMResult setEnableHIDPipeAck(bool enable) = 0;
    virtual DMResult getEnableHIDPipeAck(bool* enabled) = 0;
    virtual DMResult setEnableDisplay(bool enable) = 0;
    virtual DMResult getEnableDisplay(bool* enabled) = 0;
    virtual ~IDisplayDeviceCommand() = default;
};

struct KRV_API IQuillonCommand {
    virtual DMResult sendQuillonData(const uint8_t* data, uint32_t size) = 0;
    virtual ~IQuillonCommand() = default;
};

namespace KRVDeviceCore {
struct KRV_API IDSPTuningCommand {
    // replyLength: the reply buffer's size on entry, the reply's length on return.
    virtual DMResult setDspTuningCommand(const uint8_t* payload, uint32_t payloadLength, uint8_t* reply,
                                         uint32_t* replyLength, uint32_t timeoutMs) = 0;
    virtual ~IDSPTuningCommand() = default;
};
} // namespace KRVDeviceCore

// The Windows audio endpoints' state as a device family reports it.
struct KRV_API IAudioSense {
    virtual bool getWindowsMicrophone() = 0;
    virtual bool getWindowsSpeaker() = 0;
    virtual ~IAudioSense() = default;
};

// The command interface of the Ravik device family: its own vendor usages of
// page 0xFFA0 (the order of the operations is fixed: callers reach them by position).
struct KRV_API IRavikCommand {
    virtual DMResult setOutput91(bool on) = 0;
    // 1, 2 or 3 from the feature value 0xA9 (0, 1, 2); 0 when unreadable.
    virtual uint32_t getFeatureA9() = 0;
    virtual DMResult setFeatureA9(uint32_t state) = 0;
    virtual DMResult setOutput94() = 0;
    virtual DMResult setOutput93() = 0;
    // The feature value 0x87; 0 when unreadable.
    virtual uint32_t getFeature87() = 0;
    virtual DMResult setFeature87(uint32_t value) = 0;
    virtual DMResult setHIDPipeMode(int32_t mode) = 0;
    virtual DMResult sendHidPipeData(const uint8_t* data, int32_t size) = 0;
    virtual DMResult getFeature99(bool* on) = 0;
    virtual DMResult setFeature99(bool on) = 0;
    virtual bool isMuted() = 0;
    virtual DMResult setHeadsetMute(bool mute) = 0;
    // The feature value 0x9A; 0 when unreadable.
    virtual uint32_t getFeature9A() = 0;
    virtual DMResult setFeature9A(uint32_t value) = 0;
    virtual DMResult setOutput9B(bool on) = 0;
    // Writes value * 2 + 1 with the flag, value * 2 without.
    virtual DMResult setOutputValue83(bool flag, uint32_t value) = 0;
    virtual ~IRavikCommand() = default;
};

// Query targets that no class of the library implements.
struct KRV_API IWPCommandInternal {
    virtual ~IWPCommandInternal() = default;
};
struct KRV_API IHostCommandOption {
    virtual ~IHostCommandOption() = default;
};
