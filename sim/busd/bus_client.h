#pragma once

// A process's view of the simulated bus that a daemon (bus_server.h) runs:
// a local sim::Bus whose devices mirror the daemon's. Each mirrored device
// forwards what the host does to the daemon's device, and the daemon's
// plugs, removals, re-enumerations and input reports are played on the local
// bus, so the simulated HID backend and notification monitor work on it
// unchanged. When the daemon goes away, its devices are removed.

#include "sim/bus.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::env {
struct Place;
}

namespace sim::busd {

// How long a request (and the first hello) may wait for the daemon's answer
// before the daemon is taken for gone: the connection is dropped and its
// devices leave the bus, as when the daemon exits.
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{10000};
// Sets it for this process (0: the default); scenarios name it with
// "daemonTimeoutMs".
void setRequestTimeout(std::chrono::milliseconds timeout);

// Connects and waits for the devices present; null (with the reason) when
// the daemon cannot be reached or its socket belongs to another user. The
// bus keeps the connection for its lifetime.
std::shared_ptr<Bus> connectBusDaemon(const std::string& socketPath, std::string& error);
// The same for a socket whose folder was opened (platform::env): connected to
// through that folder's descriptor.
std::shared_ptr<Bus> connectBusDaemon(const platform::env::Place& socket, std::string& error);

// One request and its answer, for scripts and tests (krv-simbus). Nothing
// when the daemon cannot be reached or gives no answer.
std::optional<nlohmann::json> requestOnce(const std::string& socketPath, const nlohmann::json& request,
                                          std::string& error);
std::optional<nlohmann::json> requestOnce(const platform::env::Place& socket, const nlohmann::json& request,
                                          std::string& error);

namespace testhooks {
// Runs on the requesting thread between a request's check of the connection
// and its send (null: nothing), so that a test can close the connection there.
void setBeforeRequestSent(std::function<void()> hook);
void beforeRequestSent();
// The clock that the request time-out runs on (null: the steady clock), so
// that a test steps it: a wait on a test's clock looks at it again every few
// milliseconds of real time. The kernel's own time-outs of a connect and a
// send stay on real time.
void setRequestClock(std::function<std::chrono::steady_clock::time_point()> now);
} // namespace testhooks

} // namespace sim::busd
