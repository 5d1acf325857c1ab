// The audio path of a privileged program, for the sound server backend's
// tests: the environment is withheld from the libraries first thing, as
// every program's main does, then the endpoints of the sound server the
// product chose are listed, as the device handlers' mixer lists them.
// Prints the result code and the number of endpoints.

#include "platform/audio/audio_endpoints.h"
#include "platform/env/environment.h"

#include <cstdio>
#include <memory>
#include <vector>

int main()
{
    platform::env::withholdFromLibraries();
    const auto system = platform::audio::audioSystem();
    std::vector<std::shared_ptr<platform::audio::Endpoint>> endpoints;
    const auto result = system->activeEndpoints(platform::audio::Flow::Render, endpoints);
    std::printf("%08x %zu\n", static_cast<unsigned>(result), endpoints.size());
    return 0;
}
