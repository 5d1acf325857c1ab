// The bus daemon with its clients in one process: each client is a mirrored
// bus seen through the simulated HID backend, as another process sees it.

#include "sim/busd/bus_client.h"
#include "sim/busd/bus_server.h"
#include "sim/busd/busd_protocol.h"
#include "sim/device_model.h"
#include "sim/input_queue.h"
#include "sim/scenario.h"

#include "platform/hid/sim_backend.h"
#include "platform/process/process_owner.h"
#include "platform/text/control_escape.h"
#include "sim/vexa/vexa_device.h"
#include "testsupport/event.h"
#include "testsupport/eventually.h"
#include "testsupport/isolated_run.h"
#include "testsupport/joining_thread.h"
#include "testsupport/own_mounts_check.h"
#include "testsupport/silent_fuse.h"
#include "testsupport/process_use.h"
#include "testsupport/unix_socket.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A name in this test process's own scratch folder: a socket or file name in
// the shared temporary folder would be another run's too (a process id is
// unique in one PID namespace only).
std::string ownName(const std::string& name) { return (krvtest::processScratch() / name).string(); }

using namespace std::chrono_literals;
using platform::hid::kHidInterfaceClass;

// What a test waits for here comes (an answer, an event, a close): the
// bound only turns a hang into a failure.
constexpr std::chrono::seconds kHang = krvtest::kHangBound;
using krvtest::eventually;

// The client's request time-out for a scope of a test, the default after it
// on every way out.
class ScopedRequestTimeout {
public:
    explicit ScopedRequestTimeout(std::chrono::milliseconds timeout) { sim::busd::setRequestTimeout(timeout); }
    ~ScopedRequestTimeout() { sim::busd::setRequestTimeout(0ms); }
    ScopedRequestTimeout(const ScopedRequestTimeout&) = delete;
    ScopedRequestTimeout& operator=(const ScopedRequestTimeout&) = delete;
};

// Plug and unplug events of one client's bus, waited for by count.
class EventLog {
public:
    explicit EventLog(std::shared_ptr<sim::Bus> bus) : bus_(std::move(bus))
    {
        id_ = bus_->addListener([this](const sim::BusEvent& e) {
            if (e.kind == sim::BusEvent::Kind::Power)
                return;
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back((e.kind == sim::BusEvent::Kind::Plugged ? "+" : "-") + e.config.id + ":" +
                              std::to_string(e.config.productId));
            changed_.notify_all();
        });
    }
    ~EventLog() { bus_->removeListener(id_); }
    std::vector<std::string> waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kHang, [&] { return events_.size() >= count; });
        return events_;
    }

private:
    std::shared_ptr<sim::Bus> bus_;
    sim::Bus::ListenerId id_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

class BusDaemonTest : public testing::Test {
protected:
    BusDaemonTest()
    {
        static int serial = 0;
        path_ = ownName("krv-busd-" + std::to_string(++serial) + ".sock");
        device_ = bus_->plug(sim::vexa::vexaConfig("vexa"));
        device_->setFeatureReport({0x05, 0x11, 0x22, 0x33});
        server_ = std::make_unique<sim::busd::BusServer>(bus_, path_);
        std::string error;
        EXPECT_TRUE(server_->start(error)) << error;
    }

    // A server of the same bus with other limits in place of the first.
    void restartWith(const std::function<void(sim::busd::BusServer&)>& limits)
    {
        server_.reset();
        server_ = std::make_unique<sim::busd::BusServer>(bus_, path_);
        limits(*server_);
        std::string error;
        ASSERT_TRUE(server_->start(error)) << error;
    }

    std::shared_ptr<sim::Bus> connect()
    {
        std::string error;
        auto bus = sim::busd::connectBusDaemon(path_, error);
        EXPECT_TRUE(bus) << error;
        return bus;
    }

    std::shared_ptr<sim::Bus> bus_ = std::make_shared<sim::Bus>();
    std::string path_;
    std::shared_ptr<sim::DeviceModel> device_;
    std::unique_ptr<sim::busd::BusServer> server_;
};

// A raw connection, nothing read from it yet.
int connectBare(const std::string& path)
{
    const int s = krvtest::connectUnix(path);
    if (s < 0)
        return -1;
    timeval limit{kHang.count(), 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return s;
}

// A raw connection to the daemon, whose first line, its greeting, is read.
int connectRaw(const std::string& path)
{
    const int s = connectBare(path);
    if (s < 0)
        return -1;
    std::string pending;
    const auto greeting = sim::busd::readLine(s, pending);
    EXPECT_EQ(greeting, sim::busd::greetingLine());
    EXPECT_EQ(pending, "");
    return s;
}

// Through `client`, the daemon's one device answers with the feature report
// every test here gives it.
void expectFeatureAnswered(const std::shared_ptr<sim::Bus>& client)
{
    ASSERT_TRUE(client);
    platform::hid::SimBackend hid(client);
    const auto paths = hid.enumerate(kHidInterfaceClass);
    ASSERT_EQ(paths.size(), 1u);
    uint32_t status = 0;
    auto connection = hid.open(paths[0].path, status);
    ASSERT_TRUE(connection);
    std::vector<uint8_t> buffer(4, 0);
    buffer[0] = 0x05;
    EXPECT_EQ(connection->getFeature(buffer), 0u);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x05, 0x11, 0x22, 0x33}));
}

TEST_F(BusDaemonTest, TwoClientsSeeOneDeviceAndReachIt)
{
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto a = connect();
    auto b = connect();
    ASSERT_TRUE(a && b);
    platform::hid::SimBackend hidA(a);
    platform::hid::SimBackend hidB(b);
    const auto pathsA = hidA.enumerate(kHidInterfaceClass);
    const auto pathsB = hidB.enumerate(kHidInterfaceClass);
    ASSERT_EQ(pathsA.size(), 1u);
    ASSERT_EQ(pathsB.size(), 1u);
    EXPECT_EQ(pathsA[0].path, pathsB[0].path);
    EXPECT_NE(pathsA[0].path.find(L"vid_095d&pid_9160"), std::wstring::npos);

    uint32_t error = 0;
    auto connectionA = hidA.open(pathsA[0].path, error);
    auto connectionB = hidB.open(pathsB[0].path, error);
    ASSERT_TRUE(connectionA && connectionB);
    std::wstring serial;
    EXPECT_EQ(connectionB->getString(platform::hid::StringKind::Serial, serial), 0u);
    EXPECT_EQ(serial, L"VX0001234");

    // A's write reaches the daemon's device; B reads its feature report.
    const std::vector<uint8_t> report = {0x05, 0x0A, 0x00, 0x38};
    EXPECT_EQ(connectionA->setFeature(report), 0u);
    std::vector<uint8_t> buffer(8, 0);
    buffer[0] = 0x05;
    EXPECT_EQ(connectionB->getFeature(buffer), 0u);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x05, 0x11, 0x22, 0x33, 0x00, 0x00, 0x00, 0x00}));
    // The host's write returns before its mirror has forwarded it.
    ASSERT_TRUE(device_->waitForWrites(1, kHang));
    ASSERT_EQ(device_->writes().size(), 1u);
    EXPECT_EQ(device_->writes()[0].bytes, report);
}

