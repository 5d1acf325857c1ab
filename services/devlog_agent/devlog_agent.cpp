#include "services/devlog_agent/devlog_agent.h"

#include "platform/safefs/safe_files.h"
#include "platform/service/service_control.h"
#include "platform/text/text_convert.h"

#include <nlohmann/json.hpp>
#include <zip.h>

#include <fcntl.h>
#include <sys/file.h>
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
    bool sleepFor(std::chrono::microseconds duration) override
    {
        return platform::service::sleepUnlessStopped(duration);
    }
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

// Why the file written through `fd` holds no whole zip archive; empty when it
// does: its central directory reads and every entry reads to its end, where
// the CRC is checked. Bytes past the end record are let be: the device pads
// a short log's only report with zeros, as every zip reader accepts. The very file is read, opened again through the
// descriptor.
std::string zipFault(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::strerror(errno);
    if (info.st_size == 0)
        return "the device sent no data";
    const int own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (own < 0)
        return std::string("it cannot be read back: ") + std::strerror(errno);
    int error = 0;
    zip_t* archive = ::zip_fdopen(own, ZIP_RDONLY, &error);
    if (!archive) {
        ::close(own);
        zip_error_t text;
        ::zip_error_init_with_code(&text, error);
        std::string why = ::zip_error_strerror(&text);
        ::zip_error_fini(&text);
        return why;
    }
    std::string fault;
    const zip_int64_t entries = ::zip_get_num_entries(archive, 0);
    std::vector<char> buffer(64 * 1024);
    for (zip_int64_t k = 0; k < entries && fault.empty(); ++k) {
        zip_file_t* entry = ::zip_fopen_index(archive, static_cast<zip_uint64_t>(k), 0);
        if (!entry) {
            fault = ::zip_strerror(archive);
            break;
        }
        zip_int64_t read = 0;
        while ((read = ::zip_fread(entry, buffer.data(), buffer.size())) > 0) {
        }
        if (read < 0)
            fault = ::zip_file_strerror(entry);
        if (::zip_fclose(entry) != 0 && fault.empty())
            fault = ::zip_strerror(archive);
    }
    ::zip_discard(archive);
    return fault;
}

