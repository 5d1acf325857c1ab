#pragma once

// TamberDFU: switches a Tamber-platform device into its download mode with
// one raw output report, finds the serial port "MARWICK DFU (<tty>)" it comes
// back as, and sends the firmware file over it in the framed protocol
// (hello, firmware header, data blocks of 512 bytes, footer).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flashmanager/drivers/serial_port.h"
#include "flashmanager/manager/dfu_base.h"

namespace flashmanager::drivers::tamber {

// Wire format, every field little-endian. A packet: the sync word
// DA DA DA DA, the 8-byte header, then the payload.
struct MessageHeader {
    uint16_t total_length = 0;   // bytes 0-1: payload length + 8
    uint16_t reserved = 0;       // bytes 2-3
    uint16_t command = 0;        // bytes 4-5
    uint16_t payload_length = 0; // bytes 6-7
};
// The hello payload, packed: 01 03 03 FF FF.
struct Hello {
    uint16_t version = 0x0301;
    uint8_t kind = 3;
    uint16_t mask = 0xFFFF;
};
// The file's first 60 bytes: the magic, four bytes, thirteen words.
struct FirmwareHeader {
    uint32_t magic = 0;
    uint8_t bytes[4] = {};
    uint32_t words[13] = {};
};

inline constexpr uint32_t kSyncWord = 0xDADADADA;
inline constexpr uint32_t kFirmwareMagic = 0x12345678;
inline constexpr size_t kFirmwareHeaderSize = 60;
inline constexpr size_t kMessageHeaderSize = 8;
inline constexpr uint32_t kBlockSize = 512;
inline constexpr uint16_t kHello = 0xFF01, kHelloReply = 0xFF02, kHeader = 0x000E, kHeaderReply = 0x000F,
                          kData = 0x0010, kDataReply = 0x0011, kFooter = 0x0012;

std::vector<uint8_t> to_packet();
std::vector<uint8_t> to_packet(const MessageHeader& header);
std::vector<uint8_t> to_packet(const Hello& hello);
MessageHeader to_MessageHeader(const std::vector<uint8_t>& bytes); // 8 bytes or more
// A protocol failure: the port's kind of error, code 0, the text as its message.
[[noreturn]] void fail(const char* text);
FirmwareHeader to_FirmwareHeader(const std::vector<uint8_t>& bytes); // 60 bytes or more
uint32_t read_le_u32(size_t position, const std::vector<uint8_t>& bytes);
// An accepted header or data reply: at least 3 bytes, beginning 11 01 00.
bool validate(const std::vector<uint8_t>& payload);

// Where a reply's bytes come from: the serial port, or a test's bytes.
class ReplySource {
public:
    virtual ~ReplySource() = default;
    virtual std::vector<uint8_t> Read(size_t n) = 0;
};
// Reads one reply and returns its payload; throws boost::system::system_error
// with the protocol's texts.
std::vector<uint8_t> read_reply(ReplySource& source, uint16_t expected);

} // namespace flashmanager::drivers::tamber

namespace flashmanager {

class TamberDFU : public DFUBase {
public:
    TamberDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder);
    ~TamberDFU() override;

    bool Start() override;
    bool corrupt_device() override;

private:
    bool startSteps();
    bool read_firmware_file();
    bool attach_device();
    void detach_device();
    bool write_raw_output(const std::vector<uint8_t>& bytes);
    bool find_serial_port_wait();
    bool update_device();
    void send_hello();
    void send_header();
    void send_firmware();
    void send_footer();
    void send_packet(uint16_t command, const std::vector<uint8_t>& payload);
    std::vector<uint8_t> read_reply(uint16_t expected);
    bool validate(const std::vector<uint8_t>& payload);
    std::vector<uint8_t> get_data(uint32_t most);
    void reportWriting();

    std::vector<uint8_t> firmware_;
    uint32_t read_position_ = 0;
    std::string port_name_;
    std::unique_ptr<drivers::SerialPort> serial_port_;
};

} // namespace flashmanager
