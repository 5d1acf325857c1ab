#pragma once

// A log file that keeps the start of each run: a rolling file keeps the last
// records and loses the first ones of a long run (the arguments, the devices
// found, the decisions taken before the work began); this one holds the
// records from the run's start until its size cap and then takes no more, so
// that both ends of a run are kept within a bounded size. Each run starts a
// fresh file; the files of earlier runs move to "<file>.1" ... "<file>.N".
//
// Named "krv::RunStartFileAppender" in a log configuration, with the
// properties of log4cplus::FileAppender (File, CreateDirs, ImmediateFlush,
// layout; Append is ignored) and MaxFileSize (bytes, or a number with the
// suffix KB or MB; 5MB when absent) and MaxBackupIndex (earlier runs kept,
// 0 to 20; 3 when absent).

#include <log4cplus/fileappender.h>

#include <cstdint>
#include <string>

namespace krv::logging {

class RunStartFileAppender : public log4cplus::FileAppender {
public:
    explicit RunStartFileAppender(const log4cplus::helpers::Properties& properties);

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override;
    void open(std::ios_base::openmode mode) override;

private:
    std::uintmax_t maxFileSize_;
    bool full_ = false;
    bool failed_ = false; // a write of this file failed, and was said
};

// A log file that cannot be written (a full disk, a quota) is said once per
// process, on standard error, in our own words: "<program>: cannot write the
// log file <path>: <why>; the run goes on without it" (the path of the
// folder, not the /proc/self/fd name log4cplus was given). log4cplus's own
// line ("log4cplus:ERROR file is not open: ...") is not written for the
// appenders of this file. `program` is the name InitLogger was given.
void setLogProgramName(const std::string& program);

// Every log file is the user's alone (mode 0600), the first one and every
// file a rollover makes alike: log4cplus would make its files with the
// process's umask. The class a log configuration names for a log4cplus file
// appender ("log4cplus::FileAppender", "log4cplus::RollingFileAppender",
// "log4cplus::DailyRollingFileAppender") is replaced by a variant that makes
// each file 0600 before log4cplus opens it (and narrows an older file's
// mode); any other class name comes back unchanged.
std::string ownerOnlyAppenderClass(const std::string& className);

// Makes these appenders known to log4cplus's configurators (once per process).
void registerRunStartAppender();

} // namespace krv::logging
