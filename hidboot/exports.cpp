// The library's ten C exports; each forwards to the one engine of the process.

#include "hidboot/hid_boot_engine.h"

#include <cstdint>

// C linkage keeps the plain function names for lookup, and default visibility exports them even
// when the build hides symbols by default.
#define HIDBOOT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
hidboot::CHidBootEngine& engine()
{
    // Built on the first call and only once, even if several threads arrive together.
    static hidboot::CHidBootEngine instance;
    return instance;
}
// Created when the library is loaded, as the callers expect of it.
[[maybe_unused]] hidboot::CHidBootEngine& loaded = engine();

// Nothing is thrown across an export.
template <class F>
int guarded(F call)
{
    try {
        // The call runs before guarded returns, so the lambdas below may capture their parameters
        // by reference.
        return call();
    } catch (...) {
        // Only the code is returned; no text is recorded here, so the last error may still
        // describe an earlier failure.
        return hidboot::HidBootError::kUnknown;
    }
}
} // namespace

HIDBOOT_EXPORT int hidBootConnect(uint16_t vendorId, uint16_t productId, uint16_t usage, uint16_t usagePage)
{
    return guarded([&] { return engine().Connect(vendorId, productId, usage, usagePage); });
}

HIDBOOT_EXPORT int hidBootDisconnect()
{
    return guarded([&] { return engine().Disconnect(); });
}

HIDBOOT_EXPORT int hidBootUpgrade(const char* path)
{
    return guarded([&] { return engine().Upgrade(path); });
}

HIDBOOT_EXPORT int hidBootBackup(const char* path)
{
    return guarded([&] { return engine().Backup(path); });
}

HIDBOOT_EXPORT uint8_t hidBootGetProgress()
{
    // Not passed through guarded, whose -20 would become 236 in a uint8_t and read as a progress
    // value.
    return engine().GetProgress();
}

HIDBOOT_EXPORT int hidBootGetResult()
{
    return engine().GetResult();
}

HIDBOOT_EXPORT const char* hidBootGetLastError()
{
    return engine().GetLastError();
}

HIDBOOT_EXPORT int hidBootResetDevice()
{
    return guarded([&] { return engine().ResetDevice(); });
}

HIDBOOT_EXPORT int hidBootSendCommand(const void* bytes, uint32_t length)
{
    return guarded([&] { return engine().SendCommand(bytes, length); });
}

HIDBOOT_EXPORT int hidBootGetVersion(uint8_t* major, uint8_t* minor, uint8_t* build, uint8_t* revision)
{
    // Each part is optional: a null pointer is skipped, the others receive 0.
    for (uint8_t* part : {major, minor, build, revision})
        if (part)
            *part = 0;
    return 0;
}
