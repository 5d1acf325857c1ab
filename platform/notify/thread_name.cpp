/*
 * Cuts the name to 15 bytes, because pthread_setname_np refuses longer ones outright.
 */
#include "platform/notify/device_monitor.h"

#include <pthread.h>

namespace platform::notify {

void nameCurrentThread(const std::string& name)
{
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

} // namespace platform::notify
