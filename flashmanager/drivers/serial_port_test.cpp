// SerialPort against the pty of a simulated device's serial port: its
// set-up, and its read on a clock of the test's own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/system/system_error.hpp>

#include "flashmanager/drivers/serial_port.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/manager/module_log.h"
#include "platform/serial/line_settings.h"
#include "sim/bus.h"
#include "sim/serial/pty_port.h"
#include "testsupport/eventually.h"
#include "testsupport/temp_dir.h"

namespace {

using flashmanager::drivers::SerialPort;
using flashmanager::drivers::TimeSeam;
using Bytes = std::vector<uint8_t>;

// The drivers' clock as a loaded machine shows it to a reader that runs
// again late: the first look sets the read's deadline; at the next one the
// device's bytes have come (`arrive`) and the clock is already past that
// deadline (`late`).
class LateLookClock final : public TimeSeam {
public:
    LateLookClock(std::function<void()> arrive, std::chrono::milliseconds late)
        : arrive_(std::move(arrive)), late_(late)
    {
    }
    Clock::time_point now() override
    {
        if (looks_++ == 1)
            arrive_();
        return start_ + (looks_ > 1 ? late_ : std::chrono::milliseconds(0));
    }
    void sleepFor(std::chrono::milliseconds) override {}
    bool waitUntil(std::chrono::milliseconds, const std::function<bool()>& done, const Pause&) override
    {
        return done();
    }

private:
    const std::function<void()> arrive_;
    const std::chrono::milliseconds late_;
    const Clock::time_point start_ = Clock::now();
    std::atomic<int> looks_{0};
};

// Until the host's side of the pty has bytes to read (the line discipline
// hands them on a moment after the device writes them); the bytes stay there.
bool readableAt(const std::string& node)
{
    const int fd = ::open(node.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    pollfd wanted{fd, POLLIN, 0};
    const bool readable = ::poll(&wanted, 1, krvtest::kHangBoundMs) == 1 && (wanted.revents & POLLIN) != 0;
    ::close(fd);
    return readable;
}

// The device's answer came while the reading thread was away, and the thread
// looks at the clock again only once the read's time is up: the answer is
// taken, not given up for lost.
TEST(SerialPort, BytesThatCameBeforeALateLookAtTheClockAreTaken)
{
    const Bytes answer{0xDA, 0xDA, 0xDA, 0xDA, 0x0B, 0x00};
    sim::serial::PtyPort device(std::make_shared<sim::Bus>(), L"MARWICK DFU");
    SerialPort port(device.node());
    bool arrived = false;
    flashmanager::drivers::setTimeSeamForTests(std::make_shared<LateLookClock>(
        [&] { arrived = device.write(answer) && readableAt(device.node()); },
        std::chrono::milliseconds(flashmanager::drivers::kReadTimeoutMs + 1000)));
    Bytes got;
    try {
        got = port.Read(answer.size());
    } catch (const boost::system::system_error& e) {
        ADD_FAILURE() << e.what();
    }
    flashmanager::drivers::setTimeSeamForTests(nullptr);
    EXPECT_TRUE(arrived);
    EXPECT_EQ(got, answer);
}

// Nothing came by then: the read fails as timed out.
TEST(SerialPort, AReadWithNothingByItsTimeFailsAsTimedOut)
{
    sim::serial::PtyPort device(std::make_shared<sim::Bus>(), L"MARWICK DFU");
    SerialPort port(device.node());
    flashmanager::drivers::setTimeSeamForTests(std::make_shared<LateLookClock>(
        [] {}, std::chrono::milliseconds(flashmanager::drivers::kReadTimeoutMs + 1000)));
    bool timedOut = false;
    try {
        port.Read(4);
    } catch (const boost::system::system_error& e) {
        timedOut = e.code() == boost::asio::error::timed_out;
    }
    flashmanager::drivers::setTimeSeamForTests(nullptr);
    EXPECT_TRUE(timedOut);
}

// The module log's lines as "level function: message".
struct LoggedLines {
    static std::mutex mutex;
    static std::vector<std::string> lines;
    static void write(int level, const char* message, const char* function, const char*)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(std::to_string(level) + " " + function + ": " + message);
    }
    static std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(lines, {});
    }
};
std::mutex LoggedLines::mutex;
std::vector<std::string> LoggedLines::lines;

// Each step of the line set-up that fails logs its own line, with the error
// number, and fails the port with that error.
TEST(SerialPort, AFailingSetUpStepIsLoggedByItsNameAndThrowsItsError)
{
    struct Row {
        const char* step;
        int error;
    };
    const Row rows[] = {{"GetCommState", ENOTTY}, {"SetCommState", EIO}, {"SetCommTimeouts", EINVAL}};
    sim::serial::PtyPort device(std::make_shared<sim::Bus>(), L"MARWICK DFU");
    flashmanager::setModuleLogCallback(&LoggedLines::write);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        platform::serial::testhooks::setFailingStep(row.step, row.error);
        LoggedLines::take();
        int thrown = 0;
        try {
            SerialPort port(device.node());
        } catch (const boost::system::system_error& e) {
            EXPECT_EQ(e.code().category(), boost::system::system_category());
            thrown = e.code().value();
        }
        platform::serial::testhooks::setFailingStep("", 0);
        EXPECT_EQ(thrown, row.error);
        std::vector<std::string> failures;
        for (const std::string& line : LoggedLines::take())
            if (line.starts_with("5 "))
                failures.push_back(line);
        EXPECT_EQ(failures, std::vector<std::string>{"5 SerialPort::SerialPort: Unable to " + std::string(row.step) +
                                                     ": " + std::to_string(row.error)});
    }
    // The port sets up again once nothing fails.
    EXPECT_NO_THROW(SerialPort port(device.node()));
    flashmanager::setModuleLogCallback([](int, const char*, const char*, const char*) {});
}

// A port has no name definition of its own to remove when it closes: the
// name it was opened by, here a link to the pty, is left as it was.
TEST(SerialPort, ClosingLeavesTheNameThePortWasOpenedBy)
{
    sim::serial::PtyPort device(std::make_shared<sim::Bus>(), L"MARWICK DFU");
    krvtest::TempDir folder;
    const std::filesystem::path name = folder / "ttyMARWICK";
    std::filesystem::create_symlink(device.node(), name);
    {
        SerialPort port(name.string());
        port.Write({0xDA, 0xDA, 0xDA, 0xDA});
    }
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(name, error), device.node()) << error.message();
}

} // namespace
