/*
 * Translates integer layer results into DMResult through a constant table whose position is the
 * code, and writes one debug line naming the layer result on each call. Codes outside the table
 * share a single fallback entry, so any int is accepted.
 */
#include "devicecore/hid/to_dm_result.h"

#include "devicecore/logwriter/log_writer.h"

#include <sstream>

namespace KRVDeviceCore {

namespace {

// Keeps the logged name and the returned result together, so one lookup serves both.
struct ResultName {
    const char* text;
    DMResult result;
};

// Indexed by HIDAL_res.
constexpr ResultName kResults[] = {
    {"OK", DM_RESULT_SUCCESS},
    {"Error", DM_RESULT_ERROR},
    {"Invalid parser", DM_RESULT_INVALID_ARGUMENT},
    {"Invalid report length", DM_RESULT_INVALID_ARGUMENT},
    {"Incompatible report ID", DM_RESULT_INVALID_ARGUMENT},
    {"Buffer too small", DM_RESULT_BUFFER_TOO_SMALL},
    {"Usage not found", DM_RESULT_NOT_FOUND},
    {"Value out of range", DM_RESULT_ERROR},
    {"Button not pressed", DM_RESULT_ERROR},
    {"Null", DM_RESULT_ERROR},
    {"Bad logical or physical values", DM_RESULT_ERROR},
    {"Internal error", DM_RESULT_ERROR},
    {"Not value array", DM_RESULT_ERROR},
    {"Is value array", DM_RESULT_ERROR},
    {"Data index not found", DM_RESULT_NOT_FOUND},
    {"Data index out of range", DM_RESULT_NOT_FOUND},
    {"Report does not exist", DM_RESULT_NOT_FOUND},
    {"Not implemented", DM_RESULT_NOT_SUPPORTED},
    {"No such device", DM_RESULT_NOT_FOUND},
    {"No such device attribute", DM_RESULT_NOT_FOUND},
    {"CRC error", DM_RESULT_ERROR},
    {"Invalid user buffer", DM_RESULT_ERROR},
    {"Invalid memory access", DM_RESULT_ERROR},
    {"Device not connected", DM_RESULT_ERROR},
    {"Invalid parameter", DM_RESULT_INVALID_ARGUMENT},
    {"Device not functioning", DM_RESULT_ERROR},
};

// Kept outside the table so that it takes up no code of its own.
constexpr ResultName kUnknown = {"Unknown HIDAL_res", DM_RESULT_ERROR};

} // namespace

DMResult toDMResult(int code)
{
    // The sign is tested before the cast, since -1 as size_t would become a huge value. The table
    // has 26 entries, so 0 to 25 are known: 25 gives "Device not functioning", while 26 and -1
    // give the fallback.
    const bool known = code >= 0 && static_cast<size_t>(code) < std::size(kResults);
    const ResultName& entry = known ? kResults[code] : kUnknown;
    std::ostringstream message;
    message << "HIDAL_res: " << entry.text;
    LogWriter_debugStream(message, "KRVDeviceCore::toDMResult", kLoggerDeviceManager);
    return entry.result;
}

} // namespace KRVDeviceCore
