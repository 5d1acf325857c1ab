/*
 * Drives one opened HID device from setup to destruction, with its handler objects filled in by
 * setters after construction. Attaching starts a report reader that calls back into the device
 * from its own thread; each report is logged, offered to the Wirepath step, perhaps passed to the
 * events object, and then fired to the subscribers. Three things are shared between threads: the
 * reference count and the handler slots, each under its own mutex, and the atomic attached flag. A
 * thread-local marker records which device the current thread is delivering for, so that detaching
 * and destruction can tell when they would be waiting for themselves. Attributes must be set
 * before the first attach, because the reader's size comes from them.
 */
#include "devicecore/manager/device.h"

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/events/secret_input_reports.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/hid/hidal_device.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/manager/device_id.h"
#include "devicecore/manager/device_manager_internal.h"
#include "devicecore/manager/interface_out.h"
#include "devicecore/runtime/exception_barriers.h"
#include "devicecore/runtime/hex_text.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_manager.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace KRVDeviceCore {
namespace {

constexpr const char* kDevice = "KRVDeviceCore::Device::Device";
constexpr const char* kDestructor = "KRVDeviceCore::Device::~Device";
constexpr const char* kAttach = "KRVDeviceCore::Device::attach";
constexpr const char* kDetach = "KRVDeviceCore::Device::detach";
constexpr const char* kReceive = "KRVDeviceCore::Device::OnReportDataReceived";

// The device whose report this thread is delivering, if any.
thread_local const Device* tlDeliveringDevice = nullptr;

} // namespace

Device::Device(KRVHID::HIDAL_Device* device, const KRVHID::HIDAL_Attributes& attributes,
               const KRVHID::HIDAL_ProductInfo& info, IDeviceManagerInternal* manager)
    : wirepathData_(std::make_shared<WPDevicesData>()),
      hidDevice_(device),
      productName_(info.productName),
      manufacturerName_(info.manufacturerName),
      serialNumber_(info.serialNumber),
      vendorId_(attributes.vendorId),
      productId_(attributes.productId),
      versionNumber_(attributes.versionNumber),
      manager_(manager)
{
    KRV_TRACE_SCOPE(kDevice, kLoggerDeviceManager);
}

Device::~Device()
{
    // Runs before the members are destroyed, so the reader and handler objects are still in place
    // while the handle closes. An attached reader has normally been stopped by then, in
    // destroyNow.
    KRVHID::hidal_close(hidDevice_);
    hidDevice_ = nullptr;
}

void Device::Release()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::Device::Release", kLoggerDeviceManager);
    void_xcptnet([&] {
        bool last = false;
        {
            // The inner block drops countLock_ before destroy() runs. The mutex is a member, so
            // deleting the device with the lock still held would unlock freed memory.
            std::lock_guard<std::mutex> lock(countLock_);
            last = --referenceCount_ == 0;
        }
        if (last)
            destroy();
    });
}

void Device::addRef()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::Device::addRef", kLoggerDeviceManager);
    std::lock_guard<std::mutex> lock(countLock_);
    ++referenceCount_;
}

void Device::dispose() { Release(); }

bool Device::onOwnReaderThread() const { return tlDeliveringDevice == this; }

void Device::destroy()
{
    if (onOwnReaderThread()) {
        // The reader cannot be joined from its own thread: end the device on a
        // thread of its own once this report's delivery has unwound.
        std::thread([this] { destroyNow(); }).detach();
        return;
    }
    destroyNow();
}

void Device::destroyNow()
{
    {
        // This scope closes after the delete below, so it must not depend on any member of the
        // device.
        KRV_TRACE_SCOPE(kDestructor, kLoggerDeviceManager);
        // The barrier covers only the detaching, so that an exception from it does not skip the
        // delete that follows.
        void_xcptnet([&] {
            if (attached_) {
                KRV_TRACE_SCOPE(kDetach, kLoggerDeviceManager);
                detachBody();
            }
        });
        delete this;
    }
}

IDevice* Device::getParent() { return nullptr; }
uint16_t Device::getProductID() { return productId_; }
uint16_t Device::getVendorID() { return vendorId_; }
uint16_t Device::getVersionNumber() { return versionNumber_; }

