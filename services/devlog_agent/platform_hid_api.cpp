/*
 * Puts the agent's HidApi and HidDevice interfaces on top of the platform's HID backend.
 * PlatformHidApi takes hold of the active backend in init() and uses it to list, open and lock
 * devices; until then, and after exit(), those calls come back empty, null or with a reason. An
 * opened connection is handed to a PlatformDevice, which turns the backend's error numbers into
 * the -1 and error text that its callers read. Paths are UTF-8 on the agent's side and wide
 * strings on the backend's, so they are converted at each crossing.
 */
#include "services/devlog_agent/hid_api.h"

#include "platform/hid/hid_backend.h"
#include "platform/hid/preparsed_data.h"
#include "platform/text/text_convert.h"

#include <algorithm>

namespace devlog {

namespace {

using platform::hid::WinError::kSuccess;

// What a device call's error means, in words: the layer beneath gives
// Windows' numbers, which say nothing to a user of this system.
std::wstring errorText(uint32_t error)
{
    namespace e = platform::hid::WinError;
    static const struct {
        uint32_t error;
        const wchar_t* text;
    } kTexts[] = {
        {e::kDeviceNotConnected, L"the device is not connected (unplugged or restarting)"},
        {e::kFileNotFound, L"the device was not found"},
        {e::kAccessDenied, L"access to the device was denied"},
        {e::kNoAccess, L"access to the device was denied"},
        {e::kGenFailure, L"the device did not take the request"},
        {e::kSemTimeout, L"the device did not answer in time"},
        {e::kOperationAborted, L"the request was cancelled"},
        {e::kInvalidParameter, L"the device refused the report"},
        {e::kInvalidUserBuffer, L"the device refused the report"},
        {e::kNotSupported, L"the device does not support the request"},
        {e::kNotEnoughMemory, L"out of memory"},
    };
    // Several codes may share one text, and a code not in the table keeps its number: 9999 would
    // give "device error 9999".
    for (const auto& known : kTexts)
        if (known.error == error)
            return known.text;
    return L"device error " + std::to_wstring(error);
}

class PlatformDevice : public HidDevice {
public:
    explicit PlatformDevice(std::unique_ptr<platform::hid::Connection> connection)
        : connection_(std::move(connection))
    {
    }

    int sendFeatureReport(std::span<const uint8_t> data) override
    {
        const uint32_t error = connection_->setFeature(data);
        if (error != kSuccess) {
            error_ = errorText(error);
            return -1;
        }
        // The connection reports only an error code, so success counts the whole span: 65 bytes
        // passed in return 65.
        return static_cast<int>(data.size());
    }

    int getFeatureReport(std::span<uint8_t> data) override
    {
        const uint32_t error = connection_->getFeature(data);
        if (error != kSuccess) {
            error_ = errorText(error);
            return -1;
        }
        // This is the size of the caller's buffer, not a length reported by the device.
        return static_cast<int>(data.size());
    }

    std::wstring error() const override { return error_; }

private:
    std::unique_ptr<platform::hid::Connection> connection_;
    // Only a failed call changes this, and a later success does not reset it, so it describes the
    // last failure and has meaning just after a -1.
    std::wstring error_ = L"Success";
};

class PlatformHidApi : public HidApi {
public:
    bool init() override
    {
        backend_ = platform::hid::activeBackend();
        return backend_ != nullptr;
    }

    void exit() override { backend_.reset(); }

    std::vector<HidDeviceInfo> enumerate(uint16_t vendorId, uint16_t productId) override
    {
        std::vector<HidDeviceInfo> found;
        if (!backend_)
            return found;
        for (const auto& entry : backend_->enumerate(platform::hid::kHidInterfaceClass)) {
            uint32_t error = 0;
            // The ids are read through an open connection, so a device that cannot be opened is
            // left out of the list, even if it would match.
            auto connection = backend_->open(entry.path, error);
            if (!connection)
                continue;
            platform::hid::Attributes attributes;
            if (connection->getAttributes(attributes) != kSuccess || attributes.vendorId != vendorId ||
                attributes.productId != productId)
                continue;
            HidDeviceInfo info;
            info.path = platform::text::wideToUtf8(entry.path);
            info.vendorId = attributes.vendorId;
            info.productId = attributes.productId;
            std::shared_ptr<const platform::hid::PreparsedData> preparsed;
            // Usage page and serial are optional: when either cannot be read, the device is still
            // listed and the field keeps its initial value.
            if (connection->getPreparsedData(preparsed) == kSuccess && preparsed)
                info.usagePage = preparsed->caps.usagePage;
            std::wstring serial;
            if (connection->getString(platform::hid::StringKind::Serial, serial) == kSuccess)
                info.serial = serial;
            found.push_back(std::move(info));
        }
        return found;
    }

    std::unique_ptr<HidDevice> openPath(const std::string& path) override
    {
        if (!backend_)
            return nullptr;
        // The backend's open needs somewhere to put its error, but the caller learns of a failure
        // only through the null result.
        uint32_t error = 0;
        auto connection = backend_->open(platform::text::utf8ToWide(path), error);
        if (!connection)
            return nullptr;
        return std::make_unique<PlatformDevice>(std::move(connection));
    }

    platform::hid::DeviceLockResult lockDevice(const std::string& path) override
    {
        if (!backend_) {
            platform::hid::DeviceLockResult none;
            none.why = "no HID backend";
            return none;
        }
        return backend_->lockDevices({platform::text::utf8ToWide(path)});
    }

private:
    std::shared_ptr<platform::hid::Backend> backend_;
};

} // namespace

std::unique_ptr<HidApi> makePlatformHidApi()
{
    return std::make_unique<PlatformHidApi>();
}

} // namespace devlog
