#pragma once

// The update side's handle on a device's host command: the few commands the
// update manager and its drivers send. Most live on the command's extended
// interfaces, reached by a run-time cast; the file-transfer commands go to the
// Wirepath engine of the newer command class. The wrapper does not own the
// command (it belongs to the device) and answers 5 (false, nothing) when the
// command or the interface is missing.

#include <cstdint>
#include <string>
#include <vector>

struct IHostCommand;

class HostCommand {
public:
    HostCommand();
    explicit HostCommand(IHostCommand* command);
    HostCommand(const HostCommand& other);
    HostCommand& operator=(HostCommand other);
    virtual ~HostCommand();

    // Switches the device's Wirepath traffic on or off.
    virtual void WPEnable(bool enable);

    int setAudioState(int state);
    int getVersion(int kind, std::wstring& version);
    bool isSupported(int feature);
    int getBatteryLevel(int* level);
    // Level, life and charging state; 5 when the command lacks the extended interface.
    int getBatteryInfo(uint32_t* level, uint32_t* life, uint32_t* chargingStatus);
    int getAudioLinkState(int* state);
    int setVOIPBandwidth(int value);
    int setData(int kind, std::vector<uint8_t> data);
    int setAudioSensing(int value);
    // Without the settings interface the value is left as it was and the result is 5.
    int getAudioSensing(bool* enabled);
    int getVOIPBandwidth(int* value);
    // The update drivers' frame: the device's language and headset type.
    int getLanguage(uint16_t* language);
    int getHeadsetType(int* type);

    // Wirepath file transfer and partitions (no trace lines).
    int OpenFileForWrite(std::string name, uint32_t first, uint32_t size, uint32_t* handle);
    int WriteNextBlock(uint32_t handle, uint32_t second, std::vector<uint8_t> block);
    int CloseFile(uint32_t handle);
    int CloseFileWithCRC(uint32_t handle, uint32_t crc);
    int setLanguage(uint16_t language);
    int removePartition(uint32_t partition);
    int getOTADFUReady(uint32_t* ready);

    IHostCommand* get() const { return command_; }

    friend void swap(HostCommand& a, HostCommand& b) noexcept;

protected:
    IHostCommand* command_ = nullptr;
};

// The set-id driver's writes, the peripheral checks and the component versions.
class HostCommandInternal : public HostCommand {
public:
    explicit HostCommandInternal(const HostCommand& command);
    ~HostCommandInternal() override;

    int setSetIDWriteMode(int mode);
    // The four set-ID fields, written in this order.
    int setSetID(uint16_t first, uint16_t second, uint16_t third, uint16_t fourth);
    bool isPeripheralDevice();
    int getHostDeviceProductId(int* productId);
    // Asks the base the device is reached through to enter its download mode.
    int setHostDeviceDFUMode();
    // Kinds: 1 usb, 2 boot loader, 3 tuning, 5 tuning package, 6 language.
    int getComponentVersion(int kind, uint32_t* version);
    // The voice-prompt language as hexadecimal text (at most 256 wide characters).
    int getVoicePromptLanguage(std::wstring& language);
};
