/*
 * Cuts a mail into HID reports of one fixed size and puts received reports together again. The
 * mail length in the first report tells the receiver where mail ends and zero fill begins.
 * MailReassembler keeps one unfinished mail between calls, and mailOf() takes the mail out of a
 * completed buffer.
 */
#include "flashmanager/drivers/fwu/fwu_framing.h"

#include <algorithm>
#include <cstring>

#include "flashmanager/drivers/fwu/fwu_log.h"

namespace flashmanager::drivers::fwu {

// With report size 8 a mail of 12 bytes travels as 5 + 6 + 1. An empty mail still gives one
// report.
std::vector<Report> cutMail(uint8_t reportId, uint8_t reportSize, const uint8_t* mail, size_t length)
{
    std::vector<Report> reports;
    if (length > kLongestFramedMail) {
        fwuapi_log(3, 13, "mail of %zu bytes is too long for reports, not sent\n", length);
        return reports;
    }
    if (reportSize < 4) {
        fwuapi_log(3, 13, "report size %u cannot carry mails\n", unsigned(reportSize));
        return reports;
    }
    size_t sent = 0;
    Report first(reportSize, 0);
    first[0] = reportId;
    first[1] = kFirstReport;
    first[2] = uint8_t(length);
    size_t n = std::min<size_t>(length, reportSize - 3u);
    std::memcpy(first.data() + 3, mail, n);
    sent = n;
    reports.push_back(std::move(first));
    while (sent < length) {
        Report next(reportSize, 0);
        next[0] = reportId;
        next[1] = kContinuation;
        n = std::min<size_t>(length - sent, reportSize - 2u);
        std::memcpy(next.data() + 2, mail + sent, n);
        sent += n;
        reports.push_back(std::move(next));
    }
    return reports;
}

std::optional<std::vector<uint8_t>> MailReassembler::feed(const uint8_t* report, size_t reportLength, size_t deviceReportLength)
{
    const size_t l = std::min(reportLength, deviceReportLength);
    if (l < 3) // L-1 must be more than 1
        return std::nullopt;
    const uint8_t marker = report[1];
    if (marker == kContinuation) {
        if (!buffer_)
            return std::nullopt;
        const size_t mailLength = (*buffer_)[1];
        // Takes no more than the mail still lacks, which drops the zero fill of the last report
        // and keeps the copy inside the buffer.
        const size_t n = std::min(mailLength - received_, l - 2);
        std::memcpy(buffer_->data() + 2 + received_, report + 2, n);
        received_ += n;
        if (received_ < mailLength)
            return std::nullopt;
        auto done = std::move(*buffer_);
        release();
        return done;
    }
    // Only a mail too long for this report opens a buffer, replacing any unfinished one. With l =
    // 8 and length 12 the buffer has 14 bytes, 7 are copied and 5 count as mail.
    if (marker == kFirstReport && report[2] > l - 3) {
        release();
        buffer_.emplace(size_t(report[2]) + 2, 0);
        std::memcpy(buffer_->data(), report + 1, l - 1);
        received_ = l - 3;
        return std::nullopt;
    }
    // Complete mails and reports with other markers pass straight through, fill included; an
    // unfinished mail stays open.
    return std::vector<uint8_t>(report + 1, report + l);
}

std::optional<ReceivedMail> mailOf(const std::vector<uint8_t>& buffer)
{
    if (buffer.size() < 2 || buffer[0] != kFirstReport)
        return std::nullopt;
    // Cuts off the fill that feed() leaves behind a short mail.
    const size_t length = std::min<size_t>(buffer[1], buffer.size() - 2);
    return ReceivedMail{buffer.data() + 2, length};
}

} // namespace flashmanager::drivers::fwu
