/*
 * Puts each test on a simulated bus instead of real hardware: the library is pointed at a backend
 * over a fresh bus, its log lines are captured, and its waits pass through a hook that records and
 * shortens them. Log lines and waits go into two lists under one mutex, which the query functions
 * copy out, so a test can look at them while the library is still running. A chip has to be
 * plugged before a test connects, and tear-down disconnects before the hooks and the bus go.
 */
#include "qxaudiohid/qxaudiohid_test_support.h"

#include "platform/hid/sim_backend.h"

#include <cstdio>

namespace qxtest {

using namespace std::chrono_literals;

void QxAudioTest::SetUp()
{
    bus_ = std::make_shared<sim::Bus>();
    platform::hid::testhooks::setBackend(std::make_shared<platform::hid::SimBackend>(bus_));
    SetLogCallbackRoutine(this, &QxAudioTest::onLog);
    SetErrorCallbackRoutine(nullptr, nullptr);
    // The hook captures this, so it must be cleared before the fixture goes; TearDown does that.
    qxaudio::testhooks::setTimeSeam([this](qxaudio::WaitKind kind, std::chrono::milliseconds asked) {
        std::lock_guard<std::mutex> lock(mutex_);
        waits_.emplace_back(kind, asked);
        // Read time-outs keep their 100 ms, room for a simulated answer on a
        // loaded machine; pauses are not waited.
        if (kind == qxaudio::WaitKind::ReadTimeout)
            return asked;
        // A lock wait of 5000 ms is cut to 1000, one of 200 stays 200, and with the flag set both
        // become 0. The list keeps the duration asked for, not the one returned.
        if (kind == qxaudio::WaitKind::Lock)
            return lockWaitsEndAtOnce_ ? 0ms : std::min(asked, std::chrono::milliseconds(1000));
        return 0ms;
    });
}

void QxAudioTest::TearDown()
{
    // Disconnect comes first, while the backend, the log callback and the time hook it may still
    // use are in place.
    QxAudioHidDevDisconnect();
    qxaudio::testhooks::setTimeSeam(nullptr);
    SetLogCallbackRoutine(nullptr, nullptr);
    SetErrorCallbackRoutine(nullptr, nullptr);
    platform::hid::testhooks::setBackend(nullptr);
    bus_.reset();
}

Chip QxAudioTest::plug(const std::string& family, uint16_t productId, sim::qxaudio::ChipOptions options,
                       uint16_t vendorId, int extraCollections)
{
    const bool forced = family == "QX2070x-forced";
    // The family argument replaces whatever family the caller's options carried.
    options.family = family;
    sim::DeviceConfig config = sim::qxaudio::chipConfig(family, productId);
    config.vendorId = vendorId;
    config.descriptor = sim::qxaudio::chipDescriptor(sim::qxaudio::chipFamily(family), extraCollections);
    (void)forced;
    Chip chip;
    chip.model = bus_->create(config);
    chip.chip = std::make_shared<sim::qxaudio::QxAudioChip>(*chip.model, std::move(options));
    chip.model->setResponder(chip.chip);
    bus_->plug(chip.model);
    return chip;
}

std::vector<uint8_t> QxAudioTest::validEeprom(uint32_t size)
{
    std::vector<uint8_t> image(size, 0xFF);
    image[0] = 0x4C;
    // The code has to match the image length; for the default 8192 bytes it is 0x05.
    image[1] = static_cast<uint8_t>(EepromSizeBytes2Code(size));
    image[5] = 0x00;
    image[6] = 0x01;
    return image;
}

void QxAudioTest::onLog(void* context, const char* line)
{
    auto* self = static_cast<QxAudioTest*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(line);
}

std::vector<std::string> QxAudioTest::logLines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool QxAudioTest::logged(const std::string& part) const
{
    for (auto& line : logLines())
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

std::vector<std::chrono::milliseconds> QxAudioTest::waitsAsked(qxaudio::WaitKind kind) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::chrono::milliseconds> asked;
    for (auto& [k, ms] : waits_)
        if (k == kind)
            asked.push_back(ms);
    return asked;
}

std::string s3(uint32_t address, const std::vector<uint8_t>& data)
{
    // The count covers four address bytes, the data and the checksum, hence the 5. It is one byte,
    // so a record takes at most 250 data bytes.
    std::vector<uint8_t> b = {uint8_t(data.size() + 5), uint8_t(address >> 24), uint8_t(address >> 16),
                              uint8_t(address >> 8), uint8_t(address)};
    b.insert(b.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string text = "S3";
    char hex[3];
    for (uint8_t v : b) {
        sum += v;
        std::snprintf(hex, sizeof hex, "%02X", v);
        text += hex;
    }
    // For address 0 and the byte 0x11 the sum is 0x06 + 0x11 = 0x17, the checksum 0xE8 and the
    // text S3060000000011E8.
    std::snprintf(hex, sizeof hex, "%02X", 0xFF - (sum & 0xFF));
    return text + hex;
}

} // namespace qxtest
