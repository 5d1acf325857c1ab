// The simulated-bus client's reading of the daemon's lines: the input is what
// a daemon sends to a client that connects (answers and events) after its
// greeting; the client mirrors the devices the events plug, and its mirrored
// devices ask the daemon for reports and strings. Whatever the daemon sends,
// the client neither ends the process nor hangs: connecting gives a bus or a
// reason, and a mirrored device's questions get an answer or none once the
// daemon is gone.
//
// And what the connection gives is checked against a model of the protocol,
// up to the hello's answer (the daemon holds back the lines after it until
// the check is done), each line one JSON message:
// - a line that is no JSON object, or an object with no "event" whose "seq"
//   is no unsigned number, ends the connection: no bus; so does the end of
//   the lines (a last piece without its line end is none) before an answer
//   with "seq" 0 (the hello's);
// - an event "plugged" whose "device" is sound (see below) mirrors that
//   device (a later one of the same id gives it that identity); "unplugged"
//   with a sound device takes the mirror of its id off the bus; every other
//   event, or one with a device that is not sound, changes nothing;
// - once the hello is answered the bus shows exactly the mirrors plugged, each
//   with the vendor, product and version of its last "plugged" event.
// A sound device: "id" a non-empty string; "generation" an unsigned number;
// "vendorId", "productId" and "version" unsigned numbers up to 0xFFFF;
// "interface" a whole number from -1 to 2147483647; "installed" true or false;
// "descriptor" a text of hexadecimal digit pairs; "product", "manufacturer"
// and "serial", where present, texts.

#include "sim/bus.h"
#include "sim/busd/bus_client.h"
#include "sim/busd/busd_protocol.h"

#include "fuzz/fake_bus_daemon.h"
#include "fuzz/scratch_folder.h"

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "bus client: %s\n", what);
    std::abort();
}

int listenOn(const std::string& path)
{
    ::unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, 4) != 0)
        fail("cannot listen");
    return socket;
}

// An unsigned JSON number up to `largest`.
bool unsignedUpTo(const nlohmann::json& object, const char* key, uint64_t largest)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_number_unsigned() && it->get<uint64_t>() <= largest;
}

