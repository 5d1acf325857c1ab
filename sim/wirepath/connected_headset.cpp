/*
 * Turns one JSON child entry into checked options and docks a simulated headset that answers with
 * them. fromJson walks the entry's keys and hands each value to a helper that throws on bad input,
 * so a caller gets either complete options or an exception. connectHeadset writes those options
 * into a HeadsetSettings, then passes connectChild a callback that attaches it to the new device.
 * The device and the caller end up sharing that one settings object.
 */
#include "sim/wirepath/connected_headset.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <stdexcept>

namespace sim::wirepath {
namespace {

constexpr uint16_t kIdUsbProductId = 0x0A02;
constexpr uint16_t kIdProductName = 0x0A00;
constexpr uint16_t kIdText0A18 = 0x0A18;
constexpr uint16_t kIdText0A36 = 0x0A36;
constexpr uint16_t kIdFirmwareVersion = 0x0A04;
constexpr uint16_t kIdSerialNumber = 0x0A15;

// The limit has to fit the type the caller casts to: 15 for the port and 0xFFFF for the words are
// what keep fromJson's narrowing casts from losing bits.
unsigned long childNumber(const nlohmann::json& value, const char* key, unsigned long limit)
{
    unsigned long parsed = 0;
    if (value.is_number_unsigned()) {
        parsed = value.get<unsigned long>();
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        size_t used = 0;
        try {
            // Base 0 lets the text choose its notation: "0xC057" gives 49239 and "258" gives 258,
            // while a leading 0 means octal, so "010" gives 8.
            parsed = std::stoul(text, &used, 0);
        } catch (const std::exception&) {
            // stoul throws both for text without a number and for overflow; zero here sends both
            // to the error below.
            used = 0;
        }
        if (used == 0 || used != text.size())
            throw std::invalid_argument(std::string("\"") + key + "\" is not a number");
    } else {
        throw std::invalid_argument(std::string("\"") + key + "\" is not a number");
    }
    if (parsed > limit)
        throw std::invalid_argument(std::string("\"") + key + "\" is out of range");
    return parsed;
}

// Spaces are dropped wherever they stand and the remaining digits are paired, so "10 32" and
// "1032" both give 0x10, 0x32. An empty text gives an empty list.
Bytes childSerial(const std::string& text)
{
    Bytes bytes;
    std::string digits;
    for (char c : text) {
        if (c == ' ')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::invalid_argument("\"serial\" holds a character that is no hex digit");
        digits += c;
    }
    // The even count lets the loop below always take two digits at a time; 64 digits make the 32
    // bytes allowed.
    if (digits.size() % 2 != 0 || digits.size() > 64)
        throw std::invalid_argument("\"serial\" is not whole bytes, at most 32");
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string childText(const nlohmann::json& value, const char* key)
{
    if (!value.is_string() || value.get<std::string>().size() > 200)
        throw std::invalid_argument(std::string("\"") + key + "\" is not a text of at most 200 characters");
    return value.get<std::string>();
}

} // namespace

ConnectedHeadsetOptions ConnectedHeadsetOptions::fromJson(const nlohmann::json& entry)
{
    if (!entry.is_object() || !entry.contains("port"))
        throw std::invalid_argument("a child is not an object with a \"port\"");
    ConnectedHeadsetOptions options;
    for (const auto& [key, value] : entry.items()) {
        if (key == "port")
            options.port = static_cast<uint8_t>(childNumber(value, "port", 15));
        else if (key == "productId")
            options.productId = static_cast<uint16_t>(childNumber(value, "productId", 0xFFFF));
        else if (key == "version")
            options.version = static_cast<uint16_t>(childNumber(value, "version", 0xFFFF));
        else if (key == "name")
            options.name = childText(value, "name");
        else if (key == "productName")
            options.productName = childText(value, "productName");
        else if (key == "manufacturer")
            options.manufacturer = childText(value, "manufacturer");
        else if (key == "serial")
            options.serial = childSerial(childText(value, "serial"));
        else
            throw std::invalid_argument("unknown child option \"" + key.substr(0, 32) + "\"");
    }
    // childNumber only caps the port at 15, and 0 passes it, so 0 is refused here; 1 to 15 remain.
    if (options.port == 0)
        throw std::invalid_argument("\"port\" is 0");
    return options;
}

std::shared_ptr<HeadsetSettings> connectHeadset(WirepathDevice& base, const ConnectedHeadsetOptions& options,
                                                bool announce)
{
    auto settings = std::make_shared<HeadsetSettings>();
    settings->setText(kIdProductName, options.name);
    settings->setText(kIdText0A18, options.productName);
    settings->setText(kIdText0A36, options.manufacturer);
    settings->setValue(kIdUsbProductId, PayloadWriter().u16(options.productId).data());
    settings->setValue(kIdFirmwareVersion, PayloadWriter().u16(0).u16(options.version).data());
    settings->setValue(kIdSerialNumber, PayloadWriter().bytes(options.serial).data());
    // Set up before the base announces it, so that its first answer is whole.
    auto configure = [&](WirepathDevice& device) {
        device.addFeature(settings);
        Metadata metadata;
        metadata.settings = HeadsetSettings::settingIds();
        metadata.commands = HeadsetSettings::commandIds();
        device.setMetadata(std::move(metadata));
    };
    if (!base.connectChild(options.port, announce, configure))
        return nullptr;
    return settings;
}

} // namespace sim::wirepath
