// The connection routine, the connected device and the raw HID exports.

#include "qxaudiohid/device.h"

#include "qxaudiohid/handles.h"
#include "qxaudiohid/logging.h"

#include "platform/hid/guid.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace qxaudio {

namespace {

namespace WinError = platform::hid::WinError;
// What the system answers for a handle it did not give out (ERROR_INVALID_HANDLE).
constexpr uint32_t kInvalidHandleError = 6;

// The connect and disconnect exports are called from one thread.
IQxAudioHidDev* connectedDevice = nullptr;

// Statics are destroyed in reverse order of construction. Whatever prepareHandles sets up is
// complete before this object is, and so outlives the Release in the destructor.
struct ReleaseAtExit {
    ReleaseAtExit() { prepareHandles(); }  // the device released below closes its handles there
    ~ReleaseAtExit()
    {
        if (connectedDevice)
            connectedDevice->Release();
        connectedDevice = nullptr;
    }
} releaseAtExit;

// Returns null with the reason in error. If arming the read fails, the handle just opened is
// closed by its owner on return.
std::unique_ptr<ConnectionHandle> openHandle(const std::wstring& path, uint32_t& error, bool read)
{
    auto handle = std::make_unique<ConnectionHandle>();
    handle->connection = platform::hid::activeBackend()->open(path, error);
    if (!handle->connection)
        return nullptr;
    // Input reports queue from the moment the read handle is open.
    if (read && (error = handle->connection->armRead()) != WinError::kSuccess)
        return nullptr;
    return handle;
}

// The caller owns the copy and must free it with delete[]; the extra element carries the
// terminating zero.
wchar_t* copyPath(const std::wstring& path)
{
    auto* copy = new wchar_t[path.size() + 1];
    std::wmemcpy(copy, path.c_str(), path.size() + 1);
    return copy;
}

// Usage and all three report lengths must agree first. A string, when the device has one, must
// then begin with the row's code name, even in rows that do not require a string; without one,
// only rows with needsString 0 can match.
bool signatureMatches(const QxDeviceSignature& row, const platform::hid::Caps& caps, const std::wstring* string41)
{
    if (row.usagePage != caps.usagePage || row.usage != caps.usage ||
        row.featureReportLength != caps.featureReportByteLength || row.inputReportLength != caps.inputReportByteLength ||
        row.outputReportLength != caps.outputReportByteLength)
        return false;
    if (string41)
        return string41->compare(0, row.codeNameLength, row.codeName, row.codeNameLength) == 0 &&
               string41->size() >= row.codeNameLength;
    return row.needsString == 0;
}

// The walk over the present HID interfaces (the connection routine).
QxAudioHidDevice* connectDevice(int32_t requestedType, uint16_t vendorId, uint16_t productId, int32_t* statusOut)
{
    LogMessage(LogFlag::kConnection, "Connect()");
    LogString(LogFlag::kConnection, "Library version", QxAudioHidGetLibVersionStringAscii());
    // Ends as 0, as 2 when handles for a chosen interface cannot be opened, as 3 when nothing
    // matched, or as the status of DeviceAddInfo. With 2 or the last, a device made earlier in the
    // walk is still returned, so callers must look at both results.
    int32_t status = 0;
    // One mutex serves the whole device: it goes to the first interface, and later ones carry
    // INVALID_HANDLE_VALUE.
    auto mutex = std::make_unique<MutexHandle>();
    QxAudioHidDevice* device = nullptr;
    QxAudioHidDevInfo found{};
    auto backend = platform::hid::activeBackend();
    // The walk does not stop at the first match, because one device can show several interfaces
    // and the later ones are added to the same object.
    for (const auto& interface : backend->enumerate(platform::hid::kHidInterfaceClass)) {
        uint32_t error = 0;
        auto deviceHandle = openHandle(interface.path, error, false);
        if (!deviceHandle) {
            logSystemFailure("CreateFile", error);
            // An interface that cannot be opened or queried is passed over, so it does not keep
            // the device from being found elsewhere in the list.
            continue;
        }
        platform::hid::Connection& connection = *deviceHandle->connection;
        platform::hid::Attributes attributes;
        std::shared_ptr<const platform::hid::PreparsedData> preparsed;
        if ((error = connection.getAttributes(attributes)) != 0) {
            logSystemFailure("HidD_GetAttributes", error);
            continue;
        }
        if ((error = connection.getPreparsedData(preparsed)) != 0) {
            logSystemFailure("HidD_GetPreparsedData", error);
            continue;
        }
        const platform::hid::Caps& caps = platform::hid::capsOf(*preparsed);
        int32_t type = -1;
        uint32_t options = 0;
        bool added = false;
        if (!device) {
            std::wstring text;
            const bool hasString = connection.getIndexedString(41, text) == 0;
            if (!hasString)
                LogMessage(LogFlag::kConnection, "  HidD_GetIndexedString(41) is undefined");
            // The longest code name has 11 characters, so the cut never affects the prefix
            // comparison.
            if (hasString && text.size() > 127)
                text.resize(127);
            // A row that matches but is refused by the caller's filter does not end the search;
            // the following rows are still tried.
            for (int row = 0; row < kDeviceTypes && type < 0; ++row) {
                if (!signatureMatches(signatureOf(row), caps, hasString ? &text : nullptr))
                    continue;
                int32_t candidate = row;
                uint32_t candidateOptions = 0;
                // This product looks like type 0 but is run as type 1. The 0x40 makes that class's
                // setUp change its report lengths and memory descriptors to suit. The filter below
                // sees the changed type, so a request for type 0 does not get this device and one
                // for type 1 does.
                if (row == kQx20562 && attributes.vendorId == 0x0572 && attributes.productId == 0x1410) {
                    candidate = kQx2070x;
                    candidateOptions = 0x40;
                    LogMessage(LogFlag::kConnection, "  Device type forced to QX20562-like QX2070x");
                }
                // Zero for vendor or product and -1 for the type mean that any value is accepted.
                if ((vendorId == 0 || vendorId == attributes.vendorId) &&
                    (productId == 0 || productId == attributes.productId) &&
                    (requestedType == -1 || requestedType == candidate)) {
                    type = candidate;
                    options = candidateOptions;
                }
            }
            if (type < 0)
                continue;
        } else {
            // Once a device exists, an interface belongs to it if vendor and product are the same;
            // signatures are no longer compared. A kZo20805 device stays with its single
            // interface.
            added = attributes.vendorId == found.vendorId && attributes.productId == found.productId &&
                    device->deviceType() != kZo20805;
            if (!added)
                continue;
        }
        // Writing and reading get handles of their own beside the one used for the queries. Only
        // the read handle is armed, and it is not opened when the write handle failed.
        auto writeHandle = openHandle(interface.path, error, false);
        auto readHandle = writeHandle ? openHandle(interface.path, error, true) : nullptr;
        if (!writeHandle || !readHandle) {
            logSystemFailure("CreateFile", error);
            status = 2;
            break;
        }
        QxAudioHidDevInfo info{};
        info.deviceType = added ? device->deviceType() : type;
        info.options = options;
        info.devicePath = copyPath(interface.path);
        info.vendorId = attributes.vendorId;
        info.productId = attributes.productId;
        info.versionNumber = attributes.versionNumber;
        info.usagePage = caps.usagePage;
        info.usage = caps.usage;
        info.featureReportLength = caps.featureReportByteLength;
        info.inputReportLength = caps.inputReportByteLength;
        info.outputReportLength = caps.outputReportByteLength;
        const uint16_t counts[10] = {caps.numberLinkCollectionNodes, caps.numberInputButtonCaps, caps.numberInputValueCaps,
                                     caps.numberInputDataIndices, caps.numberOutputButtonCaps, caps.numberOutputValueCaps,
                                     caps.numberOutputDataIndices, caps.numberFeatureButtonCaps, caps.numberFeatureValueCaps,
                                     caps.numberFeatureDataIndices};
        std::memcpy(info.capabilityCounts, counts, sizeof counts);
        // Ownership passes here from the unique pointers to plain handles, which from now on must
        // be closed with closeHandle.
        info.deviceHandle = toHandle(std::move(deviceHandle));
        info.writeHandle = toHandle(std::move(writeHandle));
        info.readHandle = toHandle(std::move(readHandle));
        info.event = INVALID_HANDLE_VALUE;  // writes and reads complete without an event here
        info.mutex = added ? INVALID_HANDLE_VALUE : toHandle(std::move(mutex));
        if (!added) {
            // Keeps vendor and product for comparison with the interfaces that follow.
            found = info;
            // type is a valid row number at this point, so makeDevice does not give null.
            // construct has to come before any other use of the object.
            device = makeDevice(type);
            device->construct(type, options, info);
            device->AddRef();
        } else if ((status = device->DeviceAddInfo(&info)) != 0) {
            // A refused interface was not taken over, so its three handles and its path are
            // released here. There is no mutex to close, since an added interface has none.
            QxAudioHidDevInfo refused = info;
            closeHandle(refused.deviceHandle);
            closeHandle(refused.writeHandle);
            closeHandle(refused.readHandle);
            delete[] refused.devicePath;
            break;
        }
    }
    // Status 3 is set only if nothing else went wrong, so an earlier 2 is not hidden by it.
    if (status == 0 && !device) {
        LogMessage(LogFlag::kConnection, "Requested Quorvex HID Audio device is not found");
        status = 3;
    }
    if (statusOut)
        *statusOut = status;
    return device;
}

// The device kept before is let go first, even if the new search then finds nothing. A pointer
// from an earlier connect must therefore not be relied on after this call.
IQxAudioHidDev* connectAndKeep(int32_t type, uint16_t vendorId, uint16_t productId, int32_t* status)
{
    QxAudioHidDevDisconnect();
    connectedDevice = connectDevice(type, vendorId, productId, status);
    return connectedDevice;
}

} // namespace

