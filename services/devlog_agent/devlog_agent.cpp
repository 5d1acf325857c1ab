#include "services/devlog_agent/devlog_agent.h"

#include "platform/text/text_convert.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

namespace devlog {

namespace {

// A device-information body larger than this is refused (the device
// announces its length; nothing that large is a device's information).
constexpr size_t kMaxBodyLength = 16u << 20;

class RealWaits : public Waits {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::microseconds duration) override { std::this_thread::sleep_for(duration); }
};

std::string narrow(const std::wstring& text)
{
    return platform::text::wideToUtf8(text);
}

// The serial number as the log name takes it: each wide character's low byte.
std::string lowBytes(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out.push_back(static_cast<char>(static_cast<uint32_t>(c) & 0xFF));
    return out;
}

} // namespace

std::shared_ptr<Waits> realWaits()
{
    return std::make_shared<RealWaits>();
}

std::vector<uint8_t> buildRequest(const std::string& text)
{
    std::vector<uint8_t> r(kReportBufferSize, 0);
    const size_t length = std::min(text.size(), kReportBufferSize - 11);
    const size_t used = 10 + length;
    r[0] = 5;
    r[1] = uint8_t(used & 0xFF);
    r[2] = uint8_t(used >> 8);
    r[3] = 0x38;
    r[4] = uint8_t(length & 0xFF);
    r[5] = uint8_t(length >> 8);
    std::copy_n(text.begin(), length, r.begin() + 11);
    return r;
}

std::string safeFileNamePart(const std::wstring& serial)
{
    std::string out;
    for (char c : lowBytes(serial)) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-';
        out.push_back(keep ? c : '_');
    }
    return out;
}

Agent::Agent(HidApi& hid, Settings settings, std::ostream& out) : hid_(hid), settings_(std::move(settings)), out_(out)
{
    if (!settings_.waits)
        settings_.waits = realWaits();
    if (!settings_.epochSeconds)
        settings_.epochSeconds = [] {
            return static_cast<int64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count());
        };
}

std::optional<Agent::Opened> Agent::openDevice(uint16_t vendorId, uint16_t productId, Request request)
{
    if (!hid_.init()) {
        out_ << "Cannot initialize hid\n";
        return std::nullopt;
    }
    std::string path;
    std::wstring serial;
    for (const auto& info : hid_.enumerate(vendorId, productId)) {
        if (info.usagePage == kVexaUsagePage) {
            path = info.path;
            serial = info.serial;
        }
    }
    auto device = path.empty() ? nullptr : hid_.openPath(path);
    if (!device) {
        out_ << "unable to open path [" << path << "]\n";
        hid_.exit();
        return std::nullopt;
    }
    out_ << "opened path [" << path << "]\n";
    const auto report = buildRequest(request == Request::DeviceInfo ? kDeviceInfoRequest : kSystemLogRequest);
    if (device->sendFeatureReport(report) < 0) {
        out_ << "-> Unable to get a feature report.\n" << narrow(device->error()) << "\n";
        if (request == Request::DeviceInfo)
            out_ << "Failed to send device_info request\n";
        device.reset();
        hid_.exit();
        return std::nullopt;
    }
    return Opened{std::move(device), serial};
}

bool Agent::readResponse(HidDevice& device, Request request, std::vector<uint8_t>* body, std::FILE* file)
{
    Waits& waits = *settings_.waits;
    const auto deadline = waits.now() + settings_.responseLimit;
    std::vector<uint8_t> buffer(kReportBufferSize);
    size_t position = 0;
    bool haveBody = false;
    size_t headerLength = 0;
    for (;;) {
        waits.sleepFor(std::chrono::microseconds(2000));
        if (waits.now() > deadline) {
            out_ << "No complete answer from the device in " << settings_.responseLimit.count() << " ms\n";
            return false;
        }
        std::fill(buffer.begin(), buffer.end(), uint8_t(0));
        buffer[0] = 5;
        const int read = device.getFeatureReport(buffer);
        if (read < 0) {
            out_ << "Unable to get a feature report: [" << narrow(device.error()) << "].\n";
            return false;
        }
        const size_t n = std::min(static_cast<size_t>(read), buffer.size());
        if (n < 4 || buffer[0] != 5) {
            out_ << "Incorrect report\n";
            continue;
        }
        const size_t chunkLength = buffer[1] | (buffer[2] << 8);
        if (chunkLength == 0) {
            waits.sleepFor(std::chrono::microseconds(200000));
            continue;
        }
        const uint8_t flags = buffer[3];
        size_t start = 4;
        if (flags & 0x08) {
            if (n < 6) {
                out_ << "Chunk shorter than its fields, dropped\n";
                continue;
            }
            headerLength = buffer[4] | (buffer[5] << 8);
            start = 6;
        }
        const bool carriesLength = (flags & 0x12) == 0x12;
        size_t bodyLength = 0;
        if (carriesLength) {
            if (start + 5 + headerLength > n) {
                out_ << "Chunk shorter than its fields, dropped\n";
                continue;
            }
            bodyLength = buffer[start] | (buffer[start + 1] << 8) | (buffer[start + 2] << 16) |
                         (size_t(buffer[start + 3]) << 24);
            start += 5 + headerLength;
        }
        size_t size = 0;
        if (flags & 0x10) {
            const size_t available = n - start;
            if (request == Request::DeviceInfo && carriesLength && available > bodyLength)
                size = bodyLength;
            else
                size = available == 0 ? 0 : available - 1;
        } else {
            size = chunkLength - 1;
        }
        if (start + size > n) {
            out_ << "Chunk length " << chunkLength << " passes the " << n << " bytes read, dropped\n";
            continue;
        }
        const uint8_t* payload = buffer.data() + start;
        if (request == Request::DeviceInfo) {
            if (carriesLength) {
                if (bodyLength > kMaxBodyLength) {
                    out_ << "Cannot allocate body\n";
                    return false;
                }
                body->assign(bodyLength + 1, 0);
                position = 0;
                haveBody = true;
            }
            if (haveBody) {
                // The last byte stays the terminator; a surplus is dropped.
                const size_t room = body->size() - 1 - position;
                const size_t take = std::min(size, room);
                std::copy_n(payload, take, body->begin() + static_cast<std::ptrdiff_t>(position));
                position += take;
                if (take < size)
                    out_ << "Body longer than announced: " << size - take << " bytes dropped\n";
            }
        } else if (size > 0) {
            std::fwrite(payload, 1, size, file);
        }
        if (flags & 0x01) {
            if (file)
                std::fflush(file);
            return request == Request::SystemLog || haveBody;
        }
    }
}

