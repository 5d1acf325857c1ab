/*
 * Reads a returned device's version through its host command and fills a result with the text,
 * whether it matches the archive's number and, when the read fails, whether the device has left.
 */
#include "flashmanager/drivers/release_number.h"

#include <cstdint>
#include <optional>

#include "flashmanager/client/host_command.h"
#include "platform/text/text_convert.h"

namespace flashmanager::drivers {

namespace {

constexpr int kUsbVersion = 1;

// The update manager's reading of a version text (FlashManager::read_version
// and is_type_up_to_date): digits only, at most 18, kept to 16 bits.
template <class Text>
std::optional<uint16_t> decimalVersion(const Text& text)
{
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    // Eighteen digits stay below 10^18, so the value cannot overflow 64 bits.
    uint64_t value = 0;
    for (const auto c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // 65537 is kept as 1 and so agrees with an archive version of 1.
    return static_cast<uint16_t>(value & 0xFFFF);
}

} // namespace

VersionReadBack readReleaseNumber(Device device, DeviceManager& manager, const std::string& archive)
{
    VersionReadBack read;
    if (device.empty())
        return read;
    HostCommand command = device.getHostCommand();
    std::wstring text;
    if (command.get() == nullptr || command.getVersion(kUsbVersion, text) != 0) {
        read.departed = manager.hasLeft(device);
        return read;
    }
    read.named = platform::text::wideToUtf8(text);
    const std::optional<uint16_t> running = decimalVersion(text);
    const std::optional<uint16_t> wanted = decimalVersion(archive);
    // Two unreadable texts do not count as a match.
    read.archives = running && wanted && *running == *wanted;
    return read;
}

} // namespace flashmanager::drivers