IQxAudioHidDev* currentDevice() { return connectedDevice; }

} // namespace qxaudio

using namespace qxaudio;

QX_API IQxAudioHidDev* QxAudioHidDevConnect(int32_t* status) { return connectAndKeep(-1, 0, 0, status); }
QX_API IQxAudioHidDev* QxAudioHidDevConnectToDevice(int32_t type, int32_t* status) { return connectAndKeep(type, 0, 0, status); }
QX_API IQxAudioHidDev* QxAudioHidDevConnectByPnpId(uint16_t vendorId, uint16_t productId, int32_t* status)
{
    return connectAndKeep(-1, vendorId, productId, status);
}

namespace {
// Whether a device found without a filter may take a file of its chip class.
bool productFitsType(int32_t type, uint16_t productId)
{
    // Type 2 accepts 0x1430 to 0x143F, type 5 accepts 0x1A00 to 0x1AFF and type 6 accepts 0x1B00
    // to 0x1B0F. The shift by four for type 7 admits 0x1A00 to 0x1A0F and 0x1B00 to 0x1B0F. Types
    // not listed never fit.
    switch (type) {
    case 1: return productId == 0x1410;
    case 2: return (productId & 0xFFF0) == 0x1430;
    case 5: return (productId & 0xFF00) == 0x1A00;
    case 6: return (productId & 0xFFF0) == 0x1B00;
    case 7: return (productId >> 4) == 0x1A0 || (productId >> 4) == 0x1B0;
    default: return false;
    }
}
} // namespace

