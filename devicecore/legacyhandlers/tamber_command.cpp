/*
 * Signs the host on, with the display path switched on for some kinds of registration, and sends
 * dialled keys as masked HID values. A key passes from SendDTMFKey to SetDialedKey, which asks the
 * device's attributes which usage exists, hands over to the output or the feature writer and then
 * pauses. Feature questions are answered here for three numbers and otherwise by the base command.
 */
#include "devicecore/legacyhandlers/tamber_command.h"

#include "devicecore/hid/hidal_access.h"
#include "devicecore/hid/secret_report_writes.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/dev_mgr_exc.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_usage.h"

#include <memory>

namespace KRVDeviceCore {

namespace {
constexpr int kOutput = 1;
constexpr int kFeature = 2;
constexpr uint16_t kPage = 0xFFA0;
constexpr uint16_t kKeyOutput = 0x9C;
constexpr uint16_t kKeyFeature = 0x9B;
constexpr uint16_t kDisplayProducts[] = {0xAE11, 0xAE01};
constexpr auto kKeyPause = std::chrono::milliseconds(250);

using UsageHandle = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

#define TAMBER_NAME(op) "KRVDeviceCore::TamberCommand::" op

// A usage object that cannot keep its bytes out of the log sends nothing.
bool markSecret(IDeviceUsage* object)
{
    // The cast also gives null for a null object, so that case returns false too.
    auto* writes = dynamic_cast<SecretReportWrites*>(object);
    if (!writes)
        return false;
    writes->markWritesSecret();
    return true;
}
} // namespace

TamberCommand::TamberCommand(IDevice* device) : DisplayDeviceCommand(device, "KRVDeviceCore::TamberCommand")
{
    KRV_TRACE_SCOPE(TAMBER_NAME("TamberCommand"), kLoggerPlain);
}

TamberCommand::~TamberCommand() = default;

void* TamberCommand::operator new(std::size_t size)
{
    return ::operator new(size);
}

void TamberCommand::operator delete(void* memory)
{
    KRV_TRACE_SCOPE(TAMBER_NAME("operator delete"), kLoggerPlain);
    ::operator delete(memory);
}

DMResult TamberCommand::registerCommand(int32_t kind)
{
    KRV_TRACE_SCOPE(TAMBER_NAME("registerCommand"), kLoggerPlain);
    const DMResult result = BaseHostCommand::registerCommand(kind);
    // Kinds 1, 5 and 13 go on to the display path. For another kind, such as 2, or after a failed
    // sign-on, the base result stands and the display is left alone.
    if (result != DM_RESULT_SUCCESS || (kind != 1 && kind != 5 && kind != 13))
        return result;
    // A failure on the display path stops it and is the result.
    return switchDisplayPathOn(OnFailure::Stop);
}

bool TamberCommand::isSupported(int32_t feature)
{
    KRV_TRACE_SCOPE(TAMBER_NAME("isSupported"), kLoggerPlain);
    if (feature == 4 || feature == 10)
        return true;
    if (feature == 18) {
        // Without a device the product id counts as 0, which matches no entry, so the answer is
        // false.
        const uint16_t productId = device() ? device()->getProductID() : 0;
        for (uint16_t display : kDisplayProducts)
            if (productId == display)
                return true;
        return false;
    }
    return BaseHostCommand::isSupported(feature);
}

DMResult TamberCommand::SendDTMFKey(uint32_t key)
{
    KRV_TRACE_SCOPE(TAMBER_NAME("SendDTMFKey"), kLoggerPlain);
    return SetDialedKey(key);
}

DMResult TamberCommand::writeKeyOutput(uint32_t key)
{
    // The kept output report, so sign-on, audio and the pipe mode stay as
    // they are; only this write is masked in the log.
    return writeOutputValue(kKeyOutput, static_cast<int32_t>(key), KRVHID::ReportSecrecy::Secret);
}

// A failed read or set returns before the write, so the device gets no half-prepared report. The
// handle disposes of the usage object on each way out.
DMResult TamberCommand::writeKeyFeature(IDeviceAttributes* attributes, uint32_t key)
{
    UsageHandle object(attributes->GetDeviceUsage(kFeature));
    // Marking comes before the key is put into the object, so the object never holds an unmasked
    // key.
    if (!object || !markSecret(object.get()))
        return DM_RESULT_ERROR;
    object->AddUsage(kPage, kKeyFeature, key);
    const DMResult read = object->ReadFeature();
    if (read != DM_RESULT_SUCCESS)
        return read;
    const DMResult set = object->SetValue(key);
    if (set != DM_RESULT_SUCCESS)
        return set;
    return object->WriteReportWithDelay();
}

DMResult TamberCommand::SetDialedKey(uint32_t key)
{
    KRV_TRACE_SCOPE(TAMBER_NAME("SetDialedKey"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        IDeviceAttributes* attributes = nullptr;
        // Failing to get the attributes throws and so skips the pause; a successful call that
        // leaves the pointer null ends as DM_RESULT_ERROR after the pause.
        if (!device() || device()->getDeviceAttributes(&attributes) != DM_RESULT_SUCCESS)
            throw DevMgrExc(1, "Failed to get Device Attributes");
        // Stays the result when the device has neither key usage.
        DMResult result = DM_RESULT_ERROR;
        if (attributes) {
            // The output usage wins when a device offers both.
            if (attributes->hasValueUsage(kPage, kKeyOutput, kOutput)) {
                // A dialled digit is not logged.
                LogWriter_debug("Key: *", TAMBER_NAME("SetDialedKey"), kLoggerPlain);
                result = writeKeyOutput(key);
            } else if (attributes->hasValueUsage(kPage, kKeyFeature, kFeature)) {
                result = writeKeyFeature(attributes, key);
            }
        }
        // Runs after failed writes as well, so keys sent in a row stay at least 250 ms apart.
        pause(kKeyPause);
        return result;
    });
}

} // namespace KRVDeviceCore
