/*
 * Turns the bus daemon's JSON answer into what the tool prints and its exit status. reportAnswer
 * first proves that the answer belongs to the request and has an error number, then lets malformed
 * check the fields that this operation needs. Only after that does it read them without further
 * tests, so the checks must stay ahead of the printing. A refused answer leaves standard output
 * empty, while an answer that carries an error can still print a count.
 */
#include "sim/busd/simbus_answer.h"

#include "platform/text/control_escape.h"
#include "sim/busd/busd_protocol.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <optional>

namespace sim::busd {
namespace {

// The shape an answer must have for its request; the first thing it lacks.
std::optional<std::string> malformed(const nlohmann::json& answer, const std::string& op, uint64_t error)
{
    // A failed request owes no devices and no count, so only the type of its optional text is
    // checked here.
    if (error != 0)
        return answer.contains("text") && !answer["text"].is_string()
                   ? std::optional<std::string>("its \"text\" is no text")
                   : std::nullopt;
    if (op == "list") {
        if (!answer.contains("devices") || !answer["devices"].is_array())
            return "it lists no devices";
        // An empty array passes: a bus without devices is a good answer and prints nothing.
        for (const auto& device : answer["devices"])
            if (!device.is_object() || !device.contains("id") || !device["id"].is_string() ||
                device["id"].get<std::string>().empty() || !unsignedField(device, "vendorId", 0xFFFF) ||
                !unsignedField(device, "productId", 0xFFFF))
                return "a device has no name or no vendor and product id";
    }
    // The two operations name their count differently, "held" and "released"; the same choice is
    // made again where the count is printed.
    if (op == "held" || op == "release") {
        const char* count = op == "held" ? "held" : "released";
        if (!unsignedField(answer, count, UINT32_MAX))
            return std::string("it has no count \"") + count + "\"";
    }
    return std::nullopt;
}

} // namespace

AnswerReport reportAnswer(const nlohmann::json& answer, const std::string& op, const std::string& id)
{
    AnswerReport report;
    // Each refusal comes before anything is added to report.out, so a malformed answer never
    // leaves half a list behind.
    const auto refuse = [&report](const std::string& why) {
        report.err = "krv-simbus: the bus daemon's answer is malformed: " + why + "\n";
        report.status = 1;
        return report;
    };
    // The answer to this request (the only one sent: number 1), with its
    // error number.
    if (!answer.is_object() || unsignedField(answer, "seq", UINT64_MAX) != 1u)
        return refuse("it answers no request of ours");
    const auto error = unsignedField(answer, "error", UINT32_MAX);
    if (!error)
        return refuse("it has no error number");
    if (const auto why = malformed(answer, op, *error))
        return refuse(*why);
    // Every text of the daemon's is printed escaped, its device ids too.
    if (*error == 0 && op == "list")
        for (const auto& device : answer["devices"]) {
            // The ids were checked against 0xFFFF, so each takes four hex digits: "
            // 0x1234:0x5678\n" is 15 characters and a terminator, well within 32.
            char ids[32];
            std::snprintf(ids, sizeof ids, " 0x%04X:0x%04X\n", unsigned(*unsignedField(device, "vendorId", 0xFFFF)),
                          unsigned(*unsignedField(device, "productId", 0xFFFF)));
            report.out += platform::text::escapeControls(device["id"].get<std::string>()) + ids;
        }
    // A count, also of a release whose reports were late.
    if (op == "held" || op == "release")
        if (const auto n = unsignedField(answer, op == "held" ? "held" : "released", UINT32_MAX))
            report.out += std::to_string(*n) + "\n";
    // A count printed above stays in report.out when the error is not 0, so a late release gives
    // both its count and an error line.
    if (*error == 0)
        return report;
    // A list has no device id, so its errors name the operation instead, as in "krv-simbus: list:
    // busy".
    const std::string subject = platform::text::escapeControls(id.empty() ? op : id);
    // The daemon's own text wins over the fixed wording, even for error 2. Without it, error 2
    // means a missing device only if the request named one.
    if (answer.contains("text"))
        report.err = "krv-simbus: " + subject + ": " +
                     platform::text::escapeControls(answer["text"].get<std::string>()) + "\n";
    else if (*error == 2 && !id.empty())
        report.err = "krv-simbus: no device " + subject + "\n";
    else
        report.err = "krv-simbus: " + subject + ": error " + std::to_string(*error) + "\n";
    report.status = 1;
    return report;
}

} // namespace sim::busd
