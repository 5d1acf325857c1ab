#pragma once

#include <cstdint>

// Result of every device-manager interface operation. Values other than these
// pass through unchanged from a caught DevMgrExc.
enum DMResult : int32_t {
    DM_RESULT_SUCCESS = 0,
    DM_RESULT_ERROR = 1,
    DM_RESULT_BUFFER_TOO_SMALL = 2,
    DM_RESULT_INVALID_ARGUMENT = 3,
    DM_RESULT_NOT_FOUND = 4,
    DM_RESULT_NOT_SUPPORTED = 5,
    DM_RESULT_NO_RESPONSE = 6,
};
