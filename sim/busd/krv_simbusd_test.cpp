// The bus daemon's two programs as a user (root here) runs them: what
// krv-simbusd does with a file already at its socket's name, and whom
// krv-simbus talks to and what it prints of the daemon's text.

#include "sim/busd/bus_client.h"
#include "sim/busd/bus_server.h"
#include "sim/busd/busd_protocol.h"
#include "sim/device_model.h"
#include "sim/vexa/vexa_device.h"

#include "testsupport/temp_dir.h"
#include "testsupport/unix_socket.h"
#include "testsupport/eventually.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// What a program printed and how it ended.
struct Ran {
    int status = -1;     // the exit status, -1 when it did not exit normally
    std::string output;  // standard output
    std::string errors;  // standard error
    bool listening = false; // krv-simbusd said it listens (and was stopped then)
};

// Runs `args` with `setEnv` ("NAME=value") added to the environment and
// `unsetEnv` removed, until it ends. A daemon that says it listens is
// stopped with SIGTERM at once; one that neither ends nor listens within a
// long guard is killed, so that no failure hangs the test.
Ran run(const std::vector<std::string>& args, const std::vector<std::string>& setEnv = {},
        const std::vector<std::string>& unsetEnv = {})
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (const auto& drop : unsetEnv)
            dropped = dropped || name == drop;
        for (const auto& set : setEnv)
            dropped = dropped || name == set.substr(0, set.find('='));
        if (!dropped)
            environment.push_back(entry);
    }
    environment.insert(environment.end(), setEnv.begin(), setEnv.end());
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    Ran ran;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return ran;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return ran;
    }
    const auto guard = std::chrono::steady_clock::now() + krvtest::kHangBound;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&ran.output, &ran.errors};
    for (int open = 2; open > 0;) {
        if (std::chrono::steady_clock::now() > guard) {
            ::kill(child, SIGKILL);
            break;
        }
        if (::poll(fds, 2, 1000) < 0 && errno != EINTR)
            break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[k]->append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                fds[k].fd = -1;
                --open;
            }
        }
        if (!ran.listening && ran.output.find("listening on") != std::string::npos) {
            ran.listening = true;
            ::kill(child, SIGTERM);
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
        ran.status = WEXITSTATUS(status);
    return ran;
}

const std::string kDaemon = KRV_SIMBUSD;
const std::string kTool = KRV_SIMBUS;
const std::string kScenario = KRV_SIMBUS_SCENARIO;

// A socket of `type` bound at `path`, listening when asked.
int bound(const std::string& path, int type, bool listening)
{
    const int s = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(s, 4) != 0)) {
        if (s >= 0)
            ::close(s);
        return -1;
    }
    return s;
}

std::pair<dev_t, ino_t> identity(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {0, 0};
    return {st.st_dev, st.st_ino};
}

// krv-simbusd removes nothing at its socket's name but a socket its own
// record names that nobody listens on: another service's socket (a live
// datagram one, a stream one listening or not, even one that names itself
// in a record of its own) is left as it is, and one line names the path.
TEST(KrvSimbusd, LeavesEverySocketItDidNotMakeAndNamesThePath)
{
    krvtest::TempDir folder;
    const std::string path = (folder / "bus.sock").string();
    const std::string record = path + ".krv-simbusd";
    const struct {
        const char* name;
        int type;
        bool listening;
        bool forgedRecord;  // a record naming another socket's inode is beside it
        std::string said;
    } rows[] = {
        {"a live datagram socket", SOCK_DGRAM, false, false, path + " exists and is a socket the bus daemon did not make"},
        {"a live seqpacket socket", SOCK_SEQPACKET, true, false,
         path + " exists and is a socket the bus daemon did not make"},
        {"a silent stream socket", SOCK_STREAM, true, false,
         path + " exists and is a socket the bus daemon did not make"},
        {"a stream socket nobody listens on", SOCK_STREAM, false, false,
         path + " exists and is a socket the bus daemon did not make"},
        {"a stale stream socket beside a record of another", SOCK_STREAM, false, true,
         path + " exists and is a socket the bus daemon did not make"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int s = bound(path, row.type, row.listening);
        ASSERT_GE(s, 0);
        const auto before = identity(path);
        if (row.forgedRecord)
            krvtest::writeFile(record, "0 1 2\n");
        const Ran ran = run({kDaemon, kScenario, "--socket", path}, {}, {sim::busd::kSocketVariable});
        EXPECT_FALSE(ran.listening);
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.errors.rfind("krv-simbusd: " + row.said, 0), 0u) << ran.errors;
        EXPECT_EQ(std::count(ran.errors.begin(), ran.errors.end(), '\n'), 1) << ran.errors;
        EXPECT_EQ(identity(path), before) << "the socket was replaced";
        if (row.type == SOCK_DGRAM) {
            // Still the service's: a datagram sent to the name reaches it.
            const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            EXPECT_EQ(::sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address), 1);
            char byte = 0;
            EXPECT_EQ(::recv(s, &byte, 1, MSG_DONTWAIT), 1);
            ::close(sender);
        }
        ::close(s);
        fs::remove(path);
        fs::remove(record);
    }
}

