#include "devicecore/logwriter/run_start_appender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <log4cplus/appender.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/spi/factory.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>

#include "platform/text/control_escape.h"

namespace krv::logging {

namespace {

std::mutex programNameLock;
std::string programName = "log"; // guarded by programNameLock
std::atomic<bool> writeFailed{false};

// The file's path as the user knows it: a name that reaches the log folder
// through a descriptor ("/proc/self/fd/7/FlashTool.log") shown with the
// folder that descriptor holds.
std::string shownPath(const std::string& file)
{
    constexpr std::string_view kByDescriptor = "/proc/self/fd/";
    if (!file.starts_with(kByDescriptor))
        return file;
    const size_t slash = file.find('/', kByDescriptor.size());
    std::error_code ec;
    const auto folder = std::filesystem::read_symlink(file.substr(0, slash), ec);
    if (ec || folder.empty())
        return file;
    return slash == std::string::npos ? folder.string() : folder.string() + file.substr(slash);
}

// Called right after an append that left the file's stream failed: `error`
// is the errno of the write that failed.
void sayUnwritable(const std::string& file, int error)
{
    if (writeFailed.exchange(true))
        return;
    std::string program;
    {
        std::lock_guard<std::mutex> lock(programNameLock);
        program = programName;
    }
    const std::string line = platform::text::escapeControls(program) + ": cannot write the log file " +
                             platform::text::escapeControls(shownPath(file)) + ": " +
                             (error != 0 ? std::strerror(error) : "the write failed") + "; the run goes on without it\n";
    // One write: the line stays whole beside the program's own.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// The appender's errors are said by sayUnwritable, once, not by log4cplus's
// own line on standard error.
class QuietErrors final : public log4cplus::ErrorHandler {
public:
    void error(const log4cplus::tstring&) override {}
    void reset() override {}
};

// After an append: a stream that failed is a write that failed.
void checkWritten(const std::ostream& out, const std::string& file, bool& failed, int error)
{
    if (failed || out.good())
        return;
    failed = true;
    sayUnwritable(file, error);
}

constexpr std::uintmax_t kDefaultMaxFileSize = std::uintmax_t{5} << 20;
constexpr int kDefaultBackups = 3;
constexpr int kMostBackups = 20;

// "5MB", "64KB" or a number of bytes (up to nine digits); the default for
// anything else.
std::uintmax_t sizeProperty(const log4cplus::helpers::Properties& properties)
{
    const std::string text = properties.getProperty(LOG4CPLUS_TEXT("MaxFileSize"));
    size_t digits = 0;
    std::uintmax_t value = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        if (digits == 9)
            return kDefaultMaxFileSize;
        value = value * 10 + std::uintmax_t(text[digits] - '0');
    }
    const std::string suffix = text.substr(digits);
    if (value == 0)
        return kDefaultMaxFileSize;
    if (suffix == "MB")
        return value << 20;
    if (suffix == "KB")
        return value << 10;
    return suffix.empty() ? value : kDefaultMaxFileSize;
}

int backupsProperty(const log4cplus::helpers::Properties& properties)
{
    int backups = kDefaultBackups;
    properties.getInt(backups, LOG4CPLUS_TEXT("MaxBackupIndex"));
    return std::clamp(backups, 0, kMostBackups);
}

// The log file `name` as the user's alone: made with mode 0600 when missing
// (so that log4cplus, which opens it next, keeps that mode), an older file of
// ours narrowed to it. Never through a link, never waiting on a FIFO; a
// name that cannot be opened is left to log4cplus, which reports it.
void ownerOnly(const std::string& name)
{
    if (name.empty())
        return;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    ::close(fd);
}

const log4cplus::helpers::Properties& ownerOnlyFile(const log4cplus::helpers::Properties& properties)
{
    ownerOnly(properties.getProperty(LOG4CPLUS_TEXT("File")));
    return properties;
}

// A log4cplus file appender whose every file is made 0600: the first before
// the base class opens it, each later one (a rollover, a reopen) in open.
template <class Base>
class OwnerOnlyAppender : public Base {
public:
    explicit OwnerOnlyAppender(const log4cplus::helpers::Properties& properties) : Base(ownerOnlyFile(properties))
    {
        // A file made in a folder that CreateDirs made only now.
        ownerOnly(this->filename);
        this->setErrorHandler(std::make_unique<QuietErrors>());
    }

protected:
    void open(std::ios_base::openmode mode) override
    {
        ownerOnly(this->filename);
        Base::open(mode);
    }
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        errno = 0;
        Base::append(event);
        checkWritten(this->out, this->filename, failed_, errno);
    }

private:
    bool failed_ = false;
};

class OwnerOnlyFileAppender : public OwnerOnlyAppender<log4cplus::FileAppender> {
    using OwnerOnlyAppender::OwnerOnlyAppender;
};
class OwnerOnlyRollingFileAppender : public OwnerOnlyAppender<log4cplus::RollingFileAppender> {
    using OwnerOnlyAppender::OwnerOnlyAppender;
};
class OwnerOnlyDailyRollingFileAppender : public OwnerOnlyAppender<log4cplus::DailyRollingFileAppender> {
    using OwnerOnlyAppender::OwnerOnlyAppender;
};

// The earlier runs' files move one place up ("<file>" to "<file>.1", ...);
// the oldest beyond MaxBackupIndex is dropped. The names are renamed, never
// followed.
const log4cplus::helpers::Properties& movingEarlierRuns(const log4cplus::helpers::Properties& properties)
{
    const std::string file = properties.getProperty(LOG4CPLUS_TEXT("File"));
    if (file.empty())
        return properties;
    const int backups = backupsProperty(properties);
    const auto numbered = [&file](int n) { return n == 0 ? file : file + "." + std::to_string(n); };
    std::error_code ignored;
    std::filesystem::remove(numbered(backups), ignored);
    for (int n = backups - 1; n >= 0; --n)
        std::filesystem::rename(numbered(n), numbered(n + 1), ignored);
    ownerOnly(file);
    return properties;
}

} // namespace

