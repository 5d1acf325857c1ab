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

namespace krv::logging {

class RunStartFileAppender : public log4cplus::FileAppender {
public:
    explicit RunStartFileAppender(const log4cplus::helpers::Properties& properties);

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override;

private:
    std::uintmax_t maxFileSize_;
    bool full_ = false;
};

// Makes the appender known to log4cplus's configurators (once per process).
void registerRunStartAppender();

} // namespace krv::logging