// Renames `temporary` to `stem` + `extension`, or, when that name is taken (by
// a file, a folder or a link), to `stem` + "-" + random characters +
// `extension`: never over an existing entry. `name` receives the name.
bool placeFile(int folder, const std::string& temporary, const std::string& stem, const std::string& extension,
               std::string& name, std::string& why)
{
    for (int attempt = 0; attempt < 32; ++attempt) {
        name = attempt == 0 ? stem + extension : stem + "-" + platform::safefs::randomName(8) + extension;
        if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            break;
        // A file system without that rename: a new link replaces nothing either.
        if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0) {
            ::unlinkat(folder, temporary.c_str(), 0);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    why = errno == EEXIST ? std::string("no free name") : std::strerror(errno);
    return false;
}

// A new temporary file for the log in `folder`, named "." + `stem` [+ "-" +
// random characters] + ".part" (never over an existing entry), private
// (0600) and flocked before it has its name, so that no later collection
// takes it for the file of one that ended: an unnamed file is made, locked
// and then linked in. `name` receives the name. Empty, with errno set, when
// that fails.
platform::safefs::Fd createPart(int folder, const std::string& stem, std::string& name)
{
    namespace safefs = platform::safefs;
    safefs::Fd file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!file) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return file;
        // A file system without unnamed files: the name comes a moment
        // before the lock.
        file = safefs::createUniqueFileAt(folder, "." + stem, ".part", 0600, &name);
        if (file)
            (void)::flock(file.get(), LOCK_EX | LOCK_NB);
        return file;
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return {};
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    for (int attempt = 0; attempt < 32; ++attempt) {
        name = "." + stem + (attempt == 0 ? std::string() : "-" + safefs::randomName(8)) + ".part";
        if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return file;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace

bool isOwnPartName(const std::string& name)
{
    static const std::string extension = ".part";
    if (name.size() < 1 + extension.size() || name[0] != '.' ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    return isOwnLogName(name.substr(1, name.size() - 1 - extension.size()) + ".zip");
}

void forEachEndedPart(int folder, const std::function<void(const std::string& name, uint64_t size)>& ended)
{
    std::vector<platform::safefs::Entry> entries;
    platform::safefs::listFolder(folder, entries, isOwnPartName);
    for (const auto& entry : entries) {
        if (entry.kind != platform::safefs::EntryKind::File)
            continue;
        const platform::safefs::Fd part(
            ::openat(folder, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info {};
        if (!part || ::fstat(part.get(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Its writer still holds it: that collection goes on.
        if (::flock(part.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // The name still stands for the file whose lock is held here.
        struct stat named {};
        if (::fstatat(folder, entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != info.st_dev ||
            named.st_ino != info.st_ino)
            continue;
        ended(entry.name, static_cast<uint64_t>(info.st_size));
    }
}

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

std::optional<Agent::Opened> Agent::openDevice(uint16_t vendorId, uint16_t productId, Request request, bool lock)
{
    noDevice_ = false;
    failure_.clear();
    if (!hid_.init()) {
        out_ << "Cannot initialize hid\n";
        failure_ = "the HID layer cannot be used";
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
        out_ << kNoDeviceFound << "\n";
        hid_.exit();
        return std::nullopt;
    }
    std::unique_ptr<platform::hid::DeviceLock> held;
    if (lock) {
        // One program at a time: another collection, a dev-version or an
        // update of this device holds it until it is done.
        auto taken = hid_.lockDevice(path);
        if (taken.status != platform::hid::DeviceLockResult::Status::Taken) {
            failure_ = taken.status == platform::hid::DeviceLockResult::Status::Busy
                           ? "the device is busy: " + taken.why
                           : "the device cannot be locked: " + taken.why;
            hid_.exit();
            return std::nullopt;
        }
        held = std::move(taken.lock);
    }
    auto device = hid_.openPath(path);
    if (!device) {
        out_ << "unable to open path [" << path << "]\n";
        failure_ = "unable to open the device " + path;
        held.reset();
        hid_.exit();
        return std::nullopt;
    }
    out_ << "opened path [" << path << "]\n";
    const auto report = buildRequest(request == Request::DeviceInfo ? kDeviceInfoRequest : kSystemLogRequest);
    if (device->sendFeatureReport(report) < 0) {
        out_ << "-> Unable to get a feature report.\n" << narrow(device->error());
        if (request == Request::DeviceInfo)
            out_ << "Failed to send device_info request\n";
        failure_ = "the device refused the request: " + narrow(device->error());
        device.reset();
        held.reset();
        hid_.exit();
        return std::nullopt;
    }
    return Opened{std::move(held), std::move(device), serial};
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
        if (settings_.stopRequested && settings_.stopRequested()) {
            out_ << "Stopped while waiting for the device's answer\n";
            failure_ = "stopped while waiting for the device's answer";
            return false;
        }
        if (waits.now() > deadline) {
            out_ << "No complete answer from the device in " << settings_.responseLimit.count() << " ms\n";
            failure_ = "no complete answer from the device in " + std::to_string(settings_.responseLimit.count()) +
                       " ms";
            return false;
        }
        std::fill(buffer.begin(), buffer.end(), uint8_t(0));
        buffer[0] = 5;
        const int read = device.getFeatureReport(buffer);
        if (read < 0) {
            out_ << "Unable to get a feature report: [" << narrow(device.error()) << "].\n";
            failure_ = "the device's answer broke off: " + narrow(device.error());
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
                    failure_ = "the answer's body is too large";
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
        } else if (size > 0 && std::fwrite(payload, 1, size, file) != size) {
            failure_ = std::string("the log cannot be written: ") + std::strerror(errno);
            return false;
        }
        if (flags & 0x01) {
            if (file && std::fflush(file) != 0) {
                failure_ = std::string("the log cannot be written: ") + std::strerror(errno);
                return false;
            }
            return request == Request::SystemLog || haveBody;
        }
    }
}

int Agent::collectLog(uint16_t vendorId, uint16_t productId, std::string& serial)
{
    storeFailure_.clear();
    storedLog_ = false;
    auto opened = openDevice(vendorId, productId, Request::SystemLog, true);
    if (!opened) {
        storeFailure_ = failure_;
        return -1;
    }
    settings_.waits->sleepFor(std::chrono::seconds(2));
    serial = safeFileNamePart(opened->serial);
    storedLog_ = storeLog(*opened->device, serial);
    opened->device.reset();
    opened->lock.reset();
    hid_.exit();
    return 0;
}

bool Agent::storeLog(HidDevice& device, const std::string& serial)
{
    namespace safefs = platform::safefs;
    // A log folder not made yet is made as the installer would have (0700,
    // each folder on the way checked).
    std::string why;
    const safefs::Fd folder = safefs::makeTrustedFolder(settings_.logFolder.string(), &why);
    const std::string stem = "vexalog-" + std::to_string(settings_.epochSeconds()) + "-" + serial;
    std::string temporary;
    safefs::Fd created;
    if (folder) {
        // This device is held: what a killed collection left is of no use.
        forEachEndedPart(folder.get(), [&](const std::string& name, uint64_t size) {
            if (::unlinkat(folder.get(), name.c_str(), 0) == 0)
                out_ << "removed the unfinished log of an ended collection: ["
                     << (settings_.logFolder / name).string() << " : " << size << "]\n";
        });
        // A fresh file only: a name taken in advance (a planted link, say)
        // is left alone and another suffix is tried. The dot keeps it out of
        // the finished logs.
        created = createPart(folder.get(), stem, temporary);
        if (!created)
            why = std::strerror(errno);
    }
    if (!created) {
        if (why.empty())
            why = std::strerror(errno);
        out_ << "write create failed: [" << why << "]\n";
        storeFailure_ = why;
        return false;
    }
    const safefs::Fd check(::dup(created.get()));
    std::FILE* file = check ? ::fdopen(created.get(), "wb") : nullptr;
    if (!file) {
        storeFailure_ = std::string("the log cannot be written: ") + std::strerror(errno);
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return false;
    }
    created.release();
    bool whole = readResponse(device, Request::SystemLog, nullptr, file);
    if (std::fclose(file) != 0 && whole) {
        failure_ = std::string("the log cannot be written: ") + std::strerror(errno);
        whole = false;
    }
    if (whole && ::fsync(check.get()) != 0) {
        failure_ = std::string("the log cannot be written: ") + std::strerror(errno);
        whole = false;
    }
    if (whole) {
        if (const std::string fault = zipFault(check.get()); !fault.empty()) {
            failure_ = "the device's log is not a whole zip archive: " + fault;
            whole = false;
        }
    }
    std::string name;
    if (whole && !placeFile(folder.get(), temporary, stem, ".zip", name, why)) {
        failure_ = "the log cannot be renamed into place: " + why;
        whole = false;
    }
    if (!whole) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        storeFailure_ = failure_;
        return false;
    }
    return true;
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
    // The unfinished logs of collections that ended count as what they
    // hold, and go first: nothing will finish them.
    std::vector<std::pair<std::string, uint64_t>> ended;
    uint64_t endedBytes = 0;
    forEachEndedPart(folder.get(), [&](const std::string& name, uint64_t size) {
        if (::unlinkat(folder.get(), name.c_str(), 0) == 0) {
            ended.emplace_back(name, size);
            endedBytes += size;
        }
    });
    out_ << "folder size = [" << total + endedBytes << "]\n";
    for (const auto& [name, size] : ended)
        out_ << "remove filename: [" << shown(name) << " : " << size << "]\n";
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
    unstoredVersion_.reset();
    auto opened = openDevice(kVexaVendorId, kVexaProductId, Request::DeviceInfo, true);
    if (!opened)
        return std::nullopt;
    std::vector<uint8_t> body;
    const bool complete = readResponse(*opened->device, Request::DeviceInfo, &body, nullptr);
    opened->device.reset();
    opened->lock.reset();
    hid_.exit();
    if (!complete)
        return std::nullopt;
    const auto end = std::find(body.begin(), body.end(), uint8_t(0));
    const auto json = nlohmann::json::parse(body.begin(), end, nullptr, false);
    if (!json.is_object()) {
        out_ << "The device's answer is not a JSON object\n";
        failure_ = "the device's answer is not a JSON object";
        return std::nullopt;
    }
    std::string version = "0";
    if (json.contains("version_sw"))
        version = json["version_sw"].is_string() ? json["version_sw"].get<std::string>() : json["version_sw"].dump();
    if (settings_.storeVersion && !settings_.storeVersion(version)) {
        out_ << "Error opening or creating key. Error: " << 5 << " \n";
        unstoredVersion_ = version;
    }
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
    // No version read (no device, a device held or refusing, an answer that
    // is no JSON object): no version line, which a reader of this output
    // would take for version 0; the status and the line on standard error
    // say why.
    if (!version)
        return 1;
    out << "==== sw version: [" << *version << "]\n";
    return agent.unstoredVersion() ? 1 : 0;
}

} // namespace devlog
