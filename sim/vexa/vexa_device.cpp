/*
 * Answers a JSON request, sent by set-feature, with a queue of ready-made feature reports that the
 * host then reads one by one. onReport checks the request and hands its url to prepareLocked,
 * which rebuilds chunks_ from the current body and the switches; onGetFeature only pops from that
 * queue. The setters therefore affect the next accepted request, not chunks already queued. mutex_
 * guards the queue, the bodies and the request records. The rest builds the default log, a stored
 * zip written by hand, and turns scenario options into a configured device.
 */
#include "sim/vexa/vexa_device.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <stdexcept>

namespace sim::vexa {

namespace {

// The count leaves out the report id byte and is written low byte first: 2047 becomes 0xFF 0x07,
// 63 becomes 0x3F 0x00.
void appendCollection(std::vector<uint8_t>& d, uint8_t usage, uint8_t reportId, uint16_t count)
{
    const std::vector<uint8_t> items = {
        0x06, 0xA0, 0xFF,                                      // Usage Page (0xFFA0)
        0x09, usage,                                           // Usage
        0xA1, 0x01,                                            // Collection (Application)
        0x85, reportId,                                        //   Report ID
        0x15, 0x00,                                            //   Logical Minimum (0)
        0x26, 0xFF, 0x00,                                      //   Logical Maximum (255)
        0x75, 0x08,                                            //   Report Size (8)
        0x96, uint8_t(count & 0xFF), uint8_t(count >> 8),      //   Report Count
        0x09, 0x01,                                            //   Usage (1)
        0xB1, 0x02,                                            //   Feature (Data, Variable, Absolute)
        0xC0,                                                  // End Collection
    };
    d.insert(d.end(), items.begin(), items.end());
}

// Little-endian, as are the length fields of the protocol. The caller must leave room for both
// bytes; bits above the low 16 are dropped.
void put16(std::vector<uint8_t>& r, size_t at, size_t value)
{
    r[at] = uint8_t(value & 0xFF);
    r[at + 1] = uint8_t((value >> 8) & 0xFF);
}

void put32(std::vector<uint8_t>& r, size_t at, size_t value)
{
    for (int k = 0; k < 4; ++k)
        r[at + k] = uint8_t((value >> (8 * k)) & 0xFF);
}

// Length and flags stay zero, which is what marks the report as carrying no chunk. It serves both
// the notReady switch and a read with nothing queued.
std::vector<uint8_t> notReadyReport()
{
    std::vector<uint8_t> r(kReportLength, 0);
    r[0] = kReportId;
    return r;
}

} // namespace

std::vector<uint8_t> vexaDescriptor(bool twoInterfaces)
{
    std::vector<uint8_t> d;
    if (twoInterfaces)
        appendCollection(d, 0x02, 4, 63);
    // Report 5 comes last, so that with two interfaces a host meets the other 0xFFA0 collection
    // first. The length goes in less one for the id byte, so 2047.
    appendCollection(d, 0x01, kReportId, kReportLength - 1);
    return d;
}

DeviceConfig vexaConfig(std::string id, std::wstring serial, bool twoInterfaces)
{
    DeviceConfig c;
    c.id = std::move(id);
    c.vendorId = kVendorId;
    c.productId = kProductId;
    c.version = 0x0100;
    c.product = L"TOVA VEXA";
    c.manufacturer = L"Tova";
    c.serial = std::move(serial);
    c.interfaceNumber = 2;
    c.descriptor = vexaDescriptor(twoInterfaces);
    return c;
}

VexaDevice::VexaDevice(VexaSwitches switches) : switches_(switches), log_(makeZipLog(5000)) {}

// A zip archive of one stored entry, "system.log":
//   local header  PK 03 04, version 10, flags 0, method 0, time, date, crc, sizes, name length, extra 0, name, data
//   central entry PK 01 02, made by 20, version 10, ..., comment 0, disk 0, attributes 0, local header offset, name
//   end record    PK 05 06, disks 0 0, entries 1 1, central size, central offset, comment 0
std::vector<uint8_t> VexaDevice::makeZipLog(size_t textBytes)
{
    static constexpr char kName[] = "system.log";
    constexpr size_t kNameLength = sizeof kName - 1;
    // DOS dates count years from 1980 in the bits from 9 up, then month and day: 44 << 9 | 1 << 5
    // | 1 = 0x5821. A fixed date keeps the archive identical from run to run.
    constexpr uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1; // 2024-01-01, 00:00
    const std::vector<uint8_t> text = makeLog(textBytes);
    // The inner call with Z_NULL yields zlib's starting value. The entry is stored, so the plain
    // text's checksum and size serve for the packed data too.
    const uint32_t crc = static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), text.data(), uInt(text.size())));
    const uint32_t size = static_cast<uint32_t>(text.size());
    std::vector<uint8_t> zip;
    const auto u16 = [&](uint16_t v) { zip.insert(zip.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    const auto u32 = [&](uint32_t v) { zip.insert(zip.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
    const auto name = [&] { zip.insert(zip.end(), kName, kName + kNameLength); };
    // Version needed, flags, method, time, date, crc, compressed and plain size, name length.
    const auto common = [&] {
        // The comma operator runs these left to right, so the fields are appended in exactly this
        // order.
        u16(10), u16(0), u16(0), u16(0), u16(kDosDate), u32(crc), u32(size), u32(size), u16(kNameLength);
    };
    u32(0x04034B50), common(), u16(0), name();
    zip.insert(zip.end(), text.begin(), text.end());
    // The central entry starts after the local header (30 bytes), the name (10) and the text: at
    // 5040 for the default 5000 bytes.
    const uint32_t central = static_cast<uint32_t>(zip.size());
    u32(0x02014B50), u16(20), common(), u16(0), u16(0), u16(0), u16(0), u32(0), u32(0), name();
    // Taken before the end record is appended, so it covers the central entry alone: 46 bytes plus
    // the 10 of the name, 56.
    const uint32_t centralSize = static_cast<uint32_t>(zip.size()) - central;
    u32(0x06054B50), u16(0), u16(0), u16(1), u16(1), u32(centralSize), u32(central), u16(0);
    return zip;
}

std::vector<uint8_t> VexaDevice::makeLog(size_t bytes)
{
    std::vector<uint8_t> log(bytes);
    // Steps of 7 visit all 26 letters, and k / 26 shifts each following row by one: byte 0 is 'a',
    // byte 1 'h', byte 26 'b'. The pattern repeats only after 676 bytes, so a lost or swapped
    // chunk shows up in a comparison.
    for (size_t k = 0; k < bytes; ++k)
        log[k] = uint8_t('a' + (k * 7 + k / 26) % 26); // no zero bytes, no short period
    return log;
}

void VexaDevice::setVersion(std::string versionSw)
{
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = std::move(versionSw);
}

// An empty body brings back the default one, built from version_.
void VexaDevice::setDeviceInfoBody(std::string body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    infoBody_ = std::move(body);
}

void VexaDevice::setSystemLog(std::vector<uint8_t> log)
{
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = std::move(log);
}

std::vector<std::string> VexaDevice::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::string> VexaDevice::requestErrors() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

// Other operations and report ids are ignored without a record. A refused request is noted in
// errors_ and leaves chunks_ alone, so what is left of an earlier response can still be read.
void VexaDevice::onReport(DeviceModel&, const WriteRecord& report)
{
    if (report.operation != Operation::SetFeature || report.bytes.empty() || report.bytes[0] != kReportId)
        return;
    const auto& r = report.bytes;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto refuse = [&](std::string why) { errors_.push_back(std::move(why)); };
    // Bytes 0 to 10 are the fixed head; this check has to precede the reads below.
    if (r.size() < 11)
        return refuse("short request");
    // This length counts from byte 1, its own two bytes included, while a response's counts from
    // the flags byte. A text of 20 bytes gives 30 here.
    const size_t used = r[1] | (r[2] << 8);
    const uint8_t flags = r[3];
    const size_t textLength = r[4] | (r[5] << 8);
    const size_t bodyLength = r[6] | (r[7] << 8) | (r[8] << 16) | (size_t(r[9]) << 24);
    // Bits 3 to 5 must be set and bits 6 and 7 clear; the low three are not looked at. 0x38 and
    // 0x39 pass, 0x18 and 0x78 do not.
    if ((flags & 0x38) != 0x38 || (flags & 0xC0) != 0)
        return refuse("flags");
    if (bodyLength != 0 || r[10] != 0)
        return refuse("body length");
    // The second test keeps the text inside the report; padding after the text is allowed.
    if (used != 10 + textLength || 11 + textLength > r.size())
        return refuse("used length");
    const std::string text(r.begin() + 11, r.begin() + 11 + static_cast<std::ptrdiff_t>(textLength));
    // With exceptions off, bad JSON gives a discarded value, which is not an object. That test
    // must come first, because value() throws on anything but an object.
    const auto request = nlohmann::json::parse(text, nullptr, false);
    if (!request.is_object() || request.value("type", "") != "GET" || !request.contains("url") ||
        !request["url"].is_string())
        return refuse("request text");
    const std::string url = request["url"];
    if (url != "device_info" && url != "system_log")
        return refuse("url " + url);
    requests_.push_back(text);
    prepareLocked(url);
}

// The caller holds mutex_, which cannot be locked twice. Clearing first means a new request drops
// the unread rest of the last response. With notReady 2 and wrongId 1, the fourth read returns the
// first real chunk.
void VexaDevice::prepareLocked(const std::string& url)
{
    chunks_.clear();
    for (int k = 0; k < switches_.notReady; ++k)
        chunks_.push_back(notReadyReport());
    for (int k = 0; k < switches_.wrongId; ++k) {
        std::vector<uint8_t> wrong(kReportLength, 0);
        // The id is what gives this report away: its length 0x10 and flag 0x01 are those of a
        // plausible last chunk.
        wrong[0] = 6;
        wrong[1] = 0x10;
        wrong[3] = 0x01;
        chunks_.push_back(std::move(wrong));
    }
    const std::string header = R"({"type":"RESPONSE","url":")" + url + R"(","status":"OK"})";
    if (url == "device_info") {
        std::string body = infoBody_.empty() ? R"({"product":"TOVA VEXA","version_sw":")" + version_ + R"("})"
                                             : infoBody_;
        std::vector<uint8_t> bytes(body.begin(), body.end());
        // Taken before the body grows, so the surplus is sent but not announced.
        size_t announced = bytes.size();
        if (switches_.oversizedBody)
            bytes.resize(bytes.size() + 3000, 'x'); // surplus past the announced length
        addBodyChunksLocked(header, bytes, announced, false);
    } else {
        addBodyChunksLocked(header, log_, log_.size(), switches_.chunkWithout10);
    }
}

// The caller holds mutex_. `at` counts the body bytes already queued. The header must leave room
// in the first report, since the subtraction for `room` is unsigned. The default log is a 5118
// byte zip with a 52 byte header: 1984 bytes go in the first chunk, 2043 in the second and 1091 in
// the last.
void VexaDevice::addBodyChunksLocked(const std::string& header, const std::vector<uint8_t>& body, size_t announced,
                                     bool splitSecond)
{
    const uint8_t last = switches_.neverDone ? 0x00 : 0x01;
    size_t at = 0;
    // First chunk: header length, body length, header, then payload up to the
    // byte before the report's last.
    {
        std::vector<uint8_t> r(kReportLength, 0);
        r[0] = kReportId;
        const size_t start = 11 + header.size();
        const size_t room = kReportLength - start - 1;
        const size_t n = std::min(room, body.size());
        put16(r, 4, header.size());
        put32(r, 6, announced);
        std::copy(header.begin(), header.end(), r.begin() + 11);
        std::copy_n(body.begin(), n, r.begin() + static_cast<std::ptrdiff_t>(start));
        at = n;
        // 0x1A while more follows, 0x1B when the whole body fits in this chunk.
        r[3] = uint8_t(0x02 | 0x10 | 0x08 | (at == body.size() ? last : 0));
        // Counted from the flags byte at 3, hence start - 3; a full first chunk gives 2044, the
        // same as a full later one.
        put16(r, 1, start - 3 + n);
        chunks_.push_back(std::move(r));
    }
    bool first = true;
    while (at < body.size()) {
        const size_t remaining = body.size() - at;
        std::vector<uint8_t> r(kReportLength, 0);
        r[0] = kReportId;
        const bool shortChunk = first && splitSecond;
        first = false;
        const size_t room = kReportLength - 4 - 1;
        // Strictly less: exactly 2043 remaining bytes fill a report and take the other branch,
        // with 0x10 set.
        if (shortChunk || remaining < room) {
            // Without 0x10: the length field tells the payload.
            const size_t n = shortChunk ? std::min<size_t>(100, remaining) : remaining;
            // Queued just before a short last chunk, without moving `at`, so the real data still
            // follows whole. A body that ends in a full chunk, or fits in the first, gets none.
            if (switches_.overlongChunk && at + n == body.size()) {
                std::vector<uint8_t> bad(kReportLength, 0xEE);
                bad[0] = kReportId;
                put16(bad, 1, 3000);
                bad[3] = 0x00;
                chunks_.push_back(std::move(bad));
            }
            std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(at), n, r.begin() + 4);
            at += n;
            r[3] = at == body.size() ? last : 0x00;
            put16(r, 1, n + 1);
        } else {
            std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(at), room, r.begin() + 4);
            at += room;
            r[3] = uint8_t(0x10 | (at == body.size() ? last : 0));
            put16(r, 1, 1 + room);
        }
        chunks_.push_back(std::move(r));
    }
}

// Each read of report 5 uses up one chunk. An empty queue answers "not ready" rather than nothing,
// also before any request.
std::optional<std::vector<uint8_t>> VexaDevice::onGetFeature(DeviceModel&, uint8_t reportId)
{
    if (reportId != kReportId)
        return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    if (chunks_.empty())
        return notReadyReport();
    auto r = std::move(chunks_.front());
    chunks_.pop_front();
    return r;
}

// Null options give the defaults, unknown keys are ignored, and a wrong type or range throws
// std::invalid_argument.
VexaSwitches switchesFrom(const nlohmann::json& options)
{
    VexaSwitches s;
    if (options.is_null())
        return s;
    if (!options.is_object())
        throw std::invalid_argument("vexa options must be an object");
    const auto count = [&](const char* key) {
        // value() returns a temporary, which the const reference keeps alive. The upper limit also
        // keeps the result within int.
        const auto& v = options.value(key, nlohmann::json(0));
        if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 1000000)
            throw std::invalid_argument(std::string("vexa option ") + key + " must be a count");
        return v.get<int>();
    };
    const auto flag = [&](const char* key) {
        const auto& v = options.value(key, nlohmann::json(false));
        if (!v.is_boolean())
            throw std::invalid_argument(std::string("vexa option ") + key + " must be true or false");
        return v.get<bool>();
    };
    s.notReady = count("notReady");
    s.wrongId = count("wrongId");
    s.chunkWithout10 = flag("chunkWithout10");
    s.overlongChunk = flag("overlongChunk");
    s.oversizedBody = flag("oversizedBody");
    s.neverDone = flag("neverDone");
    // Called for its type check alone; registerVexaModel reads the value, which changes the
    // descriptor and not the device's answers.
    flag("twoInterfaces");
    return s;
}

void registerVexaModel()
{
    registerModel("vexa", [](DeviceModel& device, const nlohmann::json& options) {
        // Runs first, so the options are known to be null or an object, and twoInterfaces a
        // boolean if present, before they are used below.
        auto vexa = std::make_shared<VexaDevice>(switchesFrom(options));
        if (options.is_object()) {
            if (options.value("twoInterfaces", false))
                device.setDescriptor(vexaDescriptor(true));
            if (options.contains("version") && options["version"].is_string())
                vexa->setVersion(options["version"]);
            if (options.contains("deviceInfoBody") && options["deviceInfoBody"].is_string())
                vexa->setDeviceInfoBody(options["deviceInfoBody"]);
            if (options.contains("logBytes")) {
                const auto& v = options["logBytes"];
                // Limits the plain text, not the archive, which is 118 bytes longer. 0 is allowed
                // and gives a zip with an empty entry.
                if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > (64 << 20))
                    throw std::invalid_argument("vexa option logBytes must be a byte count up to 64 MiB");
                vexa->setSystemLog(VexaDevice::makeZipLog(v.get<size_t>()));
            }
        }
        return vexa;
    });
}

} // namespace sim::vexa
