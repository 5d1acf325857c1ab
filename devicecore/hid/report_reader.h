#pragma once

// The per-device input reader: a second handle on the interface and one
// thread that hands every input report to a callback.

#include "krvdevicecore/input_report_record.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::hid {
class Connection;
}


class IReportReaderCallback {
public:
    virtual ~IReportReaderCallback() = default;
    virtual int OnReportDataReceived(InputReportRecord* record) = 0;
};

class IReportReader {
public:
    virtual uint32_t Start(IReportReaderCallback* callback) = 0;
    virtual uint32_t Stop() = 0;
    virtual ~IReportReader() = default;
};

class ReportReader : public IReportReader {
public:
    ReportReader(const std::wstring& devicePath, uint16_t inputReportLength);
    ~ReportReader() override;
    ReportReader(const ReportReader&) = delete;
    ReportReader& operator=(const ReportReader&) = delete;

    // 0 when the reader runs afterwards; a second Start only replaces the callback.
    uint32_t Start(IReportReaderCallback* callback) override;
    // Ends the thread and closes the handle; no callback runs once it returns.
    // From the reader's own callback it only asks the thread to end; a later
    // Stop (or the destructor) from another thread finishes the job.
    uint32_t Stop() override;
    // The handle can read no more (its device left, or waiting for input kept
    // failing) while the reader runs: the device hears nothing through it
    // until the reader is started again on a new handle. Any thread.
    bool gaveUp() const { return gaveUp_.load(); }

private:
    bool DeviceInit();
    void ReadInputReportProc();
    void CloseAllHandles();
    void stopLocked();

    std::wstring devicePath_;
    std::vector<uint8_t> buffer_;
    std::unique_ptr<platform::hid::Connection> readHandle_;
    std::thread thread_;
    bool running_ = false;
    uint16_t inputReportLength_;
    std::mutex lock_;
    // Replaced by a second Start while the thread runs; read for every report.
    std::atomic<IReportReaderCallback*> callback_{nullptr};
    std::atomic<std::thread::id> readerThread_{};
    std::atomic<bool> gaveUp_{false};
};
