#pragma once

// A caller's working object for one report type of one opened interface: a
// report buffer sized to the type, a list of usages, and every report-level
// operation over them. Made by the interface's attributes, ended by Release.
// One thread at a time; it has no lock.

#include "devicecore/hid/hidal_parser.h"
#include "devicecore/hid/hidal_types.h"
#include "devicecore/hid/secret_report_writes.h"
#include "krvdevicecore/idevice_usage.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct IDeviceAttributes;
class ICapabilities;

namespace KRVDeviceCore {

class DeviceUsage : public IDeviceUsage, public SecretReportWrites {
public:
    // The buffer takes the report byte length of the type from the owner's
    // capability summary (empty for any other type). `delayMs` is the
    // owner's delay time now; later changes do not reach this object.
    DeviceUsage(IDeviceAttributes* owner, int reportType, std::wstring devicePath,
                std::shared_ptr<KRVHID::HIDAL_Parser> parser, uint32_t delayMs);
    DeviceUsage(const DeviceUsage&) = delete;
    DeviceUsage& operator=(const DeviceUsage&) = delete;

    void Release() override;
    void AddUsage(uint16_t usagePage, uint16_t usage, uint32_t value) override;
    void AddUsage(uint16_t usagePage, uint16_t usage) override;
    void AddUsage(const UsageEntry& entry) override;
    UsageEntry* FindUsage(uint16_t usage) override;
    DMResult SetUsage() override;
    DMResult SetOutputUsage(uint8_t reportId, uint16_t usagePage, uint16_t usage, uint32_t value) override;
    DMResult SetOutputUsage(uint16_t usagePage, uint16_t usage, uint32_t value) override;
    DMResult SetOutputUsage(uint16_t usagePage, uint16_t usage) override;
    DMResult SetOutputUsage(const UsageEntry& entry) override;
    DMResult SetValue(const UsageEntry& entry) override;
    DMResult SetValue(uint32_t value) override;
    DMResult SetOutputValue(uint16_t usagePage, uint16_t usage, uint32_t value) override;
    DMResult SetOutputValue(uint16_t usagePage, uint16_t usage) override;
    DMResult SetOutputValue(const UsageEntry& entry) override;
    DMResult GetReportID(uint16_t usage, uint8_t* reportId) override;
    DMResult GetReportID(uint16_t usagePage, uint16_t usage, uint8_t* reportId) override;
    uint32_t GetMaxUsageListLength(uint16_t usagePage) override;
    DMResult GetUsages(uint16_t usagePage, USAGE* usageList, uint32_t* usageLength, const uint8_t* report,
                       uint32_t reportLength) override;
    DMResult GetUsages(uint16_t usagePage, USAGE* usageList, uint32_t* usageLength) override;
    DMResult GetUsage() override;
    DMResult GetValue(uint16_t usagePage, uint16_t usage, uint32_t* value, const uint8_t* report,
                      uint32_t reportLength) override;
    DMResult GetValue(uint16_t usagePage, uint16_t usage, uint32_t* value) override;
    uint32_t GetValue() override;
    DMResult GetValueArray(uint16_t usagePage, uint16_t usage, uint8_t* bytes, uint16_t byteCount) override;
    DMResult GetValueArray(uint8_t* bytes, uint16_t byteCount) override;
    uint32_t GetValueArraySize(uint16_t usagePage, uint16_t usage) override;
    uint32_t GetValueArraySize() override;
    DMResult GetData(uint16_t usagePage, uint16_t usage, const uint8_t* report, uint32_t reportLength,
                     uint32_t* value) override;
    DMResult GetData(uint16_t usagePage, uint16_t usage, uint32_t* value) override;
    DMResult GetMakeList(USAGE* previous, USAGE* current, USAGE* makeList, uint32_t length) override;
    DMResult GetBreakList(USAGE* previous, USAGE* current, USAGE* breakList, uint32_t length) override;
    DMResult GetMakeBreakList(USAGE* previous, USAGE* current, USAGE* makeList, USAGE* breakList,
                              uint32_t length) override;
    DMResult WriteReport(const uint8_t* data, uint32_t length) override;
    DMResult WriteReport() override;
    DMResult WriteRawOutput(const uint8_t* data, uint32_t length) override;
    DMResult WriteOutputControlTransfer(const uint8_t* data, uint32_t length) override;
    DMResult WriteReportWithDelay() override;
    DMResult GetReport(uint8_t** buffer, uint32_t* length) override;
    DMResult ReadFeature() override;
    DMResult ReadFeature(uint8_t* buffer, uint32_t length) override;
    DMResult ReadInput() override;
    DMResult ReadInput(uint8_t* buffer, uint32_t length) override;
    ~DeviceUsage() override;

    // SecretReportWrites: every later write logs the report id only, until
    // markWritesPlain.
    void markWritesSecret() override { secret_ = true; }
    void markWritesPlain() override { secret_ = false; }

private:
    // Prepares the buffer for the report id of the first listed usage, once:
    // 0 done or nothing to do, 8 that usage is not in the descriptor, 1 otherwise.
    DMResult initialize();
    // The same for the report of `entry`, when no usage is listed yet.
    DMResult initializeFor(const UsageEntry& entry);
    // GetReport with the shared failure texts of the setters.
    bool reportReady(const char* function);
    DMResult setOrClear(const UsageEntry& entry);
    ICapabilities* capabilityList() const;
    KRVHID::HIDAL_Device* device() const;
    KRVHID::HIDAL_ReportType type() const { return static_cast<KRVHID::HIDAL_ReportType>(reportType_); }
    uint32_t bufferLength() const { return static_cast<uint32_t>(buffer_.size()); }

    IDeviceAttributes* owner_;
    std::vector<uint8_t> buffer_;
    std::vector<UsageEntry> usages_;
    std::wstring devicePath_;
    std::shared_ptr<KRVHID::HIDAL_Parser> parser_;
    int reportType_;
    uint32_t delayMs_;
    bool initialized_ = false;
    bool secret_ = false;
};

namespace testing {
// Replaces the pause of WriteReportWithDelay; an empty function restores the real sleep.
void setUsageDelaySleep(std::function<void(std::chrono::milliseconds)> sleep);
} // namespace testing

} // namespace KRVDeviceCore
