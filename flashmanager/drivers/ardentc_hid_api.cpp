/*
 * Loads the HID boot library, resolves its exports by name into typed function pointers, and
 * unloads it on destruction. A failed load or a missing name raises no error here; it shows only
 * in loaded(), which has to be asked before calling through a pointer.
 */
#include "flashmanager/drivers/ardentc_hid_api.h"

#include "flashmanager/client/device_utility.h"
#include "flashmanager/client/system_utils.h"
#include "platform/library/shared_library.h"

namespace flashmanager {

namespace {

template <class Function>
void bind(void* handle, const char* name, Function& member)
{
    // The type comes from the member passed in, so the cast takes the export's signature on trust
    // from the header.
    member = reinterpret_cast<Function>(platform::library::symbol(handle, name));
}

} // namespace

ArdentcHidApi::ArdentcHidApi() : ArdentcHidApi(Korvane::SystemUtils::GetHidBootLibraryPath()) {}

ArdentcHidApi::ArdentcHidApi(const std::wstring& path)
{
    // Returning early leaves library null, which makes loaded() answer false.
    if (path.empty())
        return;
    library = DMUtility::LoadSharedLibraryRaw(2, path);
    if (library == nullptr)
        return;
    void* handle = *library;
    bind(handle, "hidBootConnect", connect);
    bind(handle, "hidBootDisconnect", disconnect);
    bind(handle, "hidBootBackup", backup);
    bind(handle, "hidBootUpgrade", upgrade);
    bind(handle, "hidBootResetDevice", reset);
    bind(handle, "hidBootGetVersion", get_version);
    bind(handle, "hidBootGetProgress", get_progress);
    bind(handle, "hidBootGetResult", get_result);
    bind(handle, "hidBootGetLastError", get_last_error);
    bind(handle, "hidBootSendCommand", send_command);
}

ArdentcHidApi::~ArdentcHidApi()
{
    if (library != nullptr) {
        // The handle is read out of library here, so the holder is deleted only afterwards.
        platform::library::unload(*library);
        delete library;
    }
}

bool ArdentcHidApi::loaded() const
{
    return library != nullptr && connect && disconnect && backup && upgrade && reset && get_version && get_progress &&
           get_result && get_last_error && send_command;
}

} // namespace flashmanager
