#include "sim/busd/simbus_answer.h"

#include "platform/text/control_escape.h"
#include "sim/busd/busd_protocol.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>

namespace sim::busd {

AnswerReport reportAnswer(const nlohmann::json& answer, const std::string& op, const std::string& id)
{
    (void)op;
    AnswerReport report;
    // Every text of the daemon's is printed escaped, its device ids too.
    if (answer.contains("devices") && answer["devices"].is_array())
        for (const auto& device : answer["devices"])
            if (device.is_object() && device.contains("id") && device["id"].is_string()) {
                char ids[32];
                std::snprintf(ids, sizeof ids, " 0x%04X:0x%04X\n",
                              unsigned(unsignedField(device, "vendorId", 0xFFFF).value_or(0)),
                              unsigned(unsignedField(device, "productId", 0xFFFF).value_or(0)));
                report.out += platform::text::escapeControls(device["id"].get<std::string>()) + ids;
            }
    for (const char* count : {"held", "released"})
        if (const auto n = unsignedField(answer, count, UINT32_MAX))
            report.out += std::to_string(*n) + "\n";
    if (unsignedField(answer, "error", UINT32_MAX).value_or(1) != 0) {
        const std::string shown = platform::text::escapeControls(id);
        if (answer.contains("text") && answer["text"].is_string())
            report.err = "krv-simbus: " + shown + ": " +
                         platform::text::escapeControls(answer["text"].get<std::string>()) + "\n";
        else
            report.err = "krv-simbus: no device " + shown + "\n";
        report.status = 1;
    }
    return report;
}

} // namespace sim::busd
