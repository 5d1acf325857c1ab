#pragma once

// What the VEXA update service's fuzz targets share: the service's events
// formatted and dropped, and a private folder of their own for the packages
// they read, removed when the process ends, and the service's check of
// the packages laid out there.

#include "fuzz/scratch_folder.h"
#include "platform/eventlog/event_log.h"
#include "services/updateservice/package_check.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace vexafuzz {

class NoSink : public platform::eventlog::Sink {
public:
    void write(const std::string&, platform::eventlog::EventType, uint32_t, const std::string&) override {}
};

inline void dropEvents()
{
    platform::eventlog::testhooks::setSink(std::make_shared<NoSink>());
}

// "<temporary folder>/<prefix>-XXXXXX/", made once for the process.
inline std::string privateFolder(const char* prefix)
{
    static const krvfuzz::ScratchFolder folder(prefix);
    return folder.path.string() + "/";
}

// The package file the target wrote, as the service checks a package before
// it lists it: one it refuses here refuses the target's set-up.
inline void checkPackagePlace(const char* target, const std::string& package)
{
    if (std::string why; !updateservice::packageVerified(package, &why))
        krvfuzz::setUpRefused(target, "package " + package + " cannot be used: " + why);
}

} // namespace vexafuzz
