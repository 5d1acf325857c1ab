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

// Logs "Unable to <step>: <errno>" and throws when the step's call failed,
// or when a test asked the step to fail.
void require(const char* step, int result, void (*log)(const std::string&))
{
    {
        std::lock_guard<std::mutex> lock(failingMutex);
        if (failingStep == step) {
            errno = failingError;
            result = -1;
        }
    }
    if (result == 0)
        return;
    const int error = errno;
    if (log)
        log(std::string("Unable to ") + step + ": " + std::to_string(error));
    throw boost::system::system_error(error, boost::system::system_category());
}

} // namespace

void makeRawBinary(int handle, void (*log)(const std::string& line))
{
    termios settings{};
    require("GetCommState", ::tcgetattr(handle, &settings), log);
    // Binary, no break or parity-error processing, no abort on errors: keep
    // the speed, size, parity, stop bits and flow control the port had.
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag |= CREAD | CLOCAL;
    require("SetCommState", ::tcsetattr(handle, TCSANOW, &settings), log);
    // Read interval 100 ms, no total time-outs: block for the first byte,
    // then return once the line has been silent for 100 ms.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 1;
    require("SetCommTimeouts", ::tcsetattr(handle, TCSANOW, &settings), log);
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
