#pragma once

// The simulated Orvel device on the usage-table model: the feature flags and
// values of page 0xFFA0 the Orvel command uses, the output usages it writes
// (report 2), the vendor output report 0x03 and output report 0x0A. Feature
// 0xCF (ready) reads true after a set number of reads, or never.
//
// Input side, as the device sends it: report 3 (byte 1 the kind: 17 password,
// 22 value in bytes 3 to 6, 32 base event; 32 bytes after the id), report 4
// (the button array of page 0xFFA0: keys and states held now), report 5 (a
// base key), report 6 (versions 0x84, 0x85, 0x86 and 0xAA, 16 bits each) and
// report 7 (MOC: byte 1 the state code, byte 2 the flag). The device answers
// the version request pulse (output 0xF2) with report 6, and a device-state
// request (output 0x89 set) with report 4 carrying 0x89 beside the state.
// Every report it sends can be cut short on demand.

#include "sim/headset/usage_table_headset.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace sim::families {

std::vector<headset::UsageRow> orvelUsageRows();

class OrvelModel : public headset::UsageTableHeadset {
public:
    static constexpr uint8_t kBaseReport = 3;
    static constexpr uint8_t kButtons = 4;
    static constexpr uint8_t kBaseKey = 5;
    static constexpr uint8_t kVersion = 6;
    static constexpr uint8_t kMOC = 7;

    OrvelModel(DeviceModel& owner);
    // A device of another usage table (a test's variant of the Orvel's).
    OrvelModel(DeviceModel& owner, std::vector<headset::UsageRow> rows);
    // 0xCF reads true from the n-th read of its report after a host's
    // set-feature cleared it; 0: never.
    void setReadyAfterReads(unsigned reads) { readyAfter_ = reads; }

    // --- input reports ---
    // Report 3: byte 1 `kind`, then `data` from byte 3.
    void sendBaseReport(uint8_t kind, const std::vector<uint8_t>& data);
    void sendBaseValue(uint32_t value); // kind 22, little-endian
    void sendBaseKey();
    void sendMoc(uint8_t code, uint8_t flag);
    // Holds exactly these usages of the button array and sends report 4.
    void press(const std::vector<uint16_t>& usages);
    // Changes what is held without sending.
    void hold(uint16_t usage, bool on);
    void setVersions(uint16_t base, uint16_t headset, uint16_t processor, uint16_t typeAndFeatures);
    void sendVersion();
    // Every report sent from now on is cut to `length` bytes; 0: whole.
    void cutReportsTo(size_t length) { cutTo_ = length; }

protected:
    void beforeFeatureRead(uint8_t reportId) override;
    void afterOutput(const std::vector<uint8_t>& report) override;

private:
    void sendButtons(bool stateRequest);
    void deliver(std::vector<uint8_t> report);

    std::atomic<unsigned> readyAfter_{1};
    std::atomic<unsigned> readyReads_{0};
    std::atomic<size_t> cutTo_{0};
    mutable std::mutex inputMutex_;
    uint16_t versions_[4] = {};
    bool stateRequested_ = false;
};

// Registers the scenario model "orvel" (option "readyAfterReads").
void registerOrvelModel();
// The Orvel that the scenario model made for the device, or null.
std::shared_ptr<OrvelModel> orvelModelOf(const DeviceModel& model);

} // namespace sim::families
