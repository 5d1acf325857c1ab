#pragma once

// The simulated Orvel device on the usage-table model: the feature flags and
// values of page 0xFFA0 the Orvel command uses, the output usages it writes
// (report 2), the vendor output report 0x03 and output report 0x0A. Feature
// 0xCF (ready) reads true after a set number of reads, or never.

#include "sim/headset/usage_table_headset.h"

#include <atomic>
#include <vector>

namespace sim::families {

std::vector<headset::UsageRow> orvelUsageRows();

class OrvelModel : public headset::UsageTableHeadset {
public:
    OrvelModel(DeviceModel& owner);
    // 0xCF reads true from the n-th read of its report after a host's
    // set-feature cleared it; 0: never.
    void setReadyAfterReads(unsigned reads) { readyAfter_ = reads; }

protected:
    void beforeFeatureRead(uint8_t reportId) override;

private:
    std::atomic<unsigned> readyAfter_{1};
    std::atomic<unsigned> readyReads_{0};
};

// Registers the scenario model "orvel" (option "readyAfterReads").
void registerOrvelModel();

} // namespace sim::families