// Clients know a device by its id: of two interfaces under one id the daemon
// shares the one it had first, and names the other on standard error, both
// for a device plugged while it runs and for one it finds at its start.
TEST_F(BusDaemonTest, ASecondInterfaceOfOneIdIsNamedAndTheFirstStaysShared)
{
    sim::DeviceConfig config = sim::vexa::vexaConfig("vexa");
    config.interfaceNumber = device_->config().interfaceNumber + 4;
    const std::string named = "krv-simbusd: device \"vexa\" interface " + std::to_string(config.interfaceNumber) +
                              " not shared: its interface " + std::to_string(device_->config().interfaceNumber) +
                              " is shared under that id\n";
    testing::internal::CaptureStderr();
    bus_->plug(config);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), named);
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_EQ(platform::hid::SimBackend(client).enumerate(kHidInterfaceClass).size(), 1u);
    ASSERT_NO_FATAL_FAILURE(expectFeatureAnswered(client));

    client.reset();
    server_.reset();
    testing::internal::CaptureStderr();
    server_ = std::make_unique<sim::busd::BusServer>(bus_, path_);
    std::string error;
    ASSERT_TRUE(server_->start(error)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), named);
    ASSERT_NO_FATAL_FAILURE(expectFeatureAnswered(connect()));
}

TEST_F(BusDaemonTest, AReplugIsSeenByBothAndTheDaemonsExitAsRemoval)
{
    auto a = connect();
    auto b = connect();
    ASSERT_TRUE(a && b);
    EventLog logA(a);
    EventLog logB(b);
    std::string error;
    auto answer = sim::busd::requestOnce(path_, {{"op", "reenumerate"}, {"id", "vexa"}, {"productId", 0x927B}}, error);
    ASSERT_TRUE(answer) << error;
    EXPECT_EQ((*answer)["error"], 0);
    const std::vector<std::string> replug = {"-vexa:37216", "+vexa:37499"};
    EXPECT_EQ(logA.waitFor(2), replug);
    EXPECT_EQ(logB.waitFor(2), replug);
    platform::hid::SimBackend hidA(a);
    ASSERT_EQ(hidA.enumerate(kHidInterfaceClass).size(), 1u);
    EXPECT_NE(hidA.enumerate(kHidInterfaceClass)[0].path.find(L"pid_927b"), std::wstring::npos);

    answer = sim::busd::requestOnce(path_, {{"op", "unplug"}, {"id", "nobody"}}, error);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["error"], 2);

    server_->stop();
    EXPECT_EQ(logA.waitFor(3).back(), "-vexa:37499");
    EXPECT_EQ(logB.waitFor(3).back(), "-vexa:37499");
    EXPECT_TRUE(a->devices().empty());
    EXPECT_TRUE(b->devices().empty());
}

// A daemon that goes away under a program that uses it is named once on the
// program's standard error; the program's own close says nothing (above).
TEST_F(BusDaemonTest, TheDaemonGoingAwayIsSaidOnce)
{
    auto client = connect();
    ASSERT_TRUE(client);
    EventLog log(client);
    testing::internal::CaptureStderr();
    server_->stop();
    ASSERT_FALSE(log.waitFor(1).empty());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "simulated bus: the bus daemon closed the connection; its devices have left the bus\n");
}

TEST_F(BusDaemonTest, InputReportsReachEveryClient)
{
    auto a = connect();
    ASSERT_TRUE(a);
    platform::hid::SimBackend hidA(a);
    const auto paths = hidA.enumerate(kHidInterfaceClass);
    ASSERT_EQ(paths.size(), 1u);
    uint32_t error = 0;
    auto connection = hidA.open(paths[0].path, error);
    ASSERT_TRUE(connection);
    connection->armRead();
    device_->pushInput({0x05, 0x01, 0x02});
    std::vector<uint8_t> buffer(4, 0xFF);
    const auto result = connection->readReportFor(buffer, kHang);
    EXPECT_EQ(result.status, platform::hid::ReadResult::Status::Report);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x05, 0x01, 0x02, 0x00}));
}

// A request that meets the connection its own process is closing (a write
// still being forwarded as the program exits) fails without a word: only a
// daemon that went away is named on standard error.
TEST_F(BusDaemonTest, ARequestMeetingTheProcesssOwnCloseSaysNothing)
{
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_EQ(client->devices().size(), 1u);
    const auto mirror = client->devices()[0];
    std::promise<void> entered;
    std::promise<void> closed;
    std::shared_future<void> closedSeen = closed.get_future().share();
    std::atomic<bool> first{true};
    // The forwarded write stops between its check of the connection and its send.
    sim::busd::testhooks::setBeforeRequestSent([&] {
        if (!first.exchange(false))
            return;
        entered.set_value();
        closedSeen.wait();
    });
    testing::internal::CaptureStderr();
    const std::vector<uint8_t> report = {0x05, 0x0A, 0x00, 0x38};
    ASSERT_EQ(mirror->receive(sim::Operation::SetFeature, report), 0u);
    entered.get_future().wait();
    client.reset(); // the process closes its connection, as at its exit
    closed.set_value();
    mirror->waitIdle();
    sim::busd::testhooks::setBeforeRequestSent(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(BusDaemonTest, AMalformedMessageDropsOnlyThatClient)
{
    auto good = connect();
    // Numbers are checked before use: a float, a negative number or one out
    // of its range ends the connection like any malformed request.
    const std::vector<std::string> bad = {
        "not json\n", "{\"op\":\"setFeature\",\"seq\":1,\"id\":\"vexa\"}\n", "{\"op\":\"explode\",\"seq\":2}\n",
        "[1,2]\n", "{\"op\":\"list\",\"seq\":1e30}\n",
        "{\"op\":\"setFeature\",\"seq\":3,\"id\":\"vexa\",\"generation\":1e30,\"report\":\"05\"}\n",
        "{\"op\":\"getFeature\",\"seq\":4,\"id\":\"vexa\",\"generation\":1,\"length\":1e30,\"reportId\":5}\n",
        "{\"op\":\"getFeature\",\"seq\":5,\"id\":\"vexa\",\"generation\":1,\"length\":8,\"reportId\":261}\n",
        "{\"op\":\"indexedString\",\"seq\":6,\"id\":\"vexa\",\"generation\":1,\"index\":-1}\n",
        "{\"op\":\"reenumerate\",\"seq\":7,\"id\":\"vexa\",\"productId\":1e30}\n"};
    for (const auto& line : bad) {
        SCOPED_TRACE(line);
        const int s = connectRaw(path_);
        ASSERT_GE(s, 0);
        ASSERT_EQ(::send(s, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
        char byte = 0;
        EXPECT_EQ(::recv(s, &byte, 1, 0), 0); // the daemon closed it without an answer
        ::close(s);
    }
    ASSERT_NO_FATAL_FAILURE(expectFeatureAnswered(good));
}

// Short connections are closed and their threads joined as they end: two
// thousand in a row are all answered and none is left open.
TEST_F(BusDaemonTest, TwoThousandShortConnectionsAreAllAnswered)
{
    int answered = 0;
    for (int k = 0; k < 2000; ++k) {
        std::string error;
        const auto answer = sim::busd::requestOnce(path_, {{"op", "list"}}, error);
        answered += answer && (*answer)["devices"].size() == 1 ? 1 : 0;
    }
    EXPECT_EQ(answered, 2000);
    EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 0; })) << server_->connectionCount();
}

using krvtest::processUse;
using krvtest::ProcessUse;

// Every re-enumeration gives the device a new input pump; the old one is
// joined when its device leaves. A thousand of them leave the daemon with the
// threads, mappings and address space it had (a pump's stack alone is
// 8 MiB of address space and two mappings).
TEST_F(BusDaemonTest, AThousandReenumerationsLeaveOnePumpAndNoStacksBehind)
{
    // Re-enumerations on a connection of their own, closed and reaped at the
    // end, so that its threads (a writer starts when a line has to wait) are
    // counted neither before nor after.
    uint64_t seq = 0;
    const auto reenumerations = [&](int count) {
        const int s = connectRaw(path_);
        if (s < 0)
            return 0;
        std::string pending;
        int answered = 0;
        for (int k = 0; k < count; ++k) {
            const nlohmann::json request = {
                {"op", "reenumerate"}, {"seq", ++seq}, {"id", "vexa"}, {"productId", 0x9160 + k % 2}};
            if (!sim::busd::sendAll(s, request.dump() + "\n"))
                break;
            const auto line = sim::busd::readLine(s, pending);
            answered += line && nlohmann::json::parse(*line, nullptr, false).value("error", -1) == 0 ? 1 : 0;
        }
        ::close(s);
        EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 0; }));
        return answered;
    };
    // A few rounds first, so that what the first ones set up once is counted before.
    ASSERT_EQ(reenumerations(20), 20);
    EXPECT_EQ(server_->pumpCount(), 1u);
    const ProcessUse before = processUse();

    EXPECT_EQ(reenumerations(1000), 1000);
    EXPECT_EQ(server_->pumpCount(), 1u);
    // A thread that was joined may still be counted for a moment while the
    // kernel finishes its exit; one that stays counted was left behind.
    ProcessUse after = processUse();
    eventually([&] { return (after = processUse()).threads <= before.threads; });
    EXPECT_LE(after.threads, before.threads);
    EXPECT_LE(after.mappings, before.mappings + 32);
    EXPECT_LE(after.addressSpaceKiB, before.addressSpaceKiB + 256 * 1024);

    // The device still answers.
    auto client = connect();
    ASSERT_NO_FATAL_FAILURE(expectFeatureAnswered(client));
}

