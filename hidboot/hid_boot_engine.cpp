/*
 * Connects to the first HID interface that matches and runs one transfer at a time on the engine's
 * own thread while callers poll it. StartWorker checks the state, stores the path and a pointer to
 * the worker method, and starts the thread; Run calls through that pointer. Progress is shared
 * under its own lock. The device handle has no lock, so the calls that use or drop it are refused
 * with kBusy while the thread runs. Failures are recorded in m_errors and handed back as result
 * codes.
 */
#include "hidboot/hid_boot_engine.h"

#include "hidboot/dfu_reports.h"
#include "platform/hid/hid_backend.h"
#include "platform/hid/preparsed_data.h"

#include <cstring>
#include <exception>
#include <string>

namespace hidboot {

namespace hid = platform::hid;

CHidBootEngine::CHidBootEngine() = default;

CHidBootEngine::~CHidBootEngine()
{
    // The worker uses the members below: it ends before they go.
    if (IsRunning())
        Stop(1000);
    Wait(0);
    m_device.reset();
}

int CHidBootEngine::Run()
{
    try {
        return m_worker ? (this->*m_worker)() : HidBootError::kUnknown;
    } catch (const StopRequested&) {
        // A stop passes through as an exception, so it is not recorded as an unknown error by the
        // handler below.
        throw;
    } catch (const std::exception& e) {
        return m_errors.SetError(HidBootError::kUnknown, std::string("Unknown error: ") + e.what());
    }
}

int CHidBootEngine::Connect(uint16_t vendorId, uint16_t productId, uint16_t usage, uint16_t usagePage)
{
    if (Connected())
        return m_errors.SetError(HidBootError::kConnectFailed, "Already connected");
    auto backend = hid::activeBackend();
    for (const auto& info : backend->enumerate(hid::kHidInterfaceClass)) {
        uint32_t error = 0;
        auto connection = backend->open(info.path, error);
        if (!connection)
            continue;
        hid::Attributes attributes;
        if (connection->getAttributes(attributes) != 0 || attributes.vendorId != vendorId ||
            attributes.productId != productId)
            continue;
        std::shared_ptr<const hid::PreparsedData> preparsed;
        if (connection->getPreparsedData(preparsed) != 0 || !preparsed)
            continue;
        const auto& caps = preparsed->caps;
        // A usage or usage page of 0 matches whatever the interface reports, so Connect(vid, pid,
        // 0, 0) takes the first interface with those ids.
        if ((usage == 0 || usage == caps.usage) && (usagePage == 0 || usagePage == caps.usagePage)) {
            m_device = std::move(connection);
            m_featureReportLength = caps.featureReportByteLength;
            return HidBootError::kSuccess;
        }
    }
    return m_errors.SetError(HidBootError::kConnectFailed);
}

int CHidBootEngine::Disconnect()
{
    // The worker dereferences m_device without a check, so the handle must outlive it.
    if (IsRunning())
        return m_errors.SetError(HidBootError::kBusy);
    m_device.reset();
    m_featureReportLength = 0;
    return HidBootError::kSuccess;
}

int CHidBootEngine::StartWorker(const char* path, Worker worker)
{
    if (!path || !*path)
        return m_errors.SetError(HidBootError::kInvalidParameter);
    if (!Connected())
        return m_errors.SetError(HidBootError::kInvalidSequence);
    // A backup learns the image length from the first block: a device whose
    // data report cannot carry it is refused like one without feature reports.
    if (worker == &CHidBootEngine::BackupWorker && m_featureReportLength < wire::kMinUploadReportSize)
        return m_errors.SetError(HidBootError::kDriverFailed, "Feature report length is invalid (" +
                                                                  std::to_string(m_featureReportLength) + ")");
    if (IsRunning())
        return m_errors.SetError(HidBootError::kBusy);
    // Run reads both members on the new thread, so they are set before Start and only once no
    // worker is running.
    m_path = path;
    m_worker = worker;
    {
        ScopedLock lock(m_progressLock);
        m_progress = 0;
    }
    // WaitForIdle uses the last poll timeout as its retry window; a value left by an earlier
    // device must not apply to the first status read.
    if (worker == &CHidBootEngine::UpgradeWorker)
        m_pollTimeout = 0;
    if (!Start())
        return m_errors.SetError(HidBootError::kStartFailed);
    return HidBootError::kSuccess;
}

int CHidBootEngine::Upgrade(const char* path)
{
    return StartWorker(path, &CHidBootEngine::UpgradeWorker);
}

int CHidBootEngine::Backup(const char* path)
{
    return StartWorker(path, &CHidBootEngine::BackupWorker);
}

void CHidBootEngine::SetProgress(uint8_t value)
{
    ScopedLock lock(m_progressLock);
    m_progress = value > 100 ? 100 : value;
}

void CHidBootEngine::SetProgress(uint64_t remaining, uint64_t total)
{
    // The total must not be 0; both workers refuse that before they get here. With 300 of 400
    // bytes remaining this gives 25, and fractions are cut off.
    const double percent = 100.0 - (static_cast<double>(remaining) / static_cast<double>(total)) * 100.0;
    SetProgress(static_cast<uint8_t>(static_cast<int64_t>(percent) & 0xFF));
}

uint8_t CHidBootEngine::GetProgress()
{
    ScopedLock lock(m_progressLock);
    // The 100 comes from the thread having ended, not from the bytes moved: a failed transfer
    // reads 100 too, and GetResult tells the two apart.
    return IsRunning() ? m_progress : 100;
}

int CHidBootEngine::GetResult()
{
    if (!m_worker)
        return m_errors.SetError(HidBootError::kInvalidSequence);
    if (IsRunning())
        return m_errors.SetError(HidBootError::kBusy);
    return ExitCode();
}

const char* CHidBootEngine::GetLastError()
{
    return m_errors.LastError();
}

int CHidBootEngine::ResetDevice()
{
    if (!Connected())
        return m_errors.SetError(HidBootError::kInvalidSequence);
    if (IsRunning())
        return m_errors.SetError(HidBootError::kBusy);
    const auto report = wire::controlReport(wire::kCommandReset);
    if (m_device->setFeature(report) != 0)
        return m_errors.SetError(HidBootError::kResetFailed);
    // Only a successful write closes the handle; after a failed one the device stays connected and
    // the reset can be tried again.
    return Disconnect();
}

int CHidBootEngine::SendCommand(const void* bytes, uint32_t length)
{
    if (!Connected())
        return m_errors.SetError(HidBootError::kInvalidSequence);
    if (IsRunning())
        return m_errors.SetError(HidBootError::kBusy);
    // The null and length checks come first, so the device is not asked to send an empty report;
    // they share the error of a failed write.
    if (!bytes || length == 0 || m_device->setFeature({static_cast<const uint8_t*>(bytes), length}) != 0)
        return m_errors.SetError(HidBootError::kDriverFailed, "Write to device failed");
    return HidBootError::kSuccess;
}

} // namespace hidboot