// Tries the vendor and product named in the file first, then any known device, which is kept only
// if its type and product suit the file's chip class. If the file itself fails its check, null is
// returned, status is left unwritten and the current connection stays.
QX_API IQxAudioHidDev* QxAudioHidDevConnectByPatchFile(const wchar_t* path, int32_t* status)
{
    S37File info{};
    info.size = sizeof info;
    if (QxMemoryPatchCheckFile(path, &info) != 0)
        return nullptr;
    IQxAudioHidDev* device = connectAndKeep(-1, info.vendorId, info.productId, status);
    if (device)
        return device;
    device = connectAndKeep(-1, 0, 0, status);
    if (!device)
        return nullptr;
    QxAudioHidDevInfo found{};
    // All four conditions must hold; a device whose information cannot be read counts as
    // unsuitable.
    const bool fits = device->DeviceGetInfo(&found) == 0 && found.deviceType == static_cast<int32_t>(info.chipClass) &&
                      found.vendorId == 0x0572 && productFitsType(found.deviceType, found.productId);
    if (fits)
        return device;
    device->Release();
    QxAudioHidDevDisconnect();
    // The search wrote its own result here, so it is replaced by "not found" for a device that was
    // found but refused.
    if (status)
        *status = 3;
    return nullptr;
}

// May be called with nothing connected, and clears the pointer so that a second call does not
// release again.
QX_API int32_t QxAudioHidDevDisconnect()
{
    if (connectedDevice)
        connectedDevice->Release();
    connectedDevice = nullptr;
    return 0;
}