// With no descriptor left the daemon pauses accepting; once descriptors are
// free again the waiting connection is served.
TEST_F(BusDaemonTest, RunningOutOfDescriptorsPausesAccepting)
{
    // Read before the descriptors run out: the undefined-behaviour checker's
    // test of an object's type needs a descriptor of its own.
    const std::string path = path_;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> fillers;
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(probe + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int fd; (fd = ::dup(probe)) >= 0;)
        fillers.push_back(fd);
    fillers.push_back(probe);
    ::close(fillers.back()); // one for the client's socket
    fillers.pop_back();
    const int s = connectBare(path);
    const std::string request = "{\"op\":\"list\",\"seq\":7}\n";
    EXPECT_EQ(::send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::this_thread::sleep_for(200ms); // the daemon meets EMFILE meanwhile
    for (const int fd : fillers)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    std::string pending;
    EXPECT_EQ(sim::busd::readLine(s, pending), sim::busd::greetingLine());
    const auto line = sim::busd::readLine(s, pending);
    ::close(s);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("\"seq\":7"), std::string::npos) << *line;
}

// A client that asked for events and stops reading holds up no one: the
// others are answered while its queue grows, and past the bound (its own, or
// what all connections together may buffer) it is dropped.
TEST(BusDaemonQueue, AClientThatStopsReadingIsDroppedAndHoldsUpNoOne)
{
    const struct {
        const char* name;
        size_t queueLimit;
        size_t bufferLimit;
    } rows[] = {
        {"its own queue's bound", 256 * 1024, sim::busd::BusServer::kDefaultBufferLimit},
        {"the bound of all buffers", sim::busd::BusServer::kDefaultQueueLimit, 256 * 1024},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = ownName("krv-busd-queue.sock");
        auto bus = std::make_shared<sim::Bus>();
        auto device = bus->plug(sim::vexa::vexaConfig("vexa"));
        device->setFeatureReport({0x05, 0x11, 0x22, 0x33});
        sim::busd::BusServer server(bus, path);
        server.setQueueLimit(row.queueLimit);
        server.setBufferLimit(row.bufferLimit);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        auto reader = sim::busd::connectBusDaemon(path, error);
        ASSERT_TRUE(reader) << error;
        const int stuck = connectRaw(path);
        const std::string hello = "{\"op\":\"hello\",\"events\":true,\"seq\":1}\n";
        ASSERT_EQ(::send(stuck, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
        std::string pending;
        for (auto line = sim::busd::readLine(stuck, pending); line && line->find("\"seq\":1") == std::string::npos;
             line = sim::busd::readLine(stuck, pending)) {
        }
        // From here on it reads nothing. Input events until it is dropped (at
        // most about 1.5 MB: more than its socket holds, past the bound), and
        // no more: on a loaded machine every line costs the time of a step.
        // They go out in steps that the reading client takes whole before the
        // next: sent at once, they would pile up for it too (it parses every
        // line, slower than the daemon writes them) and drop it with the other.
        ASSERT_EQ(reader->devices().size(), 1u);
        const auto received = reader->devices()[0]->openInputQueue();
        const std::vector<uint8_t> report(1000, 0x5A);
        constexpr int kStep = 25; // 50 kB of lines, well within the bound
        for (int k = 0; k < 750 && server.clientCount() > 1; k += kStep) {
            for (int n = 0; n < kStep; ++n)
                device->pushInput(report);
            std::vector<uint8_t> got;
            for (int n = 0; n < kStep; ++n)
                ASSERT_EQ(received->popFor(got, kHang), sim::InputQueue::Wait::Report) << "report " << k + n;
        }
        ASSERT_NO_FATAL_FAILURE(expectFeatureAnswered(reader));
        eventually([&] { return server.clientCount() <= 1; });
        EXPECT_EQ(server.clientCount(), 1u); // the reading client only
        ::close(stuck);
        server.stop();
    }
}

// A stand-in daemon on a socket of the test's own: it answers the hello, then
// behaves as the row says.
class FakeDaemon {
public:
    FakeDaemon()
    {
        static int serial = 0;
        path_ = ownName("krv-fake-busd-" + std::to_string(++serial) + ".sock");
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        ::unlink(path_.c_str());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
    }
    ~FakeDaemon()
    {
        if (peer_ >= 0)
            ::close(peer_);
        ::close(listener_);
        ::unlink(path_.c_str());
    }
    // Connects a client and greets it; the client's bus, null when it failed
    // (a failure of the test that names the client's reason). A client that
    // refuses the socket before it connects (its folder is not safe) is not
    // waited for at the listener.
    std::shared_ptr<sim::Bus> connectClient()
    {
        std::shared_ptr<sim::Bus> bus;
        std::string error;
        const krvtest::ClientGone ended;
        std::thread client([&] {
            bus = sim::busd::connectBusDaemon(path_, error);
            ended.tell();
        });
        if (krvtest::connectionWaiting(listener_, ended.fd()))
            greet();
        client.join();
        if (!bus)
            ADD_FAILURE() << "the client did not connect: " << error;
        return bus;
    }
    // Accepts the client, greets it as the daemon does, reads its hello,
    // sends one device and the hello's answer.
    void greet()
    {
        peer_ = ::accept(listener_, nullptr, nullptr);
        timeval limit{kHang.count(), 0};
        ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        send(sim::busd::greetingLine());
        EXPECT_TRUE(sim::busd::readLine(peer_, pending_));
        send(nlohmann::json{{"event", "plugged"}, {"device", sim::busd::configToJson(sim::vexa::vexaConfig("vexa"), 1)}}
                 .dump());
        send("{\"seq\":0,\"error\":0}");
    }
    void send(const std::string& line) { EXPECT_TRUE(sim::busd::sendLine(peer_, line)); }
    // The client's next line (nothing when it closed first).
    std::optional<std::string> receive() { return sim::busd::readLine(peer_, pending_); }
    // True when the client closed its end (after whatever it still sent).
    bool clientClosed()
    {
        while (sim::busd::readLine(peer_, pending_)) {
        }
        char byte = 0;
        return ::recv(peer_, &byte, 1, 0) == 0;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int listener_ = -1;
    int peer_ = -1;
    std::string pending_;
};

// A message the client cannot read ({"seq":"x"}, a seq of 1e30) drops the
// connection: the process lives on and its devices leave
// the bus, as when the daemon exits.
TEST(BusDaemonClient, AMalformedMessageDropsTheConnection)
{
    const char* rows[] = {R"({"seq":"x"})", R"({"seq":1e30})", R"({"seq":-1})", R"({"event":"input","id":7,"report":"00"})"};
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        FakeDaemon daemon;
        const std::shared_ptr<sim::Bus> bus = daemon.connectClient();
        ASSERT_TRUE(bus);
        EventLog log(bus);
        daemon.send(row);
        EXPECT_TRUE(daemon.clientClosed());
        const auto events = log.waitFor(1);
        EXPECT_EQ(events, std::vector<std::string>{"-vexa:37216"});
        EXPECT_TRUE(bus->devices().empty());
    }
}

// The dropped message is named on standard error as one line that a terminal
// shows as it is: nothing of the daemon's text acts as control, and the
// excerpt of a long line ends between two characters.
TEST(BusDaemonClient, ADroppedMessageIsNamedEscapedOnStandardError)
{
    const std::string longLine = std::string(199, 'a') + "\xe2\x82\xac";
    const struct {
        std::string line;
        std::string shown;
    } rows[] = {
        {"\x1b[2K\rsimulated bus: connected", "\\x1b[2K\\rsimulated bus: connected"},
        {"{\"seq\":\"\xc2\x9b\xe2\x80\xae\x9b\"}", "{\"seq\":\"\\u009b\\u202e\\x9b\"}"},
        {longLine, "malformed: " + std::string(199, 'a') + "; the connection"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.line));
        FakeDaemon daemon;
        const std::shared_ptr<sim::Bus> bus = daemon.connectClient();
        ASSERT_TRUE(bus);
        testing::internal::CaptureStderr();
        daemon.send(row.line);
        EXPECT_TRUE(daemon.clientClosed());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(row.shown), std::string::npos) << err;
        EXPECT_FALSE(platform::text::hasControls(err.substr(0, err.size() - 1))) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// The client's request time-out on a clock that moves only when the test
// moves it; it counts how often the client read it.
class SteppedRequestClock {
public:
    SteppedRequestClock()
    {
        sim::busd::testhooks::setRequestClock([this] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++reads_;
            read_.notify_all();
            return now_;
        });
    }
    ~SteppedRequestClock() { sim::busd::testhooks::setRequestClock(nullptr); }
    void advance(std::chrono::milliseconds step)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += step;
    }
    // Waits until the client has read the clock `count` times after this
    // call; false only for a hang.
    bool readAgain(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const int until = reads_ + count;
        return read_.wait_for(lock, kHang, [&] { return reads_ >= until; });
    }

private:
    std::mutex mutex_;
    std::condition_variable read_;
    std::chrono::steady_clock::time_point now_{};
    int reads_ = 0;
};

