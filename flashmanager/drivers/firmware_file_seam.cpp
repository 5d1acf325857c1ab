#include "flashmanager/drivers/firmware_file_seam.h"

#include <mutex>
#include <utility>

namespace flashmanager::drivers {

namespace {

std::mutex sizedHookMutex;
std::function<void()> sizedHookFunction;

} // namespace

void firmwareFileSized()
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(sizedHookMutex);
        hook = sizedHookFunction;
    }
    if (hook)
        hook();
}

namespace testhooks {

void setFirmwareFileSizedHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(sizedHookMutex);
    sizedHookFunction = std::move(hook);
}

} // namespace testhooks

} // namespace flashmanager::drivers
