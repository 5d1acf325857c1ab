#pragma once

// The HID DFU engine: one per process, behind the library's ten exports. It
// connects to a device's HID interface, and runs the download and the backup
// of its firmware on its own thread over feature reports 1 to 3.

#include "hidboot/error_table.h"
#include "hidboot/win32/thread.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace platform::hid {
class Connection;
}

namespace hidboot {

// The reading of a DFU file before its download, failures recorded in
// `errors`. The suffix: its fields and the CRC over the file before it. The
// image length: the value at offset 10 of the image, which must lie within the
// bytes before the suffix. Both leave the file at its start.
int CheckDfuFileSuffix(std::FILE* file, CErrorTable& errors);
int ReadDfuImageLength(std::FILE* file, CErrorTable& errors, uint32_t& total);

class CHidBootEngine : public Threadable {
public:
    CHidBootEngine();
    ~CHidBootEngine() override;

    int Connect(uint16_t vendorId, uint16_t productId, uint16_t usage, uint16_t usagePage);
    int Disconnect();
    int Upgrade(const char* path);
    int Backup(const char* path);
    uint8_t GetProgress();
    int GetResult();
    const char* GetLastError();
    int ResetDevice();
    int SendCommand(const void* bytes, uint32_t length);

protected:
    int Run() override;

private:
    using Worker = int (CHidBootEngine::*)();

    bool Connected() const { return m_device != nullptr; }
    int StartWorker(const char* path, Worker worker);
    void SetProgress(uint8_t value);
    void SetProgress(uint64_t remaining, uint64_t total);

    // The transfers, on the engine's thread.
    int UpgradeWorker();
    int BackupWorker();
    int GetStatus(uint8_t& bStatus, uint8_t& bState);
    int ClearStatus();
    int WaitForIdle(bool final);
    int WriteDownloadBlock(size_t capacity, std::vector<uint8_t>& buffer, uint64_t& remaining, uint16_t& block);
    int CompleteUpgrade(std::vector<uint8_t>& buffer, uint16_t block);
    int ReadUploadBlock(std::vector<uint8_t>& payload, size_t reportLength, size_t& length);

    std::unique_ptr<platform::hid::Connection> m_device;
    uint16_t m_featureReportLength = 0;
    CErrorTable m_errors;
    Worker m_worker = nullptr;
    std::string m_path;
    Mutex m_progressLock;
    uint8_t m_progress = 0;
    uint32_t m_pollTimeout = 0;
};

} // namespace hidboot
