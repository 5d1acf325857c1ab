#pragma once

// Symbols that leave KRVDeviceCore: the C entry points and the interface
// classes whose type information other libraries share.
#define KRV_API __attribute__((visibility("default")))
