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
#include <string>

namespace platform::audio {

// A system that connects to the server on first use; without a server every
// enumeration answers kServerUnavailable. An unprivileged process takes the
// server its user set up (PULSE_SERVER, client.conf, the session's). A
// privileged one lets libpulse read no server and no cookie of its own: it
// connects only to its own user's server in /run/user/<uid>/pulse/native,
// when the walk from "/" passes that folder and a socket of that user is
// there, and shows it the anonymous cookie below, never a cookie file.
std::shared_ptr<AudioSystem> makePulseAudioSystem();
// The same connecting to the server listening at the Unix socket
// `socketPath` alone (none when empty), with an anonymous cookie: 256 zero
// bytes held in memory, so that no cookie file is read, made or rewritten.
std::shared_ptr<AudioSystem> makePulseAudioSystem(const std::string& socketPath);

} // namespace platform::audio
