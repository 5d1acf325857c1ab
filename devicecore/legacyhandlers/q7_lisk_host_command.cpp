/*
 * Two host commands built on BaseHostCommand, each overriding the few operations where its device
 * differs. Q7 takes its base version from text the base class holds and, while that is empty,
 * alternates requests with short waits; other kinds of version go to the base. Lisk writes its own
 * update report, maps registration kinds to base helpers and answers its feature test without
 * asking the base. The volume orientation and A2DP overrides log a trace and refuse, leaving the
 * caller's output unwritten, so a caller must look at the result first.
 */
#include "devicecore/legacyhandlers/q7_lisk_host_command.h"

#include "devicecore/legacyhandlers/family_version_text.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/dev_mgr_exc.h"
#include "devicecore/runtime/exception_barriers.h"

#include <vector>

namespace KRVDeviceCore {

namespace {
constexpr uint32_t kBaseVersionLength = 20;
// Together these bound the wait for a silent device: 3 requests of 5 polls at 20 ms make 15 waits,
// or 300 ms.
constexpr int kVersionRequests = 3;
constexpr int kPollsPerRequest = 5;
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr uint8_t kLiskUpdateReportId = 0x61;
constexpr uint8_t kLiskUpdateCode = 0x30;

#define Q7_NAME(op) "KRVDeviceCore::Q7HostCommand::" op
#define LISK_NAME(op) "KRVDeviceCore::LiskHostCommand::" op
} // namespace

// ---- Q7HostCommand -------------------------------------------------------------------------

Q7HostCommand::Q7HostCommand(IDevice* device) : BaseHostCommand(device) {}

Q7HostCommand::~Q7HostCommand() = default;

// An empty string stands for both a failed read and a version not yet known; the polling in
// getVersion treats the two alike.
std::wstring Q7HostCommand::readBaseVersion()
{
    wchar_t text[kBaseVersionLength] = {};
    uint32_t length = kBaseVersionLength;
    if (getBaseVersion(text, &length) != DM_RESULT_SUCCESS)
        return {};
    // Ends the text inside the array whatever the call wrote, so the conversion to a string cannot
    // run past it; at most 19 characters remain.
    text[kBaseVersionLength - 1] = L'\0';
    return text;
}

DMResult Q7HostCommand::getVersion(int32_t kind, wchar_t* buffer, int32_t size)
{
    KRV_TRACE_SCOPE(Q7_NAME("getVersion"), kLoggerPlain);
    const DMResult result = DM_xcptnet(kLoggerPlain, [&]() -> DMResult {
        // This code doubles as the signal, tested after the barrier, that the base should answer
        // instead.
        if (kind != 2)
            return DM_RESULT_NOT_SUPPORTED;
        std::wstring text = readBaseVersion();
        // The read before the loop lets a version that is already known return without a request
        // or a wait. An answer at the seventh wait is found on the second poll of the second
        // request.
        for (int request = 0; text.empty() && request < kVersionRequests; ++request) {
            sendVersionRequest();
            for (int poll = 0; text.empty() && poll < kPollsPerRequest; ++poll) {
                pause(kPollInterval);
                text = readBaseVersion();
            }
        }
        // A device that never answered has no version to give.
        if (text.empty())
            return DM_RESULT_NO_RESPONSE;
        return versiontext::copyVersionText(versiontext::q7BaseVersion(text), buffer, size);
    });
    if (result == DM_RESULT_NOT_SUPPORTED)
        return BaseHostCommand::getVersion(kind, buffer, size);
    return result;
}

bool Q7HostCommand::isSupported(int32_t feature)
{
    KRV_TRACE_SCOPE(Q7_NAME("isSupported"), kLoggerPlain);
    // Feature 4 is answered before the base is asked, so the base's own trace does not appear for
    // it.
    return feature == 4 || BaseHostCommand::isSupported(feature);
}

DMResult Q7HostCommand::getVolumeControlOrientation(uint32_t*)
{
    KRV_TRACE_SCOPE(Q7_NAME("getVolumeControlOrientation"), kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult Q7HostCommand::setVolumeControlOrientation(uint32_t)
{
    KRV_TRACE_SCOPE(Q7_NAME("setVolumeControlOrientation"), kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult Q7HostCommand::getA2DPEnabled(bool*)
{
    KRV_TRACE_SCOPE(Q7_NAME("getA2DPEnabled"), kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult Q7HostCommand::setA2DPEnabled(bool)
{
    KRV_TRACE_SCOPE(Q7_NAME("setA2DPEnabled"), kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

// ---- LiskHostCommand -----------------------------------------------------------------------

LiskHostCommand::LiskHostCommand(IDevice* device) : BaseHostCommand(device) {}

LiskHostCommand::~LiskHostCommand() = default;

DMResult LiskHostCommand::corruptDevice()
{
    return DM_xcptnet(kLoggerPlain, [&] {
        const int32_t length = getOutputReportSize();
        // Both fixed bytes must fit; a shorter report would put the write to report[1] outside the
        // vector.
        if (length < 2)
            return DM_RESULT_ERROR;
        // The report has the device's full output length with zeros after the code: a length of 3
        // gives 0x61, 0x30, 0x00.
        std::vector<uint8_t> report(static_cast<size_t>(length), 0);
        report[0] = kLiskUpdateReportId;
        report[1] = kLiskUpdateCode;
        return writeOutput(std::move(report));
    });
}

DMResult LiskHostCommand::registerCommand(int32_t kind)
{
    return DM_xcptnet(kLoggerPlain, [&] {
        switch (kind) {
        case 1:
        case 5:
        case 13:
            // Without attributes, as on a command made with no device, registration fails before a
            // report is sent.
            if (!attributes())
                return DM_RESULT_ERROR;
            return sendHostCommandReport();
        case 2:
            cleanupOutputReportUsages();
            return DM_RESULT_SUCCESS;
        default:
            return DM_RESULT_ERROR;
        }
    });
}

bool LiskHostCommand::isSupported(int32_t feature) { return feature == 4 || feature == 6; }

DMResult LiskHostCommand::getVolumeControlOrientation(uint32_t*)
{
    KRV_TRACE_SCOPE(LISK_NAME("getVolumeControlOrientation"), kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult LiskHostCommand::setVolumeControlOrientation(uint32_t)
{
    KRV_TRACE_SCOPE(LISK_NAME("setVolumeControlOrientation"), kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult LiskHostCommand::getA2DPEnabled(bool*)
{
    KRV_TRACE_SCOPE(LISK_NAME("getA2DPEnabled"), kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult LiskHostCommand::setA2DPEnabled(bool)
{
    KRV_TRACE_SCOPE(LISK_NAME("setA2DPEnabled"), kLoggerPlain);
    return DM_RESULT_NOT_SUPPORTED;
}

} // namespace KRVDeviceCore
