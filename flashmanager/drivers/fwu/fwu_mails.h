#pragma once

// The mails of the DECT module's update protocol: packed, little-endian,
// each opening with a u16 primitive. Every mail is declared once in the
// table of fwu_mails.cpp (primitive, name, least length, trace level and
// module, trace text); building, reading and tracing all go through it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace flashmanager::drivers::fwu {

enum FwuPrimitive : uint16_t {
    API_FWU_ENABLE_REQ = 0x4F00,
    API_FWU_ENABLE_CFM = 0x4F01,
    API_FWU_DEVICE_NOTIFY_IND = 0x4F02,
    API_FWU_UPDATE_REQ = 0x4F03,
    API_FWU_UPDATE_CFM = 0x4F04,
    API_FWU_UPDATE_IND = 0x4F05,
    API_FWU_UPDATE_RES = 0x4F06,
    API_FWU_GET_BLOCK_IND = 0x4F07,
    API_FWU_GET_BLOCK_RES = 0x4F08,
    API_FWU_GET_CRC_IND = 0x4F09,
    API_FWU_GET_CRC_RES = 0x4F0A,
    API_FWU_COMPLETE_IND = 0x4F0B,
    API_FWU_STATUS_IND = 0x4F0C,
    API_FWU_MULTI_CRC_IND = 0x4F0D,
    API_FWU_MULTI_CRC_RES = 0x4F0E,
    API_FWU_KRV_IND = 0x4F13,
    API_FWU_CRC32_IND = 0x4F14,
    API_FWU_CRC32_RES = 0x4F15,
    API_FWU_PROGRESS_IND = 0x4F16,
    API_FWS_INIT_REQ = 0x4F80,
    API_FWS_INIT_CFM = 0x4F81,
    API_FWS_TERMINATE_REQ = 0x4F82,
    API_FWS_TERMINATE_CFM = 0x4F83,
    API_FWS_STATUS_IND = 0x4F84,
    API_FWS_INFO_IND = 0x4F85,
    API_FWS_WRITE_EXT_DATA_REQ = 0x4F88,
    API_FWS_WRITE_EXT_DATA_CFM = 0x4F89,
    API_FP_RESET_IND = 0x4001,
    Dectra_EAP_TARGET_RESET_IND = 0xF0F4,
    API_FWU_KRV_MSG = 0x047F,
};

// Reads fields of a received mail; a field past the mail's end reads 0, so
// a short mail never reads past its buffer.
class MailReader {
public:
    MailReader(const uint8_t* mail, size_t length) : mail_(mail), length_(length) {}
    uint8_t u8(size_t at) const { return at < length_ ? mail_[at] : 0; }
    uint16_t u16(size_t at) const { return uint16_t(u8(at) | u8(at + 1) << 8); }
    uint32_t u32(size_t at) const { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; }
    void bytes(size_t at, uint8_t* out, size_t count) const
    {
        for (size_t i = 0; i < count; ++i)
            out[i] = u8(at + i);
    }
    uint16_t primitive() const { return u16(0); }
    size_t length() const { return length_; }
    const uint8_t* data() const { return mail_; }

private:
    const uint8_t* mail_;
    size_t length_;
};

// Builds a mail: the primitive, then fields appended in wire order.
class MailWriter {
public:
    explicit MailWriter(uint16_t primitive) { u16(primitive); }
    MailWriter& u8(uint8_t v) { bytes_.push_back(v); return *this; }
    MailWriter& u16(uint16_t v) { u8(uint8_t(v)); return u8(uint8_t(v >> 8)); }
    MailWriter& u32(uint32_t v) { u16(uint16_t(v)); return u16(uint16_t(v >> 16)); }
    MailWriter& raw(const uint8_t* p, size_t n) { bytes_.insert(bytes_.end(), p, p + n); return *this; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// One declared mail.
struct MailDeclaration {
    uint16_t primitive;
    const char* name;
    bool fromDevice;
};
const MailDeclaration* findMail(uint16_t primitive);

// Name tables ("<unknown>" outside them).
const char* rssName(unsigned code);
const char* deviceStatusName(unsigned status);
const char* progressName(unsigned state);   // the library's names
const char* libraryModeName(unsigned mode); // "Up-to-date", "FWU,Aux", ...
bool isAuxMode(unsigned mode);

// One traced line.
struct TraceLine {
    int level;
    int module;
    std::string text;
};
// The lines a mail is traced with (none for a mail under 2 bytes or an unknown primitive).
std::vector<TraceLine> traceLines(const uint8_t* mail, size_t length);
// Traces into the fwuapi log; an untraced mail is dumped to `dump` (the
// debugger dump's lines) when given.
void traceMail(const uint8_t* mail, size_t length, std::vector<std::string>* dump = nullptr);
// The debugger dump of an unknown mail: "hh:mm:ss:mmm: unknown", then one
// part per 16 bytes " %04X: " and "%02X." per byte, then "\n".
std::vector<std::string> unknownMailDump(const uint8_t* mail, size_t length);

} // namespace flashmanager::drivers::fwu
