#pragma once

// The HID face of a simulated Wirepath device: it takes the host's output
// reports of the Wirepath report id, joins them into messages for the device,
// and cuts the device's messages into input reports for the report sink.

#include "sim/wirepath/wirepath_device.h"
#include "sim/wirepath/wirepath_segments.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace sim::wirepath {

class WirepathHidEndpoint {
public:
    using ReportSink = std::function<void(const Bytes& report)>;

    WirepathHidEndpoint(uint8_t reportId, size_t inputReportLength, ReportSink sink);

    WirepathDevice& device() { return device_; }
    uint8_t reportId() const { return reportId_; }

    // The length of the input reports the device cuts its messages into.
    void setInputReportLength(size_t length);
    // The next message of at least `segment` reports loses that report, or
    // sends it twice; then the device sends whole messages again.
    enum class SegmentFault { Lose, Repeat };
    void disturbNextMessage(SegmentFault fault, size_t segment);

    // One output report as the host wrote it (report id first). Reports of
    // another id are ignored.
    void onOutputReport(std::span<const uint8_t> report);
    // The last output reports the host wrote, oldest first: at most the
    // record limit (constant memory over a long transfer).
    std::vector<Bytes> outputReports() const;
    // Every output report counted, however many.
    size_t outputReportCount() const;
    void setRecordLimit(size_t reports);
    static constexpr size_t kDefaultRecordLimit = 1024;

private:
    void sendMessage(const Bytes& message);

    struct PendingFault {
        SegmentFault fault;
        size_t segment;
    };

    uint8_t reportId_;
    size_t inputReportLength_;
    ReportSink sink_;
    mutable std::mutex mutex_;
    SegmentJoiner joiner_;
    size_t recordLimit_ = kDefaultRecordLimit;
    size_t outputReportCount_ = 0;
    std::deque<Bytes> outputReports_;
    std::optional<PendingFault> fault_;
    WirepathDevice device_;
};

} // namespace sim::wirepath
