#pragma once

// Facts about the host that the update manager and its drivers need: where
// the update configuration lies and whether the SDK variant of the product
// folders is in use. The functions keep no state between calls.

#include <string>

namespace Korvane::SystemUtils {

// True when the environment holds KRVNEXO_SDK (any value, exact case).
bool IsSdkEnvironment();

// "dfu.config" in the configuration folder under the common application
// data, else beside the update-manager library (or the program when that
// library is not loaded), else the bare name. Never fails.
std::string FindConfigFile();

} // namespace Korvane::SystemUtils
