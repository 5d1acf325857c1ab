#pragma once

// Test helper of the Wirepath tests: the ordered lines that one thread writes
// under the Wirepath loggers.

#include "testsupport/log_capture.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace krvtest {

// The lines that the constructing thread writes under the given loggers (the
// engine's own, "DeviceManager", unless told), in order, as "<level>
// <function> - <message>" (T trace, D debug, I info, W warning, E error),
// with " [logger]" after the level for a logger other than the first. Each
// name is made a logger of its own beside the main one, so the name a line
// went to can be read. Lines of other threads (the device's delivery thread)
// are left out: their order against the caller's is not fixed.
class WPLogLines {
public:
    explicit WPLogLines(std::vector<std::string> loggers = {"DeviceManager"}) : loggers_(std::move(loggers))
    {
        resetLogging();
        capture_.emplace();
        named_.emplace(loggers_);
    }
    ~WPLogLines()
    {
        named_.reset();
        capture_.reset();
        resetLogging();
    }
    WPLogLines(const WPLogLines&) = delete;
    WPLogLines& operator=(const WPLogLines&) = delete;

    void clear() { capture_->clear(); }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const auto& record : capture_->componentLines({loggers_, {}, thread_})) {
            const std::string shown = record.logger == loggers_.front() ? " " : " [" + record.logger + "] ";
            out.push_back(levelLetter(record.level) + shown + record.text);
        }
        return out;
    }

private:
    std::vector<std::string> loggers_;
    std::optional<LogCapture> capture_;
    std::optional<ComponentLoggers> named_;
    std::thread::id thread_ = std::this_thread::get_id();
};

} // namespace krvtest