DMResult Device::getDevicePath(wchar_t* buffer, int size)
{
    // Without a handle the path is treated as empty text and still goes through the normal copy.
    return copyTextToBuffer(size, buffer, hidDevice_ ? hidDevice_->devicePath : std::wstring());
}

DMResult Device::getDeviceID(wchar_t* buffer, int size)
{
    // The ID is derived from the device path on each call and is not stored.
    const std::wstring path = hidDevice_ ? hidDevice_->devicePath : std::wstring();
    return copyTextToBuffer(size, buffer, makeDeviceId(path));
}

DMResult Device::getDeviceName(wchar_t* buffer, int size) { return copyTextToBuffer(size, buffer, deviceName_); }
DMResult Device::getProductName(wchar_t* buffer, int size) { return copyTextToBuffer(size, buffer, productName_); }
DMResult Device::getManufacturerName(wchar_t* buffer, int size)
{
    return copyTextToBuffer(size, buffer, manufacturerName_);
}
DMResult Device::getSerialNumber(wchar_t* buffer, int size) { return copyTextToBuffer(size, buffer, serialNumber_); }

bool Device::isAttached() { return attached_; }

// Fails with false when already attached, when the reader cannot be built or does not start. The
// attached flag is raised only after Start() reports 0, and the host command is told last, when
// reports can already be arriving.
bool Device::attach()
{
    KRV_TRACE_SCOPE(kAttach, kLoggerDeviceManager);
    return xcptnet(false, [&] {
        if (attached_) {
            LogWriter_error("Device already attached", kAttach, kLoggerDeviceManager);
            return false;
        }
        // The reader is built on the first attach and kept through a detach, so a later attach
        // restarts the same object with the same report length.
        if (!reader_) {
            LogWriter_info("Creating report reader", kAttach, kLoggerDeviceManager);
            // The throw does not leave attach(): the surrounding barrier turns it into a false
            // result.
            if (!attributes_ || !hidDevice_)
                throw std::runtime_error("the device has no attributes to size its input reports");
            reader_ = std::make_shared<ReportReader>(hidDevice_->devicePath,
                                                     attributes_->GetDeviceCaps()->inputReportByteLength);
            LogWriter_info("ReportReader created.", kAttach, kLoggerDeviceManager);
        }
        if (reader_->Start(this) != 0) {
            attached_ = false;
            LogWriter_error("Failed to attach", kAttach, kLoggerDeviceManager);
            return false;
        }
        attached_ = true;
        LogWriter_info("Device attached", kAttach, kLoggerDeviceManager);
        if (auto hostCommand = hostCommandHandle()) {
            hostCommand->registerCommand(13);
            // Initialisation is optional: a host command that does not implement IHostCommandInit
            // is only registered.
            if (auto* init = dynamic_cast<IHostCommandInit*>(hostCommand.get()))
                init->init();
        }
        return true;
    });
}

bool Device::detach()
{
    KRV_TRACE_SCOPE(kDetach, kLoggerDeviceManager);
    return xcptnet(false, [&] { return detachBody(); });
}

// Shared by detach() and destroyNow(). Returns true even if nothing was attached, so a repeated
// detach succeeds; false means the call came from the device's own reader thread.
bool Device::detachBody()
{
    if (onOwnReaderThread()) {
        // Stopping the reader waits for its thread: never from that thread.
        LogWriter_error("Cannot detach from the device's own report reader thread", kDetach, kLoggerDeviceManager);
        return false;
    }
    // Goes out before the reader stops, and regardless of whether the device is attached.
    if (auto hostCommand = hostCommandHandle())
        hostCommand->registerCommand(2);
    if (reader_ && attached_) {
        reader_->Stop();
        attached_ = false;
    }
    return true;
}

void Device::markRemoved()
{
    // Only a host command derived from BaseHostCommand2 has a Wirepath part to notify; with any
    // other, or none, this does nothing.
    if (auto hostCommand = hostCommandHandle())
        if (auto* newer = dynamic_cast<BaseHostCommand2*>(hostCommand.get()))
            newer->wirepath().deviceRemoved();
}

