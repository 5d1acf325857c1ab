/*
 * Holds the one audio system the process shares, picking a backend at the first request and
 * handing that same object to later callers.
 */
#include "platform/audio/audio_endpoints.h"

#include "platform/env/environment.h"
#include "platform/audio/memory_backend.h"
#include "platform/audio/pulse_backend.h"

#include <cstdlib>
#include <mutex>

namespace platform::audio {
namespace {

std::mutex gMutex;
std::shared_ptr<AudioSystem> gSystem;

} // namespace

std::shared_ptr<AudioSystem> audioSystem()
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gSystem) {
        if (platform::env::file("KRV_SIM_SCENARIO"))
            gSystem = std::make_shared<MemoryAudioSystem>();
        else
            gSystem = makePulseAudioSystem();
    }
    return gSystem;
}

namespace testhooks {
void setAudioSystem(std::shared_ptr<AudioSystem> system)
{
    std::lock_guard<std::mutex> lock(gMutex);
    // Null empties the slot, so the next audioSystem() call looks KRV_SIM_SCENARIO up again.
    gSystem = std::move(system);
}
} // namespace testhooks

} // namespace platform::audio
