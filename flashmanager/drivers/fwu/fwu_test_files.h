#pragma once

// Builds .fwu and .fws firmware files for tests and the simulated base, and
// captures the lines the library writes to its log.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "flashmanager/drivers/fwu/fwu_log.h"
#include "testsupport/temp_dir.h"

namespace flashmanager::drivers::fwu::testfiles {

using Bytes = std::vector<uint8_t>;

struct ImageSpec {
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t deviceId = 0;
    uint8_t linkDate[5] = {};
    std::vector<std::pair<uint32_t, Bytes>> blocks; // {address, data}
};

// Header (CRC-16 over bytes 0..59 unless `badCrc`), lo blocks, hi blocks;
// each block {u32 address, u32 length, data, 4 + length % 4 filler bytes}.
Bytes buildFwu(const ImageSpec& lo, const ImageSpec& hi, bool badCrc = false);

struct FwsSpec {
    uint8_t identifier[16] = {};
    uint32_t number = 0;
    std::string name = "image";
    uint16_t year = 2024;
    uint8_t month = 1, day = 2, hour = 3, minute = 4;
    size_t bodyBytes = 512; // a type 5 record of filler, so the 108-byte scan reads reach the end record
};
Bytes buildFws(const FwsSpec& spec);

void writeFile(const std::string& path, const Bytes& bytes);

struct LogLine {
    int level;
    int module;
    std::string text;
    bool operator==(const LogLine&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const LogLine& l)
    {
        return os << l.level << ' ' << l.module << " \"" << l.text << '"';
    }
};

// Captures the fwu log's lines (and keeps its file in a temporary folder).
class FwuLogCapture {
public:
    explicit FwuLogCapture(int verbosity = 1)
    {
        setFwuLogPath((dir_.path() / "fwuapi.log").string());
        setFwuLogVerbosity(verbosity);
        setFwuLogSinkForTests([this](int level, int module, const std::string& text) { lines.push_back({level, module, text}); });
    }
    ~FwuLogCapture()
    {
        setFwuLogSinkForTests(nullptr);
        closeFwuLog();
        setFwuLogVerbosity(0);
        setFwuLogPath((krvtest::processScratch() / "fwu_test_files.log").string()); // never the working folder
    }
    bool has(const std::string& text) const
    {
        for (const auto& l : lines)
            if (l.text == text)
                return true;
        return false;
    }
    std::string fileText() const
    {
        closeFwuLog();
        return krvtest::readFile(dir_.path() / "fwuapi.log");
    }
    std::vector<LogLine> lines;

private:
    krvtest::TempDir dir_;
};

} // namespace flashmanager::drivers::fwu::testfiles
