/*
 * Gives a simulated device a serial port made from a pseudo-terminal: the host opens the slave by
 * its path and the device works on the master. Reads block in poll on both the master and a
 * wake-up pipe, so stop() can end them from another thread. An atomic count of waiting reads and a
 * stopped flag let quiet() report progress to the bus.
 */
#include "sim/serial/pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace sim::serial {

PtyPort::PtyPort(std::shared_ptr<Bus> bus, const std::wstring& name) : bus_(std::move(bus))
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal for a simulated serial port");
    char path[128] = {};
    if (::ptsname_r(master_, path, sizeof(path)) != 0)
        throw std::runtime_error("no name for a simulated serial port");
    node_ = path;
    slave_ = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ >= 0) {
        // Raw mode keeps the terminal layer from echoing, translating line ends or holding bytes
        // back until a newline, which would spoil binary traffic.
        termios raw{};
        if (::tcgetattr(slave_, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(slave_, TCSANOW, &raw);
        }
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("no wake-up pipe for a simulated serial port");
    // "/dev/pts/3" is listed as "pts3": the name in parentheses is one word.
    tty_ = "pts" + node_.substr(node_.find_last_of('/') + 1);
    std::wstring wideTty(tty_.begin(), tty_.end());
    // Listed last, once the node exists. The callback captures this, so the entry must leave the
    // bus before the object dies.
    bus_->addSerialPort({name + L" (" + wideTty + L")", tty_, node_, [this] { return quiet(); }});
    listed_ = true;
}

PtyPort::~PtyPort()
{
    unplug();
    for (int fd : {wake_[0], wake_[1]})
        if (fd >= 0)
            ::close(fd);
}

void PtyPort::unplug()
{
    // The flag lets the destructor run this again after an explicit unplug.
    if (listed_) {
        bus_->removeSerialPort(tty_);
        listed_ = false;
    }
    stop();
    if (slave_ >= 0)
        ::close(slave_);
    slave_ = -1;
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

bool PtyPort::quiet() const
{
    if (stopped_.load() || master_ < 0)
        return true;
    int unread = 0;
    // No unread bytes is not enough: the device may still be working on what it took.
    return waiting_.load() > 0 && ::ioctl(master_, FIONREAD, &unread) == 0 && unread == 0;
}

void PtyPort::stop()
{
    stopped_ = true;
    if (wake_[1] >= 0) {
        const char byte = 1;
        // Nobody drains the pipe, so this one byte ends later reads too.
        [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
    }
}

bool PtyPort::read(std::vector<uint8_t>& bytes, size_t n)
{
    bytes.resize(n);
    size_t have = 0;
    while (have < n) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ++waiting_;
        const int ready = ::poll(fds, 2, -1);
        --waiting_;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Checked before the data, so a stop wins over waiting bytes.
        if (fds[1].revents != 0 || master_ < 0)
            return false;
        const ssize_t got = ::read(master_, bytes.data() + have, n - have);
        if (got <= 0)
            return false;
        have += static_cast<size_t>(got);
    }
    return true;
}

bool PtyPort::write(const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

} // namespace sim::serial
