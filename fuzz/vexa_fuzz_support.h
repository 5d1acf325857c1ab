#pragma once

// What the VEXA update service's fuzz targets share: the service's events
// formatted and dropped, and a private folder of their own for the packages
// they read, removed when the process ends.

#include "platform/eventlog/event_log.h"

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

// "/tmp/<prefix>.XXXXXX/", made once for the process; nothing when it cannot be made.
inline std::string privateFolder(const char* prefix)
{
    static std::string folder;
    if (!folder.empty())
        return folder;
    std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    folder = pattern + "/";
    std::atexit([] { std::filesystem::remove_all(folder); });
    return folder;
}

} // namespace vexafuzz
