/*
 * Builds the handler map on the first call, so load-time registrations find it ready.
 */
#include "flashmanager/manager/dfu_registry.h"

extern "C" void* FlashManager_DFURegistry()
{
    static flashmanager::DFURegistry::Map map;
    return &map;
}
