#pragma once

// The out-parameter shapes a device's IDevice getters share: a text copied
// into the caller's buffer, and a handler object handed out without a
// reference of its own.

#include "krvdevicecore/dm_result.h"

#include <cwchar>
#include <memory>
#include <string>

namespace KRVDeviceCore {

// 3 negative size, 1 null buffer, 2 too small for the text and its terminator.
inline DMResult copyTextToBuffer(int size, wchar_t* buffer, const std::wstring& text)
{
    if (size < 0)
        return DM_RESULT_INVALID_ARGUMENT;
    if (!buffer)
        return DM_RESULT_ERROR;
    if (static_cast<size_t>(size) < text.size() + 1)
        return DM_RESULT_BUFFER_TOO_SMALL;
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return DM_RESULT_SUCCESS;
}

// 3 when there is nowhere to put it; a missing handler hands out null.
template <class Interface, class Handle>
DMResult handOut(Interface** out, const std::shared_ptr<Handle>& handle)
{
    if (!out)
        return DM_RESULT_INVALID_ARGUMENT;
    *out = handle ? static_cast<Interface*>(handle.get()) : nullptr;
    return DM_RESULT_SUCCESS;
}

} // namespace KRVDeviceCore
