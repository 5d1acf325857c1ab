#pragma once

// The simulated VEXA room device (vendor 0x095D, product 0x9160; 0x927B once
// it has switched to its DFU mode). It speaks JSON requests over feature
// report 5 of its vendor interface (usage page 0xFFA0), written from the
// device side:
//
// Request (host -> device, one set-feature of 2048 bytes):
//   [5][used lo][used hi][flags 0x38][text len lo][text len hi][body len: 4 x 0][0][text...]
//   used = 10 + text length; the text is a JSON object whose "url" is
//   "device_info" or "system_log".
// Response (device -> host, one get-feature of 2048 bytes per chunk):
//   [5][0][0]...                        not ready yet
//   [5][len lo][len hi][flags]...       a chunk; len counts the bytes from the
//                                       flags byte on that the chunk uses
//   flags 0x01 last chunk, 0x02|0x10 the chunk starts the body and carries
//   its length, 0x08 a header length follows, 0x10 the body length is known.
//   The first chunk: [5][len][0x1A (|0x01)][hdr len: 2][body len: 4][0][header][payload].
//   In a chunk with 0x10 the payload runs to the byte before the report's
//   last; a shorter last chunk goes without 0x10 ([5][len][0x01][payload],
//   len = payload + 1), so its length says how much it carries.

#include "sim/device_model.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace sim::vexa {

inline constexpr uint16_t kVendorId = 0x095D;
inline constexpr uint16_t kProductId = 0x9160;
inline constexpr uint16_t kDfuProductId = 0x927B;
inline constexpr uint16_t kUsagePage = 0xFFA0;
inline constexpr uint8_t kReportId = 5;
inline constexpr size_t kReportLength = 2048;

// Feature report 5 (2048 bytes with the id) in one 0xFFA0 collection; with
// `twoInterfaces` a second 0xFFA0 collection (feature report 4) comes first.
std::vector<uint8_t> vexaDescriptor(bool twoInterfaces = false);
DeviceConfig vexaConfig(std::string id, std::wstring serial = L"VX0001234", bool twoInterfaces = false);

// Behaviour switches; the defaults answer as a sound device does.
struct VexaSwitches {
    int notReady = 0;            // "not ready" answers before each response
    int wrongId = 0;             // answers with report id 6 before each response
    bool chunkWithout10 = false; // the log's second chunk: short, without 0x10
    bool overlongChunk = false;  // a chunk without 0x10 whose length passes the report, before the last
    bool oversizedBody = false;  // device_info: more payload than the announced body length
    bool neverDone = false;      // no chunk carries 0x01; afterwards "not ready" for ever
};

class VexaDevice : public Responder {
public:
    explicit VexaDevice(VexaSwitches switches = {});

    void onReport(DeviceModel& device, const WriteRecord& report) override;
    std::optional<std::vector<uint8_t>> onGetFeature(DeviceModel& device, uint8_t reportId) override;

    // What the device answers.
    void setVersion(std::string versionSw);   // "version_sw" of device_info
    void setDeviceInfoBody(std::string body); // the whole device_info body (replaces the default)
    void setSystemLog(std::vector<uint8_t> log);
    // A deterministic log text of `bytes` bytes.
    static std::vector<uint8_t> makeLog(size_t bytes);
    // The system log as the device sends it: a zip archive holding that text
    // as "system.log" (the default log holds 5000 bytes).
    static std::vector<uint8_t> makeZipLog(size_t textBytes);

    // What the host asked: the request texts accepted, and the reasons of
    // requests refused (a malformed request gets no answer).
    std::vector<std::string> requests() const;
    std::vector<std::string> requestErrors() const;

private:
    void prepareLocked(const std::string& url);
    void addBodyChunksLocked(const std::string& header, const std::vector<uint8_t>& body, size_t announced,
                             bool splitSecond);

    mutable std::mutex mutex_;
    VexaSwitches switches_;
    std::string version_ = "1.4.22";
    std::string infoBody_;
    std::vector<uint8_t> log_;
    std::deque<std::vector<uint8_t>> chunks_;
    std::vector<std::string> requests_;
    std::vector<std::string> errors_;
};

// Scenario options ("model": "vexa"): "version", "deviceInfoBody",
// "logBytes" (the length of the log text in the zip), "notReady", "wrongId", "chunkWithout10", "overlongChunk",
// "oversizedBody", "neverDone", "twoInterfaces".
VexaSwitches switchesFrom(const nlohmann::json& options);
void registerVexaModel();

} // namespace sim::vexa
