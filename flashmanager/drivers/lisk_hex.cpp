/*
 * Turns Intel HEX text into flash records and the firmware header that sums them up. readHex cuts
 * the text into lines and gives each to one Reader, which keeps the base address from line to line
 * and appends to the caller's image. Data records add to the header's start, length and byte sum
 * as they are read, so the header checksum over these totals is set once, after the last line. The
 * first refused line ends the reading with its reason and leaves the earlier records in the image,
 * which therefore counts only when the result is ok.
 */
#include "flashmanager/drivers/lisk_hex.h"

#include <algorithm>
#include <array>
#include <optional>

#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/hex_text.h"

namespace flashmanager::drivers::lisk {

namespace {

// Only types 0, 1 and 4 are acted on; kLastKnownType is just the upper bound for the refusal of
// unknown types.
enum RecordType : uint32_t { kData = 0, kEndOfFile = 1, kExtendedLinear = 4, kLastKnownType = 5 };

// Field positions in a line, by character.
constexpr size_t kCountAt = 1, kAddressAt = 3, kTypeAt = 7, kDataAt = 9;

// The value of each byte as a hexadecimal digit, -1 for any other byte: one
// look-up per character on the image's millions of digits.
constexpr std::array<int8_t, 256> kDigitValues = [] {
    std::array<int8_t, 256> values{};
    for (int c = 0; c < 256; ++c)
        values[static_cast<size_t>(c)] = static_cast<int8_t>(hexDigit(static_cast<char>(c)));
    return values;
}();

// The cast matters where char is signed: a byte above 0x7F would otherwise be a negative index.
inline int digitValue(char c) { return kDigitValues[static_cast<unsigned char>(c)]; }

// The `digits` characters at `at` as one hexadecimal number; nothing when the
// line is too short or one of them is not a hexadecimal digit.
std::optional<uint32_t> field(std::string_view line, size_t at, size_t digits)
{
    if (line.size() < at + digits)
        return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int digit = digitValue(line[at + i]);
        if (digit < 0)
            return std::nullopt;
        // Each digit moves the earlier ones up four bits, so "0801" becomes 0x801. Callers ask for
        // four digits at most, which cannot overflow.
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

// Must see the lines in file order, since a type 04 record sets the base for the data lines after
// it. It holds the image by reference, so the image must outlive it.
class Reader {
public:
    explicit Reader(HexImage& image) : image_(image) {}

    // One line without its end; false with the reason when it is refused.
    bool line(std::string_view text, std::string& reason)
    {
        if (text.empty())
            return true;
        // All three fields are needed on any line that is not empty, whatever its type, so ":0100"
        // is already malformed.
        const auto count = field(text, kCountAt, 2);
        const auto address = field(text, kAddressAt, 4);
        const auto type = field(text, kTypeAt, 2);
        if (!count || !address || !type) {
            reason = "Malformed record: " + std::string(text.substr(0, 16));
            return false;
        }
        // Checked before the count: a line with both type 06 and 65 bytes is refused for its type.
        if (*type > kLastKnownType) {
            reason = "Invalid record type: " + std::to_string(*type);
            return false;
        }
        // This bound keeps data() inside the record's 64-byte array and lets the count fit its
        // one-byte length.
        if (*count > kMaxRecordBytes) {
            reason = "Too many bytes: " + std::to_string(*count);
            return false;
        }
        if (*type == kData)
            return data(text, *count, *address, reason);
        if (*type == kExtendedLinear) {
            const auto upper = field(text, kDataAt, 4);
            if (!upper) {
                reason = "Malformed extended address: " + std::string(text.substr(0, 16));
                return false;
            }
            // Replaces the earlier base rather than adding to it: "0801" gives 0x08010000 until
            // the next type 04 record.
            base_ = *upper << 16;
        }
        return true;
    }

private:
    bool data(std::string_view text, uint32_t count, uint32_t address, std::string& reason)
    {
        // Decoded in place at the end of the records, taken back if refused.
        FlashRecord& record = image_.records.emplace_back();
        record.address = base_ + address;
        record.length = static_cast<uint8_t>(count);
        // Complete digit pairs after the type field. ":04000000AABB" has 13 characters, so (13 -
        // 9) / 2 = 2 pairs, and byte 2 of the promised four is refused without reading past the
        // line.
        const size_t whole = text.size() < kDataAt ? 0 : (text.size() - kDataAt) / 2;
        const char* digits = text.data() + kDataAt;
        uint32_t sum = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const int high = i < whole ? digitValue(digits[2 * i]) : -1;
            const int low = i < whole ? digitValue(digits[2 * i + 1]) : -1;
            if (high < 0 || low < 0) {
                reason = "Malformed data at byte " + std::to_string(i) + " of a record at " +
                         std::to_string(record.address);
                // The header is still untouched here, so dropping the record undoes everything
                // this line did.
                image_.records.pop_back();
                return false;
            }
            record.data[i] = static_cast<uint8_t>(high << 4 | low);
            sum += record.data[i];
        }
        FirmwareHeader& header = image_.header;
        header.byteSum += sum;
        // Zero stands for "not set yet"; afterwards the start stays, even if a later record has a
        // lower address.
        if (header.start == 0)
            header.start = record.address;
        // Counts data bytes, not the address span, so gaps between records add nothing.
        header.length += count;
        return true;
    }

    HexImage& image_;
    uint32_t base_ = kDefaultBase;
};

} // namespace

// For 0xCAFEBABE this is 0xBE + 0xBA + 0xFE + 0xCA = 0x340.
uint32_t byteSumOf(uint32_t value)
{
    DriverTrace trace("LiskDFU::get_uinteger_checksum");
    return (value & 0xFF) + (value >> 8 & 0xFF) + (value >> 16 & 0xFF) + (value >> 24 & 0xFF);
}

// Call it after the other fields are final. The old checksum is cleared and not summed, so a
// repeated call gives the same value.
void setHeaderChecksum(FirmwareHeader& header)
{
    DriverTrace trace("LiskDFU::set_header_checksum");
    header.checksum = 0;
    header.checksum += byteSumOf(header.magic);
    header.checksum += byteSumOf(header.start);
    header.checksum += byteSumOf(header.length);
    header.checksum += byteSumOf(header.byteSum);
}

HexResult readHex(std::string_view text, HexImage& image, const HexProgress& progress)
{
    image = HexImage{};
    HexResult result;
    if (text.empty()) {
        result.reason = "Empty firmware file";
        return result;
    }
    // A record per line at most, and a record line holds 11 characters at
    // least: room for every record the text can give, taken once.
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    // The smaller bound wins, so a text of nothing but line ends does not reserve a record for
    // each.
    image.records.reserve(std::min(lines, text.size() / 11 + 1));
    Reader reader(image);
    const uint64_t total = text.size();
    uint64_t done = 0;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find('\n', from);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(from, stop - from);
        from = end == std::string_view::npos ? text.size() : end + 1;
        // Dropped before the length check, so a CR does not count towards the limit of 254.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > kMaxLineLength) {
            result.reason = "Line too long: " + std::to_string(line.size()) + " characters";
            return result;
        }
        // A dropped CR is not counted, so the count lags behind the size in a CRLF file.
        done += line.size() + 1;
        if (progress)
            progress(done, total);
        if (!reader.line(line, result.reason))
            return result;
        // An empty line has no type field and compares unequal. The new count is only reported
        // with the next line, if there is one.
        if (field(line, kTypeAt, 2) == uint32_t{kEndOfFile})
            done = total;
    }
    if (image.records.empty()) {
        result.reason = "No data records";
        return result;
    }
    setHeaderChecksum(image.header);
    result.ok = true;
    return result;
}

} // namespace flashmanager::drivers::lisk
