#pragma once

// The device-management side of a simulated Wirepath device: its partitions,
// power state, readiness for an over-the-air update, languages, stack
// version, single remote lock, tombstone, test interface and the indirect
// event simulations it was sent.
//
//   id      get (request values -> answer values)      command (values)
//   0x0E1C  index u16 -> index, content, version, id   content u16: remove it
//   0x0E24  -> target partition u16                    partition u16
//   0x0814  mode u8 -> mode u8, value u16              mode u8 (recorded)
//   0x0818  -> ready bool
//   0x0E26                                             three u16 (recorded)
//   0x0E1A  -> language u16                            language u16
//   0x0E1B  -> languages (u16 list)
//   0x0A1F  -> u8, u16, u16
//   0x0A4C                                             lock bool
//   0x0A3A                                             none (tombstone cleared)
//   0x1000                                             bool
//   0x1004                                             u16, byte list of 310
// A get past the last partition, a removal of an absent partition and a
// request whose values are short or malformed get an exception answer.

#include "sim/wirepath/wirepath_feature.h"

#include <array>
#include <functional>
#include <map>
#include <mutex>

namespace sim::wirepath {

class DeviceManagementModel final : public WirepathFeature {
public:
    struct Partition {
        uint16_t content = 0;
        uint16_t version = 0;
        uint16_t id = 0;
    };
    // The last file closed while a partition was the target.
    struct Stored {
        Bytes image;
        bool complete = false; // it got every byte it was opened for
    };
    struct Simulation {
        uint16_t value = 0;
        Bytes bytes;
    };

    static std::vector<uint16_t> settingIds();
    static std::vector<uint16_t> commandIds();

    void setPartitions(std::vector<Partition> partitions);
    // Whether a removal empties the partition (content and version 0, its id
    // kept, as a headset with a fixed partition table does) or drops its record.
    void setRemovalEmpties(bool empties);
    // Writes a closed file into the target partition; false when no partition
    // has the target's id (none was set, or it is gone).
    bool storeInTarget(const Bytes& data, bool complete);
    std::optional<Stored> stored(uint16_t partitionId) const;
    // Sets the version of every partition holding that content.
    void setContentVersion(uint16_t content, uint16_t version);
    // Called after a power-state command was answered, with the mode, with
    // the model unlocked.
    void setOnPowerState(std::function<void(uint8_t mode)> handler);
    std::vector<Partition> partitions() const;
    uint16_t targetPartition() const;
    void setPowerStateValue(uint8_t mode, uint16_t value);
    std::vector<uint8_t> powerStatesSet() const;
    void setOTAReady(bool ready);
    std::vector<std::array<uint16_t, 3>> mounts() const;
    void setLanguage(uint16_t language);
    uint16_t language() const;
    void setSupportedLanguages(std::vector<uint16_t> languages);
    void setStackVersion(uint8_t a, uint16_t b, uint16_t c);
    bool singleRemoteLock() const;
    size_t tombstoneClears() const;
    bool testInterface() const;
    std::vector<Simulation> simulations() const;

    bool onRequest(const SimMessage& request, std::vector<SimMessage>& answers) override;

private:
    std::optional<SimMessage> answerGet(uint16_t id, PayloadReader& values);
    std::optional<SimMessage> answerCommand(uint16_t id, PayloadReader& values);

    mutable std::mutex mutex_;
    std::vector<Partition> partitions_;
    bool removalEmpties_ = false;
    std::map<uint16_t, Stored> stored_; // by partition id
    bool targetSet_ = false;
    std::function<void(uint8_t)> onPowerState_;
    std::optional<uint8_t> powerStateSet_; // for the handler, once unlocked
    uint16_t targetPartition_ = 0;
    std::map<uint8_t, uint16_t> powerValues_;
    std::vector<uint8_t> powerStatesSet_;
    bool otaReady_ = false;
    std::vector<std::array<uint16_t, 3>> mounts_;
    uint16_t language_ = 0;
    std::vector<uint16_t> languages_;
    uint8_t stackA_ = 0;
    uint16_t stackB_ = 0;
    uint16_t stackC_ = 0;
    bool singleRemoteLock_ = false;
    size_t tombstoneClears_ = 0;
    bool testInterface_ = false;
    std::vector<Simulation> simulations_;
};

} // namespace sim::wirepath
