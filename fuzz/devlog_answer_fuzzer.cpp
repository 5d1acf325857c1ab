// devlog_agent's reading of the VEXA device's answer: feature report 5 chunks
// (flags, header and body lengths, payload) gathered into the system log
// file or the device-information body, and that body's JSON. The first byte
// picks the request (bit 0: the system log, else the device information);
// then come the reports the device gives, each a 2-byte little-endian count
// it claims to have read and up to that many bytes. Past the last report a
// read fails. Whatever the device gives, the reading ends when the reads
// fail, the log file gets no more bytes than the reports held, and a version
// comes only from a JSON object and is stored as it is given.

#include "services/devlog_agent/devlog_agent.h"
#include "services/devlog_agent/virtual_waits.h"

#include "fuzz/scratch_folder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "VEXA answer: %s\n", what);
    std::abort();
}

struct Script {
    std::span<const uint8_t> rest;
    size_t reads = 0;
    size_t reports = 0;
    size_t bytesGiven = 0; // what the reports can have put into the buffer, in all
};

class ScriptedDevice : public devlog::HidDevice {
public:
    explicit ScriptedDevice(Script& script) : script_(script) {}
    int sendFeatureReport(std::span<const uint8_t> data) override { return static_cast<int>(data.size()); }
    int getFeatureReport(std::span<uint8_t> data) override
    {
        ++script_.reads;
        auto& rest = script_.rest;
        if (rest.size() < 2)
            return -1;
        const size_t claimed = rest[0] | rest[1] << 8;
        rest = rest.subspan(2);
        const size_t n = std::min({claimed, rest.size(), data.size()});
        std::copy_n(rest.begin(), n, data.begin());
        rest = rest.subspan(n);
        ++script_.reports;
        script_.bytesGiven += std::min(claimed, data.size());
        return static_cast<int>(claimed);
    }
    std::wstring error() const override { return L"no more reports"; }

private:
    Script& script_;
};

class ScriptedHid : public devlog::HidApi {
public:
    explicit ScriptedHid(Script& script) : script_(script) {}
    bool init() override { return true; }
    void exit() override {}
    std::vector<devlog::HidDeviceInfo> enumerate(uint16_t vendorId, uint16_t productId) override
    {
        return {{"sim:vexa", vendorId, productId, devlog::kVexaUsagePage, L"VX0001"}};
    }
    std::unique_ptr<devlog::HidDevice> openPath(const std::string&) override
    {
        return std::make_unique<ScriptedDevice>(script_);
    }
    platform::hid::DeviceLockResult lockDevice(const std::string&) override
    {
        platform::hid::DeviceLockResult taken;
        taken.status = platform::hid::DeviceLockResult::Status::Taken;
        taken.lock = std::make_unique<platform::hid::DeviceLock>();
        return taken;
    }

private:
    Script& script_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const krvfuzz::ScratchFolder scratch("devlog_answer_fuzzer");
    const fs::path& folder = scratch.path;
    if (size == 0)
        return 0;
    const bool systemLog = data[0] & 1;
    Script script{{data + 1, size - 1}};
    ScriptedHid hid(script);
    std::vector<std::string> stored;
    devlog::Settings settings;
    settings.logFolder = folder;
    settings.epochSeconds = [] { return int64_t(1700000000); };
    settings.waits = std::make_shared<devlog::VirtualWaits>();
    settings.storeVersion = [&](const std::string& version) {
        stored.push_back(version);
        return true;
    };
    std::ostringstream out;
    devlog::Agent agent(hid, settings, out);

    if (systemLog) {
        std::string serial;
        if (agent.collectLog(devlog::kVexaVendorId, devlog::kVexaProductId, serial) != 0)
            fail("the log is not collected from a device that opened");
        const fs::path file = folder / "vexalog-1700000000-VX0001.zip";
        std::error_code error;
        const auto written = fs::exists(file, error) ? fs::file_size(file, error) : 0;
        if (written > script.bytesGiven)
            fail("the log file holds more bytes than the device gave");
        if (agent.storedLog() != fs::exists(file, error))
            fail("a log is stored without being reported, or reported without being stored");
        fs::remove(file, error);
        // A log is stored whole or not at all: nothing else stays.
        if (!fs::is_empty(folder, error))
            fail("the log folder holds something besides the log");
    } else {
        const auto version = agent.devVersion();
        if (version ? stored.size() != 1 || stored[0] != *version : !stored.empty())
            fail("the version stored is not the one answered");
    }
    // The reading goes on only while reads succeed (and the time allows).
    if (script.reads > script.reports + 1)
        fail("reads go on after a failed read");
    return 0;
}
