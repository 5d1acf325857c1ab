// The IQxAudioHidDev_<operation> exports: one forwarding body for the list
// in QxAudioHidWrappers.def.

#include "QxAudioHid.h"

namespace qxaudio {
IQxAudioHidDev* currentDevice();

namespace {
// Compares the pointer with the current device before using it, so a stale or foreign pointer gets
// the refusal value without being dereferenced.
template <auto Operation, typename Result, typename... Args>
Result forward(IQxAudioHidDev* device, Result refusal, Args... args)
{
    if (!device || device != currentDevice())
        return refusal;
    return (device->*Operation)(args...);
}
} // namespace
} // namespace qxaudio

#undef QX_WRAPPER
// Result is given explicitly, so the refusal value of an entry converts to the operation's own
// return type instead of taking part in its deduction.
#define QX_WRAPPER(op, Result, params, args, refusal)                                                   \
    QX_API Result IQxAudioHidDev_##op(IQxAudioHidDev* device QX_WRAPPER_COMMA_PARAMS params)           \
    {                                                                                                  \
        return qxaudio::forward<&IQxAudioHidDev::op, Result>(device, refusal QX_WRAPPER_COMMA_PARAMS args); \
    }
#include "QxAudioHidWrappers.def"
