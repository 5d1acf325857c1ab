#pragma once

// SerialPort: a small blocking serial port on boost.asio, set up for raw
// binary bytes. Only blocking calls are made on it; no thread runs its
// context. Every failure throws boost::system::system_error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>

namespace flashmanager::drivers {

// A read that has not got all its bytes by then fails as a port error (timed out).
inline constexpr int kReadTimeoutMs = 15000;

class SerialPort {
public:
    explicit SerialPort(const std::string& name);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    void Write(const std::vector<uint8_t>& bytes);
    // Blocks until exactly n bytes have arrived, at most kReadTimeoutMs.
    std::vector<uint8_t> Read(size_t n);

private:
    std::string name_;
    boost::asio::io_context context_;
    boost::asio::serial_port port_;
};

} // namespace flashmanager::drivers
