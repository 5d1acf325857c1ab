/*
 * Runs one thread per HID interface that reads input reports and hands each to a callback as an
 * InputReportRecord. Start stores the callback and has DeviceInit open the handle, arm it and
 * launch ReadInputReportProc; Stop cancels the blocked read, joins the thread and closes the
 * handle. lock_ serializes Start and Stop, while the reading thread shares the callback, its own
 * id and the gave-up flag through atomics. running_ means that a handle and a joinable thread both
 * exist.
 */
#include "devicecore/hid/report_reader.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/text_convert.h"
#include "krvdevicecore/report_bytes_received.h"
#include "platform/hid/hid_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

// A null handle prints as the all-ones pointer, 0xffffffffffffffff in a 64-bit process, so a
// failed open still leaves a recognizable "Opened handle" line.
std::string handleText(const void* handle)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", handle ? handle : reinterpret_cast<const void*>(~uintptr_t{0}));
    return text;
}

void logWithCode(int level, const char* function, const char* text, uint32_t code)
{
    const std::string message = text + std::to_string(code);
    LogWriter_proxy(level, message.c_str(), function, kLoggerPlain);
}

} // namespace

// The buffer size fixed here becomes the length of each delivered record, however few bytes a
// report brings.
ReportReader::ReportReader(const std::wstring& devicePath, uint16_t inputReportLength)
    : devicePath_(devicePath), buffer_(inputReportLength, 0), inputReportLength_(inputReportLength)
{
}

ReportReader::~ReportReader()
{
    // Takes no lock, so no other thread may still be using the reader. It must not run on the
    // reading thread, which cannot join itself.
    stopLocked();
}

uint32_t ReportReader::Start(IReportReaderCallback* callback)
{
    KRV_TRACE_SCOPE("ReportReader::Start", kLoggerPlain);
    std::lock_guard<std::mutex> lock(lock_);
    // Refused before the store, so a null Start on a running reader leaves its current callback in
    // place.
    if (!callback)
        return 1;
    // Stored before the thread exists, so even the first report finds its callback.
    callback_.store(callback);
    return DeviceInit() ? 0 : 1;
}

uint32_t ReportReader::Stop()
{
    KRV_TRACE_SCOPE("ReportReader::Stop", kLoggerPlain);
    // Checked before taking lock_: another thread may hold the lock in stopLocked while it joins
    // this one, and waiting for it here would deadlock.
    if (readerThread_.load() == std::this_thread::get_id()) {
        // From the reader's own callback: joining would wait for itself. The
        // thread ends once the callback returns; a later Stop from another
        // thread (or the destructor) joins it and closes the handle.
        LogWriter_warn("Stop called from the report reader's own callback; the reader ends after this report",
                       "ReportReader::Stop", kLoggerPlain);
        readHandle_->cancelRead();
        return 0;
    }
    std::lock_guard<std::mutex> lock(lock_);
    stopLocked();
    return 0;
}

void ReportReader::stopLocked()
{
    if (!running_)
        return;
    // The order matters: the cancel wakes the blocked read, the join waits out a callback in
    // progress, and only then may the handle go, because the loop uses it until it returns.
    readHandle_->cancelRead();
    thread_.join();
    // Thread ids can be reused, so a stale one could make an unrelated caller of Stop look like
    // the reader.
    readerThread_.store(std::thread::id());
    CloseAllHandles();
    running_ = false;
}

bool ReportReader::DeviceInit()
{
    KRV_TRACE_SCOPE("ReportReader::DeviceInit", kLoggerPlain);
    const char* function = "ReportReader::DeviceInit";
    if (running_)
        return true;
    uint32_t error = 0;
    readHandle_ = platform::hid::activeBackend()->open(devicePath_, error);
    const std::string opened =
        "Opened handle: " + handleText(readHandle_.get()) + " for device path: " + krv::wideToUtf8(devicePath_);
    LogWriter_info(opened.c_str(), function, kLoggerPlain);
    if (!readHandle_) {
        LogWriter_error("Cannot open report reader handle", function, kLoggerPlain);
        return false;
    }
    // Cleared before the thread starts, so a failure reported by the new thread cannot be
    // overwritten.
    gaveUp_ = false;
    // What a failed start made is closed at once.
    if (readHandle_->armRead() != 0) {
        LogWriter_error("Could not create report reader listening event", function, kLoggerPlain);
        // running_ is still false, so stopLocked would skip this handle; it has to be closed here.
        readHandle_.reset();
        return false;
    }
    try {
        thread_ = std::thread([this] { ReadInputReportProc(); });
    } catch (const std::system_error&) {
        LogWriter_error("Could not create report reader listening thread", function, kLoggerPlain);
        readHandle_.reset();
        return false;
    }
    running_ = true;
    return true;
}

void ReportReader::ReadInputReportProc()
{
    readerThread_.store(std::this_thread::get_id());
    KRV_TRACE_SCOPE("ReportReader::ReadInputReportProc", kLoggerPlain);
    const char* function = "ReportReader::ReadInputReportProc";
    using Status = platform::hid::ReadResult::Status;
    for (;;) {
        const platform::hid::ReadResult result = readHandle_->readReport(buffer_);
        switch (result.status) {
        case Status::Cancelled:
            return;
        case Status::StartFailed:
            // Nothing more will come from this handle; wait for Stop.
            logWithCode(4, function, "ReadFile returned error. Code: ", result.error);
            gaveUp_ = true;
            readHandle_->waitForCancel();
            return;
        case Status::CompletionFailed:
            logWithCode(3, function, "GetOverlappedResult returned error. Code: ", result.error);
            // A failed completion does not end the loop; if the handle is dead, the next read
            // reports StartFailed.
            continue;
        case Status::Report:
            break;
        }
        LogWriter_info("Received input report data", function, kLoggerPlain);
        InputReportRecord record;
        std::memset(&record, 0, sizeof record);
        // Taken from the buffer, not from the bytes received: a 64-byte buffer gives 64, a
        // 200-byte one is cut to the 128 that data holds.
        record.length = static_cast<uint32_t>(std::min(buffer_.size(), sizeof record.data));
        std::copy_n(buffer_.begin(), record.length, record.data);
        // One element stays free, and the zeroed record supplies the terminator there.
        const size_t pathLength = std::min(devicePath_.size(), std::size(record.devicePath) - 1);
        std::copy_n(devicePath_.begin(), pathLength, record.devicePath);
        // Where the report ends, the zero fill aside.
        const KRVDeviceCore::ReceivedReportBytes received(
            &record, static_cast<uint32_t>(std::min<size_t>(result.bytes, record.length)));
        // Loaded anew for each report, so a replacement takes effect at the next one. The record
        // and its received count live on this stack and end with the iteration.
        if (IReportReaderCallback* callback = callback_.load())
            callback->OnReportDataReceived(&record);
    }
}

void ReportReader::CloseAllHandles()
{
    KRV_TRACE_SCOPE("ReportReader::CloseAllHandles", kLoggerPlain);
    const std::string closing =
        "Closing handle: " + handleText(readHandle_.get()) + " for device path: " + krv::wideToUtf8(devicePath_);
    LogWriter_info(closing.c_str(), "ReportReader::CloseAllHandles", kLoggerPlain);
    readHandle_.reset();
}
