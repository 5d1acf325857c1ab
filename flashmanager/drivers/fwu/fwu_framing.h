#pragma once

// How FWU mails travel in HID reports: a first report {id, 0x20, mail
// length, mail bytes...}, continuations {id, 0x80, mail bytes...}, every
// report exactly the report size, zero-filled.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace flashmanager::drivers::fwu {

inline constexpr uint8_t kFirstReport = 0x20;
inline constexpr uint8_t kContinuation = 0x80;
inline constexpr size_t kLongestFramedMail = 255; // the length travels in one byte

using Report = std::vector<uint8_t>;

// The reports carrying `mail`; none (and a log line) when the mail is longer
// than 255 bytes or the report size leaves no room.
std::vector<Report> cutMail(uint8_t reportId, uint8_t reportSize, const uint8_t* mail, size_t length);

// Puts received reports together again. feed() takes a whole report (report
// id first) and gives a received report buffer {marker, mail length, mail}
// when one is complete.
class MailReassembler {
public:
    std::optional<std::vector<uint8_t>> feed(const uint8_t* report, size_t reportLength, size_t deviceReportLength);
    void release() { buffer_.reset(); received_ = 0; }
    bool open() const { return buffer_.has_value(); }

private:
    std::optional<std::vector<uint8_t>> buffer_;
    size_t received_ = 0;
};

// The mail in a received report buffer when its marker is 0x20.
struct ReceivedMail {
    const uint8_t* mail;
    size_t length;
};
std::optional<ReceivedMail> mailOf(const std::vector<uint8_t>& buffer);

} // namespace flashmanager::drivers::fwu
