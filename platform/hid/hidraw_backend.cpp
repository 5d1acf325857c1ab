// The device I/O of the hidraw backend: one open node per connection, its
// reports through read, write and the hidraw ioctls; opening a node by its
// interface path. Finding the nodes is in hidraw_enumeration.cpp.

#include "platform/hid/hidraw_backend.h"

#include "platform/hid/hidraw_enumeration.h"
#include "platform/hid/hidraw_lock.h"
#include "platform/hid/interface_path.h"
#include "platform/hid/report_routing.h"
#include "platform/hid/usb_strings.h"
#include "platform/notify/udev_monitor.h"
#include "platform/test_hook.h"
#include "platform/text/text_convert.h"

#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

namespace platform::hid {

uint32_t winErrorFromErrno(int error)
{
    switch (error) {
    case 0:
        return WinError::kSuccess;
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN:
        return WinError::kDeviceNotConnected;
    case EINVAL:
        return WinError::kInvalidParameter;
    case EIO:
    case EPIPE:
        return WinError::kGenFailure;
    case EFAULT:
        return WinError::kNoAccess;
    case ENOENT:
        return WinError::kFileNotFound;
    case EACCES:
    case EPERM:
        return WinError::kAccessDenied;
    case ENOMEM:
        return WinError::kNotEnoughMemory;
    case ETIMEDOUT:
        return WinError::kSemTimeout;
    case ENOTTY:
    case EOPNOTSUPP:
        return WinError::kNotSupported;
    case EMSGSIZE:
    case EOVERFLOW:
        return WinError::kInvalidUserBuffer;
    default:
        return WinError::kGenFailure;
    }
}

namespace {

using namespace hidraw;

// A wait for input that fails (out of memory, the descriptor limit lowered)
// is tried again after a pause that doubles each time, from the first; this
// many failures in a row end the handle's reads.
constexpr int kFailedWaitBound = 5;
constexpr int kFirstRetryPauseMs = 10;

platform::TestHook<int&> beforeWaitHook;

class HidrawConnection : public Connection {
public:
    HidrawConnection(int fd, NodeInfo info, size_t collection) : fd_(fd), info_(std::move(info)), collection_(collection)
    {
        loadDescriptor();
        // Room for the longest report the HID core hands out, and an id byte in front.
        readBuffer_.resize(kMaxReportBufferSize + 1);
    }

    ~HidrawConnection() override
    {
        ::close(fd_);
        if (cancelFd_ >= 0)
            ::close(cancelFd_);
    }

    uint32_t getAttributes(Attributes& out) override
    {
        hidraw_devinfo raw{};
        if (::ioctl(fd_, HIDIOCGRAWINFO, &raw) < 0)
            return failed(errno);
        out = {static_cast<uint16_t>(raw.vendor), static_cast<uint16_t>(raw.product), info_.version};
        return WinError::kSuccess;
    }

    uint32_t getString(StringKind kind, std::wstring& out) override
    {
        std::optional<std::string> text;
        if (!info_.usbDevicePath.empty()) {
            const char* file = kind == StringKind::Product ? "/product" : kind == StringKind::Manufacturer ? "/manufacturer" : "/serial";
            text = readSysfsText(info_.usbDevicePath + file);
        } else if (kind == StringKind::Product && !info_.hidName.empty()) {
            text = info_.hidName;
        } else if (kind == StringKind::Serial && !info_.hidUniq.empty()) {
            text = info_.hidUniq;
        }
        if (!text)
            return WinError::kGenFailure;
        out = text::utf8ToWide(*text);
        return WinError::kSuccess;
    }

    uint32_t getPreparsedData(std::shared_ptr<const PreparsedData>& out) override
    {
        if (!preparsed_)
            return WinError::kInvalidParameter;
        out = preparsed_;
        return WinError::kSuccess;
    }

    uint32_t writeReport(std::span<const uint8_t> report) override
    {
        if (report.empty())
            return WinError::kInvalidUserBuffer;
        for (;;) {
            const ssize_t n = ::write(fd_, report.data(), report.size());
            if (n >= 0)
                return WinError::kSuccess;
            if (errno != EINTR)
                return failed(errno);
        }
    }

    uint32_t setOutputReport(std::span<const uint8_t> report) override
    {
        if (report.empty())
            return WinError::kInvalidUserBuffer;
        std::vector<uint8_t> copy(report.begin(), report.end());
        if (::ioctl(fd_, HIDIOCSOUTPUT(copy.size()), copy.data()) >= 0)
            return WinError::kSuccess;
        // Kernels before 5.11 have no output-report request; the plain write
        // goes over the control pipe when the interface has no interrupt out.
        if (errno == ENOTTY)
            return writeReport(report);
        return failed(errno);
    }

    uint32_t setFeature(std::span<const uint8_t> report) override
    {
        if (report.empty())
            return WinError::kInvalidUserBuffer;
        std::vector<uint8_t> copy(report.begin(), report.end());
        if (::ioctl(fd_, HIDIOCSFEATURE(copy.size()), copy.data()) < 0)
            return failed(errno);
        return WinError::kSuccess;
    }

