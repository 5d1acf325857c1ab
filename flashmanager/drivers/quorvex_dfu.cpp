/*
 * Updates an audio chip through the QxAudioHid library, from a .ptc patch or a .sfs flash image
 * told apart by extension alone. Start validates the file and runs update_device, which connects,
 * computes the size of the job and starts the patch. During the patch the library calls
 * PatchCallbackAction, which leads back to update_progress, where the bytes done are set against
 * total_bytes_. The total therefore has to be known before the callback is installed. A connected
 * device is let go through release on success and failure alike.
 */
#include "flashmanager/drivers/quorvex_dfu.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <sstream>

#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/start_barrier.h"
#include "platform/text/text_convert.h"

namespace flashmanager {

using drivers::DriverTrace;

namespace {

constexpr uint16_t kVendorId = 0x047F;
constexpr int32_t kInvalidPatchFile = 30;
constexpr int32_t kSystemError = 2;
constexpr int32_t kInvalidInterface = 9;
constexpr uint32_t kPatchFlags = 3;
constexpr uint32_t kUpgradeFlags = 3;
constexpr uint32_t kFlashBlockBytes = 4096;

bool endsWithNoCase(const std::wstring& text, const std::wstring& ending)
{
    // The length check has to come first: std::equal walks the whole ending and would run past the
    // front of a shorter text.
    if (text.size() < ending.size())
        return false;
    return std::equal(ending.rbegin(), ending.rend(), text.rbegin(),
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

// Gives the library a record that is all zero except for its own size, which has to be set after
// the memset.
S37File emptyS37File()
{
    S37File info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    return info;
}

void logFailure(const char* prefix, int32_t status)
{
    std::ostringstream text;
    text << prefix << status << " (" << QXHID2str(status) << ")";
    drivers::LogErrorStream(text, "QuorvexDFU::update_device");
}

} // namespace

// Only the very end of the path counts, in either case: "FW.PTC" gives 1, while "fw.sfs.bak" gives
// 0.
int get_firmware_file_type(const std::wstring& path)
{
    if (endsWithNoCase(path, L".ptc"))
        return 1;
    if (endsWithNoCase(path, L".sfs"))
        return 2;
    return 0;
}

int32_t check_firmware_file(const std::wstring& path)
{
    switch (get_firmware_file_type(path)) {
    case 1: {
        S37File info = emptyS37File();
        return QxMemoryPatchCheckFile(path.c_str(), &info);
    }
    case 2:
        return 0; // HandleImageFile checks a flash image while the size is computed
    default:
        return kInvalidPatchFile;
    }
}

int32_t get_total_bytes_in_ptc(const std::wstring& path, uint32_t* total)
{
    S37File info = emptyS37File();
    const int32_t status = QxMemoryPatchCheckFile(path.c_str(), &info);
    // On failure the total is left untouched, so the caller has to set it beforehand, as
    // update_device does.
    if (status == 0)
        *total = info.dataBytes;
    return status;
}

int32_t get_total_bytes(IQxAudioHidDev* device, const std::wstring& path, uint32_t* total)
{
    switch (get_firmware_file_type(path)) {
    case 1:
        return get_total_bytes_in_ptc(path, total);
    case 2:
        return get_total_bytes_in_sfs(device, path, total);
    default:
        return kSystemError;
    }
}

int32_t get_total_bytes_in_sfs(IQxAudioHidDev* device, const std::wstring& path, uint32_t* total)
{
    SfsImageInfo image;
    SpimemInfoBlock flash;
    UpgradeInfo plan;
    std::memset(&image, 0, sizeof image);
    std::memset(&flash, 0, sizeof flash);
    std::memset(&plan, 0, sizeof plan);

    // The image is checked before the device is touched, so a bad file costs no traffic. The plan
    // needs both the image and the flash data, hence its place at the end.
    int32_t status = HandleImageFile(path.c_str(), &image);
    if (status != 0)
        return status;
    status = device->EepromPrepareForPatch();
    if (status != 0)
        return status;
    auto* spimem = static_cast<IQxAudioHidDevSpimem*>(device->QueryInterface("IQxAudioHidDevSpimem"));
    if (spimem == nullptr)
        return kInvalidInterface;
    status = spimem->SpimemInfo(&flash);
    // Released before the status is looked at, so the failing path does not keep the interface
    // either.
    spimem->Release();
    if (status != 0)
        return status;
    status = GenerateUpgradeInfo(kUpgradeFlags, &image, &flash, &plan);
    // The plan counts blocks, the progress bytes. Even 65535 blocks make 268431360 bytes, which
    // fits in 32 bits.
    if (status == 0)
        *total = static_cast<uint32_t>(plan.totalBlocks) * kFlashBlockBytes;
    return status;
}

int PatchCallbackAction(void* context, uint32_t bytesDone, const IOCallbackStatus* /*status*/)
{
    // The context is the `this` that update_device registered; the cast holds only as long as a
    // QuorvexDFU is passed there.
    static_cast<QuorvexDFU*>(context)->update_progress(bytesDone);
    return 0;
}

QuorvexDFU::QuorvexDFU(DFUComponent component, DFUConfiguration configuration, std::string folder)
    : DFUBase(std::move(component), std::move(configuration), std::move(folder))
{
    DriverTrace trace("QuorvexDFU::QuorvexDFU");
}

QuorvexDFU::~QuorvexDFU()
{
    DriverTrace trace("QuorvexDFU::~QuorvexDFU");
}

bool QuorvexDFU::Start()
{
    DriverTrace trace("QuorvexDFU::Start");
    return drivers::runStartSteps(*this, "QuorvexDFU::Start", [this] {
        // Each failing step reports one error and ends the sequence, so STARTED is reported only
        // for a file that passed validation and COMPLETED only after the patch succeeded.
        if (!validate_firmware_file(get_file_path())) {
            report_error("The requested firmware file was not found or is invalid.");
            return false;
        }
        report_status(FWU_STATUS_STARTED, "Firmware update started.");
        if (!update_device()) {
            report_error("Unable to update device firmware");
            return false;
        }
        report_status(FWU_STATUS_COMPLETED, "Firmware update succeeded.");
        return true;
    });
}

void QuorvexDFU::update_progress(uint32_t bytesDone)
{
    DriverTrace trace("QuorvexDFU::update_progress");
    // 64-bit arithmetic: a flash plan reaches 65535 blocks of 4096 bytes, past
    // what bytes × 100 holds in 32 bits.
    uint64_t percentage = 100;
    // A total of 0 would divide by zero and counts as 100 percent instead. 512 of 1024 bytes give
    // 50, and a count past the total is held at 100.
    if (total_bytes_ != 0)
        percentage = std::min<uint64_t>(100, uint64_t{bytesDone} * 100 / total_bytes_);
    report_progress(static_cast<uint32_t>(percentage), "Writing", DFU_PHASE_TRANSFER);
}

void QuorvexDFU::release(IQxAudioHidDev* device)
{
    // The callback is cleared first, so the library keeps no pointer to this object. The device
    // must not be null, and it must not be used after this call.
    device->SetPatchCallbackRoutine(this, nullptr);
    device->Release();
    QxAudioHidDevDisconnect();
}

bool QuorvexDFU::update_device()
{
    DriverTrace trace("QuorvexDFU::update_device");
    // The library takes paths as wide text; converted once from the UTF-8 path.
    const std::wstring path = platform::text::utf8ToWide(get_file_path());

    int32_t status = check_firmware_file(path);
    if (status != 0) {
        logFailure("Patch file validation failed, error ", status);
        return false;
    }

    status = 0;
    IQxAudioHidDev* device = QxAudioHidDevConnectByPnpId(kVendorId, component.pid, &status);
    if (status != 0 || device == nullptr) {
        // A connect that failed may still hand back a device (a chip with more
        // collections than a device object holds): it is ours to let go, with
        // its handles, before the second connect replaces it.
        if (device != nullptr)
            release(device);
        status = 0;
        device = QxAudioHidDevConnectByPnpId(kVendorId, configuration.corrupt.pid, &status);
    }
    if (status != 0 || device == nullptr) {
        if (device == nullptr && status == 0)
            status = 3; // no device and no code: "Device not found"
        logFailure("Failed to connect, error ", status);
        if (device != nullptr)
            release(device);
        return false;
    }

    // From here on every return releases the device and disconnects the
    // library, so a retry finds it free.
    total_bytes_ = 0;
    status = get_total_bytes(device, path, &total_bytes_);
    if (status != 0 || total_bytes_ == 0) {
        logFailure("Unable to compute total bytes, error ", status);
        release(device);
        return false;
    }

    // Installed only now, because update_progress divides by the total computed above.
    device->SetPatchCallbackRoutine(this, &PatchCallbackAction);
    IOCallbackStatus result;
    std::memset(&result, 0, sizeof result);
    result.size = sizeof result;
    // The same call serves both file types. Its status outlives the device, so the release comes
    // first and covers both outcomes.
    status = device->EepromPatch(kPatchFlags, path.c_str(), &result);
    release(device);
    if (status != 0) {
        logFailure("Unable to update firmware, error ", status);
        return false;
    }
    return true;
}

void QuorvexDFU::FilterDFUComponents(std::vector<DFUComponent>& components, uint16_t language, std::string /*version*/)
{
    DriverTrace trace("QuorvexDFU::FilterDFUComponents");
    // If the first component has no language, the list is taken as not split by language and stays
    // as it is.
    if (components.empty() || components.front().languageId == 0)
        return;
    // A language passed in by the caller wins over the device's own; 1033 (US English) applies
    // when neither is available. The list may end up empty if no component matches.
    uint16_t wanted = 0;
    if (!get_device_language(&wanted))
        wanted = 1033;
    if (language != 0)
        wanted = language;
    components.erase(std::remove_if(components.begin(), components.end(),
                                    [wanted](const DFUComponent& c) { return c.languageId != wanted; }),
                     components.end());
}

} // namespace flashmanager

using flashmanager::QuorvexDFU;
// The registration stands outside the namespace and takes the bare class name, which the using
// declaration above makes visible.
KRV_REGISTER_DFU_DRIVER(QuorvexDFU)
