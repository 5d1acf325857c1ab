#pragma once

// What the simulated newer headset does around a firmware update by file
// transfer: a closed file goes into the target partition; power-state modes 2
// (reboot) and 4 (reboot into the new firmware) make it leave the bus and come
// back after a delay, perhaps with another serial number, or never; mode 4
// over a complete image, or the close itself on a headset that restarts by
// itself after it, makes the image the running firmware, whose version the
// headset then shows in its firmware partition at once and as its release
// number from its next plug on, whether its restart brings it back or an
// unplug ends the restart and the device is plugged again.
// It can also leave the bus when it receives a named step, never to return or
// plugged back in by hand,
// or hold its answers from a named step on until they are let go (a script
// that must act while the host waits in mid-transfer).
//
// The headset names its running firmware in the firmware-version setting
// (0x0A04: two words, the version second). Its release number is binary-coded
// decimal, as USB's is, and the word holds the same digits as a plain number:
// release 0x0123 answers 123, which the host writes as the text "123". A
// release number with a digit above 9 has no such word: the get is answered
// with a setting exception.
//
// A simulated image carries its version in a header: the eight bytes
// "KRVSIMFW" and the version, 16 bits big-endian. An image without it leaves
// the running version as it was. A simulated language pack starts with the
// eight bytes "KRVSIMLP" and its language id, 16 bits big-endian: a headset
// that restarts by itself after the close speaks that language when back.
//
// Steps: "partitionInfo", "removePartition", "setTarget", "mount",
// "powerState", "language" (the language get), "firmwareVersion" (the
// firmware-version get), "openForRead", "open",
// "block:N" (the N-th block written, from 0, resends counted), "checksum",
// "close". The request that names the step gets no answer, nor does any
// request after it.

#include "sim/device_model.h"
#include "sim/wirepath/device_management_model.h"
#include "sim/wirepath/file_store.h"
#include "sim/wirepath/wirepath_feature.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim::headset {

struct UpdateOptions {
    // Before the headset leaves and again before it comes back.
    std::chrono::milliseconds rebootDelay{20};
    // How long it stays away, when not rebootDelay.
    std::optional<std::chrono::milliseconds> awayFor;
    bool returnsAfterReboot = true;
    std::optional<std::wstring> serialAfterReboot;
    std::optional<uint16_t> productIdAfterReboot;
    bool restartsAfterClose = false; // the headset updates itself once a file is closed
    // The power-state command, or the close after which it restarts by
    // itself, is answered but the restart is missed: the headset is
    // unplugged and plugged back in its place, as by hand, and comes back
    // running (and speaking) what it did.
    bool ignoresReboot = false;
    std::optional<std::string> unplugAt;
    // The headset that left at unplugAt is plugged back in after rebootDelay
    // (as by hand), running what it ran, and answers again.
    bool returnsAfterUnplug = false;
    // The request that names this step is handled, but its answer and every
    // input report after it wait until released (once).
    std::optional<std::string> holdAt;
    // From a scenario's "modelOptions" "update" object: {"rebootDelayMs": 20,
    // "returns": true, "serialAfterReboot": "...", "productIdAfterReboot": 16706,
    // "restartsAfterClose": false, "unplugAt": "close", "returnsAfterUnplug": false,
    // "holdAt": "block:1"}.
    // Throws std::invalid_argument when unusable.
    static UpdateOptions fromJson(const nlohmann::json& options);
};

// The version in a simulated image's header.
std::optional<uint16_t> simulatedImageVersion(const wirepath::Bytes& image);

// The language in a simulated language pack's header.
std::optional<uint16_t> simulatedPackLanguage(const wirepath::Bytes& pack);

// The firmware-version setting's word for a release number; none when one of
// its digits is above 9.
std::optional<uint16_t> firmwareVersionWord(uint16_t release);

class HeadsetUpdate final : public wirepath::WirepathFeature {
public:
    static constexpr uint16_t kFirmwareVersion = 0x0A04;

    HeadsetUpdate(DeviceModel& owner, wirepath::DeviceManagementModel& management, wirepath::FileStore& store);

    void setOptions(UpdateOptions options);
    // The version of the firmware running (the release number until an update).
    uint16_t runningVersion() const;
    unsigned restarts() const;

    // Leaves the bus at a named step; answers the firmware-version get; every
    // other request goes on.
    bool onRequest(const wirepath::SimMessage& request, std::vector<wirepath::SimMessage>& answers) override;

    // Keeps an input report of the headset's while it holds its answers
    // (false: the report goes out now).
    bool holdInput(const wirepath::Bytes& report);
    size_t heldInput() const;
    // Ends the hold: the reports held, in order, for the caller to send.
    std::vector<wirepath::Bytes> releaseHeld();

    void onClosed(const std::string& name, const wirepath::FileStore::File& file);
    void onPowerState(uint8_t mode);

private:
    std::optional<std::string> stepOf(const wirepath::SimMessage& request);
    bool answerFirmwareVersion(const wirepath::SimMessage& request, std::vector<wirepath::SimMessage>& answers);
    void restart(std::optional<uint16_t> newVersion);
    void leave();

    DeviceModel& owner_;
    wirepath::DeviceManagementModel& management_;
    wirepath::FileStore& store_;
    mutable std::mutex mutex_;
    UpdateOptions options_;
    std::optional<uint16_t> running_;
    unsigned blocks_ = 0;
    bool writing_ = false; // a file is open for writing
    unsigned restarts_ = 0;
    bool leaving_ = false; // gone for good at a named step
    bool holding_ = false; // answers wait from a named step until released
    std::vector<wirepath::Bytes> held_;
};

} // namespace sim::headset
