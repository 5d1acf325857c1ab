/*
 * Handles the framed records of a firmware image and the device's replies to them. A Firmware
 * loads the whole image, checks its record framing once, and then hands out one record per
 * GetNextRecord call, moving a cursor that is not rewound. Replies go the other way: escapes are
 * removed, the CRC is compared, and the status byte comes out, which the text functions can put
 * into words.
 */
#include "flashmanager/drivers/mirrow_protocol.h"

#include <boost/filesystem.hpp>

#include <array>
#include <fstream>

#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/firmware_file_seam.h"

namespace flashmanager::drivers {
namespace mirrow {
namespace {

struct StatusText {
    uint8_t status;
    const char* text;
};

// Codes are matched whole, not as bit flags: 0x04 finds its row, while 0x06 matches none and gets
// the unknown text.
const StatusText kRecordTexts[] = {
    {0x02, "Record Flash operation Failed"}, {0x04, "Record header checksum error"},
    {0x08, "Record Wrong image signature"},  {0x10, "Record PSOC data failure"},
    {0x12, "Record CRC does not match"},     {0xFF, "Record frame CRC failure"},
};

const StatusText kUpdateTexts[] = {
    {1, "Update image checksum failure"},
    {2, "Update image signature failure"},
    {3, "Update battery low"},
    {5, "Update image download response not found"},
};

} // namespace

const char* recordStatusText(uint8_t status)
{
    for (const StatusText& row : kRecordTexts)
        if (row.status == status)
            return row.text;
    return "Update unknown response";
}

const char* updateStatusText(uint8_t status)
{
    for (const StatusText& row : kUpdateTexts)
        if (row.status == status)
            return row.text;
    return "Update unknown response";
}

} // namespace mirrow

using namespace mirrow;

// A byte after an escape is kept as it is, even if it equals a start, end or escape byte.
// Unescaped start bytes are dropped wherever they stand, and an unescaped end byte stops the scan.
// An escape with nothing behind it adds nothing, and output stops at kMaxRecord bytes.
std::vector<uint8_t> remove_escapes(const std::vector<uint8_t>& bytes)
{
    DriverTrace trace("remove_escapes");
    std::vector<uint8_t> out;
    bool escaped = false;
    for (uint8_t b : bytes) {
        if (out.size() >= kMaxRecord)
            break;
        if (escaped) {
            out.push_back(b);
            escaped = false;
        } else if (b == kRecordStart) {
            continue;
        } else if (b == kRecordEnd) {
            break;
        } else if (b == kEscape) {
            escaped = true;
        } else {
            out.push_back(b);
        }
    }
    return out;
}

// A CRC-16 with polynomial 0x1021 and start value 0, taken four bits at a time, high half first,
// so the order of the two steps matters. The single byte 0x01 leaves 0 after the first step and
// 0x1021 after the second. Null or no input gives 0.
uint16_t calculate_crc(const uint8_t* bytes, size_t count)
{
    DriverTrace trace("calculate_crc");
    static constexpr std::array<uint16_t, 16> kTable = {0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5,
                                                        0x60C6, 0x70E7, 0x8108, 0x9129, 0xA14A, 0xB16B,
                                                        0xC18C, 0xD1AD, 0xE1CE, 0xF1EF};
    uint16_t crc = 0;
    for (size_t i = 0; bytes && i < count; ++i) {
        const uint8_t b = bytes[i];
        crc = static_cast<uint16_t>((crc << 4) ^ kTable[((crc >> 12) ^ (b >> 4)) & 0xF]);
        crc = static_cast<uint16_t>((crc << 4) ^ kTable[((crc >> 12) ^ b) & 0xF]);
    }
    return crc;
}

// Lengths are judged after unescaping, since escapes make the raw payload longer. Fewer than four
// bytes cannot hold the status at index 1 and a CRC behind it. A tail of 0x34, 0x12 is read as
// 0x1234.
uint8_t checkRecordReply(const std::vector<uint8_t>& payload)
{
    const std::vector<uint8_t> u = remove_escapes(payload);
    if (u.size() < 4)
        return kStatusBadCrc;
    // The CRC follows what it covers: the last two bytes, low byte first
    // (bytes 2 and 3 of the usual four-byte reply).
    const uint16_t crc = calculate_crc(u.data(), u.size() - 2);
    const uint16_t sent = static_cast<uint16_t>(u[u.size() - 2] | (u[u.size() - 1] << 8));
    return crc == sent ? u[1] : kStatusBadCrc;
}

Firmware::Firmware(std::string path) : path_(std::move(path))
{
    DriverTrace trace("Firmware::Firmware");
    open_ = read_firmware_file() && records_are_sound();
    cursor_ = 0;
}

// Sets size_ from the data, so GetFileSize answers without looking for a file.
Firmware Firmware::fromBytes(std::vector<uint8_t> data)
{
    Firmware firmware;
    firmware.size_ = data.size();
    firmware.data_ = std::move(data);
    firmware.open_ = firmware.records_are_sound();
    return firmware;
}

bool Firmware::IsOpen() const
{
    DriverTrace trace("Firmware::IsOpen");
    return open_;
}

// UINT64_MAX marks a size not yet known. A failed lookup leaves that mark, so the next call tries
// again; a size once found is kept.
uint64_t Firmware::GetFileSize()
{
    DriverTrace trace("Firmware::GetFileSize");
    if (size_ == UINT64_MAX) {
        boost::system::error_code error;
        const auto size = boost::filesystem::file_size(path_, error);
        if (error)
            logDriverInfo("Error retrieving file size", "Firmware::GetFileSize");
        else
            size_ = size;
    }
    return size_;
}

bool Firmware::read_firmware_file()
{
    DriverTrace trace("Firmware::read_firmware_file");
    std::ifstream file(path_, std::ios::binary);
    // This call also fills size_, which the resize below depends on.
    if (!file || GetFileSize() == UINT64_MAX)
        return false;
    firmwareFileSized();
    data_.resize(static_cast<size_t>(size_));
    file.read(reinterpret_cast<char*>(data_.data()), static_cast<std::streamsize>(data_.size()));
    // The file may change after it was sized: one that has shrunk gives a short count and fails
    // here, while one that has grown is read only up to the earlier size.
    if (static_cast<uint64_t>(file.gcount()) != size_)
        return false;
    return true;
}

// Walks the framing as GetNextRecord does, so a record that passes here fits its buffer whole. The
// walk ends at the first byte between records that is not a start byte, and empty data passes.
bool Firmware::records_are_sound() const
{
    size_t at = 0;
    while (at < data_.size() && data_[at] == kRecordStart) {
        const size_t start = at++;
        while (at < data_.size()) {
            const uint8_t b = data_[at++];
            if (b == kEscape) {
                if (at == data_.size())
                    return false; // the file ends inside an escape
                // Steps over the escaped byte so that an escaped end byte does not close the
                // record.
                ++at;
            } else if (b == kRecordEnd) {
                break;
            }
        }
        // The length counts raw bytes, with start, end and escapes included.
        if (at - start > kMaxRecord)
            return false;
    }
    return true;
}

// Returns the record still escaped, with its start and end bytes. Zero and an empty record mean
// there is no further record, or that the image is not open.
size_t Firmware::GetNextRecord(std::vector<uint8_t>& record)
{
    DriverTrace trace("Firmware::GetNextRecord");
    record.assign(kMaxRecord, 0);
    size_t length = 0;
    if (!open_ || cursor_ >= data_.size() || data_[cursor_] != kRecordStart) {
        record.clear();
        return 0;
    }
    record[length++] = data_[cursor_++];
    while (cursor_ < data_.size() && length < kMaxRecord) {
        const uint8_t b = data_[cursor_++];
        record[length++] = b;
        if (b == kEscape) {
            // Copies the escaped byte unexamined, so one equal to the end byte does not cut the
            // record short.
            if (cursor_ < data_.size() && length < kMaxRecord)
                record[length++] = data_[cursor_++];
        } else if (b == kRecordEnd) {
            break;
        }
    }
    record.resize(length);
    return length;
}

} // namespace flashmanager::drivers