// A daemon that was killed leaves its socket and its record: the next one
// takes that socket for stale and listens; a daemon that still listens there
// is named and left alone. Stopped, the daemon removes both files.
TEST(KrvSimbusd, ReplacesOnlyTheStaleSocketOfADaemonGone)
{
    krvtest::TempDir folder;
    const std::string path = (folder / "bus.sock").string();
    const std::string record = path + ".krv-simbusd";

    // Stopped, a daemon removes its socket and its record.
    {
        const Ran first = run({kDaemon, kScenario, "--socket", path}, {}, {sim::busd::kSocketVariable});
        ASSERT_TRUE(first.listening) << first.errors;
        EXPECT_EQ(first.status, 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
    }
    std::vector<std::string> argv = {kDaemon, kScenario, "--socket", path};
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t killed = 0;
    ASSERT_EQ(::posix_spawn(&killed, argv[0].c_str(), &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Until it has written its record: then it listens. Killed, it leaves
    // both files behind.
    for (int k = 0; k < 3000 && !fs::exists(fs::symlink_status(record)); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(fs::symlink_status(record)));

    // While it lives, another daemon leaves its socket alone.
    const Ran second = run({kDaemon, kScenario, "--socket", path}, {}, {sim::busd::kSocketVariable});
    EXPECT_FALSE(second.listening);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.errors, "krv-simbusd: a bus daemon already listens on " + path + "\n");

    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    ASSERT_TRUE(fs::exists(fs::symlink_status(path)));
    const Ran third = run({kDaemon, kScenario, "--socket", path}, {}, {sim::busd::kSocketVariable});
    EXPECT_TRUE(third.listening) << third.errors;
    EXPECT_EQ(third.status, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
}

// A scenario whose daemon answers (or not) within the test's time: the
// product's own seam for how long a client waits.
std::string scenarioFor(const fs::path& folder, const std::string& socket)
{
    const fs::path file = folder / "scenario.json";
    krvtest::writeFile(file, R"({"daemon": ")" + socket + R"(", "daemonTimeoutMs": 300, "devices": []})");
    return file.string();
}

// krv-simbus sends nothing to a peer that has not said it is the bus daemon
// (another service's stream socket, silent or speaking first), and names it
// in one line.
TEST(KrvSimbus, SendsNothingToAPeerThatIsNotTheDaemon)
{
    const struct {
        const char* name;
        std::string first;
        std::string said;
    } rows[] = {
        {"a silent stream socket", "", " gave no greeting of the bus daemon within 300 ms: not used\n"},
        {"a stream socket speaking first", "+OK ready\r\n",
         " is not the bus daemon's: its first line is no greeting of the bus daemon\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        krvtest::TempDir folder;
        const std::string path = (folder / "service.sock").string();
        const int listener = bound(path, SOCK_STREAM, true);
        ASSERT_GE(listener, 0);
        auto received = std::async(std::launch::async, [&] {
            pollfd waiting{listener, POLLIN, 0};
            if (::poll(&waiting, 1, krvtest::kHangBoundMs) != 1)
                return std::string("(no connection)");
            const int peer = ::accept(listener, nullptr, nullptr);
            if (!row.first.empty())
                (void)sim::busd::sendAll(peer, row.first);
            std::string got;
            timeval guard{30, 0};
            ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
            char buffer[4096];
            for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0;)
                got.append(buffer, size_t(n));
            ::close(peer);
            return got;
        });
        const std::string scenario = scenarioFor(folder.path(), path);
        const Ran ran = run({kTool, "list"}, {"KRV_SIM_SCENARIO=" + scenario}, {sim::busd::kSocketVariable});
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.output, "");
        EXPECT_EQ(ran.errors, "krv-simbus: " + scenario + ": \"daemon\": the socket " + path + row.said)
            << ran.errors;
        EXPECT_EQ(received.get(), "");
        ::close(listener);
    }
}

// What krv-simbus prints of the daemon's text is escaped: a device id with
// terminal controls, a carriage return and a right-to-left override is
// listed as text.
TEST(KrvSimbus, ListsTheDaemonsDeviceIdsEscaped)
{
    krvtest::TempDir folder;
    const std::string path = (folder / "bus.sock").string();
    auto bus = std::make_shared<sim::Bus>();
    bus->plug(sim::vexa::vexaConfig("vexa\x1b]0;owned\x07\r\xe2\x80\xae"));
    sim::busd::BusServer server(bus, path);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const Ran ran = run({kTool, "--socket", path, "list"}, {}, {"KRV_SIM_SCENARIO"});
    EXPECT_EQ(ran.status, 0) << ran.errors;
    EXPECT_EQ(ran.output, "vexa\\x1b]0;owned\\x07\\r\\u202e 0x095D:0x9160\n");
    server.stop();
}

// A variable naming a socket that does not exist says so, with the
// variable and the path.
TEST(KrvSimbus, NamesASocketThatDoesNotExist)
{
    krvtest::TempDir folder;
    const std::string path = (folder / "missing.sock").string();
    const Ran ran = run({kTool, "list"}, {std::string(sim::busd::kSocketVariable) + "=" + path}, {"KRV_SIM_SCENARIO"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.errors, "krv-simbus: KRV_SIM_BUS_SOCKET=" + path + " does not exist (no bus daemon listens there)\n");
}

// A krv-simbusd of the demo scenario listening at `path` (its pid, 0 when it
// did not start). Under AddressSanitizer freed memory is used again at once,
// as the C library does, so that its resident memory shows what it keeps.
pid_t startDaemon(const std::string& path)
{
    std::vector<std::string> environment;
    std::string asan = "ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
            asan += ":" + entry.substr(13);
        else if (entry.rfind(std::string(sim::busd::kSocketVariable) + "=", 0) != 0)
            environment.push_back(entry);
    }
    environment.push_back(asan);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv = {kDaemon, kScenario, "--socket", path};
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t daemon = 0;
    const int spawned = ::posix_spawn(&daemon, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // It says it listens once it does; a daemon that ends first closes the pipe.
    std::string said;
    char buffer[256];
    for (ssize_t n; spawned == 0 && said.find('\n') == std::string::npos &&
                    (n = ::read(out[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            said.append(buffer, size_t(n));
    ::close(out[0]);
    if (spawned != 0)
        return 0;
    if (said.rfind("listening on", 0) != 0) {
        ::kill(daemon, SIGKILL);
        ::waitpid(daemon, nullptr, 0);
        return 0;
    }
    return daemon;
}

size_t residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoul(line.substr(6));
    return 0;
}

// A raw connection to the daemon at `path`, its greeting read; -1 when none.
int connectDaemon(const std::string& path)
{
    const int s = krvtest::connectUnix(path);
    if (s < 0)
        return -1;
    std::string pending;
    if (!sim::busd::readLine(s, pending) || !pending.empty()) {
        ::close(s);
        return -1;
    }
    return s;
}

// Reads lines (events among them) until the answer to request `seq`.
std::optional<nlohmann::json> answerTo(int socket, std::string& pending, uint64_t seq)
{
    while (const auto line = sim::busd::readLine(socket, pending)) {
        auto message = nlohmann::json::parse(*line, nullptr, false);
        if (message.is_object() && !message.contains("event") && message.value("seq", uint64_t(0)) == seq)
            return message;
    }
    return std::nullopt;
}

constexpr const char* kUpdated = "vexa-headset";

// What an update asks of the daemon, on a connection of its own: events, the
// device's lock, its reports, its re-enumeration, the lock let go. False
// when the daemon did not answer all of it.
bool updateRound(const std::string& path, int writes)
{
    const int s = connectDaemon(path);
    if (s < 0)
        return false;
    std::string pending;
    uint64_t seq = 0;
    const auto ask = [&](nlohmann::json request) -> std::optional<nlohmann::json> {
        request["seq"] = ++seq;
        if (!sim::busd::sendLine(s, request.dump()))
            return std::nullopt;
        return answerTo(s, pending, seq);
    };
    bool done = ask({{"op", "hello"}, {"events", true}}).has_value();
    // A client killed just before may hold the lock until the daemon has
    // seen its connection end.
    auto lock = done ? ask({{"op", "lock"}, {"id", kUpdated}}) : std::nullopt;
    for (int k = 0; k < 100000 && lock && lock->value("error", 0) == sim::busd::kLockBusyError; ++k)
        lock = ask({{"op", "lock"}, {"id", kUpdated}});
    const auto list = lock ? ask({{"op", "list"}}) : std::nullopt;
    uint64_t generation = 0;
    for (const auto& device : list ? (*list)["devices"] : nlohmann::json::array())
        if (device.value("id", "") == kUpdated)
            generation = device.value("generation", uint64_t(0));
    done = lock && lock->value("error", 1) == 0 && generation != 0;
    // The reports go out together and their answers are read after them.
    std::string batch;
    for (int k = 0; done && k < writes; ++k)
        batch += nlohmann::json{{"op", "write"}, {"seq", seq + 1 + uint64_t(k)}, {"id", kUpdated},
                                {"generation", generation}, {"report", "02" + std::string(126, '0')}}
                     .dump() + "\n";
    if (done && sim::busd::sendAll(s, batch)) {
        seq += uint64_t(writes);
        done = answerTo(s, pending, seq).has_value();
    }
    done = done && ask({{"op", "getFeature"}, {"id", kUpdated}, {"generation", generation}, {"length", 64},
                        {"reportId", 1}});
    done = done && ask({{"op", "reenumerate"}, {"id", kUpdated}, {"productId", 0x4319}});
    done = done && ask({{"op", "unlock"}, {"token", (*lock)["token"]}});
    ::close(s);
    return done;
}

// The generation of the updated device, as the daemon names it (0: none).
uint64_t generationOf(const std::string& path)
{
    std::string error;
    const auto list = sim::busd::requestOnce(path, {{"op", "list"}}, error);
    for (const auto& device : list ? (*list)["devices"] : nlohmann::json::array())
        if (device.value("id", "") == kUpdated)
            return device.value("generation", uint64_t(0));
    return 0;
}

// A client killed in the middle of its update: a child process that
// connects, asks for events and the device's lock, then sends reports until
// the signal comes.
bool killedClient(const std::string& path)
{
    const std::string start = "{\"op\":\"hello\",\"events\":true,\"seq\":1}\n{\"op\":\"lock\",\"seq\":2,\"id\":\"" +
                              std::string(kUpdated) + "\"}\n";
    const std::string report = nlohmann::json{{"op", "write"}, {"seq", 3}, {"id", kUpdated},
                                              {"generation", generationOf(path)}, {"report", "02" + std::string(126, '0')}}
                                   .dump() + "\n";
    const char* const lockAnswered = "\"seq\":2";
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return false;
    const int s = connectDaemon(path);
    const pid_t child = s < 0 ? -1 : ::fork();
    if (child == 0) {
        // Only system calls after the fork. Once the lock is answered (taken,
        // or busy while the daemon has not yet seen the last client go), the
        // parent is told and the reports go on until the signal.
        static char received[1 << 16];
        size_t length = 0;
        (void)!::write(s, start.data(), start.size());
        for (ssize_t n; !::memmem(received, length, lockAnswered, std::strlen(lockAnswered)) &&
                        length < sizeof received && (n = ::read(s, received + length, sizeof received - length)) > 0;)
            length += size_t(n);
        (void)!::write(ready[1], "x", 1);
        for (char buffer[4096];;)
            if (::write(s, report.data(), report.size()) <= 0 || ::read(s, buffer, sizeof buffer) <= 0)
                ::_exit(0);
    }
    ::close(ready[1]);
    if (s >= 0)
        ::close(s);
    if (child <= 0) {
        ::close(ready[0]);
        return false;
    }
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return started;
}

// The daemon keeps nothing of the work it did: after a warm-up its memory
// stays where it was over a hundred updates of 320 reports, and over two
// hundred clients killed in the middle of theirs (each update's reports once
// piled up in its device's record of writes). One daemon per case, each case
// a share of the work that fits its time on a loaded machine.
class KrvSimbusdMemory : public testing::Test {
protected:
    void SetUp() override
    {
        daemon_ = startDaemon(path_);
        ASSERT_GT(daemon_, 0);
    }
    // A test that stops early leaves no daemon behind.
    void TearDown() override
    {
        if (daemon_ > 0 && ::kill(daemon_, SIGKILL) == 0)
            ::waitpid(daemon_, nullptr, 0);
    }
    // Each update's reports go out in one batch: what a round costs besides
    // its reports (a connection, the lock, a re-enumeration) is paid ten times
    // less often than with updates of 32, for the same number of reports.
    int updates(int count)
    {
        constexpr int kWrites = 320;
        int done = 0;
        for (int k = 0; k < count; ++k)
            done += updateRound(path_, kWrites) ? 1 : 0;
        return done;
    }
    int kills(int count)
    {
        int done = 0;
        for (int k = 0; k < count; ++k)
            done += killedClient(path_) ? 1 : 0;
        return done;
    }
    size_t resident() const { return residentKiB(daemon_); }
    void stopsCleanly()
    {
        ::kill(daemon_, SIGTERM);
        int status = 0;
        ASSERT_EQ(::waitpid(daemon_, &status, 0), daemon_);
        daemon_ = 0;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    krvtest::TempDir folder_;
    const std::string path_ = (folder_ / "bus.sock").string();
    pid_t daemon_ = 0;
};

TEST_F(KrvSimbusdMemory, StaysFlatOverAHundredUpdates)
{
    EXPECT_EQ(updates(10), 10);
    const size_t warm = resident();
    EXPECT_EQ(updates(90), 90);
    const size_t updated = resident();
    std::printf("daemon resident: %zu kB warm, %zu kB after 90 updates more\n", warm, updated);
    // 28,800 reports more once took 3 MB and more (about 110 bytes each).
    EXPECT_LT(updated, warm + 2048);
    stopsCleanly();
}

TEST_F(KrvSimbusdMemory, StaysFlatOverTwoHundredKilledClients)
{
    EXPECT_EQ(updates(2), 2);
    EXPECT_EQ(kills(20), 20);
    const size_t warm = resident();
    EXPECT_EQ(kills(180), 180);
    // The last killed client's connection is reaped once an update has come after it.
    EXPECT_EQ(updates(1), 1);
    const size_t killed = resident();
    std::printf("daemon resident: %zu kB warm, %zu kB after 180 kills more\n", warm, killed);
    EXPECT_LT(killed, warm + 2048);
    stopsCleanly();
}

} // namespace
