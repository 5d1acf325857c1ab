#include "testsupport/temp_dir.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace krvtest {

namespace {

std::string defaultBase()
{
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

} // namespace

TempDir::TempDir() : TempDir(defaultBase()) {}

TempDir::TempDir(const std::string& base)
{
    std::string pattern = base + "/krvtest-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::runtime_error("cannot create a scratch folder from " + pattern);
    path_ = buffer.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

const std::filesystem::path& processScratch()
{
    static const TempDir folder;
    return folder.path();
}

std::string productScratchBase()
{
    if (::geteuid() != 0)
        return defaultBase();
    // The machine's folders are not the test's: the first call moves the
    // calling thread (and the children it starts) into a mount namespace of
    // its own, where /var/log and /var/lib (the product's log folder and
    // machine hive beneath them) are fresh, empty tmpfs mounts.
    static const std::string failed = [] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("a mount namespace of its own: ") + std::strerror(errno);
        for (const char* folder : {"/var/log", "/var/lib"})
            if (::mount("krv-test", folder, "tmpfs", 0, "mode=0755") != 0)
                return std::string("a tmpfs on ") + folder + ": " + std::strerror(errno);
        if (::mkdir("/var/log/korvane", 0755) != 0)
            return std::string("/var/log/korvane: ") + std::strerror(errno);
        return std::string();
    }();
    if (!failed.empty())
        throw std::runtime_error("a test run as root keeps the product's folders to itself, but cannot make " + failed);
    return "/var/log/korvane";
}

void writeFile(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace krvtest
