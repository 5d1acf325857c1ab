#pragma once

// The further faces of the newer listener: Brannock mute and state reports,
// and the relay of whole Quillon messages to the application.

#include "krvdevicecore/device_event_args.h"
#include "krvdevicecore/dm_result.h"
#include "krvdevicecore/export.h"

struct KRV_API IBrannockListener {
    virtual void onBrannockMuteChanged(bool muted) = 0;
    virtual void onBrannockStateChanged(bool state) = 0;
    virtual ~IBrannockListener() = default;
};

// Implemented by the application; called on the decoder's worker thread.
struct KRV_API IQuillonListenerCallback {
    virtual void onQuillonReceived(const QuillonEventArgs& args) = 0;
    virtual ~IQuillonListenerCallback() = default;
};

// 0 added, 1 already registered, 3 null; 0 cancelled, 3 null, 4 not registered.
struct KRV_API IQuillonListener {
    virtual DMResult registerCallback(IQuillonListenerCallback* callback) = 0;
    virtual DMResult unregisterCallback(IQuillonListenerCallback* callback) = 0;
    virtual ~IQuillonListener() = default;
};
