/*
 * Carries traffic both ways between raw HID reports and whole device messages. Host reports are
 * recorded, filtered by report id and joined until a message is complete, which then goes to the
 * device; its answers come back through sendMessage, which splits them and hands each report to
 * the sink. One mutex guards the records, the joiner and the pending fault, and it is released
 * before the device or the sink is called.
 */
#include "sim/wirepath/wirepath_hid_endpoint.h"

#include <utility>

namespace sim::wirepath {

WirepathHidEndpoint::WirepathHidEndpoint(uint8_t reportId, size_t inputReportLength, ReportSink sink)
    : reportId_(reportId),
      inputReportLength_(inputReportLength),
      sink_(std::move(sink)),
      device_([this](const Bytes& message) { sendMessage(message); })
{
}

void WirepathHidEndpoint::sendMessage(const Bytes& message)
{
    std::vector<Bytes> reports;
    std::optional<PendingFault> fault;
    {
        std::lock_guard lock(mutex_);
        reports = splitIntoReports(reportId_, inputReportLength_, message);
        // The fault is used up only by a message long enough to have that segment: one set for
        // segment 3 outlasts a two-report message and hits the next longer one.
        if (fault_ && fault_->segment >= 1 && fault_->segment <= reports.size())
            fault = std::exchange(fault_, std::nullopt);
    }
    for (size_t i = 0; i < reports.size(); ++i) {
        const bool chosen = fault && i + 1 == fault->segment;
        if (chosen && fault->fault == SegmentFault::Lose)
            continue;
        sink_(reports[i]);
        if (chosen)
            sink_(reports[i]);
    }
}

void WirepathHidEndpoint::setInputReportLength(size_t length)
{
    std::lock_guard lock(mutex_);
    inputReportLength_ = length;
}

void WirepathHidEndpoint::disturbNextMessage(SegmentFault fault, size_t segment)
{
    std::lock_guard lock(mutex_);
    fault_ = PendingFault{fault, segment};
}

void WirepathHidEndpoint::onOutputReport(std::span<const uint8_t> report)
{
    std::optional<Bytes> message;
    {
        std::lock_guard lock(mutex_);
        ++outputReportCount_;
        outputReports_.emplace_back(report.begin(), report.end());
        while (outputReports_.size() > recordLimit_)
            outputReports_.pop_front();
        if (report.empty() || report[0] != reportId_)
            return;
        message = joiner_.add(report);
    }
    // The device answers on this same thread through sendMessage, which takes the mutex again, so
    // calling it with the lock held would deadlock.
    if (message)
        device_.receive(*message);
}

std::vector<Bytes> WirepathHidEndpoint::outputReports() const
{
    std::lock_guard lock(mutex_);
    return {outputReports_.begin(), outputReports_.end()};
}

size_t WirepathHidEndpoint::outputReportCount() const
{
    std::lock_guard lock(mutex_);
    return outputReportCount_;
}

void WirepathHidEndpoint::setRecordLimit(size_t reports)
{
    std::lock_guard lock(mutex_);
    recordLimit_ = reports;
    while (outputReports_.size() > recordLimit_)
        outputReports_.pop_front();
}

} // namespace sim::wirepath
