/*
 * Turns the daemon's messages into text lines and back, and works out which socket a scenario or
 * the environment names. Devices travel as JSON with their bytes in hex; the reading side checks
 * each number's range before narrowing it. Lines go out through one send loop and come in through
 * a reader whose leftover bytes the caller keeps between calls. The socket lookups try the
 * environment variable first and then the scenario file, handing back a usable place, a refusal
 * text, or neither.
 */
#include "sim/busd/busd_protocol.h"

#include "platform/env/environment.h"

#include "platform/text/control_escape.h"
#include "platform/text/text_convert.h"
#include "sim/scenario.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace sim::busd {

std::string greetingLine()
{
    return nlohmann::json{{"event", "greeting"}, {"daemon", kDaemonName}}.dump();
}

std::string refusalLine(const std::string& text)
{
    return nlohmann::json{{"event", "refused"}, {"daemon", kDaemonName}, {"text", text}}.dump();
}

std::string toHex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // The high half goes first, so 0xAF becomes "af" and 0x05 becomes "05".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::optional<std::vector<uint8_t>> fromHex(const std::string& text)
{
    // Empty text passes this check and yields an empty vector, which is a value and not a failure.
    if (text.size() % 2)
        return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> out(text.size() / 2);
    for (size_t k = 0; k < out.size(); ++k) {
        const int hi = digit(text[2 * k]);
        const int lo = digit(text[2 * k + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // Neither digit is -1 here, so the result lies in 0 to 255: "1f" gives 1 * 16 + 15 = 31.
        out[k] = uint8_t(hi * 16 + lo);
    }
    return out;
}

std::optional<uint64_t> unsignedField(const nlohmann::json& object, const char* key, uint64_t largest)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    // The library's parser stores non-negative whole numbers as unsigned, and these can exceed
    // what int64_t holds, so they are read and compared as uint64_t. Below, a signed value is
    // tested for being negative before its cast, since -1 would otherwise become a huge number.
    if (it->is_number_unsigned()) {
        const uint64_t value = it->get<uint64_t>();
        return value <= largest ? std::optional<uint64_t>(value) : std::nullopt;
    }
    const int64_t value = it->get<int64_t>();
    if (value < 0 || uint64_t(value) > largest)
        return std::nullopt;
    return uint64_t(value);
}

nlohmann::json configToJson(const DeviceConfig& c, uint64_t generation)
{
    nlohmann::json j = {{"id", c.id},
                        {"generation", generation},
                        {"vendorId", c.vendorId},
                        {"productId", c.productId},
                        {"version", c.version},
                        {"interface", c.interfaceNumber},
                        {"installed", c.installed},
                        {"descriptor", toHex(c.descriptor)}};
    // An unset optional string leaves its key out altogether, and configFromJson turns the missing
    // key back into an unset optional; an empty string that is set survives the trip.
    if (c.product)
        j["product"] = platform::text::wideToUtf8(*c.product);
    if (c.manufacturer)
        j["manufacturer"] = platform::text::wideToUtf8(*c.manufacturer);
    if (c.serial)
        j["serial"] = platform::text::wideToUtf8(*c.serial);
    return j;
}

DeviceConfig configFromJson(const nlohmann::json& j, uint64_t& generation)
{
    try {
        const auto number = [&j](const char* key, uint64_t largest) {
            const auto value = unsignedField(j, key, largest);
            if (!value)
                throw std::invalid_argument(std::string("bad device field ") + key);
            return *value;
        };
        DeviceConfig c;
        c.id = j.at("id").get<std::string>();
        // This writes the caller's variable before the later fields are checked, so after a throw
        // its value must not be relied on.
        generation = number("generation", UINT64_MAX);
        c.vendorId = uint16_t(number("vendorId", 0xFFFF));
        c.productId = uint16_t(number("productId", 0xFFFF));
        c.version = uint16_t(number("version", 0xFFFF));
        const auto& interface = j.at("interface");
        // Unlike the other numbers this one may be -1, so unsignedField cannot serve here.
        if (!interface.is_number_integer() || interface.get<int64_t>() < -1 || interface.get<int64_t>() > INT32_MAX)
            throw std::invalid_argument("bad device field interface");
        c.interfaceNumber = int(interface.get<int64_t>());
        c.installed = j.at("installed").get<bool>();
        auto descriptor = fromHex(j.at("descriptor").get<std::string>());
        if (!descriptor || c.id.empty())
            throw std::invalid_argument("bad device");
        c.descriptor = std::move(*descriptor);
        if (j.contains("product"))
            c.product = platform::text::utf8ToWide(j["product"].get<std::string>());
        if (j.contains("manufacturer"))
            c.manufacturer = platform::text::utf8ToWide(j["manufacturer"].get<std::string>());
        if (j.contains("serial"))
            c.serial = platform::text::utf8ToWide(j["serial"].get<std::string>());
        return c;
    } catch (const nlohmann::json::exception& e) {
        // A missing key or a wrong JSON type surfaces as the library's own exception; rethrowing
        // it gives callers the same type as the explicit checks above.
        throw std::invalid_argument(e.what());
    }
}

// The line must hold no line feed of its own, or the peer would read two lines; JSON from dump()
// meets this because line feeds inside strings are escaped.
bool sendLine(int socket, const std::string& line) { return sendAll(socket, line + "\n"); }

bool sendAll(int socket, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a closed peer show up as an error return; without it SIGPIPE would by
        // default end the process.
        const ssize_t n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Buffered bytes are searched before the socket is read, so with "a\nb\nc" pending two calls
// return "a" and "b" without a recv, and "c" waits for its line end. Use one `pending` per
// connection and pass it to each call, or bytes already received are lost.
std::optional<std::string> readLine(int socket, std::string& pending)
{
    for (;;) {
        const auto end = pending.find('\n');
        // The limit holds however the bytes came: a line end in the piece
        // that crossed it lets no longer line through.
        if (end != std::string::npos && end > kMaxLineBytes)
            return std::nullopt;
        if (end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        // Exactly kMaxLineBytes without a line end is still allowed, as the next byte may be that
        // end. Stopping above it bounds what a peer can make this buffer hold.
        if (pending.size() > kMaxLineBytes)
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed its side; an unfinished last line stays in `pending` and is
        // not returned.
        if (n <= 0)
            return std::nullopt;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

namespace {

// The scenario as the one scenario reader gives it; null when it cannot be
// read (the scenario's own loading reports the fault).
nlohmann::json scenarioOrNull(const platform::env::Place& scenario)
{
    try {
        return readScenarioFile(scenario);
    } catch (const ScenarioError&) {
        return nullptr;
    }
}

} // namespace

std::optional<platform::env::Place> socketPlace(const std::string& origin, const std::string& path, std::string& refused)
{
    std::string why;
    auto place = platform::env::openValue(origin, path, platform::env::PathKind::TemporaryFile, &why);
    // An empty path counts as no socket named, so `refused` stays untouched. It is never cleared
    // here either: callers pass it in empty and tell the two failures apart by it.
    if (!place && !path.empty())
        refused = platform::text::escapeControls(origin + "=" + path + " cannot be used: " + why);
    return place;
}

std::optional<platform::env::Place> socketFromEnvironment(std::string& refused)
{
    return socketPlace(kSocketVariable, platform::env::text(kSocketVariable).value_or(""), refused);
}

std::optional<platform::env::Place> daemonSocketFor(const platform::env::Place& scenario, std::string& refused)
{
    // A variable that is set decides alone: if its path is refused, the scenario's entry is not
    // tried.
    if (!platform::env::text(kSocketVariable).value_or("").empty())
        return socketFromEnvironment(refused);
    const nlohmann::json root = scenarioOrNull(scenario);
    // The order matters: `root` is const, and [] with an absent key is undefined on a const
    // object, so contains() must come first. A null root from an unreadable scenario stops at
    // is_object().
    if (root.is_object() && root.contains("daemon") && root["daemon"].is_string() &&
        !root["daemon"].get<std::string>().empty())
        return socketPlace(scenario.text + ": \"daemon\"", root["daemon"].get<std::string>(), refused);
    return std::nullopt;
}

std::optional<platform::env::Place> daemonSocketFor(const std::string& scenarioFile, std::string& refused)
{
    if (!platform::env::text(kSocketVariable).value_or("").empty())
        return socketFromEnvironment(refused);
    return daemonSocketFor(scenarioPlace(scenarioFile), refused);
}

std::optional<std::string> daemonSocketFor(const std::string& scenarioFile)
{
    // The reason is dropped, so callers of this overload cannot tell a refused socket from none.
    std::string refused;
    if (const auto place = daemonSocketFor(scenarioFile, refused))
        return place->text;
    return std::nullopt;
}

std::string namedBy(const platform::env::Place& socket, const std::string& error)
{
    // With origin "--socket", the error "timed out" becomes "--socket: timed out", while one
    // starting "--socket=" is kept, so the origin is not named twice.
    return error.starts_with(socket.origin + "=") ? error : socket.origin + ": " + error;
}

std::chrono::milliseconds daemonTimeoutFor(const platform::env::Place& scenario)
{
    const nlohmann::json root = scenarioOrNull(scenario);
    const auto value = unsignedField(root, "daemonTimeoutMs", UINT64_MAX);
    // The cap is applied while the value is still unsigned, so a huge entry cannot turn negative
    // in the signed milliseconds: 90000 gives 60000, and 300 stays 300.
    return std::chrono::milliseconds(std::min<uint64_t>(value.value_or(0), uint64_t(kMaxRequestTimeout.count())));
}

std::chrono::milliseconds daemonTimeoutFor(const std::string& scenarioFile)
{
    return daemonTimeoutFor(scenarioPlace(scenarioFile));
}

} // namespace sim::busd
