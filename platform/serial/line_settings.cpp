#include "platform/serial/line_settings.h"

#include <termios.h>

#include <cerrno>
#include <mutex>

#include <boost/system/system_error.hpp>

namespace platform::serial {
namespace {

std::mutex failingMutex;
std::string failingStep;
int failingError = 0;

// The call's result, or the failure a test asked for in its place.
int step(const char* name, int result)
{
    std::lock_guard<std::mutex> lock(failingMutex);
    if (failingStep != name)
        return result;
    errno = failingError;
    return -1;
}

[[noreturn]] void fail(const char* call, void (*log)(const std::string&))
{
    const int error = errno;
    if (log)
        log(std::string("Unable to ") + call + ": " + std::to_string(error));
    throw boost::system::system_error(error, boost::system::system_category());
}

} // namespace

void makeRawBinary(int handle, void (*log)(const std::string& line))
{
    termios settings{};
    if (step("GetCommState", ::tcgetattr(handle, &settings)) != 0)
        fail("GetCommState", log);
    // Binary, no break or parity-error processing, no abort on errors: keep
    // the speed, size, parity, stop bits and flow control the port had.
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag |= CREAD | CLOCAL;
    if (step("SetCommState", ::tcsetattr(handle, TCSANOW, &settings)) != 0)
        fail("SetCommState", log);
    // Read interval 100 ms, no total time-outs: block for the first byte,
    // then return once the line has been silent for 100 ms.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 1;
    if (step("SetCommTimeouts", ::tcsetattr(handle, TCSANOW, &settings)) != 0)
        fail("SetCommTimeouts", log);
}

namespace testhooks {

void setFailingStep(const std::string& step, int error)
{
    std::lock_guard<std::mutex> lock(failingMutex);
    failingStep = step;
    failingError = error;
}

} // namespace testhooks

} // namespace platform::serial
