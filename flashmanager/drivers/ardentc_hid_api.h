#pragma once

// ArdentcHidApi: the run-time binding of the HID DFU library's ten exports.
// The library is loaded by its absolute path beside the program, never from a
// search path; it counts as loaded only when all ten names resolved.

#include <cstdint>
#include <string>

namespace flashmanager {

class ArdentcHidApi {
public:
    using Connect = int (*)(uint16_t vendorId, uint16_t productId, uint16_t usage, uint16_t usagePage);
    using Disconnect = int (*)();
    using Backup = int (*)(const char* path);
    using Upgrade = int (*)(const char* path);
    using ResetDevice = int (*)();
    using GetVersion = int (*)(uint8_t*, uint8_t*, uint8_t*, uint8_t*);
    using GetProgress = uint8_t (*)();
    using GetResult = int (*)();
    using GetLastError = const char* (*)();
    using SendCommand = int (*)(const void* data, uint32_t length);

    // Loads the library at SystemUtils::GetHidBootLibraryPath.
    ArdentcHidApi();
    // Loads the library at `path` (absolute; a relative path is refused).
    explicit ArdentcHidApi(const std::wstring& path);
    ~ArdentcHidApi();
    ArdentcHidApi(const ArdentcHidApi&) = delete;
    ArdentcHidApi& operator=(const ArdentcHidApi&) = delete;

    bool loaded() const;

    Connect connect = nullptr;
    Disconnect disconnect = nullptr;
    Backup backup = nullptr;
    Upgrade upgrade = nullptr;
    ResetDevice reset = nullptr;
    GetVersion get_version = nullptr;
    GetProgress get_progress = nullptr;
    GetResult get_result = nullptr;
    GetLastError get_last_error = nullptr;
    SendCommand send_command = nullptr;
    void** library = nullptr;
};

} // namespace flashmanager
