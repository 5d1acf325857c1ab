#pragma once

// How a Wirepath exchange ended, beside its result code. The codes keep their
// meaning (1 covers an error answer, a time-out and a lost device alike);
// this tells a caller which of them it met, so that only an answer the device
// gave is read as its refusal.

#include <cstdint>

namespace KRVDeviceCore {

enum class WPExchangeEnd : uint8_t {
    None,     // no exchange ended on this thread since the last one was taken
    Answered, // the device answered: the result is its success or its error
    Departed, // the device left before it answered (its removal, or its connection known gone)
    TimedOut, // no answer within the limit from a device still there
    NotSent,  // nothing reached the device: an id it does not support, no device, a failed send
};

} // namespace KRVDeviceCore
