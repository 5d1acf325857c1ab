#pragma once

// The registration every driver source ends with:
//
//     KRV_REGISTER_DFU_DRIVER(MirrowDFU)
//
// defines the creator make_MirrowDFU and enters it under the class's own name
// in the handler registry while the library loads. The driver sources are
// linked whole wherever they are linked (krv_dfu_drivers), so no registration
// is dropped by the linker for want of a reference.

#include <string>
#include <typeinfo>
#include <utility>

#include "flashmanager/manager/dfu_registry.h"

namespace flashmanager::drivers {

template <class Driver>
IFWUpdate* makeDriver(DFUComponent component, DFUConfiguration configuration, std::string folder)
{
    return new Driver(std::move(component), std::move(configuration), std::move(folder));
}

} // namespace flashmanager::drivers

#define KRV_REGISTER_DFU_DRIVER(Class)                                                                              \
    flashmanager::IFWUpdate* make_##Class(flashmanager::DFUComponent component,                                   \
                                          flashmanager::DFUConfiguration configuration, std::string folder)        \
    {                                                                                                               \
        return flashmanager::drivers::makeDriver<Class>(std::move(component), std::move(configuration),            \
                                                        std::move(folder));                                         \
    }                                                                                                               \
    namespace {                                                                                                     \
    [[maybe_unused]] const bool registered_##Class = flashmanager::DFURegistry::Register(#Class, &make_##Class);   \
    }
