// The simulated-bus client's one-shot request (requestOnce) and what
// krv-simbus prints of its answer, fed the daemon's side of the talk: after
// its greeting, the daemon sends the input. Checked against a model:
// - the answer is the first line that follows, when it is a JSON object and
//   at most kMaxLineBytes long; otherwise there is none, and a reason (a
//   line at the end of the stream, an oversized or unparsable one alike);
// - an answer is well-formed when it answers request 1 ("seq"), has an
//   error number that fits 32 bits, a "text" only as text, and with error 0
//   what its request asks for: "devices", a list of devices each named
//   (non-empty text) with vendor and product ids of 16 bits, for list; a
//   count ("held", "released") of 32 bits for held and release;
// - a well-formed answer prints exactly: a line "<id> 0xVVVV:0xPPPP" per
//   device, the count, and on an error one line on standard error ("<id>:
//   <text>", "no device <id>" for error 2 without text, else "<id>: error
//   <n>"; the op stands for an absent id) and status 1; any other answer
//   prints nothing but one line saying it is malformed, status 1;
// - every text of the daemon's is printed by the one escaping rule, so no
//   line printed holds a control.
//
// Input: byte 0 the request (its value modulo 6: list, plug, unplug,
// reenumerate, held, release); with bits 5 to 7 set, byte 1 picks the
// length of blanks put before the answer, so that its line is just past
// kMaxLineBytes (a megabyte: one input in eight, or the run crawls).
// The rest is what the daemon sends after its greeting.

#include "fuzz/fake_bus_daemon.h"
#include "fuzz/scratch_folder.h"
#include "fuzz/utf8_model.h"
#include "sim/busd/bus_client.h"
#include "sim/busd/busd_protocol.h"
#include "sim/busd/simbus_answer.h"

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "simbus answer: %s\n", what);
    std::abort();
}

// The listening socket of this process, in a folder of its own made at the
// first input and removed at its end.
class Listener {
public:
    Listener()
    {
        path = (folder.path / "bus.sock").string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            fail("the socket's path is too long");
        std::memcpy(address.sun_path, path.c_str(), path.size());
        socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket, 4) != 0)
            fail("cannot listen");
        krvfuzz::checkSocketPlace("simbus answer", path);
    }
    ~Listener() { ::close(socket); }
    krvfuzz::ScratchFolder folder{"krv-simbus-answer"};
    std::string path;
    int socket = -1;
};

// A whole number from 0 to `largest`, written as one (no fraction).
std::optional<uint64_t> wholeNumber(const nlohmann::json& object, const char* key, uint64_t largest)
{
    if (!object.is_object() || !object.contains(key))
        return std::nullopt;
    const auto& value = object[key];
    if (value.is_number_unsigned())
        return value.get<uint64_t>() <= largest ? std::optional<uint64_t>(value.get<uint64_t>()) : std::nullopt;
    if (value.is_number_integer())
        return value.get<int64_t>() >= 0 && uint64_t(value.get<int64_t>()) <= largest
                   ? std::optional<uint64_t>(uint64_t(value.get<int64_t>()))
                   : std::nullopt;
    return std::nullopt;  // text, a fraction (1.0 too), anything else
}

bool wellFormed(const nlohmann::json& answer, const std::string& op)
{
    if (wholeNumber(answer, "seq", UINT64_MAX) != 1u)
        return false;
    const auto error = wholeNumber(answer, "error", 0xFFFFFFFFu);
    if (!error)
        return false;
    if (*error != 0)
        return !answer.contains("text") || answer["text"].is_string();
    if (op == "list") {
        if (!answer.contains("devices") || !answer["devices"].is_array())
            return false;
        for (const auto& device : answer["devices"])
            if (!device.is_object() || !device.contains("id") || !device["id"].is_string() ||
                device["id"].get<std::string>().empty() || !wholeNumber(device, "vendorId", 0xFFFF) ||
                !wholeNumber(device, "productId", 0xFFFF))
                return false;
    }
    if (op == "held" || op == "release")
        return wholeNumber(answer, op == "held" ? "held" : "released", 0xFFFFFFFFu).has_value();
    return true;
}

std::string hex4(uint64_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", unsigned(value));
    return text;
}

