#pragma once

// The simulated bus daemon's wire: one JSON object per line over a Unix
// stream socket, both ways.
//
// The daemon's first line on every connection names it:
//   {"daemon":"krv-simbusd","event":"greeting"}
// and a client reads it before it sends anything: a peer whose first line is
// not that is no bus daemon, and the client talks to it no further. A
// connection over the daemon's limit gets instead, as its only line,
//   {"daemon":"krv-simbusd","event":"refused","text":..}
// (so it is read before the client writes, and the daemon's close never
// resets a connection with a request unread).
// Requests (client -> daemon), each with a "seq" number the answer repeats:
//   {"op":"hello","events":true}                 events from now on (the plugged
//                                                devices first, as "plugged")
//   {"op":"setFeature"|"write"|"setOutput","id":..,"generation":..,"report":"<hex>"}
//   {"op":"getFeature"|"getInput","id":..,"generation":..,"length":n,"reportId":n}
//   {"op":"indexedString","id":..,"generation":..,"index":n}
//   {"op":"plug"|"unplug","id":..}  {"op":"reenumerate","id":..,"productId":n}
//   {"op":"list"}
//   {"op":"held","id":..}                        the input reports the device
//                                                holds back: answer "held": n
//   {"op":"release","id":..}                     sends them ("released": n),
//                                                answered once they are on the
//                                                clients' sockets
//   {"op":"lock","id":..}                        the device's update lock; the
//                                                answer's "token" names it (error
//                                                170 when another holds it)
//   {"op":"unlock","token":n}                    a lock of this connection's; all
//                                                of them go when it ends
// Answers: {"seq":n,"error":<Windows error number>, ...("report", "text", "devices")}
// Events (daemon -> client): {"event":"plugged"|"unplugged","device":{...}}
//   and {"event":"input","id":..,"report":"<hex>"}.
// A line that is not such a request ends that client's connection.

#include "sim/device_model.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::env {
struct Place;
}

namespace sim::busd {

// The environment variable that names the daemon's socket (over the
// scenario's "daemon" entry).
inline constexpr const char* kSocketVariable = "KRV_SIM_BUS_SOCKET";
inline constexpr size_t kMaxLineBytes = 1u << 20;
// The name the daemon gives in its first line.
inline constexpr const char* kDaemonName = "krv-simbusd";
// The longest first line a client reads from a peer.
inline constexpr size_t kMaxGreetingBytes = 4096;
// The longest a scenario's "daemonTimeoutMs" may make a client wait.
inline constexpr std::chrono::milliseconds kMaxRequestTimeout{60000};
// The answer's error for a device whose update lock another holds (ERROR_BUSY).
inline constexpr uint32_t kLockBusyError = 170;

// The daemon's first line on a connection it serves, and on one over its limit.
std::string greetingLine();
std::string refusalLine(const std::string& text);

std::string toHex(const std::vector<uint8_t>& bytes);
// Nothing when the text is not an even number of hex digits.
std::optional<std::vector<uint8_t>> fromHex(const std::string& text);

// The field `key` of `object` when it holds a whole number from 0 to
// `largest`; nothing for a missing field, text, a negative or fractional
// number or one out of range (1e30 among them), so that no number from a
// message is converted before it is known to fit.
std::optional<uint64_t> unsignedField(const nlohmann::json& object, const char* key, uint64_t largest);

nlohmann::json configToJson(const DeviceConfig& config, uint64_t generation);
// Throws std::invalid_argument for a malformed device.
DeviceConfig configFromJson(const nlohmann::json& device, uint64_t& generation);

// Socket helpers; all return false (nothing) once the peer is gone.
bool sendLine(int socket, const std::string& line);
// Sends all of `data`, retrying short sends.
bool sendAll(int socket, const std::string& data);
// Reads up to the next '\n' (kept out) with `pending` holding what came after.
// Nothing at the end of the stream or for a line longer than kMaxLineBytes.
std::optional<std::string> readLine(int socket, std::string& pending);

// The daemon's socket of a scenario: the variable's value, else the
// scenario file's "daemon" entry; nothing when neither names one. A value a
// process may not use (for a privileged one: a path that fails the walk) is
// no fallback: nothing, with `refused` saying which value and why in one line.
std::optional<platform::env::Place> daemonSocketFor(const platform::env::Place& scenario, std::string& refused);
std::optional<platform::env::Place> daemonSocketFor(const std::string& scenarioFile, std::string& refused);
// The text of the socket alone (for messages and tests).
std::optional<std::string> daemonSocketFor(const std::string& scenarioFile);
// The socket named by the variable alone, as above.
std::optional<platform::env::Place> socketFromEnvironment(std::string& refused);
// A socket named as an option (`origin`), checked the same way.
std::optional<platform::env::Place> socketPlace(const std::string& origin, const std::string& path, std::string& refused);
// A client's error about the socket at `socket`, named by the variable or
// option that gave it: "ORIGIN: error", or the error alone where it names
// "ORIGIN=" itself.
std::string namedBy(const platform::env::Place& socket, const std::string& error);
// The scenario file's "daemonTimeoutMs" entry: how long a request to the
// daemon waits for its answer (0 when the file names none), a minute at most.
std::chrono::milliseconds daemonTimeoutFor(const platform::env::Place& scenario);
std::chrono::milliseconds daemonTimeoutFor(const std::string& scenarioFile);

} // namespace sim::busd
