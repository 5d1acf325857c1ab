#pragma once

// Turns a KRVHID layer result into the DMResult of the device manager's
// interfaces, leaving a debug line that names the layer result.

#include "krvdevicecore/dm_result.h"

namespace KRVDeviceCore {

// `code` is a HIDAL_res; codes the layer does not have give DM_RESULT_ERROR.
DMResult toDMResult(int code);

} // namespace KRVDeviceCore
