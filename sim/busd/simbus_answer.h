#pragma once

// What krv-simbus makes of the bus daemon's answer to its one request: the
// lines for standard output and standard error, and its exit status.

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace sim::busd {

struct AnswerReport {
    std::string out;  // lines for standard output
    std::string err;  // a line for standard error, or nothing
    int status = 0;
};

// The report of `answer` to the request `op` (list, plug, unplug,
// reenumerate, held, release) about device `id` (empty for list).
AnswerReport reportAnswer(const nlohmann::json& answer, const std::string& op, const std::string& id);

} // namespace sim::busd
