// A firmware file that shrinks between the driver taking its size and reading
// its bytes (another process writing it, a file system that fails part way)
// is refused as unreadable: it is never sent with zeros where its end was.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/firmware_file_seam.h"
#include "flashmanager/drivers/mirrow_protocol.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/manager/update_test_support.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Outcome = std::vector<std::string>;

constexpr const char* kFileName = "firmware.bin";

// A driver's error reports for a run on the file in `folder`, with no device
// attached: a file it took goes on to the search for the device.
std::function<Outcome(const fs::path&)> driverRun(const char* name)
{
    return [name](const fs::path& folder) {
        flashmanager::DFUComponent component;
        component.pid = 0x0A05;
        component.filename = kFileName;
        krvtest::update::RecordingSink sink;
        krvtest::drivers::runAsManager(name, component, {}, folder.string(), sink);
        Outcome errors;
        for (const auto& report : sink.reports())
            if (report.status == flashmanager::FWU_STATUS_ERROR)
                errors.push_back(report.message);
        return errors;
    };
}

// The Mirrow driver reads its record file once the device is in its
// bootloader: the record file itself, which does not open when unreadable.
Outcome mirrowRecordFile(const fs::path& folder)
{
    if (flashmanager::drivers::Firmware((folder / kFileName).string()).IsOpen())
        return {};
    return {"not open"};
}

std::vector<uint8_t> countingBytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// Empties a hook on every way out.
struct SizedHook {
    explicit SizedHook(std::function<void()> hook)
    {
        flashmanager::drivers::testhooks::setFirmwareFileSizedHook(std::move(hook));
    }
    ~SizedHook() { flashmanager::drivers::testhooks::setFirmwareFileSizedHook(nullptr); }
    SizedHook(const SizedHook&) = delete;
    SizedHook& operator=(const SizedHook&) = delete;
};

TEST(FirmwareFileRead, AFileThatReadsShortIsRefusedAsUnreadable)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> content;
        size_t keep; // the bytes left once the size is taken
        std::function<Outcome(const fs::path&)> take;
        Outcome unreadable;
    };
    // Three whole records: what is left of the second reads as a record
    // that the zeros after it would complete.
    const std::vector<uint8_t> records = {0x01, 0xA1, 0xA2, 0x04, 0x01, 0xB1, 0xB2, 0x04, 0x01, 0xC1, 0xC2, 0x04};
    const Row rows[] = {
        {"TamberDFU", countingBytes(1060), 600, driverRun("TamberDFU"), {"Failed to read firmware file."}},
        {"VnyDFU", countingBytes(4096), 2048, driverRun("VnyDFU"), {"Failed to read firmware file."}},
        {"AD05DFU", countingBytes(1024), 512, driverRun("AD05DFU"), {"Failed to read firmware file."}},
        // What is left still holds the whole 72-byte image header.
        {"TIDFU", countingBytes(400), 200, driverRun("TIDFU"), {"Process firmware file failed."}},
        {"MirrowDFU's record file", records, 6, mirrowRecordFile, {"not open"}},
    };
    krvtest::update::captureModuleLog();
    krvtest::update::useDeviceManager(nullptr);
    // The waits for a device that a taken file would lead to pass at once.
    flashmanager::drivers::ScopedVirtualTime time;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        krvtest::TempDir folder;
        const fs::path file = folder / kFileName;
        krvtest::writeFile(file, std::string(row.content.begin(), row.content.end()));
        int cuts = 0;
        SizedHook hook([&] {
            fs::resize_file(file, row.keep);
            ++cuts;
        });
        EXPECT_EQ(row.take(folder.path()), row.unreadable);
        EXPECT_EQ(cuts, 1) << "the file was not read once between its size and its bytes";
    }
    krvtest::update::takeLog();
}

} // namespace
