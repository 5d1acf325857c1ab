#pragma once

// A simulated audio chip of the report-based families, from the chip's side:
// it decodes memory request reports (address style, memory bits, checksum),
// keeps its EEPROM, registers, RAM and write-once OTP, answers on its read
// report id, bridges I2C over reports 6 and 7 to a map of peripherals, and
// serves indexed strings 41 and 50. Families are data (chipFamily).

#include "sim/bus.h"
#include "sim/device_model.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim::qxaudio {

struct ChipFamily {
    std::string name;
    uint16_t inputLength = 0;   // report id byte included
    uint16_t outputLength = 0;
    int addressStyle = 0;       // 0: 13-bit address in bytes 1-2; 1: count and 16-bit address in bytes 2-4
    bool answersWrites = false; // every write is answered
    bool checksum = false;      // requests end with a checksum byte
    uint8_t writeBit = 0;
    uint8_t eepromBit = 0;
    uint8_t ramBit = 0;         // the paired RAM (two bytes a report)
    uint8_t otpBit = 0;         // 0: no OTP bit
    uint8_t requestId = 0;
    uint8_t answerId = 0;
    bool writeGate = false;     // EEPROM writes need register 0x1000 bit 7
};

// "QX20562", "QX2070x", "QX2070x-forced" (the 20562-like one), "QX2077x",
// "QX2076x", "QX2085x", "QX2089x", "QX2198x", "QX2098x". Throws
// std::invalid_argument for another name.
const ChipFamily& chipFamily(const std::string& name);

// The report descriptor of a family: page 0x000C usage 1 with the family's
// lengths, plus `extraCollections` vendor collections (each with its own input report).
std::vector<uint8_t> chipDescriptor(const ChipFamily& family, int extraCollections = 0);

struct ChipOptions {
    std::string family = "QX2076x";
    std::optional<std::wstring> string41;
    std::optional<std::wstring> string50;
    uint32_t eepromSize = 8192;
    std::vector<uint8_t> eeprom;             // initial contents (rest 0xFF)
    std::map<uint32_t, uint8_t> registers;   // initial register values (rest 0)
    // QX20562 loader: reads of 0x166E before 'L' 'L' and the size code appear.
    int loaderPolls = 3;
};

// QX20562 loader switches.
enum class LoaderFault { kNone, kNoStart, kSizeUnknownForever };

// A device config for a family (vendor 0x0572 unless changed).
DeviceConfig chipConfig(const std::string& family, uint16_t productId, std::string id = {});

class QxAudioChip : public Responder {
public:
    QxAudioChip(DeviceModel& device, ChipOptions options);

    void onReport(DeviceModel& device, const WriteRecord& report) override;
    std::optional<std::wstring> onGetIndexedString(DeviceModel& device, uint32_t index) override;

    // --- switches ---
    void setSilent(bool on) { silent_ = on; }
    void setLateMs(int ms) { lateMs_ = ms; }
    void setForeignReports(int perAnswer) { foreign_ = perAnswer; }
    // Writes to this EEPROM address do not stick.
    void setStuckEepromByte(std::optional<uint32_t> address);
    // The device goes away when it receives its k-th request (counted from 1).
    void setUnplugAtReport(int k) { unplugAt_ = k; }
    // Writes to this register do not stick.
    void setStuckRegister(std::optional<uint32_t> address);
    void setLoaderFault(LoaderFault fault) { loaderFault_ = fault; }
    // The EEPROM size code the loader reports, in place of the one of its size.
    void setLoaderSizeCode(std::optional<uint8_t> code);
    bool loaderRunning() const { return loaderRunning_; }
    // I2C read answers: this many reports 7 per read, the last with the data.
    void setI2cAnswerCopies(int copies) { i2cCopies_ = copies; }

    // --- state ---
    std::vector<uint8_t> eeprom() const;
    void setEeprom(uint32_t address, std::vector<uint8_t> bytes);
    uint8_t reg(uint32_t address) const;
    void setReg(uint32_t address, uint8_t value);
    std::vector<uint8_t> otp() const;
    // EEPROM addresses in the order they were written.
    std::vector<uint32_t> eepromWriteOrder() const;
    void clearEepromWriteOrder();
    // An I2C peripheral's registers (device address → register → byte).
    void setI2cRegister(uint8_t deviceAddress, uint16_t reg, uint8_t value);
    uint8_t i2cRegister(uint8_t deviceAddress, uint16_t reg) const;
    int requests() const { return requests_; }

private:
    void answer(DeviceModel& device, std::vector<uint8_t> report);
    void handleMemory(DeviceModel& device, const std::vector<uint8_t>& r);
    void handleI2c(DeviceModel& device, const std::vector<uint8_t>& r);

    const ChipFamily family_;
    ChipOptions options_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> eeprom_;
    std::vector<uint8_t> registers_;
    std::vector<uint8_t> ram_;
    std::vector<uint8_t> otp_;
    std::vector<uint32_t> writeOrder_;
    std::map<uint8_t, std::map<uint16_t, uint8_t>> i2c_;
    std::optional<uint32_t> stuck_;
    std::optional<uint32_t> stuckRegister_;
    std::optional<uint8_t> loaderSizeCode_;
    std::atomic<LoaderFault> loaderFault_{LoaderFault::kNone};
    std::atomic<bool> loaderRunning_{false};
    int loaderPollsSeen_ = 0;
    void loaderAfterRequest(bool write, bool eeprom, uint32_t address);
    std::atomic<bool> silent_{false};
    std::atomic<int> lateMs_{0};
    std::atomic<int> foreign_{0};
    std::atomic<int> unplugAt_{0};
    std::atomic<int> i2cCopies_{1};
    std::atomic<int> requests_{0};
};

// Registers the model "qxaudio" for scenario files. modelOptions:
// {"family": "QX2076x", "string41": "NOLU_...", "string50": "RESET",
//  "eepromSize": 8192, "eeprom": "4c 05 ...", "registers": {"0x1005": 1}}
void registerQxAudioModel();

} // namespace sim::qxaudio
