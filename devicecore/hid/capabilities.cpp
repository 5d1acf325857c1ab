/*
 * Keeps button and value records in two vectors in the order they were added and searches them
 * from the front, so the earliest match wins. The finds and the two array getters hand out
 * pointers into these vectors; adding another record may reallocate and leave such pointers
 * dangling.
 */
#include "devicecore/hid/capabilities.h"

#include "devicecore/runtime/exception_barriers.h"

namespace KRVDeviceCore {

Capabilities::~Capabilities() = default;

void Capabilities::Release()
{
    // Needs an object made with new; the records handed out earlier go with it.
    delete this;
}

void Capabilities::AddButtonCaps(const KRVHID::HIDAL_ButtonCaps& caps)
{
    void_xcptnet([&] { buttonCaps_.push_back(caps); });
}

void Capabilities::AddValueCaps(const KRVHID::HIDAL_ValueCaps& caps)
{
    void_xcptnet([&] { valueCaps_.push_back(caps); });
}

const KRVHID::HIDAL_ButtonCaps* Capabilities::FindButtonCaps(uint16_t usagePage, uint16_t usage)
{
    for (const auto& caps : buttonCaps_) {
        if (caps.usagePage == usagePage && caps.usage == usage)
            return &caps;
    }
    return nullptr;
}

const KRVHID::HIDAL_ValueCaps* Capabilities::FindValueCaps(uint16_t usagePage, uint16_t usage)
{
    for (const auto& caps : valueCaps_) {
        // A range record keeps its usages in range, not in notRange, so it is passed over even
        // when it spans the wanted usage.
        if (!caps.isRange && caps.usagePage == usagePage && caps.notRange.usage == usage)
            return &caps;
    }
    return nullptr;
}

// Both out parameters are written without a check, so neither may be null; an empty list gives
// null and 0.
DMResult Capabilities::GetButtonCaps(const KRVHID::HIDAL_ButtonCaps** records, uint32_t* count)
{
    *records = buttonCaps_.empty() ? nullptr : buttonCaps_.data();
    *count = static_cast<uint32_t>(buttonCaps_.size());
    return DM_RESULT_SUCCESS;
}

DMResult Capabilities::GetValueCaps(const KRVHID::HIDAL_ValueCaps** records, uint32_t* count)
{
    *records = valueCaps_.empty() ? nullptr : valueCaps_.data();
    *count = static_cast<uint32_t>(valueCaps_.size());
    return DM_RESULT_SUCCESS;
}

uint32_t Capabilities::GetButtonCapsCount()
{
    return static_cast<uint32_t>(buttonCaps_.size());
}

uint32_t Capabilities::GetValueCapsCount()
{
    return static_cast<uint32_t>(valueCaps_.size());
}

} // namespace KRVDeviceCore
