#pragma once

// A simulated bus with audio chips for the library's tests, the library's
// log lines, and short time-outs through the time seam.

#include "QxAudioHid.h"
#include "qxaudiohid/time_seam.h"
#include "sim/qxaudio/qxaudio_chip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qxtest {

struct Chip {
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::qxaudio::QxAudioChip> chip;
};

class QxAudioTest : public ::testing::Test {
public:
    // A valid EEPROM image: magic, size code, storage size 0x0100, the rest 0xFF.
    static std::vector<uint8_t> validEeprom(uint32_t size = 8192);

protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a chip of the family with the given options (family set from the argument).
    Chip plug(const std::string& family, uint16_t productId, sim::qxaudio::ChipOptions options = {},
              uint16_t vendorId = 0x0572, int extraCollections = 0);

    std::vector<std::string> logLines() const;
    bool logged(const std::string& part) const;
    std::vector<std::chrono::milliseconds> waitsAsked(qxaudio::WaitKind kind) const;

    std::shared_ptr<sim::Bus> bus_;
    // Lock waits are real (capped at a second) unless a test makes them end at once.
    std::atomic<bool> lockWaitsEndAtOnce_{false};

private:
    static void onLog(void* context, const char* line);
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::pair<qxaudio::WaitKind, std::chrono::milliseconds>> waits_;
};

// One S3 data record (32-bit address) of the bytes, with its checksum and no
// line end, as srec_cat writes them.
std::string s3(uint32_t address, const std::vector<uint8_t>& data);

} // namespace qxtest