int Agent::collectLog(uint16_t vendorId, uint16_t productId, std::string& serial)
{
    auto opened = openDevice(vendorId, productId, Request::SystemLog);
    if (!opened)
        return -1;
    settings_.waits->sleepFor(std::chrono::seconds(2));
    serial = safeFileNamePart(opened->serial);
    const std::filesystem::path name =
        settings_.logFolder / ("vexalog-" + std::to_string(settings_.epochSeconds()) + "-" + serial + ".zip");
    std::FILE* file = std::fopen(name.c_str(), "ab");
    if (!file) {
        out_ << "write create failed: [" << std::strerror(errno) << "]\n";
    } else {
        readResponse(*opened->device, Request::SystemLog, nullptr, file);
        std::fclose(file);
    }
    opened->device.reset();
    hid_.exit();
    return 0;
}

void Agent::pruneLogFolder()
{
    struct Entry {
        std::string path;
        uint64_t size;
    };
    std::vector<Entry> files;
    std::error_code error;
    uint64_t total = 0;
    for (std::filesystem::recursive_directory_iterator it(settings_.logFolder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code e;
        if (!it->is_regular_file(e))
            continue;
        const uint64_t size = it->file_size(e);
        if (e)
            continue;
        files.push_back({it->path().string(), size});
        total += size;
    }
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    out_ << "folder size = [" << total << "]\n";
    for (const auto& f : files)
        out_ << "filename: [" << f.path << " : " << f.size << "]\n";
    if (total <= settings_.logFolderLimit)
        return;
    for (const auto& f : files) {
        if (total <= settings_.logFolderLimit)
            break;
        out_ << "remove filename: [" << f.path << " : " << f.size << "]\n";
        std::error_code e;
        if (!std::filesystem::remove(f.path, e) || e) {
            out_ << "Error removing file: [" << f.path << "]\n";
            continue;
        }
        total -= f.size;
    }
}

std::optional<std::string> Agent::devVersion()
{
    auto opened = openDevice(kVexaVendorId, kVexaProductId, Request::DeviceInfo);
    if (!opened)
        return std::nullopt;
    std::vector<uint8_t> body;
    const bool complete = readResponse(*opened->device, Request::DeviceInfo, &body, nullptr);
    opened->device.reset();
    hid_.exit();
    if (!complete)
        return std::nullopt;
    const auto end = std::find(body.begin(), body.end(), uint8_t(0));
    const auto json = nlohmann::json::parse(body.begin(), end, nullptr, false);
    if (!json.is_object()) {
        out_ << "The device's answer is not a JSON object\n";
        return std::nullopt;
    }
    std::string version = "0";
    if (json.contains("version_sw"))
        version = json["version_sw"].is_string() ? json["version_sw"].get<std::string>() : json["version_sw"].dump();
    if (settings_.storeVersion && !settings_.storeVersion(version))
        out_ << "Error opening or creating key. Error: " << 5 << " \n";
    return version;
}

int runCollectLog(Agent& agent)
{
    std::string serial;
    agent.collectLog(kVexaVendorId, kVexaProductId, serial);
    agent.pruneLogFolder();
    return 0;
}

int runDevVersion(Agent& agent, std::ostream& out)
{
    const auto version = agent.devVersion();
    out << "==== sw version: [" << (version ? *version : std::string("0")) << "]\n";
    return version ? 0 : 1;
}

} // namespace devlog
