#pragma once

// A simulated ZO20805, from the chip's side: its firmware takes 60-byte
// command blocks from output report 1 and leaves the reply for get-input
// report 1 (bit 31 of word 0 set once the reply is ready). Behind the
// commands: an SPI flash with a tunnel buffer, erase and write protection;
// an I2C bridge to a QX2070x-like chip with its register window; a version,
// a memory word and a software reset that re-plugs the device.

#include "sim/bus.h"
#include "sim/device_model.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim::qxaudio {

struct Zo20805Options {
    uint32_t flashId = 0x001440C8;  // 1 MiB
    uint32_t flashBytes = 0;        // 0: the size the id stands for (1 MiB for an unknown id)
    std::vector<uint8_t> flash;     // initial contents (rest 0xFF)
    uint32_t tunnelMax = 4096;      // larger tunnel buffers are refused with -1049
    int replyAfterPolls = 1;        // the poll that first sees the reply
    int32_t i2cProbe = 0;           // 0: success, else the firmware error of the probe
    int32_t flashProbe = 0;
    bool memoryWord = true;         // 0x3F912 of space 1 can be read
    bool resetSupported = true;
    std::array<uint32_t, 4> version = {2, 1, 0, 7};
    std::optional<uint8_t> i2cAddress;  // the attached chip (0x14 or 0x54); none: no chip
    std::map<uint16_t, uint8_t> i2cRegisters;  // beyond the identity 0x1000=3, 0x1001=2, 0x1002=5, 0x1005=1
    std::vector<uint8_t> i2cEeprom;            // the attached chip's EEPROM (rest 0xFF, 128 KiB)
};

// A flash image with an SFS layout: one partition (version 0x20000, END at
// block 2; or a partitioned version with one partition area) or two of
// `partitionSize` blocks (version 0x30000, area from block 2, END behind it;
// header 0 spans the area, header 1 its own partition), the active one's
// HEADER valid and the other's "SFS@".
std::vector<uint8_t> sfsFlashLayout(uint32_t bytes, int partitions, int active = 0, uint16_t partitionSize = 4,
                                    uint32_t version = 0);

// The ZO20805's descriptor: page 0x000C usage 1, input and output report 1 of
// 61 data bytes (lengths 62).
std::vector<uint8_t> zo20805Descriptor();
DeviceConfig zo20805Config(uint16_t vendorId, uint16_t productId, std::string id = {});

class Zo20805Chip : public Responder {
public:
    Zo20805Chip(std::weak_ptr<Bus> bus, Zo20805Options options);

    void onReport(DeviceModel& device, const WriteRecord& report) override;
    std::optional<std::vector<uint8_t>> onGetInputReport(DeviceModel& device, uint8_t reportId) override;

    // --- switches ---
    void setSilent(bool on);
    // Every command with this id fails with the firmware error.
    void setCommandError(uint16_t commandId, int32_t error);
    // Erases fail with -62; the block is left erased or as it was.
    void setEraseFault(bool on, bool leaveBlank);
    // Commits to the flash are acknowledged but lost.
    void setLostWrites(bool on);
    // Writes to the first four bytes of flash blocks 0 and 1 are lost.
    void setStuckMagic(bool on);
    // The device goes away at its k-th erase (counted from 1; 0: never).
    void setUnplugAtErase(int k);
    // The attached chip's register window never clears its busy bit.
    void setWindowBusy(bool on);

    // --- state ---
    std::vector<uint8_t> flash() const;
    bool writeProtected() const;
    bool tunnelOpen() const;
    uint32_t tunnelSize() const;
    // Command ids in the order they arrived.
    std::vector<uint16_t> commands() const;
    void clearCommands();
    // Flash blocks in the order they were erased.
    std::vector<uint32_t> erasedBlocks() const;
    // Magics written to the start of flash blocks 0 and 1, in order: (block, magic).
    std::vector<std::pair<uint32_t, std::string>> headerWrites() const;
    // Tunnel read replies state more words than the thirteen they carry.
    void setOverstatedReplies(bool on);
    std::vector<uint8_t> i2cEeprom() const;
    uint8_t i2cRegister(uint16_t reg) const;
    int resets() const;

private:
    struct Reply {
        std::array<uint32_t, 15> words{};
        int pollsLeft = 0;
        bool reset = false;
    };
    struct Channel {
        uint32_t transferBytes = 0, readBytes = 0, address = 0, registerWidth = 0, value = 0;
    };
    std::optional<Reply> handle(DeviceModel& device, const std::array<uint32_t, 15>& request);
    int32_t flashCommand(uint16_t id, uint16_t count, const uint32_t* p, Reply& reply, DeviceModel& device,
                         bool& vanish);
    int32_t i2cCommand(uint16_t id, uint16_t count, const uint32_t* p, Reply& reply);
    uint8_t chipRead(uint32_t address, uint16_t reg);
    void chipWrite(uint32_t address, uint16_t reg, uint8_t value);
    void runWindow(uint8_t control);
    std::vector<uint8_t>* windowMemory(uint8_t control);

    const std::weak_ptr<Bus> bus_;
    const Zo20805Options options_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> flash_;
    bool protected_ = true;
    uint32_t tunnelSize_ = 0;
    std::vector<uint8_t> tunnelIn_, tunnelOut_;
    size_t tunnelOutPosition_ = 0;
    std::optional<Reply> reply_;
    Channel channels_[2];
    uint8_t i2cResult_ = 0;
    std::vector<uint8_t> chipRegisters_, chipEeprom_, chipRam_, chipMemory3_;
    uint32_t windowNext_ = 0;
    bool silent_ = false, lostWrites_ = false, stuckMagic_ = false, windowBusy_ = false;
    bool eraseFault_ = false, eraseLeavesBlank_ = false;
    std::map<uint16_t, int32_t> commandErrors_;
    int unplugAtErase_ = 0, erases_ = 0, resets_ = 0;
    std::vector<uint16_t> commands_;
    std::vector<uint32_t> erased_;
    std::vector<std::pair<uint32_t, std::string>> headerWrites_;
    bool overstated_ = false;
};

} // namespace sim::qxaudio
