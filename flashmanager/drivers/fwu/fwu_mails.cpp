/*
 * Turns the raw bytes of an update mail into readable log lines and holds the name tables those
 * lines use. A mail's first two bytes pick a row of one table, and that row's function reads the
 * fields at fixed offsets through MailReader and appends lines with their level and module.
 * Logging is a separate last step, so the same lines can be checked without a log. A mail with no
 * row gives no lines, and the caller can get a hex dump of it instead. The tables are constant and
 * nothing is kept between calls.
 */
#include "flashmanager/drivers/fwu/fwu_mails.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "flashmanager/drivers/fwu/fwu_files.h"
#include "flashmanager/drivers/fwu/fwu_log.h"

namespace flashmanager::drivers::fwu {
namespace {

using Lines = std::vector<TraceLine>;

// The format attribute lets the compiler check arguments against the format string. It sits on a
// declaration of its own because GCC does not accept it after the declarator of a definition.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...)
{
    // One byte more than the log's line limit, for the terminating zero. vsnprintf cuts longer
    // text at 4096 characters, and the returned string ends at the first zero byte.
    char buffer[kFwuLogLineLimit + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// The position is the code, so an entry may not be moved or left out. The spare names keep the
// later ones in place: RSS_SPARE_2B stands at 43 = 0x2B. The last valid code is 51.
const char* const kRss[] = {
    "RSS_SUCCESS", "RSS_NOT_SUPPORTED", "RSS_BAD_ARGUMENTS", "RSS_BAD_ADDRESS", "RSS_BAD_FUNCTION", "RSS_BAD_HANDLE",
    "RSS_BAD_DATA", "RSS_BAD_LENGTH", "RSS_NO_MEMORY", "RSS_NO_DEVICE", "RSS_NO_DATA", "RSS_RETRY", "RSS_NOT_READY",
    "RSS_IO", "RSS_CRC", "RSS_CANCELLED", "RSS_RESET", "RSS_PENDING", "RSS_BUSY", "RSS_TIMEOUT", "RSS_OVERFLOW",
    "RSS_NOT_FOUND", "RSS_STALLED", "RSS_DENIED", "RSS_REJECTED", "RSS_AMBIGUOUS", "RSS_NO_RESOURCE", "RSS_NOT_CONNECTED",
    "RSS_OFFLINE", "RSS_REMOTE_ERROR", "RSS_NO_CAPABILITY", "RSS_FILE_ACCESS", "RSS_DUPLICATE", "RSS_LOGGED_OUT",
    "RSS_ABNORMAL_TERMINATION", "RSS_FAILED", "RSS_UNKNOWN", "RSS_BLOCKED", "RSS_NOT_AUTHORIZED", "RSS_PROXY_CONNECT",
    "RSS_INVALID_PASSWORD", "RSS_FORBIDDEN", "RSS_MISSING_PARAMETER", "RSS_SPARE_2B", "RSS_SPARE_2C", "RSS_SPARE_2D",
    "RSS_SPARE_2E", "RSS_SPARE_2F", "RSS_UNAVAILABLE", "RSS_NETWORK", "RSS_NO_CREDITS", "RSS_LOW_CREDITS"};
const char* const kDeviceStatus[] = {"DCS_UP_TO_DATE", "DCS_NO_FILES_FOUND", "DCS_NO_FILES_MATCHING", "DCS_UPDATE_PENDING",
                                     "DCS_UPDATE_IN_PROGRESS", "DCS_NO_DEVICE", "DCS_NO_RESPONSE", "DCS_UNKNOWN",
                                     "DCS_NO_CAPABILITY", "DCS_BLOCKED", "DCS_UPDATE_COMPLETED", "DCS_MAX"};
// This and the next two tables number similar states differently: 2 is "Writing" here but
// "Erasing" in the two below. A state must be looked up in the table of the mail or call it came
// from.
const char* const kProgress[] = {"Idle", "Checking", "Writing", "Verifying", "Erasing", "Flashing", "Validating", "N/A"};
const char* const kProgressInd[] = {"None", "Checking", "Erasing", "Writing", "Verifying", "Resetting", "Done"};
const char* const kFwsStatus[] = {"Idle", "Resume", "Erasing", "Writing", "Checking", "Booting", "Done", "Failed"};

// The array is taken by reference so that N comes from the table itself and the bound follows when
// entries are added. The index is unsigned, so one comparison covers every value outside the
// table.
template <size_t N>
const char* nameIn(const char* const (&table)[N], unsigned value)
{
    return value < N ? table[value] : "<unknown>";
}

// Prints five bytes in hex, so a date packed two digits to a byte reads as digits: 24 01 15 10 30
// becomes "24.01.15.10.30".
std::string linkDate(const MailReader& m, size_t at)
{
    return fmt("%02X.%02X.%02X.%02X.%02X", m.u8(at), m.u8(at + 1), m.u8(at + 2), m.u8(at + 3), m.u8(at + 4));
}

// Devices' update announcements (notify at 3, update indication at 2) share their tail.
std::string deviceTail(const MailReader& m, size_t id)
{
    // Offsets count from the ID field: mode at +8, link date at +9 to +13, the range's two words
    // at +14 and +18. The tail is 22 bytes long, so in a notify, where the ID is at 4, it ends
    // just before byte 26.
    const unsigned mode = m.u8(id + 8);
    return fmt("ID=%08X Offset=%X Mode=%X=%s LinkDate=%s Range=%X:%X", m.u32(id), m.u32(id + 4), mode, libraryModeName(mode),
               linkDate(m, id + 9).c_str(), m.u32(id + 14), m.u32(id + 18));
}

void traceNotify(const MailReader& m, Lines& out)
{
    const std::string head = fmt("API_FWU_DEVICE_NOTIFY_IND Present=%X DeviceNr=%X ", m.u8(2), m.u8(3));
    // The fixed part fills bytes 0 to 25. Below 27 bytes the mail is traced in the short form,
    // with an extra level 5 line and without Aux and name.
    if (m.length() < 27) {
        out.push_back({5, 13, fmt("  API_FWU_DEVICE_NOTIFY_IND [4f02] Present=%X DeviceNr=%X ID=%08X\n", m.u8(2), m.u8(3), m.u32(4))});
        out.push_back({6, 10, head + deviceTail(m, 4) + "\n"});
        return;
    }
    // The length byte comes from the mail, so it is capped to what fits in name with a terminating
    // zero: 13 of 14 bytes. If the mail ends sooner, the reader supplies zeros.
    const int nameLength = m.u8(28) > 13 ? 13 : m.u8(28);
    char name[14] = {};
    m.bytes(29, reinterpret_cast<uint8_t*>(name), size_t(nameLength));
    // The length is given as both width and precision, so the quoted field is exactly that wide. A
    // length of 5 with only "ABC" before a zero byte prints "ABC" and two spaces.
    out.push_back({6, 10, head + deviceTail(m, 4) + fmt(" Aux=%04X \"%*.*s\"\n", m.u16(26), nameLength, nameLength, name)});
}

void traceStatus(const MailReader& m, Lines& out)
{
    // Statuses 0 and 1 are printed whatever the count says. One that lies past the mail's end
    // reads 0 and so shows as RSS_SUCCESS.
    out.push_back({5, 13, fmt("  API_FWU_STATUS_IND [4f0c] Busy=%X:  [0:%x]=%s [1:%x]=%s\n", m.u8(2), m.u8(4), rssName(m.u8(4)),
                              m.u8(5), rssName(m.u8(5)))});
    const unsigned n = m.u8(3);
    // Stops at the mail's end as well as at the count. A count of 200 in a mail of 6 bytes gives
    // two lines, for bytes 4 and 5, not 200 lines of zeros.
    for (unsigned i = 0; i < n && 4 + i < m.length(); ++i)
        out.push_back({6, 10, fmt("  DeviceStatus[%u] %X=%s\n", i, m.u8(4 + i), rssName(m.u8(4 + i)))});
}

void traceUpdateRes(const MailReader& m, Lines& out)
{
    out.push_back({6, 10, fmt("API_FWU_UPDATE_RES DeviceNr=%X LinkDate=%s Ctx=%X\n", m.u8(2), linkDate(m, 3).c_str(), m.u32(8))});
    const uint32_t n = m.u32(12);
    // A range is printed only if all 8 bytes of it are in the mail. With 32 bytes, i = 1 needs 16
    // + 8 + 8 = 32 and passes, while i = 2 needs 40 and ends the loop. The count is a full 32-bit
    // value from the mail, hence the widening to size_t before the multiplication.
    for (uint32_t i = 0; i < n && 16 + 8 * size_t(i) + 8 <= m.length(); ++i)
        out.push_back({6, 10, fmt("  Range[%u] %X:%X\n", i, m.u32(16 + 8 * i), m.u32(20 + 8 * i))});
}

void traceKrvMsg(const MailReader& m, Lines& out)
{
    out.push_back({6, 10, fmt("API_FWU_KRV_MSG DeviceNr=%X Ctx=%X Id=%X Adr=%X Len=%X\n", m.u8(2), m.u32(4), m.u16(8), m.u32(12), m.u32(16))});
    // With this Id the words from byte 10 on are versions, so bytes 12 to 19 appear twice: as Adr
    // and Len in the line above and as version words here.
    if (m.u16(8) == 0x71) {
        out.push_back({5, 13, fmt("FPMI_VERSIONS[%d] [%04x] base: fpFW=%04x.%04x BT=%04x.%04x AUX=%04x.%04x\n", m.u16(10), m.u16(12),
                                  m.u16(16), m.u16(18), m.u16(20), m.u16(22), m.u16(24), m.u16(26))});
        out.push_back({5, 13, fmt("FPMI_VERSIONS         headset: ppFW=%04x.%04x AT=%04x.%04x  VP=%04x.%04x\n", m.u16(28), m.u16(30),
                                  m.u16(32), m.u16(34), m.u16(36), m.u16(38))});
    }
}

void traceFwsInfo(const MailReader& m, Lines& out)
{
    uint8_t id[16];
    m.bytes(2, id, 16);
    const unsigned nameLength = m.u8(27);
    std::string name;
    // The name is the last field. Its length byte may claim more than was received, so the loop
    // also stops at the mail's end.
    for (unsigned i = 0; i < nameLength && 28 + i < m.length(); ++i)
        name.push_back(char(m.u8(28 + i)));
    name = name.c_str();
    out.push_back({6, 10, fmt("API_FWS_INFO_IND %s #%X Name=%s LinkDate=%s\n", guidText(id).c_str(), m.u32(18), name.c_str(),
                              linkDate(m, 22).c_str())});
}

// The common start of the block, CRC and KRV mails; it ends at byte 10, which is why their own
// field is read at 11. API_FWU_PROGRESS_IND can't use it: its byte 3 holds the state, which moves
// Ctx to 4 and Adr to 8.
std::string blockFields(const MailReader& m) { return fmt("DeviceNr=%X Ctx=%X Adr=%X", m.u8(2), m.u32(3), m.u32(7)); }

using Tracer = void (*)(const MailReader&, Lines&);

// The tracer is a plain function pointer, so a lambda in the table must not capture anything.
struct Entry {
    MailDeclaration mail;
    Tracer trace;
};

// Makes a tracer that adds a single line. The cast keeps the compiler quiet where expr does not
// use m. Commas in expr must stay inside parentheses, or the preprocessor splits the argument.
#define TRACE_ONE(level, module, expr) [](const MailReader& m, Lines& out) { (void)m; out.push_back({level, module, expr}); }

// One row per primitive, and the order has no meaning as long as none appears twice, since the
// first match wins. The flag is true for mails the device sends. A new mail needs a row here, or
// it is treated as unknown. Each tracer must add at least one line, because traceMail takes an
// empty result for an unknown mail.
const Entry kMails[] = {
    {{API_FWU_KRV_MSG, "API_FWU_KRV_MSG", true}, traceKrvMsg},
    {{API_FP_RESET_IND, "API_FP_RESET_IND", true}, TRACE_ONE(6, 10, fmt("API_FP_RESET_IND Status=%X=%s\n", m.u8(2), rssName(m.u8(2))))},
    {{API_FWU_ENABLE_REQ, "API_FWU_ENABLE_REQ", false}, TRACE_ONE(6, 10, fmt("API_FWU_ENABLE_REQ Enable=%X\n", m.u8(2)))},
    {{API_FWU_ENABLE_CFM, "API_FWU_ENABLE_CFM", true},
     TRACE_ONE(5, 13, fmt("  API_FWU_ENABLE_CFM [4f01] Status=%X=%s\n", m.u8(2), rssName(m.u8(2))))},
    {{API_FWU_DEVICE_NOTIFY_IND, "API_FWU_DEVICE_NOTIFY_IND", true}, traceNotify},
    {{API_FWU_UPDATE_REQ, "API_FWU_UPDATE_REQ", false},
     TRACE_ONE(6, 10, fmt("API_FWU_UPDATE_REQ DeviceNr=%X Mode=%X=%s\n", m.u8(2), m.u8(3), libraryModeName(m.u8(3))))},
    {{API_FWU_UPDATE_CFM, "API_FWU_UPDATE_CFM", true},
     TRACE_ONE(5, 13, fmt("  API_FWU_UPDATE_CFM [4f04] DeviceNr=%X Status=%X=%s\n", m.u8(2), m.u8(3), rssName(m.u8(3))))},
    {{API_FWU_UPDATE_IND, "API_FWU_UPDATE_IND", true},
     [](const MailReader& m, Lines& out) {
         out.push_back({5, 13, fmt("  API_FWU_UPDATE_IND [4f05] DeviceNr=%X ID=%08X \n", m.u8(2), m.u32(3))});
         // This mail has no Present byte, so its ID, and with it the whole tail, starts at 3
         // rather than 4.
         out.push_back({6, 10, fmt("API_FWU_UPDATE_IND DeviceNr=%X ", m.u8(2)) + deviceTail(m, 3) + "\n"});
     }},
    {{API_FWU_UPDATE_RES, "API_FWU_UPDATE_RES", false}, traceUpdateRes},
    {{API_FWU_GET_BLOCK_IND, "API_FWU_GET_BLOCK_IND", true},
     TRACE_ONE(6, 10, "API_FWU_GET_BLOCK_IND " + blockFields(m) + fmt(" Size=%X\n", m.u32(11)))},
    {{API_FWU_GET_BLOCK_RES, "API_FWU_GET_BLOCK_RES", false},
     TRACE_ONE(6, 10, "API_FWU_GET_BLOCK_RES " + blockFields(m) + fmt(" Size=%X\n", m.u32(11)))},
    {{API_FWU_GET_CRC_IND, "API_FWU_GET_CRC_IND", true},
     TRACE_ONE(6, 10, "API_FWU_GET_CRC_IND " + blockFields(m) + fmt(" Size=%X\n", m.u32(11)))},
    {{API_FWU_GET_CRC_RES, "API_FWU_GET_CRC_RES", false},
     TRACE_ONE(6, 10, "API_FWU_GET_CRC_RES " + blockFields(m) + fmt(" Size=%X CRC=%04X\n", m.u32(11), m.u16(15)))},
    {{API_FWU_COMPLETE_IND, "API_FWU_COMPLETE_IND", true}, TRACE_ONE(5, 13, fmt("  API_FWU_COMPLETE_IND [4f0b] Ctx=%X\n", m.u32(2)))},
    {{API_FWU_STATUS_IND, "API_FWU_STATUS_IND", true}, traceStatus},
    {{API_FWU_MULTI_CRC_IND, "API_FWU_MULTI_CRC_IND", true},
     TRACE_ONE(6, 10, "API_FWU_MULTI_CRC_IND " + blockFields(m) + fmt(" CrcSizes=%X\n", m.u8(11)))},
    {{API_FWU_CRC32_IND, "API_FWU_CRC32_IND", true},
     TRACE_ONE(6, 10, "API_FWU_CRC32_IND " + blockFields(m) + fmt(" CrcSizes=%X\n", m.u8(11)))},
    {{API_FWU_MULTI_CRC_RES, "API_FWU_MULTI_CRC_RES", false},
     TRACE_ONE(6, 10, "API_FWU_MULTI_CRC_RES " + blockFields(m) + fmt(" Crcs=%X\n", m.u8(11)))},
    {{API_FWU_CRC32_RES, "API_FWU_CRC32_RES", false}, TRACE_ONE(6, 10, "API_FWU_CRC32_RES " + blockFields(m) + fmt(" Crcs=%X\n", m.u8(11)))},
    {{API_FWU_KRV_IND, "API_FWU_KRV_IND", true}, TRACE_ONE(6, 10, "API_FWU_KRV_IND " + blockFields(m) + fmt(" Len=%X\n", m.u32(11)))},
    {{API_FWU_PROGRESS_IND, "API_FWU_PROGRESS_IND", true},
     TRACE_ONE(6, 10, fmt("API_FWU_PROGRESS_IND DeviceNr=%X Ctx=%X %s Adr=%X\n", m.u8(2), m.u32(4), nameIn(kProgressInd, m.u8(3)), m.u32(8)))},
    {{API_FWS_INIT_REQ, "API_FWS_INIT_REQ", false}, TRACE_ONE(6, 10, fmt("API_FWS_INIT_REQ ResetWhenDone=%X\n", m.u8(2)))},
    {{API_FWS_INIT_CFM, "API_FWS_INIT_CFM", true},
     TRACE_ONE(6, 10, fmt("API_FWS_INIT_CFM Status=%X=%s MaxMsgSize=%X\n", m.u8(2), rssName(m.u8(2)), m.u16(3)))},
    {{API_FWS_TERMINATE_REQ, "API_FWS_TERMINATE_REQ", false}, TRACE_ONE(6, 10, fmt("API_FWS_TERMINATE_REQ Boot=%X\n", m.u8(2)))},
    {{API_FWS_TERMINATE_CFM, "API_FWS_TERMINATE_CFM", true},
     TRACE_ONE(6, 10, fmt("API_FWS_TERMINATE_CFM Status=%X=%s\n", m.u8(2), rssName(m.u8(2))))},
    {{API_FWS_STATUS_IND, "API_FWS_STATUS_IND", true},
     TRACE_ONE(6, 10, fmt("API_FWS_STATUS_IND FwsStatus=%X=%s Progress=%X\n", m.u8(2),
                          m.u8(2) == 0xFF ? "Invalid" : nameIn(kFwsStatus, m.u8(2)), m.u32(3)))},
    {{API_FWS_INFO_IND, "API_FWS_INFO_IND", true}, traceFwsInfo},
    {{API_FWS_WRITE_EXT_DATA_REQ, "API_FWS_WRITE_EXT_DATA_REQ", false},
     TRACE_ONE(6, 10, fmt("API_FWS_WRITE_EXT_DATA_REQ %X:%X\n", m.u32(2), m.u8(6)))},
    {{API_FWS_WRITE_EXT_DATA_CFM, "API_FWS_WRITE_EXT_DATA_CFM", true},
     TRACE_ONE(6, 10, fmt("API_FWS_WRITE_EXT_DATA_CFM Status=%X=%s\n", m.u8(2), rssName(m.u8(2))))},
    {{Dectra_EAP_TARGET_RESET_IND, "Dectra_EAP_TARGET_RESET_IND", true}, TRACE_ONE(6, 10, std::string("Dectra_EAP_TARGET_RESET_IND\n"))},
};

#undef TRACE_ONE

const Entry* findEntry(uint16_t primitive)
{
    for (const auto& e : kMails)
        if (e.mail.primitive == primitive)
            return &e;
    return nullptr;
}

} // namespace

// The result points into the constant table, so it stays valid and must not be freed; null means
// the primitive is not declared.
const MailDeclaration* findMail(uint16_t primitive)
{
    const Entry* e = findEntry(primitive);
    return e ? &e->mail : nullptr;
}

const char* rssName(unsigned code) { return nameIn(kRss, code); }
const char* deviceStatusName(unsigned status) { return nameIn(kDeviceStatus, status); }
const char* progressName(unsigned state) { return nameIn(kProgress, state); }

// 0xFF has to be excluded by name, since 0xFF & 0x30 is not zero. Thus 0x21 is an aux mode, while
// 0x01 and 0xFF are not.
bool isAuxMode(unsigned mode) { return mode != 0xFF && (mode & 0x30) != 0; }

const char* libraryModeName(unsigned mode)
{
    // Must come before the bit test, which 0xFF would also pass.
    if (mode == 0xFF)
        return "Up-to-date";
    if (mode & 0x30) {
        // Drops the aux bits and names what is left: 0x21 leaves 1, "Main,Aux"; 0x10 leaves 0,
        // "FWU,Aux"; 0x12 leaves 2, which has no name.
        const unsigned rest = mode & ~0x30u;
        return rest == 0 ? "FWU,Aux" : rest == 1 ? "Main,Aux" : "<unknown>";
    }
    return mode == 0 ? "FWU" : mode == 1 ? "Main" : "<unknown>";
}

std::vector<TraceLine> traceLines(const uint8_t* mail, size_t length)
{
    Lines out;
    // The primitive takes two bytes. A lone byte would otherwise be completed with a zero and
    // looked up as if it were a whole primitive.
    if (length < 2)
        return out;
    const MailReader reader(mail, length);
    if (const Entry* e = findEntry(reader.primitive()))
        e->trace(reader, out);
    return out;
}

std::vector<std::string> unknownMailDump(const uint8_t* mail, size_t length)
{
    std::vector<std::string> parts;
    const auto wall = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
    std::tm tm{};
    ::localtime_r(&seconds, &tm);
    // Taken from the same time point as the seconds, so both parts of the stamp belong to one
    // moment.
    const unsigned millis = unsigned(std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count() % 1000);
    std::string head = fmt("%02u:%02u:%02u:%03u: unknown", unsigned(tm.tm_hour), unsigned(tm.tm_min), unsigned(tm.tm_sec), millis);
    for (size_t at = 0; at < length; at += 16) {
        // Later rows start with as many spaces as the head is long, which keeps the offsets in one
        // column. A mail of 20 bytes gives rows 0000 with 16 bytes and 0010 with 4.
        std::string part = (at == 0 ? head : std::string(head.size(), ' ')) + fmt(" %04X: ", unsigned(at));
        for (size_t i = at; i < length && i < at + 16; ++i)
            part += fmt("%02X.", mail[i]);
        parts.push_back(part);
    }
    // An empty mail never enters the loop, so the head is added here and the time is still
    // reported.
    if (parts.empty())
        parts.push_back(head);
    parts.push_back("\n");
    return parts;
}

void traceMail(const uint8_t* mail, size_t length, std::vector<std::string>* dump)
{
    const Lines lines = traceLines(mail, length);
    for (const auto& line : lines)
        fwuLogText(line.level, line.module, line.text);
    // The dump is replaced only when no line was traced and is otherwise left as it was, so a
    // caller that tests it should pass it in empty.
    if (lines.empty() && dump)
        *dump = unknownMailDump(mail, length);
}

} // namespace flashmanager::drivers::fwu