// A reader that gave up leaves the device deaf: it is not handed out again.
// (reader_ is set once, by the first attach, before the device is listed.)
bool Device::connectionGone() const
{
    return KRVHID::hidal_is_gone(hidDevice_) || (reader_ && reader_->gaveUp());
}

bool Device::isSupported(uint16_t usage)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::Device::isSupported", kLoggerDeviceManager);
    return xcptnet(false, [&] { return attributes_ && attributes_->hasOwnPageUsage(usage); });
}

// Hands out a borrowed pointer: attributes_ keeps ownership, so it is good only while the device
// holds these attributes. Before any are set, the result is success with a null pointer.
DMResult Device::getDeviceAttributes(IDeviceAttributes** attributes)
{
    if (!attributes)
        return DM_RESULT_INVALID_ARGUMENT;
    *attributes = attributes_.get();
    return DM_RESULT_SUCCESS;
}

DMResult Device::getHostCommand(IHostCommand** hostCommand)
{
    return handOut<IHostCommand>(hostCommand, hostCommandHandle());
}

DMResult Device::getDeviceEvents(IDeviceEvents** events) { return handOut<IDeviceEvents>(events, eventsHandle()); }

DMResult Device::getDeviceListener(IDeviceListener** listener)
{
    std::shared_ptr<IDeviceListenerDisposable> handle;
    {
        // Only the copy is made under the lock; the shared handle keeps the listener alive while
        // it is handed out.
        std::lock_guard<std::mutex> lock(handlersLock_);
        handle = listener_;
    }
    return handOut<IDeviceListener>(listener, handle);
}

DMResult Device::reservedQuery(void*, void*) { return DM_RESULT_NOT_SUPPORTED; }
DMResult Device::reservedRequest(void*, void*, void*, void*) { return DM_RESULT_NOT_SUPPORTED; }

DMResult Device::registerCallback(IDeviceCallback* callback) { return DMUtility::subscribe(observers_, callback); }

DMResult Device::unregisterCallback(IDeviceCallback* callback)
{
    return DMUtility::unsubscribe(observers_, callback);
}

// Fills the array from the front without gaps. With both features and a capacity of 2 it becomes
// 0, 2; with only the second feature, kinds[0] is 2. With both and a capacity of 1, kinds[0] is
// already written when the call returns the too-small result. With neither, it succeeds and leaves
// the array untouched.
DMResult Device::getFeatureKinds(const uint32_t* capacity, uint32_t* kinds)
{
    if (!capacity || !kinds)
        return DM_RESULT_INVALID_ARGUMENT;
    auto hostCommand = hostCommandHandle();
    const bool bluetoothUpdate = hostCommand && hostCommand->isSupported(15);
    const bool wireless = hostCommand && hostCommand->isSupported(6);
    uint32_t written = 0;
    if (bluetoothUpdate) {
        if (*capacity == 0)
            return DM_RESULT_BUFFER_TOO_SMALL;
        kinds[written++] = 0;
    }
    if (wireless) {
        if (written >= *capacity)
            return DM_RESULT_BUFFER_TOO_SMALL;
        kinds[written++] = 2;
    }
    return DM_RESULT_SUCCESS;
}

// The size is read as the buffer's capacity and written as the length used: 8 comes back as 4 with
// four zero bytes stored. A capacity of 3 is refused, leaving both buffer and size unchanged.
DMResult Device::getWirepathAddress(void* buffer, int32_t* size)
{
    if (!buffer || !size)
        return DM_RESULT_INVALID_ARGUMENT;
    // A directly attached device is the host end of its routes.
    if (*size < 4)
        return DM_RESULT_BUFFER_TOO_SMALL;
    *size = 4;
    std::memset(buffer, 0, 4);
    return DM_RESULT_SUCCESS;
}

// A cast across interfaces: the result is null if the manager object does not also implement
// IDeviceManager.
IDeviceManager* Device::getManager() { return dynamic_cast<IDeviceManager*>(manager_); }

void Device::logReceivedReport(const uint8_t* report, uint32_t length) const
{
    // The events object decides secrecy, and only if it also implements SecretInputReports;
    // otherwise the report is logged as not secret.
    const auto events = eventsHandle();
    const auto* secrets = dynamic_cast<const SecretInputReports*>(events.get());
    const bool secret = secrets && secrets->isSecretInputReport(report, static_cast<int32_t>(length));
    LogWriter_info(("Rcv(<-): " + ReportBytesForLog(report, length, secret) + ".").c_str(), kReceive,
                   kLoggerDeviceManager);
}

