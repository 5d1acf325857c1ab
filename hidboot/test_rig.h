#pragma once

// What the HID DFU tests share: a clock the engine and the simulated device
// both read (time moves only when the engine sleeps), DFU files made with a
// CRC of zlib's rather than the library's, and an engine on a simulated bus
// with one DFU device plugged in.

#include "hidboot/hid_boot_engine.h"
#include "hidboot/win32/hi_res_clock.h"
#include "platform/hid/sim_backend.h"
#include "sim/dfu/dfu_hid_device.h"
#include "testsupport/temp_dir.h"
#include "testsupport/eventually.h"

#include <zlib.h>

#include <atomic>
#include <optional>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace hidboot::test {

using Bytes = std::vector<uint8_t>;

class ManualClock : public TimeSource {
public:
    std::chrono::steady_clock::time_point now() override
    {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_.load()));
    }
    bool sleepFor(std::chrono::milliseconds duration, StopSignal& stop) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++sleeps_;
        changed_.notify_all();
        // A test may hold the sleeper here, to look at the engine mid-transfer.
        changed_.wait(lock, [&] { return sleeps_ < holdAt_ || stop.requested() || released_; });
        if (stop.requested())
            return false;
        ms_ += duration.count();
        return true;
    }
    // Holds the sleeper at its n-th sleep (1-based) until release().
    void holdAt(int n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdAt_ = n;
        released_ = false;
    }
    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, krvtest::kHangBound, [&] { return sleeps_ >= holdAt_; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    // Wakes a held sleeper that a stop request ended.
    void poke() { changed_.notify_all(); }
    int64_t ms() const { return ms_.load(); }

private:
    std::atomic<int64_t> ms_{1000};
    std::mutex mutex_;
    std::condition_variable changed_;
    int sleeps_ = 0;
    int holdAt_ = 1 << 30;
    bool released_ = false;
};

// An image of `size` bytes whose offset 10 holds `length` (default: the size).
inline Bytes image(size_t size, std::optional<uint32_t> length = std::nullopt)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    const uint32_t n = length.value_or(static_cast<uint32_t>(size));
    if (size >= 14)
        for (int i = 0; i < 4; ++i)
            b[10 + i] = static_cast<uint8_t>(n >> (8 * i));
    return b;
}

struct SuffixFields {
    uint16_t bcdDFU = 0x0100;
    uint8_t bLength = 16;
    uint16_t vid = 0x0A12;
    uint16_t pid = 0x1234;
};

// The DFU file CRC: the complement of zlib's CRC-32.
inline uint32_t fileCrc(const Bytes& bytes)
{
    return ~static_cast<uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

inline Bytes dfuFile(const Bytes& content, SuffixFields f = {})
{
    Bytes b = content;
    const Bytes suffix = {0x01, 0x00, uint8_t(f.pid), uint8_t(f.pid >> 8), uint8_t(f.vid), uint8_t(f.vid >> 8),
                          uint8_t(f.bcdDFU), uint8_t(f.bcdDFU >> 8), 'U', 'F', 'D', f.bLength};
    b.insert(b.end(), suffix.begin(), suffix.end());
    const uint32_t crc = fileCrc(b);
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    return b;
}

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}


constexpr uint16_t kVid = 0x0A12;
constexpr uint16_t kPid = 0x0001;

struct Rig {
    explicit Rig(sim::dfu::DfuSwitches sw = {}, Bytes deviceImage = {})
    {
        testhooks::setTimeSource(clock);
        dfu = std::make_shared<sim::dfu::DfuHidDevice>(sw, std::move(deviceImage), nullptr,
                                                       [c = clock] { return c->now(); });
        model = sim::dfu::plugDfuDevice(bus.bus(), dfu, kVid, kPid);
    }
    ~Rig() { testhooks::setTimeSource(nullptr); }

    // Runs a transfer to its end; its result.
    int finish()
    {
        engine->Wait(0);
        return engine->GetResult();
    }
    int upgrade(const Bytes& file)
    {
        writeBytes(dir / "fw.dfu", file);
        if (engine->Connect(kVid, kPid, 0, 0) != 0)
            return -100;
        const int started = engine->Upgrade((dir / "fw.dfu").c_str());
        return started != 0 ? started : finish();
    }
    // Feature reports the host set, in order.
    std::vector<Bytes> sets() const
    {
        model->waitIdle();
        std::vector<Bytes> out;
        for (const auto& w : model->writes())
            out.push_back(w.bytes);
        return out;
    }
    std::string lastError() { return engine->GetLastError(); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    platform::hid::testhooks::ScopedSimBus bus;
    krvtest::TempDir dir;
    std::shared_ptr<sim::dfu::DfuHidDevice> dfu;
    std::shared_ptr<sim::DeviceModel> model;
    std::unique_ptr<CHidBootEngine> engine = std::make_unique<CHidBootEngine>();
};

} // namespace hidboot::test
