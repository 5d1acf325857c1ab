/*
 * Lets a caller holding an events object find out which further interfaces it implements. The type
 * of the out pointer selects the overload, and all but the IDeviceEvents one share a single cast
 * helper. A false result means either a null out pointer or an interface that is not there.
 */
#pragma once

// The query object embedded in an events object: each slot casts the events
// object to one interface at run time.

#include "krvdevicecore/idevice_events.h"

namespace KRVDeviceCore {

class DeviceEventsQuery final : public IDeviceEventsQuery {
public:
    explicit DeviceEventsQuery(IDeviceEvents* events) : events_(events) {}

    bool query(ILinkQualityEvents** out) override { return cast(out); }
    bool query(ILinkQualityEventsCallback** out) override { return cast(out); }
    bool query(IAudioIntelligenceEvents** out) override { return cast(out); }
    bool query(IAudioIntelligenceEventsCallback** out) override { return cast(out); }
    bool query(IAudioSenseEvents** out) override { return cast(out); }
    bool query(IAudioSenseEventsCallback** out) override { return cast(out); }
    bool query(IMOCEventsExt** out) override { return cast(out); }
    bool query(IMOCEventsExtCallback** out) override { return cast(out); }
    bool query(IMOCEvents** out) override { return cast(out); }
    bool query(IMOCEventsCallback** out) override { return cast(out); }
    bool query(IMobilePresenceEvents** out) override { return cast(out); }
    bool query(IHIDPipeEvents** out) override { return cast(out); }
    bool query(IBaseEvents** out) override { return cast(out); }
    bool query(IDeviceEventsExt** out) override { return cast(out); }
    // Needs no cast, as the stored pointer already has this type.
    bool query(IDeviceEvents** out) override
    {
        if (!out)
            return false;
        *out = events_;
        return events_ != nullptr;
    }

private:
    template <class T>
    bool cast(T** out)
    {
        // With a valid out pointer the result is always written, so a failed query leaves null
        // there and not an old value. A null events_ also ends up as null and false.
        if (!out)
            return false;
        *out = dynamic_cast<T*>(events_);
        return *out != nullptr;
    }

    // Not owned: nothing here deletes it, so the events object must outlive its queries.
    IDeviceEvents* events_;
};

} // namespace KRVDeviceCore