int Device::OnReportDataReceived(InputReportRecord* record)
{
    KRV_TRACE_SCOPE(kReceive, kLoggerDeviceManager);
    if (!record)
        return 0;
    const InputReportRecord copy = *record;
    // Marks this thread as delivering for this device, so a last Release made by a subscriber
    // moves the destruction elsewhere. The previous marker is kept and put back, which lets
    // deliveries nest. The barrier below holds exceptions in, so the restoring line is reached
    // even when a handler throws.
    const Device* outer = tlDeliveringDevice;
    tlDeliveringDevice = this;
    void_xcptnet([&] {
        // Limits the claimed length to the array's size, so logging and the events object do not
        // read beyond the copy.
        const uint32_t length = std::min<uint32_t>(copy.length, sizeof(copy.data));
        logReceivedReport(copy.data, length);
        const int wirepath = OnWirepathReportData(copy);
        // Results 0 and 5 both keep the report from the events object; subscribers receive it in
        // every case.
        if (wirepath == 5) {
            LogWriter_error("Virtual/unsuported device connected", kReceive, kLoggerDeviceManager);
        } else if (wirepath != 0) {
            if (auto events = eventsHandle())
                events->setInputReport(copy.data, static_cast<int32_t>(length));
        }
        observers_.stable_fire(&IDeviceCallback::onDataReceived, copy);
    });
    tlDeliveringDevice = outer;
    return 0;
}

// Takes ownership of the pointer, so it must not be owned elsewhere. The report id is looked up
// again here to keep it matched to the new attributes. Null is refused and leaves the earlier ones
// in place.
DMResult Device::setDeviceAttributes(IDeviceAttributes* attributes)
{
    return DM_xcptnet([&] {
        if (!attributes)
            return DM_RESULT_INVALID_ARGUMENT;
        attributes_.reset(attributes);
        wirepathReportId_ = lookUpWirepathReportId(*attributes);
        return DM_RESULT_SUCCESS;
    });
}

namespace {

// Swaps a handler object in under the lock; the one it replaces is released
// after the lock is dropped, since its destructor may reach back into the device.
template <typename T>
DMResult replaceHandler(std::mutex& lock, std::shared_ptr<T>& slot, std::shared_ptr<T> value)
{
    // Null is refused, so a filled slot cannot be emptied this way, only given another object.
    if (!value)
        return DM_RESULT_INVALID_ARGUMENT;
    std::shared_ptr<T> old;
    {
        std::lock_guard<std::mutex> guard(lock);
        old = std::exchange(slot, std::move(value));
    }
    return DM_RESULT_SUCCESS;
}

} // namespace

DMResult Device::setHostCommand(std::shared_ptr<IHostCommandDisposable> hostCommand)
{
    return replaceHandler(handlersLock_, hostCommand_, std::move(hostCommand));
}

DMResult Device::setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable> events)
{
    return replaceHandler(handlersLock_, events_, std::move(events));
}

DMResult Device::setDeviceListener(std::shared_ptr<IDeviceListenerDisposable> listener)
{
    return replaceHandler(handlersLock_, listener_, std::move(listener));
}

void Device::setDeviceName(const wchar_t* name) { deviceName_ = name ? name : L""; }

void Device::clearConnectedDevices() { wirepathData_->clearChildren(); }

// Returns a shared copy, so the object outlives a concurrent replacement for as long as the caller
// uses it. Callers invoke the handler after the lock is gone; the mutex is not recursive, so a
// handler calling back into the device would otherwise deadlock.
std::shared_ptr<IHostCommandDisposable> Device::hostCommandHandle() const
{
    std::lock_guard<std::mutex> lock(handlersLock_);
    return hostCommand_;
}

std::shared_ptr<IDeviceEventsDisposable> Device::eventsHandle() const
{
    std::lock_guard<std::mutex> lock(handlersLock_);
    return events_;
}

} // namespace KRVDeviceCore