sim::busd::AnswerReport expectedReport(const nlohmann::json& answer, const std::string& op, const std::string& id)
{
    using utf8model::escape;
    sim::busd::AnswerReport report;
    report.status = 1;
    if (!wellFormed(answer, op))
        return report;  // err: the malformed line, checked by its start
    const uint64_t error = *wholeNumber(answer, "error", 0xFFFFFFFFu);
    if (error == 0 && op == "list")
        for (const auto& device : answer["devices"])
            report.out += escape(device["id"].get<std::string>()) + " 0x" +
                          hex4(*wholeNumber(device, "vendorId", 0xFFFF)) + ":0x" +
                          hex4(*wholeNumber(device, "productId", 0xFFFF)) + "\n";
    if (op == "held" || op == "release")
        if (const auto n = wholeNumber(answer, op == "held" ? "held" : "released", 0xFFFFFFFFu))
            report.out += std::to_string(*n) + "\n";
    const std::string subject = escape(id.empty() ? op : id);
    if (error == 0)
        report.status = 0;
    else if (answer.contains("text"))
        report.err = "krv-simbus: " + subject + ": " + escape(answer["text"].get<std::string>()) + "\n";
    else if (error == 2 && !id.empty())
        report.err = "krv-simbus: no device " + subject + "\n";
    else
        report.err = "krv-simbus: " + subject + ": error " + std::to_string(error) + "\n";
    return report;
}

// Each line of the text ends in a line end and holds no control.
bool printable(const std::string& text)
{
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos || (utf8model::escape(rest.substr(0, end)) != rest.substr(0, end)))
            return false;
        rest.remove_prefix(end + 1);
    }
    return true;
}

constexpr const char* kOps[] = {"list", "plug", "unplug", "reenumerate", "held", "release"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Listener listener;
    if (size < 2)
        return 0;
    const std::string op = kOps[data[0] % 6];
    const std::string id = op == "list" ? "" : std::string("vexa\x1b") + char('0' + data[0] % 10);
    std::string sent(reinterpret_cast<const char*>(data + 2), size - 2);
    // Blanks before the answer bring its line to the limit's edge.
    if ((data[0] & 0xE0) == 0xE0) {
        // Past the limit only: a line at it is read and parsed whole, which
        // takes seconds in this build (the line tests read one).
        constexpr int kEdges[] = {1, 2, 100, 4095, 4096, 4097, 9000, 70000};
        const size_t firstLine = std::min(sent.find('\n'), sent.size());
        const size_t wanted = size_t(int64_t(sim::busd::kMaxLineBytes) + kEdges[data[1] % 8]);
        sent.insert(0, wanted > firstLine ? wanted - firstLine : 0, ' ');
    }
    // The model's answer: the first line, when whole, within the limit and
    // an object.
    std::optional<nlohmann::json> expected;
    if (const size_t end = sent.find('\n'); end != std::string::npos && end <= sim::busd::kMaxLineBytes) {
        auto parsed = nlohmann::json::parse(sent.substr(0, end), nullptr, false);
        if (parsed.is_object())
            expected = std::move(parsed);
    }

    const krvfuzz::ClientGone gone;
    std::thread daemon(krvfuzz::serveOnce, listener.socket, sim::busd::greetingLine() + "\n" + sent, gone.fd());
    nlohmann::json request = {{"op", op}};
    if (!id.empty())
        request["id"] = id;
    std::string error;
    const auto answer = sim::busd::requestOnce(listener.path, request, error);
    gone.tell();
    daemon.join();

    if (answer.has_value() != expected.has_value() || (answer && *answer != *expected))
        fail(expected ? "the answer is not the daemon's first line" : "an answer is taken from no whole line");
    if (!answer) {
        if (error.empty())
            fail("no answer and no reason");
        return 0;
    }
    const auto report = sim::busd::reportAnswer(*answer, op, id);
    const auto model = expectedReport(*answer, op, id);
    if (report.out != model.out || report.status != model.status)
        fail(wellFormed(*answer, op) ? "a well-formed answer is not printed as it is"
                                     : "a malformed answer prints something or passes");
    if (!wellFormed(*answer, op) && !report.err.starts_with("krv-simbus: the bus daemon's answer is malformed: "))
        fail("a malformed answer is not refused with its line");
    if (wellFormed(*answer, op) && report.err != model.err)
        fail("a well-formed answer's error is not told as it is");
    if (!printable(report.out) || !printable(report.err) ||
        (!report.err.empty() && report.err.find('\n') + 1 != report.err.size()))
        fail("a printed line holds a control, or the error takes more than one line");
    return 0;
}