// A daemon that stops answering (stopped, hung) fails the request once the
// time-out has passed, not before; the connection is dropped and the device
// leaves the bus, as an unplugged device would.
TEST(BusDaemonClient, ADaemonThatDoesNotAnswerFailsTheRequestAtTheTimeOut)
{
    SteppedRequestClock clock;
    FakeDaemon daemon;
    const std::shared_ptr<sim::Bus> bus = daemon.connectClient();
    ASSERT_TRUE(bus);
    EventLog log(bus);
    platform::hid::SimBackend hid(bus);
    const auto paths = hid.enumerate(kHidInterfaceClass);
    ASSERT_EQ(paths.size(), 1u);
    uint32_t error = 0;
    auto connection = hid.open(paths[0].path, error);
    ASSERT_TRUE(connection);
    krvtest::Event ended;
    uint32_t status = 0;
    // On any way out the clock passes the time-out, so that the request ends.
    krvtest::JoiningThread asking(
        [&] {
            std::vector<uint8_t> buffer(4, 0);
            buffer[0] = 0x05;
            status = connection->getFeature(buffer);
            ended.set();
        },
        [&clock] { clock.advance(kHang); });
    // The request reached the daemon: its time-out runs from before the send.
    const auto request = daemon.receive();
    ASSERT_TRUE(request);
    EXPECT_NE(request->find("\"getFeature\""), std::string::npos) << *request;

    clock.advance(sim::busd::kDefaultRequestTimeout - 1ms);
    // Read again after the step and still waiting: a millisecond short of the
    // time-out fails nothing.
    ASSERT_TRUE(clock.readAgain(2));
    EXPECT_FALSE(ended.isSet());
    clock.advance(1ms);
    ASSERT_TRUE(ended.waitFor(kHang));
    asking.join();
    EXPECT_NE(status, 0u); // never answered
    EXPECT_TRUE(daemon.clientClosed());
    EXPECT_EQ(log.waitFor(1), std::vector<std::string>{"-vexa:37216"});
    EXPECT_TRUE(bus->devices().empty());
}