RunStartFileAppender::RunStartFileAppender(const log4cplus::helpers::Properties& properties)
    : log4cplus::FileAppender(movingEarlierRuns(properties), std::ios_base::trunc),
      maxFileSize_(sizeProperty(properties))
{
    setErrorHandler(std::make_unique<QuietErrors>());
}

void RunStartFileAppender::append(const log4cplus::spi::InternalLoggingEvent& event)
{
    if (full_)
        return;
    errno = 0;
    log4cplus::FileAppender::append(event);
    checkWritten(out, filename, failed_, errno);
    const auto written = out.tellp();
    if (written >= 0 && static_cast<std::uintmax_t>(written) < maxFileSize_)
        return;
    full_ = true;
    out << LOG4CPLUS_TEXT("(the start of this run ends here: later records are in the rolling log)") << std::endl;
}

void RunStartFileAppender::open(std::ios_base::openmode mode)
{
    ownerOnly(filename);
    log4cplus::FileAppender::open(mode);
}

std::string ownerOnlyAppenderClass(const std::string& className)
{
    for (const char* name : {"FileAppender", "RollingFileAppender", "DailyRollingFileAppender"})
        if (className == std::string("log4cplus::") + name)
            return std::string("krv::OwnerOnly") + name;
    return className;
}

void setLogProgramName(const std::string& program)
{
    std::lock_guard<std::mutex> lock(programNameLock);
    programName = program;
}

void registerRunStartAppender()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto& registry = log4cplus::spi::getAppenderFactoryRegistry();
        LOG4CPLUS_REG_PRODUCT(registry, "krv::", RunStartFileAppender, krv::logging::, log4cplus::spi::AppenderFactory);
        LOG4CPLUS_REG_PRODUCT(registry, "krv::", OwnerOnlyFileAppender, krv::logging::,
                              log4cplus::spi::AppenderFactory);
        LOG4CPLUS_REG_PRODUCT(registry, "krv::", OwnerOnlyRollingFileAppender, krv::logging::,
                              log4cplus::spi::AppenderFactory);
        LOG4CPLUS_REG_PRODUCT(registry, "krv::", OwnerOnlyDailyRollingFileAppender, krv::logging::,
                              log4cplus::spi::AppenderFactory);
    });
}

} // namespace krv::logging
