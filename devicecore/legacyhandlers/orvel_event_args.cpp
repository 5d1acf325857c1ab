#include "krvdevicecore/iorvel_events.h"

#include "devicecore/logwriter/log_writer.h"

#include <algorithm>

namespace {

constexpr const char* kCtor = "OrvelBaseEventArgs::OrvelBaseEventArgs";
// The payload: report bytes 3 to 32.
constexpr uint32_t kPayloadFirst = 3;
constexpr uint32_t kPayloadEnd = 33;
constexpr OrvelBaseEvent kPassword = 19;

} // namespace

OrvelBaseEventArgs::OrvelBaseEventArgs(OrvelBaseEvent code) : baseEvent(code)
{
    KRV_TRACE_SCOPE(kCtor, kLoggerPlain);
}

OrvelBaseEventArgs::OrvelBaseEventArgs(OrvelBaseEvent code, uint32_t value) : baseEvent(code), value(value)
{
    KRV_TRACE_SCOPE(kCtor, kLoggerPlain);
}

// A report shorter than 33 bytes gives the payload bytes it has.
OrvelBaseEventArgs::OrvelBaseEventArgs(OrvelBaseEvent code, const uint8_t* bytes, uint32_t size) : baseEvent(code)
{
    KRV_TRACE_SCOPE(kCtor, kLoggerPlain);
    if (!bytes)
        return;
    report.assign(bytes, bytes + size);
    if (size > kPayloadFirst)
        payload.assign(bytes + kPayloadFirst, bytes + std::min(size, kPayloadEnd));
    // A password report whose payload opens with 00 FF carries no password.
    if (code == kPassword && payload.size() >= 2 && payload[0] == 0x00 && payload[1] == 0xFF)
        payload.clear();
}

OrvelBaseEventArgs::~OrvelBaseEventArgs()
{
    KRV_TRACE_SCOPE("OrvelBaseEventArgs::~OrvelBaseEventArgs", kLoggerPlain);
}

OrvelBaseEvent OrvelBaseEventArgs::get_OrvelBaseEvent() const
{
    KRV_TRACE_SCOPE("OrvelBaseEventArgs::get_OrvelBaseEvent", kLoggerPlain);
    return baseEvent;
}
