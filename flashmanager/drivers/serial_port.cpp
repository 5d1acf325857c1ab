#include "flashmanager/drivers/serial_port.h"

#include <chrono>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/time_seam.h"
#include "platform/serial/line_settings.h"

namespace flashmanager::drivers {
namespace {

constexpr std::chrono::milliseconds kReadRound{20};

void logSetupFailure(const std::string& line) { logDriverInfo(line, "SerialPort::SerialPort"); }

} // namespace

SerialPort::SerialPort(const std::string& name) : name_(name), port_(context_)
{
    DriverTrace trace("SerialPort::SerialPort");
    port_.open(name_);
    platform::serial::makeRawBinary(port_.native_handle(), &logSetupFailure);
}

SerialPort::~SerialPort()
{
    DriverTrace trace("SerialPort::~SerialPort");
    if (port_.is_open()) {
        try {
            port_.close();
        } catch (const boost::system::system_error& e) {
            logDriverInfo(std::string("Serial port exception: ") + e.what(), "SerialPort::~SerialPort");
        }
    }
    // A port name on Linux is a node of its own: there is no name definition to remove.
}

void SerialPort::Write(const std::vector<uint8_t>& bytes)
{
    DriverTrace trace("SerialPort::Write");
    boost::asio::write(port_, boost::asio::buffer(bytes));
}

std::vector<uint8_t> SerialPort::Read(size_t n)
{
    DriverTrace trace("SerialPort::Read");
    std::vector<uint8_t> bytes(n);
    if (n == 0)
        return bytes;
    // The port has no total read time-out of its own: the read is served in
    // short rounds of the context and given up once the drivers' clock says
    // kReadTimeoutMs have passed.
    const auto deadline = steadyNow() + std::chrono::milliseconds(kReadTimeoutMs);
    bool finished = false;
    boost::system::error_code result;
    boost::asio::async_read(port_, boost::asio::buffer(bytes),
                            [&](const boost::system::error_code& error, size_t) {
                                finished = true;
                                result = error;
                            });
    context_.restart();
    while (!finished) {
        context_.run_for(kReadRound);
        if (finished || steadyNow() < deadline)
            continue;
        // The time is up, but this thread may run again only long after its
        // round: bytes that came meanwhile are taken before the read is given up.
        context_.poll();
        if (!finished) {
            port_.cancel();
            context_.restart();
            context_.run(); // the cancelled read's handler
            throw boost::system::system_error(boost::asio::error::timed_out);
        }
    }
    if (result)
        throw boost::system::system_error(result);
    return bytes;
}

} // namespace flashmanager::drivers
