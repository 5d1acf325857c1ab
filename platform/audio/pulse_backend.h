#pragma once

// The audio system of the desktop's sound server, through libpulse (PulseAudio,
// or PipeWire's pulse server). Playback endpoints are sinks, capture endpoints
// are sources that are not monitors of a sink; both are named by their
// description and listed by index. Volume is libpulse's software scale from
// 10 % to 100 %, that is -60 dB to 0 dB. The server carries no context with a
// change event, so the context of our own last change of an endpoint goes
// with the first change event of that endpoint that follows it.

#include "platform/audio/audio_endpoints.h"

#include <memory>

namespace platform::audio {

// A system that connects to the server (PULSE_SERVER or the session's) on
// first use; without a server every enumeration answers kServerUnavailable.
std::shared_ptr<AudioSystem> makePulseAudioSystem();

} // namespace platform::audio
