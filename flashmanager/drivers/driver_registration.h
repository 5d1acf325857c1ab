#pragma once

// The registration every driver source ends with:
//
//     KRV_REGISTER_DFU_DRIVER(MirrowDFU)
//
// defines the creator make_MirrowDFU and enters it under the class's own name
// in the handler registry while the library loads. The driver sources are
// compiled into libFlashManager.so as a whole archive, so no registration is
// dropped by the linker for want of a reference.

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

// KRV_KEEP_DFU_DRIVER(flashmanager::VnyDFU): in a program that links the
// driver archive itself (a test, a benchmark) rather than libFlashManager.so,
// keeps the driver's object, and with it the registration, in the program.
// The linker takes an archive member only for a symbol the program refers to;
// the pointer to the class's type information is such a reference, and `used`
// has every compiler emit it although nothing reads it.
#define KRV_KEEP_DFU_DRIVER(Class) KRV_KEEP_DFU_DRIVER_AS(Class, __COUNTER__)
#define KRV_KEEP_DFU_DRIVER_AS(Class, n) KRV_KEEP_DFU_DRIVER_NAMED(Class, n)
#define KRV_KEEP_DFU_DRIVER_NAMED(Class, n) \
    [[gnu::used]] static const std::type_info* const keptDfuDriver##n = &typeid(Class);
