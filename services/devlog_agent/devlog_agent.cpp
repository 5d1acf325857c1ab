#include "services/devlog_agent/devlog_agent.h"

#include "platform/safefs/safe_files.h"
#include "platform/text/text_convert.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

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
    noDevice_ = false;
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
    noDevice_ = path.empty();
    if (noDevice_) {
        out_ << "no VEXA device found\n";
        hid_.exit();
        return std::nullopt;
    }
    auto device = hid_.openPath(path);
    if (!device) {
        out_ << "unable to open path [" << path << "]\n";
        hid_.exit();
        return std::nullopt;
    }
    out_ << "opened path [" << path << "]\n";
    const auto report = buildRequest(request == Request::DeviceInfo ? kDeviceInfoRequest : kSystemLogRequest);
    if (device->sendFeatureReport(report) < 0) {
        out_ << "-> Unable to get a feature report.\n" << narrow(device->error());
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
    storeFailure_.clear();
    auto opened = openDevice(vendorId, productId, Request::SystemLog);
    if (!opened)
        return -1;
    settings_.waits->sleepFor(std::chrono::seconds(2));
    serial = safeFileNamePart(opened->serial);
    // A fresh file only: a name taken in advance (a planted link, say) is
    // left alone and another suffix is tried. A log folder not made yet is
    // made as the installer would have (0700, each folder on the way checked).
    std::string why;
    platform::safefs::Fd folder = platform::safefs::makeTrustedFolder(settings_.logFolder.string(), &why);
    platform::safefs::Fd created;
    if (folder) {
        created = platform::safefs::createUniqueFileAt(
            folder.get(), "vexalog-" + std::to_string(settings_.epochSeconds()) + "-" + serial, ".zip", 0644);
        if (!created)
            why = std::strerror(errno);
    }
    std::FILE* file = created ? ::fdopen(created.get(), "wb") : nullptr;
    if (!file) {
        if (why.empty())
            why = std::strerror(errno);
        out_ << "write create failed: [" << why << "]\n";
        storeFailure_ = why;
    } else {
        created.release();
        readResponse(*opened->device, Request::SystemLog, nullptr, file);
        std::fclose(file);
        storedLog_ = true;
    }
    opened->device.reset();
    hid_.exit();
    return 0;
}

bool isOwnLogName(const std::string& name)
{
    // "vexalog-" seconds "-" serial [ "-" random ] ".zip", as collectLog makes them.
    static const std::string prefix = "vexalog-", extension = ".zip";
    if (name.size() < prefix.size() + 2 + extension.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    size_t k = prefix.size();
    const size_t end = name.size() - extension.size();
    const size_t digits = k;
    while (k < end && name[k] >= '0' && name[k] <= '9')
        ++k;
    if (k == digits || k == end || name[k] != '-')
        return false;
    for (++k; k < end; ++k) {
        const char c = name[k];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

void Agent::pruneLogFolder()
{
    std::string why;
    const platform::safefs::Fd folder = platform::safefs::openTrustedFolder(settings_.logFolder.string(), &why);
    if (!folder) {
        out_ << "log folder refused: [" << why << "]\n";
        return;
    }
    // Only the logs this program wrote, directly in its folder: any other
    // file, a sub-folder or a link is neither counted nor touched.
    std::vector<platform::safefs::Entry> entries;
    platform::safefs::listFolder(folder.get(), entries, isOwnLogName);
    std::erase_if(entries, [](const auto& e) { return e.kind != platform::safefs::EntryKind::File; });
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    uint64_t total = 0;
    for (const auto& e : entries)
        total += e.size;
    const auto shown = [&](const std::string& name) { return (settings_.logFolder / name).string(); };
    out_ << "folder size = [" << total << "]\n";
    for (const auto& e : entries)
        out_ << "filename: [" << shown(e.name) << " : " << e.size << "]\n";
    if (total <= settings_.logFolderLimit)
        return;
    if (settings_.betweenListingAndRemoval)
        settings_.betweenListingAndRemoval();
    for (const auto& e : entries) {
        if (total <= settings_.logFolderLimit)
            break;
        out_ << "remove filename: [" << shown(e.name) << " : " << e.size << "]\n";
        struct stat info {};
        if (::fstatat(folder.get(), e.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            ::unlinkat(folder.get(), e.name.c_str(), 0) != 0) {
            out_ << "Error removing file: [" << shown(e.name) << "]\n";
            continue;
        }
        total -= e.size;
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

int collectAndPrune(Agent& agent)
{
    std::string serial;
    const int collected = agent.collectLog(kVexaVendorId, kVexaProductId, serial);
    if (collected == 0 && agent.storedLog())
        agent.pruneLogFolder();
    return collected;
}

int runCollectLog(Agent& agent)
{
    // Nothing stored, because no device answered or the log had no place to
    // go, is a failure, not success.
    return collectAndPrune(agent) == 0 && agent.storeFailure().empty() ? 0 : 1;
}

int runDevVersion(Agent& agent, std::ostream& out)
{
    const auto version = agent.devVersion();
    // Without a device there is no version to print (nor to store).
    if (!version && agent.noDevice())
        return 1;
    out << "==== sw version: [" << (version ? *version : std::string("0")) << "]\n";
    return version ? 0 : 1;
}

} // namespace devlog