QX_API IQxAudioHidDev* QxAudioHidConnectedDevice() { return connectedDevice; }
QX_API int32_t QxAudioHidIsDeviceConnected() { return connectedDevice ? 1 : 0; }
QX_API int32_t QxAudioHidEnumerate() { return 6; }

QX_API HANDLE QxAudioHidOpenConnection(uint16_t vendorId, uint16_t productId)
{
    char wantedNarrow[32];
    // Four hexadecimal digits with leading zeros in lower case: 0x0572 and 0x1410 give
    // "vid_0572&pid_1410". The search in the path is case-sensitive, so it relies on paths spelled
    // the same way.
    std::snprintf(wantedNarrow, sizeof wantedNarrow, "vid_%04x&pid_%04x", vendorId, productId);
    const std::wstring wanted = wideFromUtf8(wantedNarrow);
    for (const auto& interface : platform::hid::activeBackend()->enumerate(platform::hid::kHidInterfaceClass)) {
        if (interface.path.find(wanted) == std::wstring::npos)
            continue;
        uint32_t error = 0;
        // The handle is opened without arming input reports. If the first matching interface
        // cannot be opened the search ends there; a handle that is returned is the caller's to
        // close with QxAudioHidCloseConnection.
        auto handle = openHandle(interface.path, error, false);
        if (!handle) {
            logSystemFailure("OC::CreateFile", error);
            return INVALID_HANDLE_VALUE;
        }
        return toHandle(std::move(handle));
    }
    return INVALID_HANDLE_VALUE;
}

// Returns 1 only if the handle was closed by this call. A second close of the same handle is
// logged as error 6 and returns 0.
QX_API int32_t QxAudioHidCloseConnection(HANDLE handle)
{
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    // Only a connection this library opened and has not closed yet.
    if (!connectionOf(handle) || !closeHandle(handle)) {
        logSystemFailure("CloseHandle", kInvalidHandleError);
        return 0;
    }
    return 1;
}

QX_API QxAudioHidStatus QxAudioHidGetInputReport(HANDLE handle, uint8_t* buffer, uint16_t length)
{
    // Bad arguments give 11 without touching the device; an unknown handle or a failed request
    // gives 24, with the system error only in the log.
    if (handle == INVALID_HANDLE_VALUE || !buffer || length == 0)
        return 11;
    const auto connection = connectionOf(handle);
    const uint32_t error = connection ? connection->getInputReport({buffer, length}) : kInvalidHandleError;
    if (error != 0) {
        logSystemFailure("HidD_GetInputReport", error);
        return 24;
    }
    return 0;
}