// The socket file is this user's, but the listener behind it runs as another
// user: the client refuses it after the connect, with one line.
TEST(BusDaemonSocket, RefusesAListenerOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a listener of another user needs root";
    const std::string path = ownName("krv-busd-other.sock");
    ::unlink(path.c_str());
    const int listener = krvtest::bindUnix(path);
    ASSERT_GE(listener, 0);
    static const char answer[] = "{\"seq\":0,\"error\":0}\n";
    const pid_t daemon = ::fork();
    if (daemon == 0) {
        // Only system calls after the fork: listen as nobody, answer the hello.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(listener, 4) != 0)
            ::_exit(1);
        for (;;) {
            const int peer = ::accept(listener, nullptr, nullptr);
            char buffer[512];
            if (peer >= 0 && ::read(peer, buffer, sizeof buffer) > 0)
                (void)!::write(peer, answer, sizeof answer - 1);
            while (peer >= 0 && ::read(peer, buffer, sizeof buffer) > 0) {
            }
            ::close(peer);
        }
    }
    ASSERT_GT(daemon, 0);
    ::close(listener);
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "the socket file is root's own";
    std::string error;
    // The listener may not listen yet: a refused connect is retried, briefly.
    std::shared_ptr<sim::Bus> bus;
    eventually([&] {
        bus = sim::busd::connectBusDaemon(path, error);
        return bus || error.find("cannot connect") == std::string::npos;
    });
    EXPECT_FALSE(bus);
    EXPECT_NE(error.find("runs as user 65534"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_FALSE(sim::busd::requestOnce(path, {{"op", "list"}}, error));
    EXPECT_NE(error.find("runs as user 65534"), std::string::npos) << error;
    bus.reset();
    ::kill(daemon, SIGKILL);
    ::waitpid(daemon, nullptr, 0);
    ::unlink(path.c_str());
}

TEST(BusDaemonSocket, RefusesAPathThatIsNoSocketAndNamesTheDaemonFromTheScenario)
{
    const std::string path = ownName("krv-busd-file");
    { FILE* f = std::fopen(path.c_str(), "w"); std::fclose(f); }
    sim::busd::BusServer server(std::make_shared<sim::Bus>(), path);
    std::string error;
    EXPECT_FALSE(server.start(error));
    EXPECT_NE(error.find("is not a socket"), std::string::npos);
    EXPECT_FALSE(sim::busd::connectBusDaemon(path, error));

    { FILE* f = std::fopen(path.c_str(), "w"); std::fputs(R"({"daemon":"/run/x.sock","devices":[]})", f); std::fclose(f); }
    ::unsetenv(sim::busd::kSocketVariable);
    EXPECT_EQ(sim::busd::daemonSocketFor(path), "/run/x.sock");
    { FILE* f = std::fopen(path.c_str(), "w"); std::fputs(R"({"devices":[]})", f); std::fclose(f); }
    EXPECT_EQ(sim::busd::daemonSocketFor(path), std::nullopt);
    ::unlink(path.c_str());
}

TEST(BusDaemonSocket, AScenarioThatIsNoRegularFileOrTooLargeNamesNoDaemonAtOnce)
{
    ::unsetenv(sim::busd::kSocketVariable);
    const std::string fifo = ownName("krv-busd-fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With no writer, opening the FIFO for reading blocks.
    auto named = std::async(std::launch::async, [&] { return sim::busd::daemonSocketFor(fifo); });
    // Nothing opens the FIFO for writing meanwhile: a reader that blocked on
    // it would wait out the bound.
    const bool quick = named.wait_for(kHang) == std::future_status::ready;
    // A reader still blocked is let go, so that a failure ends the test.
    while (named.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    EXPECT_TRUE(quick);
    EXPECT_EQ(named.get(), std::nullopt);
    try {
        sim::readScenarioFile(fifo);
        ADD_FAILURE() << "a FIFO was read as a scenario";
    } catch (const sim::ScenarioError& e) {
        EXPECT_NE(std::string(e.what()).find("is not a regular file"), std::string::npos) << e.what();
    }
    ::unlink(fifo.c_str());

    // Past the scenario cap, the "daemon" entry is not read either.
    const std::string large = ownName("krv-busd-large");
    {
        FILE* f = std::fopen(large.c_str(), "w");
        std::fputs(R"({"daemon":"/run/x.sock","devices":[],"pad":")", f);
        const std::string pad(sim::kMaxScenarioBytes, 'x');
        std::fputs(pad.c_str(), f);
        std::fputs("\"}", f);
        std::fclose(f);
    }
    EXPECT_EQ(sim::busd::daemonSocketFor(large), std::nullopt);
    ::unlink(large.c_str());
}

} // namespace

namespace {

using LockStatus = platform::hid::DeviceLockResult::Status;

// One request on a raw connection and its answer.
std::optional<nlohmann::json> askRaw(int socket, const std::string& line)
{
    std::string pending;
    if (!sim::busd::sendLine(socket, line))
        return std::nullopt;
    const auto answer = sim::busd::readLine(socket, pending);
    if (!answer)
        return std::nullopt;
    return nlohmann::json::parse(*answer, nullptr, false);
}

// The daemon's update lock: one holder per device among all its clients (its
// own bus included), kept through a re-enumeration, let go by its holder or
// with the holder's connection, and by no one else.
TEST_F(BusDaemonTest, AnUpdateLockHasOneHolderAndEndsWithItsConnection)
{
    auto a = connect();
    auto b = connect();
    ASSERT_TRUE(a && b);
    platform::hid::SimBackend hidA(a), hidB(b);
    const auto pathOf = [](platform::hid::SimBackend& hid) { return hid.enumerate(kHidInterfaceClass).at(0).path; };
    auto held = hidA.lockDevices({pathOf(hidA)});
    ASSERT_EQ(held.status, LockStatus::Taken) << held.why;
    const auto refused = hidB.lockDevices({pathOf(hidB)});
    EXPECT_EQ(refused.status, LockStatus::Busy);
    EXPECT_NE(refused.why.find("vexa"), std::string::npos) << refused.why;
    uint64_t token = 0;
    std::string why;
    EXPECT_EQ(bus_->tryLock("vexa", token, why), sim::Bus::LockResult::Busy);

    // In its boot loader the device is the same one, still locked.
    EventLog logB(b);
    bus_->reenumerate(device_, 0x927B);
    ASSERT_EQ(logB.waitFor(2).size(), 2u);
    EXPECT_EQ(hidB.lockDevices({pathOf(hidB)}).status, LockStatus::Busy);
    // Another client cannot let go of it.
    const int other = connectRaw(path_);
    ASSERT_GE(other, 0);
    for (uint64_t guess = 0; guess < 4; ++guess) {
        const auto answer = askRaw(other, nlohmann::json{{"op", "unlock"}, {"seq", 1}, {"token", guess}}.dump());
        ASSERT_TRUE(answer && answer->is_object());
        EXPECT_EQ((*answer)["error"], 87);
    }
    EXPECT_EQ(hidB.lockDevices({pathOf(hidB)}).status, LockStatus::Busy);
    held.lock.reset();
    auto second = hidB.lockDevices({pathOf(hidB)});
    EXPECT_EQ(second.status, LockStatus::Taken) << second.why;
    second.lock.reset();

    // A holder whose connection ends (its process gone) holds nothing.
    const auto taken = askRaw(other, nlohmann::json{{"op", "lock"}, {"seq", 2}, {"id", "vexa"}}.dump());
    ASSERT_TRUE(taken && taken->is_object());
    EXPECT_EQ((*taken)["error"], 0);
    EXPECT_TRUE((*taken)["token"].is_number_unsigned());
    EXPECT_EQ(hidA.lockDevices({pathOf(hidA)}).status, LockStatus::Busy);
    ::close(other);
    platform::hid::DeviceLockResult after;
    eventually([&] { return (after = hidA.lockDevices({pathOf(hidA)})).status != LockStatus::Busy; });
    EXPECT_EQ(after.status, LockStatus::Taken) << after.why;
}

// A client's lock is its connection's: the daemon names who holds that
// connection now. A taker that handed its connection to a child and ended is
// not named; the child is.
TEST_F(BusDaemonTest, ALockIsNamedByTheProcessThatHoldsItsConnectionNow)
{
    // The look for the holder takes no time on this clock, however loaded
    // the machine: the test asks who is named, not how fast.
    platform::process::setLookClockForTests([] { return std::chrono::steady_clock::time_point{}; });
    struct LookClockBack {
        ~LookClockBack() { platform::process::setLookClockForTests({}); }
    } lookClockBack;
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t taker = ::fork();
    ASSERT_GE(taker, 0);
    if (taker == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const int s = connectBare(path_);
        std::string pending;
        if (s < 0 || sim::busd::readLine(s, pending) != sim::busd::greetingLine())
            ::_exit(1);
        const auto taken = askRaw(s, nlohmann::json{{"op", "lock"}, {"seq", 1}, {"id", "vexa"}}.dump());
        if (!taken || !taken->is_object() || (*taken)["error"] != 0)
            ::_exit(2);
        const pid_t holder = ::fork();
        if (holder == 0) {
            char end = 0;
            (void)!::read(release[0], &end, 1);
            ::_exit(0);
        }
        (void)!::write(ready[1], &holder, sizeof holder);
        ::_exit(holder > 0 ? 0 : 3);
    }
    ::close(ready[1]);
    ::close(release[0]);
    pid_t holder = 0;
    EXPECT_EQ(::read(ready[0], &holder, sizeof holder), static_cast<ssize_t>(sizeof holder));
    ::close(ready[0]);
    int status = 0;
    ::waitpid(taker, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    uint64_t token = 0;
    std::string why;
    EXPECT_EQ(bus_->tryLock("vexa", token, why), sim::Bus::LockResult::Busy);
    EXPECT_NE(why.find("process " + std::to_string(holder) + ", user "), std::string::npos) << why;
    EXPECT_EQ(why.find("process " + std::to_string(taker) + ","), std::string::npos) << why;
    ::close(release[1]);
    // With the holder gone, so is the connection and its lock.
    EXPECT_TRUE(krvtest::eventually([&] { return bus_->tryLock("vexa", token, why) == sim::Bus::LockResult::Taken; }))
        << why;
    bus_->unlock(token);
}

// Input a device holds back is counted and let go through the daemon, and
// the release is answered only once the reports are on the clients' sockets:
// a script may stop the daemon right after it.
TEST_F(BusDaemonTest, HeldInputIsCountedAndOnTheClientsSocketsBeforeTheReleaseIsAnswered)
{
    struct Holding : sim::Responder {
        std::vector<std::vector<uint8_t>> held{{0x05, 0x01}, {0x05, 0x02}};
        size_t heldInput(sim::DeviceModel&) override { return held.size(); }
        size_t releaseHeldInput(sim::DeviceModel& device) override
        {
            for (const auto& report : held)
                device.pushInput(report);
            return std::exchange(held, {}).size();
        }
    };
    device_->setResponder(std::make_shared<Holding>());
    const int events = connectRaw(path_);
    ASSERT_GE(events, 0);
    std::string pending;
    ASSERT_TRUE(sim::busd::sendLine(events, R"({"op":"hello","events":true,"seq":1})"));
    for (auto line = sim::busd::readLine(events, pending); line; line = sim::busd::readLine(events, pending))
        if (nlohmann::json::parse(*line, nullptr, false).value("seq", 0) == 1)
            break;
    const int control = connectRaw(path_);
    ASSERT_GE(control, 0);
    const auto ask = [control](const char* op, const char* id) {
        const auto answer = askRaw(control, nlohmann::json{{"op", op}, {"seq", 2}, {"id", id}}.dump());
        return answer && answer->is_object() ? *answer : nlohmann::json();
    };
    EXPECT_EQ(ask("held", "vexa").value("held", 0), 2);
    const auto released = ask("release", "vexa");
    EXPECT_EQ(released.value("error", 1), 0);
    EXPECT_EQ(released.value("released", 0), 2);
    // Already there: read without waiting.
    char buffer[4096];
    for (ssize_t n; (n = ::recv(events, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        pending.append(buffer, size_t(n));
    std::vector<std::string> reports;
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
        reports.push_back(nlohmann::json::parse(pending.substr(0, end), nullptr, false).value("report", ""));
    EXPECT_EQ(reports, (std::vector<std::string>{"0501", "0502"}));

    EXPECT_EQ(ask("held", "vexa").value("held", 1), 0);
    EXPECT_EQ(ask("release", "vexa").value("released", 1), 0);
    EXPECT_EQ(ask("held", "nobody").value("error", 0), 2);
    EXPECT_EQ(ask("release", "nobody").value("error", 0), 2);
    ::close(control);
    ::close(events);
}

// The daemon binds, changes and removes its socket inside the folder it
// opened at start, and at stop removes only the socket it bound: a folder
// swapped for a link to a root-only one, or another file put under the
// socket's name, loses nothing.
TEST(BusDaemonSocket, StopRemovesOnlyTheSocketItBoundInTheFolderItOpened)
{
    namespace fs = std::filesystem;
    krvtest::TempDir base;
    const fs::path secret = base / "secret";
    fs::create_directories(secret);
    const struct {
        const char* name;
        fs::path folder;  // holds the socket
        std::function<void(const fs::path& folder)> meddle;
        fs::path survivor;  // a file that must still hold "root only"
    } cases[] = {
        {"the folder swapped for a link", base / "swapped",
         [&](const fs::path& folder) {
             fs::rename(folder, folder.string() + ".old");
             fs::create_directory_symlink(secret, folder);
         },
         secret / "bus.sock"},
        {"another file under the socket's name", base / "same",
         [&](const fs::path& folder) {
             fs::remove(folder / "bus.sock");
             krvtest::writeFile(folder / "bus.sock", "root only");
         },
         base / "same" / "bus.sock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        krvtest::writeFile(secret / "bus.sock", "root only");
        const fs::path& folder = c.folder;
        fs::create_directories(folder);
        sim::busd::BusServer server(std::make_shared<sim::Bus>(), (folder / "bus.sock").string());
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        struct stat st {};
        ASSERT_EQ(::lstat((folder / "bus.sock").c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        c.meddle(folder);
        server.stop();
        EXPECT_EQ(krvtest::readFile(c.survivor), "root only");
    }
    // Without meddling, stop removes its socket.
    sim::busd::BusServer server(std::make_shared<sim::Bus>(), (base / "plain.sock").string());
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(base / "plain.sock.krv-simbusd")));
    server.stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "plain.sock")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "plain.sock.krv-simbusd")));
}

// A privileged daemon takes no socket folder it cannot trust, and never one
// that does not exist yet (another user could make it right after a check).
TEST(BusDaemonSocket, APrivilegedDaemonBindsOnlyInAFolderItTrusts)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a privileged process is needed";
    namespace fs = std::filesystem;
    krvtest::TempDir base;
    fs::create_directories(base / "user");
    ASSERT_EQ(::chown((base / "user").c_str(), 65534, 65534), 0);
    for (const fs::path& socket : {base / "missing" / "bus.sock", base / "user" / "bus.sock"}) {
        sim::busd::BusServer server(std::make_shared<sim::Bus>(), socket.string());
        std::string error;
        EXPECT_FALSE(server.start(error)) << socket;
        EXPECT_NE(error.find("cannot be used"), std::string::npos) << error;
        server.stop();
    }
    EXPECT_FALSE(fs::exists(base / "missing"));
    EXPECT_TRUE(fs::is_empty(base / "user"));
}

// A socket or record name that is the mount point of a user's FUSE daemon
// (mounted on root's own name in a shared folder): neither a client nor the
// daemon asks it anything, not even a stat, and each refusal is one line.
// Real mounts in the test's own mount namespace.
TEST(BusDaemonSocket, NoNameOfTheBusIsLookedUpOnAUsersFuseMount)
{
    if (const char* whyNot = krvtest::cannotRunUnderInit())
        GTEST_SKIP() << whyNot << " (mounting FUSE and its daemon's fork need the same)";
    namespace fs = std::filesystem;
    krvtest::TempDir base;
    fs::create_directories(base / "folder.sock");
    krvtest::writeFile(base / "file.sock", "");
    fs::create_directories(base / "bus.sock.krv-simbusd");
    const auto run = krvtest::inOwnMounts([&]() -> std::string {
        krvtest::SilentFuse fuse(
            {{base / "folder.sock", true}, {base / "file.sock", false}, {base / "bus.sock.krv-simbusd", true}});
        if (!fuse.failed().empty())
            return "skip: " + fuse.failed();
        const auto started = [&](const fs::path& socket) {
            sim::busd::BusServer server(std::make_shared<sim::Bus>(), socket.string());
            std::string error;
            return server.start(error) ? std::string("started") : error;
        };
        const struct {
            const char* what;
            std::function<std::string()> run;
        } cases[] = {
            {"client, a folder mounted", [&] {
                 std::string error;
                 return sim::busd::connectBusDaemon((base / "folder.sock").string(), error) ? "connected" : error;
             }},
            {"client, a file mounted", [&] {
                 std::string error;
                 return sim::busd::connectBusDaemon((base / "file.sock").string(), error) ? "connected" : error;
             }},
            {"one request", [&] {
                 std::string error;
                 return sim::busd::requestOnce((base / "folder.sock").string(), {{"op", "list"}}, error) ? "answered"
                                                                                                         : error;
             }},
            {"daemon's socket", [&] { return started(base / "folder.sock"); }},
            {"daemon's record", [&] { return started(base / "bus.sock"); }},
        };
        std::string failed;
        for (const auto& c : cases) {
            const std::string got = c.run();
            if (got.find(krvtest::kSilentFuseRefusal) == std::string::npos || got.find('\n') != std::string::npos)
                failed += std::string(c.what) + ": " + got + "\n";
        }
        if (fs::exists(fs::symlink_status(base / "bus.sock")))
            failed += "the socket bound beside the refused record was left\n";
        return failed + fuse.requestsHeard();
    });
    KRV_EXPECT_NO_FAILURES_IN_OWN_MOUNTS(run);
}

} // namespace

namespace {

// What a raw connection receives until the daemon closes it: the text, and
// whether it was closed (false when nothing ended it within a long guard,
// which only a daemon that never drops the connection lets pass).
struct Received {
    std::string text;
    bool closed = false;
};

Received readUntilClosed(int socket)
{
    timeval guard{20, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    Received received;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n > 0) {
            received.text.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        received.closed = n == 0 || errno == ECONNRESET;
        return received;
    }
}

bool sendText(int socket, const std::string& text)
{
    return sim::busd::sendAll(socket, text);
}

// One client over the limit is refused with one line, which the client
// names; a place that frees up is taken again.
TEST_F(BusDaemonTest, AConnectionOverTheLimitIsRefusedWithOneLine)
{
    restartWith([](sim::busd::BusServer& server) { server.setConnectionLimit(2); });
    auto a = connect();
    ASSERT_TRUE(a);
    const int b = connectRaw(path_);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(askRaw(b, R"({"op":"hello","events":true,"seq":1})")); // served

    const int over = connectBare(path_);
    ASSERT_GE(over, 0);
    const Received refused = readUntilClosed(over);
    ::close(over);
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.text, R"({"daemon":"krv-simbusd","event":"refused","text":"the bus daemon serves at most 2 connections at once"})"
                            "\n");

    const std::string named = "the bus daemon at " + path_ +
                              " refused the connection: the bus daemon serves at most 2 connections at once";
    std::string error;
    EXPECT_FALSE(sim::busd::connectBusDaemon(path_, error));
    EXPECT_EQ(error, named);
    EXPECT_FALSE(sim::busd::requestOnce(path_, {{"op", "list"}}, error));
    EXPECT_EQ(error, named);
    ASSERT_NO_FATAL_FAILURE(expectFeatureAnswered(a)); // the ones served go on

    ::close(b);
    EXPECT_TRUE(eventually([&] { return server_->connectionCount() <= 1; }));
    ASSERT_NO_FATAL_FAILURE(expectFeatureAnswered(connect()));
}

// A connection that holds a line half sent, or sends no request where one is
// due, is dropped after the idle time-out; one that asked for events may wait
// for them as long as it likes, and is served when it asks again.
TEST_F(BusDaemonTest, AnIdleOrHalfLineConnectionIsDroppedAndAnEventWaiterIsNot)
{
    // The waiters ask for events before the time-out is made short: however
    // late a loaded machine runs their first request, they are not dropped
    // before it.
    auto waiter = connect();
    ASSERT_TRUE(waiter);
    const int rawWaiter = connectRaw(path_);
    ASSERT_GE(rawWaiter, 0);
    ASSERT_TRUE(sendText(rawWaiter, "{\"op\":\"hello\",\"events\":true,\"seq\":1}\n"));
    std::string pending;
    auto line = sim::busd::readLine(rawWaiter, pending);
    for (; line && line->find("\"seq\":1") == std::string::npos; line = sim::busd::readLine(rawWaiter, pending)) {
    }
    ASSERT_TRUE(line); // the hello answered: it waits for events
    server_->setIdleTimeout(100ms);
    const struct {
        const char* name;
        std::string sent;
    } rows[] = {
        {"nothing at all", ""},
        {"half a request", R"({"op":"li)"},
        {"a request, then silence", "{\"op\":\"list\",\"seq\":1}\n"},
        {"events asked for, then half a request", "{\"op\":\"hello\",\"events\":true,\"seq\":1}\n{\"op\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int s = connectRaw(path_);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(sendText(s, row.sent));
        const Received received = readUntilClosed(s);
        ::close(s);
        EXPECT_TRUE(received.closed);
    }
    // Both event waiters have been silent longer than the time-out.
    ASSERT_NO_FATAL_FAILURE(expectFeatureAnswered(waiter));
    const auto answer = askRaw(rawWaiter, R"({"op":"list","seq":2})");
    ASSERT_TRUE(answer && answer->is_object());
    EXPECT_EQ((*answer)["seq"], 2);
    ::close(rawWaiter);
}

std::string nested(size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// Nesting deeper than 64 levels ends the connection unparsed: a request
// still nested within the cap is served, and a line of brackets as long as
// a line may be takes no more than a few times its length. What the daemon
// promises is the refusal, not that it reads a refused line to its end: it
// may close the connection while the line is still being sent (a line that
// took longer than its time), so only a served request must go out whole.
TEST_F(BusDaemonTest, NestingPastTheCapIsRefusedUnparsed)
{
    const struct {
        const char* name;
        std::string line;
        bool answered;
    } rows[] = {
        {"64 levels", R"({"op":"list","seq":1,"x":)" + nested(63) + "}\n", true},
        {"65 levels", R"({"op":"list","seq":1,"x":)" + nested(64) + "}\n", false},
        {"a line of brackets", std::string(sim::busd::kMaxLineBytes - 1, '[') + "\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int s = connectRaw(path_);
        ASSERT_GE(s, 0);
        const bool peakKnown = krvtest::resetPeakResident();
        const size_t before = processUse().residentKiB;
        const bool sent = sendText(s, row.line);
        if (row.answered) {
            ASSERT_TRUE(sent);
            std::string pending;
            const auto answer = sim::busd::readLine(s, pending);
            ASSERT_TRUE(answer);
            EXPECT_NE(answer->find("\"seq\":1"), std::string::npos) << *answer;
        } else {
            const Received received = readUntilClosed(s);
            EXPECT_TRUE(received.closed);
            EXPECT_EQ(received.text, "");
        }
        ::close(s);
        if (peakKnown) {
            EXPECT_LT(processUse().peakResidentKiB, before + 32 * 1024);
        }
    }
}

// What all connections buffer together is capped: a line longer than the
// cap (if within a line's own limit) ends its connection, and of two
// connections that together pass it with half lines, one is dropped and the
// other is served.
TEST_F(BusDaemonTest, TheConnectionsTogetherBufferNoMoreThanTheCap)
{
    restartWith([](sim::busd::BusServer& server) { server.setBufferLimit(64 * 1024); });
    const auto padded = [](size_t bytes) {
        const std::string start = R"({"op":"list","seq":1,"pad":")";
        return start + std::string(bytes - start.size() - 3, 'x') + "\"}\n";
    };
    {
        const int s = connectRaw(path_);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(askRaw(s, padded(32 * 1024).substr(0, 32 * 1024 - 1)));
        // The daemon may drop it before the send ends.
        (void)sendText(s, padded(100 * 1024));
        const Received received = readUntilClosed(s);
        ::close(s);
        EXPECT_TRUE(received.closed);
        EXPECT_EQ(received.text, "");
    }

    const std::string line = padded(40 * 1024);
    const std::string half = line.substr(0, line.size() - 2);
    const int first = connectRaw(path_);
    const int second = connectRaw(path_);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    (void)sendText(first, half);
    (void)sendText(second, half);
    pollfd both[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    ASSERT_EQ(::poll(both, 2, krvtest::kHangBoundMs), 1); // the one dropped
    const int dropped = both[0].revents ? first : second;
    const int kept = dropped == first ? second : first;
    EXPECT_TRUE(readUntilClosed(dropped).closed);
    const auto answer = askRaw(kept, line.substr(half.size(), 1));
    ASSERT_TRUE(answer && answer->is_object());
    EXPECT_EQ((*answer)["seq"], 1);
    ::close(first);
    ::close(second);
}

// A listener that does not take the connection (its queue full) or does not
// answer the hello is given up within the request time-out, and named in
// one line.
TEST(BusDaemonClient, ConnectsWithinTheTimeOutAndNamesTheDaemonItCouldNotReach)
{
    // Nothing comes within it whatever the load: the listener never takes
    // the connection or never answers.
    const ScopedRequestTimeout timeout(200ms);
    const struct {
        const char* name;
        int backlog;
        std::string said;
    } rows[] = {
        {"queue full", 0, ": the bus daemon takes no connection within 200 ms"},
        {"never answering", 4, " gave no greeting of the bus daemon within 200 ms"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = ownName("krv-busd-deaf.sock");
        ::unlink(path.c_str());
        const int listener = krvtest::bindUnix(path);
        ASSERT_GE(listener, 0);
        ASSERT_EQ(::listen(listener, row.backlog), 0);
        // With a queue of none, one waiting connection fills it.
        const int waiting = connectBare(path);
        ASSERT_GE(waiting, 0);

        auto connecting = std::async(std::launch::async, [&] {
            std::string error;
            auto bus = sim::busd::connectBusDaemon(path, error);
            return std::make_pair(bus != nullptr, error);
        });
        auto once = std::async(std::launch::async, [&] {
            std::string error;
            const bool answered = sim::busd::requestOnce(path, {{"op", "list"}}, error).has_value();
            return std::make_pair(answered, error);
        });
        // A client that would wait for ever is let go by closing the
        // listener, so that the failure ends the test.
        const bool ended = connecting.wait_for(krvtest::kHangBound) == std::future_status::ready &&
                           once.wait_for(krvtest::kHangBound) == std::future_status::ready;
        EXPECT_TRUE(ended);
        ::close(listener);
        const auto [connected, error] = connecting.get();
        const auto [answered, onceError] = once.get();
        EXPECT_FALSE(connected);
        EXPECT_FALSE(answered);
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(row.said), std::string::npos) << error;
        EXPECT_NE(onceError.find(path), std::string::npos) << onceError;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        ::close(waiting);
        ::unlink(path.c_str());
    }
}

// At the daemon's limit every client names the refusal, however quickly
// the daemon closes: the refusal is the connection's first line, read before
// the client sends anything.
TEST_F(BusDaemonTest, AtTheLimitEveryClientNamesTheRefusal)
{
    std::vector<int> served;
    for (size_t k = 0; k < sim::busd::BusServer::kDefaultConnectionLimit; ++k) {
        const int s = connectRaw(path_);
        ASSERT_GE(s, 0);
        // Waiting for events, it is never dropped as idle.
        ASSERT_TRUE(askRaw(s, R"({"op":"hello","events":true,"seq":1})"));
        served.push_back(s);
    }
    const std::string named = "the bus daemon at " + path_ + " refused the connection: the bus daemon serves at most " +
                              std::to_string(sim::busd::BusServer::kDefaultConnectionLimit) + " connections at once";
    int onceNamed = 0;
    int connectNamed = 0;
    for (int k = 0; k < 40; ++k) {
        std::string error;
        onceNamed += !sim::busd::requestOnce(path_, {{"op", "list"}}, error) && error == named ? 1 : 0;
        error.clear();
        connectNamed += !sim::busd::connectBusDaemon(path_, error) && error == named ? 1 : 0;
    }
    EXPECT_EQ(onceNamed, 40);
    EXPECT_EQ(connectNamed, 40);
    for (const int s : served)
        ::close(s);
}

// A client sends nothing to a peer before it has said it is the bus daemon:
// a listener that stays silent, one that says something else first, and one
// that closes at once are each given up in one line naming the socket, and
// none of them receives a byte.
TEST(BusDaemonClient, TalksOnlyToAPeerThatGreetsAsTheDaemon)
{
    // The silent peer's row waits out the time-out; in the others the peer's
    // line or close ends the wait, and the time-out only bounds a hang.
    const struct {
        const char* name;
        std::string first;  // what the peer sends first
        bool closes;        // and then closes its end
        std::string said;
        std::chrono::milliseconds timeout;
    } rows[] = {
        {"silent", "", false, " gave no greeting of the bus daemon within 300 ms: not used", 300ms},
        {"another protocol", "220 ready\n", false, " is not the bus daemon's: its first line is no greeting", kHang},
        {"another daemon's greeting", R"({"event":"greeting","daemon":"other"})" "\n", false,
         " is not the bus daemon's: its first line is no greeting", kHang},
        {"a greeting without its line end", sim::busd::greetingLine(), true,
         " closed the connection without the bus daemon's greeting", kHang},
        {"closing at once", "", true, " closed the connection without the bus daemon's greeting", kHang},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ScopedRequestTimeout timeout(row.timeout);
        krvtest::TempDir folder;
        const std::string path = (folder / "peer.sock").string();
        const int listener = krvtest::bindUnix(path);
        ASSERT_GE(listener, 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        // Closed when no client is coming (it refused the socket's folder).
        const krvtest::ClientGone noClient;
        // The peer serves two connections and counts what each client sent
        // until it closed its end.
        auto received = std::async(std::launch::async, [&] {
            size_t bytes = 0;
            for (int k = 0; k < 2; ++k) {
                if (!krvtest::connectionWaiting(listener, noClient.fd(), krvtest::kHangBoundMs))
                    return std::string::npos;
                const int peer = ::accept(listener, nullptr, nullptr);
                if (!row.first.empty())
                    (void)sim::busd::sendAll(peer, row.first);
                if (row.closes)
                    ::shutdown(peer, SHUT_WR);
                bytes += readUntilClosed(peer).text.size();
                ::close(peer);
            }
            return bytes;
        });
        std::string error;
        EXPECT_FALSE(sim::busd::connectBusDaemon(path, error));
        if (error.rfind("the socket " + path, 0) != 0) {
            // Refused before it connected: the peer waits for no one.
            noClient.tell();
            received.wait();
            ::close(listener);
            FAIL() << "the client did not connect: " << error;
        }
        EXPECT_EQ(error.rfind("the socket " + path + row.said, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        std::string onceError;
        EXPECT_FALSE(sim::busd::requestOnce(path, {{"op", "list"}}, onceError));
        EXPECT_EQ(onceError, error);
        EXPECT_EQ(received.get(), 0u);
        ::close(listener);
    }
}

// A scenario's time-out for the daemon's answers is bounded by a minute.
TEST(BusDaemonClient, AScenariosTimeOutIsAMinuteAtMost)
{
    krvtest::TempDir folder;
    const struct {
        const char* entry;
        int64_t expected;
    } rows[] = {
        {"", 0}, {R"(, "daemonTimeoutMs": 300)", 300}, {R"(, "daemonTimeoutMs": 60000)", 60000},
        {R"(, "daemonTimeoutMs": 60001)", 60000}, {R"(, "daemonTimeoutMs": 86400000)", 60000},
        {R"(, "daemonTimeoutMs": 18446744073709551615)", 60000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entry);
        const auto file = folder / "scenario.json";
        krvtest::writeFile(file, std::string(R"({"devices": [])") + row.entry + "}");
        EXPECT_EQ(sim::busd::daemonTimeoutFor(file.string()).count(), row.expected);
    }
}

} // namespace

// A line is read whole up to the limit and not a byte past it, however the
// bytes arrive: a line end in the piece that crosses the limit does not let
// a longer line through.
TEST(BusdLines, ALineLongerThanTheLimitIsNeverRead)
{
    for (const size_t length : {sim::busd::kMaxLineBytes, sim::busd::kMaxLineBytes + 1,
                                sim::busd::kMaxLineBytes + 100}) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        std::thread writer([&] {
            sim::busd::sendAll(pair[1], std::string(length, 'x') + "\n");
            ::shutdown(pair[1], SHUT_WR);
        });
        std::string pending;
        const auto line = sim::busd::readLine(pair[0], pending);
        ::close(pair[0]);
        writer.join();
        ::close(pair[1]);
        EXPECT_EQ(line.has_value(), length <= sim::busd::kMaxLineBytes) << length;
        if (line)
            EXPECT_EQ(line->size(), length);
    }
}
