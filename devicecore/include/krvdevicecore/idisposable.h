#pragma once

// Base of the library's handed-out objects: Release ends the caller's use of
// the object (a device drops one reference, other objects delete themselves).

#include "krvdevicecore/export.h"

struct KRV_API IDisposable {
    virtual void Release() = 0;

protected:
    // Objects are ended through Release, never deleted through this base.
    ~IDisposable() = default;
};

// Deleter for shared pointers that hold disposable objects.
struct IDisposableDeleter {
    void operator()(IDisposable* object) const
    {
        if (object)
            object->Release();
    }
};
