#include "sim/wirepath/wirepath_hid_endpoint.h"

namespace sim::wirepath {

WirepathHidEndpoint::WirepathHidEndpoint(uint8_t reportId, size_t inputReportLength, ReportSink sink)
    : reportId_(reportId),
      inputReportLength_(inputReportLength),
      sink_(std::move(sink)),
      device_([this](const Bytes& message) {
          for (const Bytes& report : splitIntoReports(reportId_, inputReportLength_, message))
              sink_(report);
      })
{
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
