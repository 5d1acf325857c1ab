#pragma once

// The process-wide channels through which every display listener of one
// device id learns the keys dialled on that device's pad. A channel is made
// with the first listener of its device id and kept for the process's life.

#include "devicecore/events/observable_base.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Beside the other callback interfaces, outside the namespace: its list's
// trace lines name it as they name theirs.
struct IDialedKeyReceiver {
    virtual void onDialedKeyReceived(const uint32_t& key) = 0;
    virtual ~IDialedKeyReceiver() = default;
};

namespace KRVDeviceCore {

struct DialedKeyChannel {
    std::mutex lock; // held while a key is read and delivered
    DMUtility::detail::ObservableBase<IDialedKeyReceiver> receivers;
};

class DialedKeyRegistry {
public:
    // The channel of the device id, made when there is none.
    static std::shared_ptr<DialedKeyChannel> channel(const std::wstring& deviceId);
    // Null when no listener of the device id was ever built.
    static std::shared_ptr<DialedKeyChannel> find(const std::wstring& deviceId);
};

} // namespace KRVDeviceCore