bool hexPairs(const std::string& text)
{
    if (text.size() % 2 != 0)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

struct Identity {
    uint16_t vendorId = 0, productId = 0, version = 0;
    bool operator==(const Identity&) const = default;
};

// The device of an event when it is sound: its id and identity.
std::optional<std::pair<std::string, Identity>> soundDevice(const nlohmann::json& message)
{
    const auto it = message.find("device");
    if (it == message.end() || !it->is_object())
        return std::nullopt;
    const nlohmann::json& d = *it;
    const auto id = d.find("id");
    const auto interface = d.find("interface");
    const auto installed = d.find("installed");
    const auto descriptor = d.find("descriptor");
    if (id == d.end() || !id->is_string() || id->get<std::string>().empty() ||
        !unsignedUpTo(d, "generation", UINT64_MAX) || !unsignedUpTo(d, "vendorId", 0xFFFF) ||
        !unsignedUpTo(d, "productId", 0xFFFF) || !unsignedUpTo(d, "version", 0xFFFF) || interface == d.end() ||
        !interface->is_number_integer() || installed == d.end() || !installed->is_boolean() ||
        descriptor == d.end() || !descriptor->is_string() || !hexPairs(descriptor->get<std::string>()))
        return std::nullopt;
    if (interface->is_number_unsigned() ? interface->get<uint64_t>() > 2147483647u : interface->get<int64_t>() < -1)
        return std::nullopt;
    for (const char* text : {"product", "manufacturer", "serial"})
        if (d.contains(text) && !d[text].is_string())
            return std::nullopt;
    return std::make_pair(id->get<std::string>(),
                          Identity{d["vendorId"].get<uint16_t>(), d["productId"].get<uint16_t>(), d["version"].get<uint16_t>()});
}

struct ModelRun {
    size_t helloLine = 0;  // the lines up to it (its own included) play before the check
    bool bus = false;
    std::map<std::string, Identity> mirrors;
};

ModelRun model(const std::vector<std::string>& lines)
{
    ModelRun run;
    for (size_t k = 0; k < lines.size(); ++k) {
        run.helloLine = k + 1;
        const auto message = nlohmann::json::parse(lines[k], nullptr, false);
        if (!message.is_object())
            return run;
        if (message.contains("event")) {
            const auto event = message["event"];
            const auto device = soundDevice(message);
            if (!event.is_string() || !device)
                continue;
            if (event == "plugged")
                run.mirrors[device->first] = device->second;
            else if (event == "unplugged")
                run.mirrors.erase(device->first);
            continue;
        }
        if (!unsignedUpTo(message, "seq", UINT64_MAX))
            return run;
        if (message["seq"].get<uint64_t>() == 0) {
            run.bus = true;
            return run;
        }
    }
    run.helloLine = lines.size();
    return run;
}

// The daemon's side: the greeting and the lines before the check, then,
// once `go` is set, the rest.
void serveInTwo(int listener, const std::string& first, const std::string& rest, std::shared_future<void> go, int gone)
{
    const int client = krvfuzz::acceptClient(listener, gone);
    if (client < 0)
        return;
    krvfuzz::sendAll(client, first);
    go.wait();
    krvfuzz::sendAll(client, rest);
    krvfuzz::finishClient(client);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const krvfuzz::ScratchFolder folder("krv-busc-fuzz");
    static const std::string path = (folder.path / "bus.sock").string();
    static const int listener = [] {
        const int socket = listenOn(path);
        krvfuzz::checkSocketPlace("bus client", path);
        return socket;
    }();

    // The daemon greets the client first, as the daemon does: the input
    // plays after the client has taken the peer for the daemon.
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (size_t at = 0; at < input.size();) {
        const size_t end = std::min(input.find('\n', at), input.size());
        lines.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    // A last piece without its line end is no message: the connection ends
    // before it.
    const bool tail = !input.empty() && input.back() != '\n';
    const ModelRun expected =
        model(tail ? std::vector<std::string>(lines.begin(), lines.end() - 1) : lines);
    std::string first = sim::busd::greetingLine() + "\n";
    std::string rest;
    for (size_t k = 0; k < lines.size(); ++k)
        (k < expected.helloLine ? first : rest) += lines[k] + (k + 1 < lines.size() || input.back() == '\n' ? "\n" : "");
    std::promise<void> go;
    const krvfuzz::ClientGone gone;
    std::thread daemon(serveInTwo, listener, std::cref(first), std::cref(rest), go.get_future().share(), gone.fd());
    // Without the hello's answer nothing is held back: the end of the lines
    // ends the connection.
    if (!expected.bus)
        go.set_value();

    std::string error;
    auto bus = sim::busd::connectBusDaemon(path, error);
    gone.tell();
    if (!bus && error.empty())
        fail("no bus and no reason");
    if (bool(bus) != expected.bus)
        fail(expected.bus ? "the hello's answer gives no bus" : "a bus is given without the hello's answer");
    if (bus) {
        std::map<std::string, Identity> shown;
        for (const auto& device : bus->devices()) {
            const sim::DeviceConfig config = device->config();
            shown[device->id()] = Identity{config.vendorId, config.productId, config.version};
        }
        if (shown != expected.mirrors)
            fail("the bus shows other devices than the daemon's events plugged");
    }
    if (expected.bus)
        go.set_value();
    if (bus) {
        for (const auto& device : bus->devices()) {
            std::vector<uint8_t> report(64, 0);
            report[0] = 0x05;
            device->answer(sim::Operation::GetFeature, report);
            std::wstring text;
            device->readIndexedString(1, text);
        }
    }
    bus.reset();
    daemon.join();
    return 0;
}
