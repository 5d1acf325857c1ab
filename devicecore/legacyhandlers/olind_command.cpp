// The Olind display phones' host command.

#include "devicecore/legacyhandlers/olind_command.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"

#define OLIND_NAME(op) "KRVDeviceCore::OlindCommand::" op

namespace KRVDeviceCore {

OlindCommand::OlindCommand(IDevice* device) : DisplayDeviceCommand(device, "KRVDeviceCore::OlindCommand") {}

OlindCommand::~OlindCommand() = default;

// Only kinds 1, 5 and 13 go on to the display path. Kind 2, for example, returns the base's answer
// and sends no display step.
DMResult OlindCommand::registerCommand(int32_t kind)
{
    KRV_TRACE_SCOPE(OLIND_NAME("registerCommand"), kLoggerPlain);
    const DMResult result = BaseHostCommand::registerCommand(kind);
    // A refused registration ends here, so the display path stays untouched on a phone that did
    // not sign on.
    if (result != DM_RESULT_SUCCESS)
        return result;
    // The display path's answers do not change the registration's.
    if (kind == 1 || kind == 5 || kind == 13)
        switchDisplayPathOn(OnFailure::GoOn);
    return result;
}

// The four own features answer true without reaching the base command; feature 1, for example, is
// the base's to answer. The barrier's fallback is false.
bool OlindCommand::isSupported(int32_t feature)
{
    KRV_TRACE_SCOPE(OLIND_NAME("isSupported"), kLoggerPlain);
    return xcptnet<bool>(kLoggerPlain, false, [&] {
        switch (feature) {
        case 4:
        case 6:
        case 10:
        case 18: return true;
        default: return BaseHostCommand::isSupported(feature);
        }
    });
}

} // namespace KRVDeviceCore