    uint32_t getFeature(std::span<uint8_t> buffer) override { return getReport(HIDIOCGFEATURE(buffer.size()), buffer); }
    uint32_t getInputReport(std::span<uint8_t> buffer) override { return getReport(HIDIOCGINPUT(buffer.size()), buffer); }

    uint32_t armRead() override
    {
        if (cancelFd_ < 0)
            cancelFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return cancelFd_ < 0 ? winErrorFromErrno(errno) : WinError::kSuccess;
    }

    ReadResult readReport(std::span<uint8_t> buffer) override
    {
        if (gone_)
            return {ReadResult::Status::StartFailed, WinError::kDeviceNotConnected};
        // Unnumbered reports come without an id byte; ours always have one.
        const size_t offset = routing_.numbered ? 0 : 1;
        for (;;) {
            if (failedWaits_ > 0 && pauseBeforeRetry())
                return {ReadResult::Status::Cancelled, WinError::kOperationAborted};
            pollfd fds[2] = {{cancelFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
            const int polled = waitForInput(fds);
            if (polled == 0)
                return {ReadResult::Status::CompletionFailed, WinError::kSemTimeout};
            if (polled < 0) {
                if (errno == EINTR)
                    continue;
                return waitFailed(errno);
            }
            failedWaits_ = 0;
            if (fds[0].revents & POLLIN)
                return {ReadResult::Status::Cancelled, WinError::kOperationAborted};
            if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                gone_ = true;
                return {ReadResult::Status::CompletionFailed, WinError::kDeviceNotConnected};
            }
            if (!(fds[1].revents & POLLIN))
                continue;
            const ssize_t n = ::read(fd_, readBuffer_.data() + offset, readBuffer_.size() - offset);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                const int error = errno;
                if (error == ENODEV || error == EIO)
                    gone_ = true;
                return {ReadResult::Status::CompletionFailed, winErrorFromErrno(error)};
            }
            if (offset)
                readBuffer_[0] = 0;
            const size_t length = static_cast<size_t>(n) + offset;
            if (length == 0 || !routing_.accepts(collection_, readBuffer_[0]))
                continue;
            const size_t copied = std::min(length, buffer.size());
            std::copy_n(readBuffer_.begin(), copied, buffer.begin());
            std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(copied), buffer.end(), uint8_t(0));
            return {ReadResult::Status::Report, WinError::kSuccess, copied};
        }
    }

    ReadResult readReportFor(std::span<uint8_t> buffer, std::chrono::milliseconds timeout) override
    {
        deadline_ = std::chrono::steady_clock::now() + timeout;
        const ReadResult result = readReport(buffer);
        deadline_.reset();
        return result;
    }

    uint32_t getIndexedString(uint32_t index, std::wstring& out) override
    {
        if (info_.usbDevicePath.empty())
            return WinError::kNotSupported;
        return readUsbIndexedString(info_.usbDevicePath, index, out);
    }

    void waitForCancel() override
    {
        pollfd fd{cancelFd_, POLLIN, 0};
        while (cancelFd_ >= 0 && ::poll(&fd, 1, -1) < 0 && errno == EINTR) {
        }
    }

    void cancelRead() override
    {
        const uint64_t one = 1;
        if (cancelFd_ >= 0)
            (void)!::write(cancelFd_, &one, sizeof one);
    }

    // The kernel hangs a hidraw node up when its device leaves: a look that
    // does not wait tells it, whether or not a read has met it yet.
    bool gone() override
    {
        if (gone_)
            return true;
        pollfd fd{fd_, POLLIN, 0};
        if (::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLERR | POLLHUP | POLLNVAL)))
            gone_ = true;
        return gone_;
    }

