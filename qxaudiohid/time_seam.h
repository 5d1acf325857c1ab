#pragma once

// The library's one time seam: every time-out, lock wait and pause goes
// through it, so that tests can shorten them and see what was asked.

#include <chrono>
#include <functional>

namespace qxaudio {

enum class WaitKind { ReadTimeout, WriteTimeout, Lock, Pause };

// Maps a wait the library asks for to the real time it waits.
using TimeSeam = std::function<std::chrono::milliseconds(WaitKind kind, std::chrono::milliseconds asked)>;

std::chrono::milliseconds realWait(WaitKind kind, std::chrono::milliseconds asked);
void pause(std::chrono::milliseconds asked);

namespace testhooks {
// Null restores the real waits.
void setTimeSeam(TimeSeam seam);
} // namespace testhooks

} // namespace qxaudio