private:
    int waitForInput(pollfd (&fds)[2])
    {
        int injected = 0;
        beforeWaitHook.run(injected);
        if (injected == 0)
            return ::poll(fds, 2, pollTimeout());
        errno = injected;
        return -1;
    }

    // A failed wait says nothing about the device, which may well be there:
    // the reader is told (it writes the error) and reads again, up to the
    // bound; past it the handle is done with, and the device object its
    // reader serves counts as gone, never as a listed device that hears nothing.
    ReadResult waitFailed(int error)
    {
        if (++failedWaits_ >= kFailedWaitBound)
            gone_ = true;
        return {ReadResult::Status::CompletionFailed, winErrorFromErrno(error)};
    }

    // True when cancelRead came meanwhile.
    bool pauseBeforeRetry()
    {
        pollfd cancel{cancelFd_, POLLIN, 0};
        const int pauseMs = kFirstRetryPauseMs << std::min(failedWaits_ - 1, kFailedWaitBound);
        return ::poll(&cancel, 1, pauseMs) > 0 && (cancel.revents & POLLIN);
    }

    // The Windows error of a failed call; a device that has left marks the handle gone.
    uint32_t failed(int error)
    {
        if (error == ENODEV || error == ENXIO || error == ESHUTDOWN)
            gone_ = true;
        return winErrorFromErrno(error);
    }

    // Milliseconds poll may wait: forever unless a timed read set a deadline.
    int pollTimeout() const
    {
        if (!deadline_)
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }

    void loadDescriptor()
    {
        std::vector<uint8_t> descriptor;
        int size = 0;
        if (::ioctl(fd_, HIDIOCGRDESCSIZE, &size) >= 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE) {
            auto raw = std::make_unique<hidraw_report_descriptor>();
            raw->size = static_cast<uint32_t>(size);
            if (::ioctl(fd_, HIDIOCGRDESC, raw.get()) >= 0)
                descriptor.assign(raw->value, raw->value + std::min<uint32_t>(raw->size, HID_MAX_DESCRIPTOR_SIZE));
        }
        if (descriptor.empty())
            descriptor = info_.descriptor;
        routing_ = routeReports(descriptor);
        std::vector<std::shared_ptr<const PreparsedData>> collections;
        if (parseReportDescriptor(descriptor, collections) == Status::Success && collection_ < collections.size())
            preparsed_ = collections[collection_];
    }

    uint32_t getReport(unsigned long request, std::span<uint8_t> buffer)
    {
        if (buffer.empty())
            return WinError::kInvalidUserBuffer;
        const int n = ::ioctl(fd_, request, buffer.data());
        if (n < 0)
            return failed(errno);
        std::fill(buffer.begin() + std::min<std::ptrdiff_t>(n, static_cast<std::ptrdiff_t>(buffer.size())),
                  buffer.end(), uint8_t(0));
        return WinError::kSuccess;
    }

    const int fd_;
    NodeInfo info_;
    const size_t collection_;
    int cancelFd_ = -1;
    std::atomic<bool> gone_{false};
    int failedWaits_ = 0; // in a row; the reading thread's own
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    ReportRouting routing_;
    std::shared_ptr<const PreparsedData> preparsed_;
    std::vector<uint8_t> readBuffer_;
};

} // namespace

namespace hidraw::testhooks {

void setBeforeWait(std::function<void(int& error)> hook) { beforeWaitHook.set(std::move(hook)); }

} // namespace hidraw::testhooks

std::unique_ptr<Connection> HidrawBackend::open(const std::wstring& path, uint32_t& error)
{
    const std::wstring wanted = lowerPath(path);
    std::optional<NodeInfo> match;
    size_t collection = 0;
    forEachDevice(kHidInterfaceClass, [&](udev_device* device) {
        if (match)
            return;
        auto info = describeNode(device);
        if (!info)
            return;
        auto paths = nodePaths(*info);
        auto it = std::find(paths.begin(), paths.end(), wanted);
        if (it != paths.end()) {
            collection = static_cast<size_t>(it - paths.begin());
            match = std::move(info);
        }
    });
    if (!match) {
        error = WinError::kFileNotFound;
        return nullptr;
    }
    const int fd = ::open(match->devnode.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = winErrorFromErrno(errno);
        return nullptr;
    }
    // A device this process updates keeps its lock on the nodes it shows
    // after a re-enumeration.
    if (const uint32_t joined = joinHeldLock(match->physicalId, match->devnode); joined != WinError::kSuccess) {
        ::close(fd);
        error = joined;
        return nullptr;
    }
    error = WinError::kSuccess;
    return std::make_unique<HidrawConnection>(fd, std::move(*match), collection);
}

namespace {

// The locks of several physical devices as one.
class DeviceLocks : public DeviceLock {
public:
    void add(std::unique_ptr<DeviceLock> lock) { locks_.push_back(std::move(lock)); }

private:
    std::vector<std::unique_ptr<DeviceLock>> locks_;
};

} // namespace

DeviceLockResult HidrawBackend::lockDevices(const std::vector<std::wstring>& paths)
{
    std::vector<NodeInfo> nodes;
    forEachDevice(kHidInterfaceClass, [&](udev_device* device) {
        if (auto info = describeNode(device))
            nodes.push_back(std::move(*info));
    });
    DeviceLockResult result;
    const auto devices = devicesOf(nodes, paths, result.why);
    if (!devices)
        return result;
    auto locks = std::make_unique<DeviceLocks>();
    for (const DeviceNodes& device : *devices) {
        DeviceLockResult one = lockNodes(device.physicalId, device.devnodes);
        if (one.status != DeviceLockResult::Status::Taken)
            return one; // the locks taken so far go with `locks`
        locks->add(std::move(one.lock));
    }
    result.status = DeviceLockResult::Status::Taken;
    result.lock = std::move(locks);
    return result;
}

std::unique_ptr<notify::DeviceMonitor> HidrawBackend::openMonitor(const Guid& interfaceClass, uint32_t& error)
{
    auto monitor = notify::UdevMonitor::create(interfaceClass, error);
    return monitor;
}

} // namespace platform::hid
