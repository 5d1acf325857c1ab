/*
 * Simulates the older headset at report level: it builds a HID descriptor for the chosen options,
 * stores feature reports and the last output bytes, and turns method calls into input reports.
 * Host writes arrive in onReport, which updates the stored bytes or prepares an answer under
 * mutex_; send() then pads the answer and passes it to the owning model after the lock is gone.
 * The tables at the top give each usage its place in a report, and the descriptor lays out the
 * same places by hand, so a change to one has to be made in the other.
 */
#include "sim/headset/older_headset.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace sim::headset {

namespace {

// Where a feature value of reports 20 and 21 lives.
struct FeatureField {
    uint16_t usage;
    uint8_t reportId;
    // Counted from the report id at byte 0, so the first value is at 1.
    uint8_t offset;
    // In bytes; wider values are stored low byte first.
    uint8_t size;
};

// Offset plus size must stay within the seven stored bytes. In report 26, for example, 0x27 takes
// bytes 2 to 5 and 0x80 takes byte 6, the last one. The offsets follow from the order of the
// value() calls in olderHeadsetDescriptor.
constexpr FeatureField kFeatureFields[] = {
    {0xC8, 20, 1, 1}, {0xC2, 20, 2, 2}, {0xA2, 20, 4, 1}, {0xA7, 21, 1, 1}, {0xA8, 21, 2, 1},
    {0x9F, 21, 3, 1}, {0x9B, 21, 4, 1}, {0x7D, 21, 5, 2}, {0xAA, 25, 1, 1}, {0xA6, 25, 2, 1},
    {0xC3, 25, 3, 1}, {0xAF, 25, 4, 1}, {0xAE, 25, 5, 1}, {0x5A, 25, 6, 1}, {0x58, 26, 1, 1},
    {0x27, 26, 2, 4}, {0x80, 26, 6, 1}, {0x81, 27, 1, 1}, {0xA5, 27, 2, 1}, {0x71, 27, 3, 1},
};

// Where a feature button lives: report, byte, bit.
struct FeatureButton {
    uint16_t usage;
    uint8_t reportId;
    uint8_t byte;
    uint8_t bit;
};

// Bit 0 is the lowest, so 0xCB is mask 0x80 in byte 2 of report 24. An option that leaves a usage
// out of the descriptor puts padding there, which keeps the other bits in place.
constexpr FeatureButton kFeatureButtons[] = {
    {0xA1, 22, 1, 0}, {0xB5, 22, 1, 1}, {0x13, 22, 1, 2}, {0x70, 22, 1, 3}, {0x08, 22, 1, 4},
    {0x17, 24, 1, 0}, {0x18, 24, 1, 1}, {0x1E, 24, 1, 2}, {0x2A, 24, 1, 3}, {0x20, 24, 1, 4},
    {0xDE, 24, 1, 5}, {0x23, 24, 2, 0}, {0x22, 24, 2, 1}, {0x24, 24, 2, 2}, {0xA3, 24, 2, 3},
    {0xA4, 24, 2, 4}, {0x66, 24, 2, 5}, {0xC6, 24, 2, 6}, {0xCB, 24, 2, 7}, {0xCC, 24, 3, 0},
    {0x97, 24, 3, 1}, {0xCD, 24, 3, 2}, {0x41, 24, 3, 3}, {0xD7, 24, 3, 4}, {0x3A, 24, 3, 5},
    {0xD8, 24, 3, 6}, {0x09, 28, 1, 0},
};

// Null for a usage without a feature button: featureButton then reports it as off and
// setFeatureButton does nothing.
const FeatureButton* featureButtonOf(uint16_t usage)
{
    for (const auto& b : kFeatureButtons)
        if (b.usage == usage)
            return &b;
    return nullptr;
}

// The buttons of output report 15: byte 1 in bit order, then 0xB5 in byte 2.
constexpr uint16_t kCallButtonUsages[] = {0xD2, 0xD9, 0xDA, 0xDB, 0xDD, 0xDF, 0x42, 0x43, 0xB5};
// The input buttons of report 16, in bit order.
constexpr uint16_t kInputStateButtons[] = {0x3F, 0xF6, 0xF2, 0xF5};
// These four go in byte 1 of an answer and equal the request codes in onVendorCommand, written
// there in hex: 17 is 0x11, 22 is 0x16, 80 is 0x50 and 82 is 0x52.
constexpr uint8_t kPasswordReceived = 17;
constexpr uint8_t kFeatureLockReceived = 22;
constexpr uint8_t kBaseSerialReceived = 80;
constexpr uint8_t kHeadsetSerialReceived = 82;
// The output buttons of report 0x81, in bit order.
constexpr uint16_t kOutputButtons[] = {0x9E, 0xF2, 0x98, 0xDC, 0xAC, 0xA1};
constexpr uint8_t kOutputButtonsReport = 0x81;
constexpr uint8_t kSignOnReport = 12;
constexpr uint8_t kRequestReport = 13;
// The report id and six data bytes.
constexpr size_t kFeatureLength = 7;

const FeatureField* featureField(uint16_t usage)
{
    for (const auto& f : kFeatureFields)
        if (f.usage == usage)
            return &f;
    return nullptr;
}

} // namespace

// The position in this list plus one is the index sent in a button array. Taking out 0xD0
// therefore moves the usages behind it down, 0xD1 from 46 to 45, while 0x9C is added at the end
// and moves nothing.
std::vector<uint16_t> olderButtonUsages(const OlderHeadsetOptions& options)
{
    // Every usage the decoder acts on, and 0x35 that it has no entry for.
    // 0x8C is the MOC report's usage and stays out of the array.
    std::vector<uint16_t> usages = {
        0x21, 0x32, 0x34, 0x35, 0x59, 0x5B, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x6A, 0x6B, 0x6C,
        0x6F, 0x70, 0x72, 0x73, 0x80, 0x81, 0x82, 0x8A, 0x8B, 0x9D, 0xA1, 0xA6, 0xB1, 0xB2, 0xB3, 0xB4,
        0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC6, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4,
        0xD5, 0xDD, 0xF8, 0xF9};
    if (options.dockValue) // the dock state is then a value of report 16
        usages.erase(std::find(usages.begin(), usages.end(), uint16_t{0xD0}));
    if (options.muteChangedUsage)
        usages.push_back(0x9C);
    return usages;
}

std::vector<uint8_t> olderHeadsetDescriptor(const OlderHeadsetOptions& options)
{
    const auto usages = olderButtonUsages(options);
    // Opens an application collection on the vendor usage page 0xFFA0; the 0xC0 at the end closes
    // it.
    std::vector<uint8_t> d = {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01};
    auto add = [&](std::initializer_list<uint8_t> bytes) { d.insert(d.end(), bytes); };
    // Declares `count` values of `bits` bits each. An id of 0 writes no Report ID item, so the
    // field continues the report before it. `main` is 0x81 for input, 0x91 for output and 0xB1 for
    // feature. The logical range is written each time because HID global items carry over, and the
    // array and bit fields set other ranges.
    auto value = [&](uint8_t id, uint8_t usage, uint8_t bits, uint8_t count, uint8_t main) {
        if (id)
            add({0x85, id});
        add({0x15, 0x00, 0x27, 0xFF, 0xFF, 0xFF, 0x7F, 0x75, bits, 0x95, count, 0x09, usage, main, 0x02});
    };
    for (uint8_t id : {older::kButtons, older::kButtons2}) {
        // The maximum is a signed one-byte item, so the list can hold at most 127 usages. Index 0
        // lies outside the range and marks an empty slot.
        add({0x85, id, 0x15, 0x01, 0x25, static_cast<uint8_t>(usages.size()), 0x75, 0x08, 0x95, 0x04});
        for (uint16_t u : usages)
            add({0x09, static_cast<uint8_t>(u)});
        add({0x81, 0x00}); // Input (Data, Array, Absolute)
        // Byte 5 of the first button report, which press() fills from callState_. The second id
        // ends after its array.
        if (id == older::kButtons)
            value(0, 0x33, 8, 1, 0x81);
    }
    value(older::kVersion, 0x84, 16, 1, 0x81);
    value(0, 0x85, 16, 1, 0x81);
    value(0, 0x86, 8, 1, 0x81);
    value(0, 0x91, 32, 1, 0x81);
    value(0, 0xAA, 16, 1, 0x81);
    value(older::kFirmware, 0x88, 8, 1, 0x81);
    if (options.vendorCommandInput)
        value(older::kBaseStation, 0x30, 8, 32, 0x81);
    // The length counts the report id, so 21 would declare 20 data bytes. At 1 or less the output
    // field gets no id of its own and joins the report declared just before it. onVendorCommand
    // picks its report id by the same test.
    if (options.vendorCommandLength > 1)
        value(older::kVendorCommand, 0x30, 8, static_cast<uint8_t>(options.vendorCommandLength - 1), 0x91);
    else
        value(0, 0x30, 8, 32, 0x91);
    value(older::kMoc, 0x8C, 8, 2, 0x81);
    value(older::kSeven, 0x8E, 8, 2, 0x81);
    value(older::kLiskVersion, 0xE7, 8, 5, 0x81);
    value(older::kWearing, 0x71, 8, 1, 0x81);
    if (options.dockValidUsage)
        add({0x85, older::kDockValid, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01, 0x09, 0xDF, 0x81, 0x02,
             0x95, 0x07, 0x81, 0x03});
    // One byte of one-bit fields: a usage that is not present leaves a
    // padding bit; a constant one is declared with its usage.
    enum Bit : uint8_t { Absent, Present, Constant };
    // Fills one byte of the report, low bit first. The two lists run in step without a check, so
    // `kinds` needs an entry for each usage. Fewer than eight usages are padded to a full byte,
    // and eight need no padding. The caller writes the report id before it.
    auto bitItems = [&](uint8_t main, std::initializer_list<uint16_t> usages, std::initializer_list<Bit> kinds) {
        add({0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01});
        auto kind = kinds.begin();
        for (uint16_t u : usages) {
            const Bit k = *kind++;
            if (k == Absent)
                add({main, 0x03});
            else
                add({0x09, static_cast<uint8_t>(u), main, static_cast<uint8_t>(k == Constant ? 0x03 : 0x02)});
        }
        if (usages.size() < 8)
            add({0x95, static_cast<uint8_t>(8 - usages.size()), main, 0x03});
    };
    // The same layout with a plain yes or no for each usage. The padding item is written without a
    // test, so this form is for bytes with fewer than eight usages.
    auto bits = [&](uint8_t main, std::initializer_list<uint16_t> usages, std::initializer_list<bool> present) {
        add({0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01});
        auto on = present.begin();
        for (uint16_t u : usages) {
            if (*on++)
                add({0x09, static_cast<uint8_t>(u), main, 0x02});
            else
                add({main, 0x03});
        }
        add({0x95, static_cast<uint8_t>(8 - usages.size()), main, 0x03});
    };
    auto is = [](bool present) { return present ? Present : Absent; };
    add({0x85, older::kInputStates});
    // The order of kInputStateButtons, from which setInputState works out the bit.
    bits(0x81, {0x3F, 0xF6, 0xF2, 0xF5}, {true, true, true, true});
    if (options.dockValue)
        value(0, 0xD0, 8, 1, 0x81);
    // Constant bits that hold the place of a value left out.
    auto pad = [&](uint8_t bitCount, uint8_t main) { add({0x75, bitCount, 0x95, 0x01, main, 0x03}); };
    // The host's sign-on buttons, by which the library knows the device.
    add({0x85, kSignOnReport});
    // 0x8D is bit 0 and 0x8F bit 1, as output() reads them from signOn_.
    bits(0x91, {0x8D, 0x8F}, {options.signOnUsages, options.signOnUsages});
    if (options.inputRequest) {
        add({0x85, kRequestReport});
        value(0, 0xE7, 8, 1, 0x91);
    }
    add({0x85, kOutputButtonsReport});
    // The order of kOutputButtons. With the two values below, this makes the report four bytes
    // long with its id, which is the size onReport asks for and copies.
    bits(0x91, {0x9E, 0xF2, 0x98, 0xDC, 0xAC, 0xA1}, {true, true, true, true, true, options.audioButton});
    value(0, 0x31, 8, 1, 0x91);
    value(0, 0xAD, 8, 1, 0x91);
    add({0x85, older::kCallButtons});
    // Eight usages fill byte 1, so 0xB5 starts byte 2. onCallButtons and output() find a button by
    // its place in kCallButtonUsages, so a missing usage must still take up its bit.
    bitItems(0x91, {0xD2, 0xD9, 0xDA, 0xDB, 0xDD, 0xDF, 0x42, 0x43},
             {Present, Present, Present, is(options.callButtons), is(options.callButtons), Present,
              is(options.orientationButtons), is(options.orientationButtons)});
    bitItems(0x91, {0xB5}, {is(options.muteOutput)});
    if (options.quorvex)
        value(11, 0xAB, 8, 1, 0xB1);
    value(20, 0xC8, 8, 1, 0xB1);
    value(0, 0xC2, 16, 1, 0xB1);
    value(0, 0xA2, 8, 1, 0xB1);
    value(21, 0xA7, 8, 1, 0xB1);
    value(0, 0xA8, 8, 1, 0xB1);
    value(0, 0x9F, 8, 1, 0xB1);
    // Without the padding byte 0x7D would slip from offset 5 to 4 and no longer match
    // kFeatureFields.
    if (options.dialKey)
        value(0, 0x9B, 8, 1, 0xB1);
    else
        pad(8, 0xB1);
    value(0, 0x7D, 16, 1, 0xB1);
    add({0x85, 22});
    bits(0xB1, {0xA1, 0xB5, 0x13, 0x70, 0x08}, {options.audioButton, options.muteFeature, true, true, true});
    // With mocMute, report 23 is sixteen constant bits and 0x09 moves to report 28, bit 0, where
    // kFeatureButtons has it. Otherwise 0x09 is the one or two byte value in report 23.
    if (options.mocMute) {
        add({0x85, 23, 0x75, 0x10, 0x95, 0x01, 0xB1, 0x03});
        add({0x85, 28});
        bitItems(0xB1, {0x09}, {Present});
    } else {
        value(23, 0x09, 8, options.shortFirmware ? 1 : 2, 0xB1);
    }
    add({0x85, 24});
    bitItems(0xB1, {0x17, 0x18, 0x1E, 0x2A, 0x20, 0xDE}, {Present, Present, Present, Present, Present, Present});
    bitItems(0xB1, {0x23, 0x22, 0x24, 0xA3, 0xA4, 0x66, 0xC6, 0xCB},
             {Present, Present, Present, Present, Present, Present, Present, Present});
    bitItems(0xB1, {0xCC, 0x97, 0xCD, 0x41, 0xD7, 0x3A, 0xD8},
             {Present, Present, Present, Present, Present, Present, options.constantDialTone ? Constant : Present});
    // Only the first usage opens report 25; the others follow it at bytes 2 to 6.
    for (uint8_t u : {0xAA, 0xA6, 0xC3, 0xAF, 0xAE, 0x5A})
        value(u == 0xAA ? 25 : 0, u, 8, 1, 0xB1);
    value(26, 0x58, 8, 1, 0xB1);
    value(0, 0x27, 32, 1, 0xB1);
    value(0, 0x80, 8, 1, 0xB1);
    value(27, 0x81, 8, 1, 0xB1);
    value(0, 0xA5, 8, 1, 0xB1);
    value(0, 0x71, 8, 1, 0xB1);
    add({0xC0});
    return d;
}

DeviceConfig olderHeadsetConfig(std::string id, uint16_t productId, const OlderHeadsetOptions& options)
{
    DeviceConfig config;
    config.id = std::move(id);
    config.productId = productId;
    config.version = 0x0210;
    config.product = L"Simulated older headset";
    config.manufacturer = L"Korvane";
    config.serial = L"OH-0001";
    config.descriptor = olderHeadsetDescriptor(options);
    return config;
}

// `options` must be the ones the model's descriptor was built from, or the indices taken from
// usages_ would name other buttons. Reports 20 to 28 start as zeros behind their id, so a feature
// read works before the host has written anything.
OlderHeadset::OlderHeadset(DeviceModel& owner, OlderHeadsetOptions options)
    : owner_(owner), options_(options), usages_(olderButtonUsages(options))
{
    for (uint8_t id : {20, 21, 22, 23, 24, 25, 26, 27, 28}) {
        features_[id] = std::vector<uint8_t>(kFeatureLength, 0);
        features_[id][0] = id;
    }
}

std::optional<std::vector<uint8_t>> OlderHeadset::onGetFeature(DeviceModel& model, uint8_t reportId)
{
    // A read sees every write the host made before it.
    model.waitIdle();
    // Locked only after the wait, because onReport needs mutex_ to store the writes being waited
    // for.
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(failingFeatures_.begin(), failingFeatures_.end(), reportId) != failingFeatures_.end())
        return std::nullopt; // no stored report either: the request fails
    auto it = features_.find(reportId);
    if (it == features_.end())
        return std::nullopt;
    return it->second;
}

// A feature write replaces stored bytes and ends there. Other writes are tried as a vendor
// command, then as call buttons, and then go on to the sign-on and output button checks. The
// version request and the answer are left until the lock is released, since onVersionRequest locks
// mutex_ itself and a second lock on the same thread would hang.
void OlderHeadset::onReport(DeviceModel&, const WriteRecord& report)
{
    const auto& bytes = report.bytes;
    if (bytes.size() < 2)
        return;
    bool versionRequest = false;
    std::vector<uint8_t> answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (report.operation != Operation::SetFeature && onVendorCommand(bytes, answer)) {
            // answered below
        } else if (report.operation != Operation::SetFeature && bytes[0] == older::kCallButtons) {
            onCallButtons(bytes);
        } else if (report.operation == Operation::SetFeature) {
            auto it = features_.find(bytes[0]);
            // The id in byte 0 is copied too. A longer write is cut to the stored size, and a
            // shorter one leaves the remaining bytes as they were.
            if (it != features_.end())
                std::copy_n(bytes.begin(), std::min(bytes.size(), it->second.size()), it->second.begin());
            return;
        }
        if (bytes[0] == kSignOnReport) {
            signOn_ = bytes[1];
        } else if (bytes[0] == kOutputButtonsReport && bytes.size() >= 4) {
            // Mask 0x02 is usage 0xF2. Only the change from released to pressed asks for the
            // version: 02 written twice counts once, and 02, 00, 02 counts twice. The old state
            // has to be read before the copy overwrites it.
            const bool wasPressed = (outputButtons_[1] & 0x02) != 0;
            std::copy_n(bytes.begin(), 4, outputButtons_.begin());
            versionRequest = !wasPressed && (bytes[1] & 0x02) != 0;
        }
    }
    if (versionRequest)
        onVersionRequest();
    if (!answer.empty())
        send(std::move(answer));
}

// Runs with mutex_ held by onReport, which has also checked for two bytes. True means the report
// id was a command id, even when the code is unknown. `answer` stays empty unless there is
// something to send at once.
bool OlderHeadset::onVendorCommand(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& answer)
{
    const uint8_t outputId = options_.vendorCommandLength > 1 ? older::kVendorCommand : older::kBaseStation;
    if (bytes[0] != outputId && bytes[0] != older::kBaseStation)
        return false;
    // A password of 01 02 is answered with the code 0x11, the length 2 and then 01 02. The length
    // fits one byte because takeData took it from one.
    auto withLength = [&](uint8_t code, const std::vector<uint8_t>& data) {
        answer = {older::kBaseStation, code, static_cast<uint8_t>(data.size())};
        answer.insert(answer.end(), data.begin(), data.end());
    };
    auto takeData = [&](std::vector<uint8_t>& into) {
        // The declared length is cut to what the report holds: 10 in an eight-byte report takes 5
        // bytes.
        const size_t length = bytes.size() > 2 ? std::min<size_t>(bytes[2], bytes.size() - 3) : 0;
        into.assign(bytes.begin() + 3, bytes.begin() + 3 + static_cast<std::ptrdiff_t>(length));
    };
    // Kind 1 is the base and kind 2 the headset. The request is counted whether or not it is
    // answered. A held answer keeps the serial as it was when asked for, and each request adds its
    // own to the queue.
    auto serialAnswer = [&](int kind) {
        ++serialRequests_;
        std::vector<uint8_t> report = {older::kBaseStation, kind == 1 ? kBaseSerialReceived : kHeadsetSerialReceived};
        report.insert(report.end(), serials_[kind - 1].begin(), serials_[kind - 1].end());
        if (serialAnswer_ == VersionAnswer::AtOnce)
            answer = std::move(report);
        else if (serialAnswer_ == VersionAnswer::WhenReleased)
            heldSerials_.push_back(std::move(report));
    };
    switch (bytes[1]) {
    case 0x10: takeData(password_); break;
    case 0x15: takeData(featureLock_); break;
    case 0x11: withLength(kPasswordReceived, password_); break;
    case 0x16: withLength(kFeatureLockReceived, featureLock_); break;
    case 0x50: serialAnswer(1); break;
    case 0x52: serialAnswer(2); break;
    case 0x51:
    case 0x53:
        // The serial is bytes 2 to 17 at most, filled up with zeros to 16. A ten-byte report gives
        // eight serial bytes and eight zeros.
        serials_[bytes[1] == 0x51 ? 0 : 1].assign(bytes.begin() + 2, bytes.begin() + std::min<size_t>(18, bytes.size()));
        serials_[bytes[1] == 0x51 ? 0 : 1].resize(16, 0);
        break;
    default: break;
    }
    return true;
}

// Logs each button whose bit differs from the last report, with its new state: byte 1 going from
// 01 to 03 adds 0xD9 with 1. A report too short for byte 2 leaves 0xB5 unchanged. The copy comes
// last because the comparison needs the old bytes. The caller holds mutex_.
void OlderHeadset::onCallButtons(const std::vector<uint8_t>& bytes)
{
    for (size_t i = 0; i < std::size(kCallButtonUsages); ++i) {
        const size_t byte = 1 + i / 8;
        const uint8_t bit = static_cast<uint8_t>(1u << (i % 8));
        if (byte >= bytes.size())
            break;
        const uint8_t before = (callButtons_[byte] & bit) ? 1 : 0;
        const uint8_t after = (bytes[byte] & bit) ? 1 : 0;
        if (before != after)
            outputChanges_.emplace_back(kCallButtonUsages[i], after);
    }
    std::copy_n(bytes.begin(), std::min(bytes.size(), callButtons_.size()), callButtons_.begin());
}

std::vector<uint8_t> OlderHeadset::password() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return password_;
}

std::vector<uint8_t> OlderHeadset::featureLock() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return featureLock_;
}

// A serial is kept at 16 bytes: a shorter one gets zeros at the end and a longer one is cut. Any
// kind other than 1 is the headset's.
void OlderHeadset::setSerial(int kind, std::vector<uint8_t> serial)
{
    serial.resize(16, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    serials_[kind == 1 ? 0 : 1] = std::move(serial);
}

std::vector<uint8_t> OlderHeadset::serial(int kind) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return serials_[kind == 1 ? 0 : 1];
}

void OlderHeadset::setSerialAnswer(VersionAnswer answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    serialAnswer_ = answer;
}

// Takes the queue under the lock and sends it outside, in the order of the requests. A second call
// finds nothing left to send.
void OlderHeadset::releaseSerials()
{
    std::vector<std::vector<uint8_t>> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held.swap(heldSerials_);
    }
    for (auto& report : held)
        send(std::move(report));
}

unsigned OlderHeadset::serialRequests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return serialRequests_;
}

std::vector<std::pair<uint16_t, uint8_t>> OlderHeadset::outputChanges() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return outputChanges_;
}

void OlderHeadset::clearOutputChanges()
{
    std::lock_guard<std::mutex> lock(mutex_);
    outputChanges_.clear();
}

bool OlderHeadset::featureButton(uint16_t usage) const
{
    const FeatureButton* b = featureButtonOf(usage);
    if (!b)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // at() finds an entry because the constructor creates every report the table names.
    return (features_.at(b->reportId)[b->byte] >> b->bit) & 1u;
}

// Changes only the stored state and sends nothing; the host sees it when it next reads the input
// report. 0xD0 is a whole byte, while for the others any value but 0 sets the bit. Unknown usages
// are ignored.
void OlderHeadset::setInputState(uint16_t usage, uint8_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (usage == 0xD0) {
        inputStates_[2] = value;
        return;
    }
    auto it = std::find(std::begin(kInputStateButtons), std::end(kInputStateButtons), usage);
    if (it == std::end(kInputStateButtons))
        return;
    const uint8_t bit = static_cast<uint8_t>(1u << (it - std::begin(kInputStateButtons)));
    inputStates_[1] = value ? (inputStates_[1] | bit) : (inputStates_[1] & ~bit);
}

void OlderHeadset::failFeatureReads(uint8_t reportId, bool fail)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Removed first in either case, so asking for failure twice leaves one entry and a single call
    // with false clears it.
    failingFeatures_.erase(std::remove(failingFeatures_.begin(), failingFeatures_.end(), reportId),
                           failingFeatures_.end());
    if (fail)
        failingFeatures_.push_back(reportId);
}

// Counts every request, then answers at once, holds the answer or drops the request, as
// versionAnswer_ says. Holding is only a flag, so several requests before releaseVersion get a
// single answer.
void OlderHeadset::onVersionRequest()
{
    OlderVersions v;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++versionRequests_;
        if (versionAnswer_ != VersionAnswer::AtOnce) {
            versionHeld_ = versionAnswer_ == VersionAnswer::WhenReleased;
            return;
        }
        v = versions_;
    }
    sendVersion(v.base, v.remote, v.pic, v.bluetooth, v.headsetInfo);
}

// Sends the versions as they stand at the release, not at the request. Without a held request
// nothing goes out.
void OlderHeadset::releaseVersion()
{
    OlderVersions v;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!versionHeld_)
            return;
        versionHeld_ = false;
        v = versions_;
    }
    sendVersion(v.base, v.remote, v.pic, v.bluetooth, v.headsetInfo);
}

void OlderHeadset::setVersionAnswer(VersionAnswer answer, OlderVersions versions)
{
    std::lock_guard<std::mutex> lock(mutex_);
    versionAnswer_ = answer;
    versions_ = versions;
}

unsigned OlderHeadset::versionRequests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return versionRequests_;
}

// For 0xC2 the value 0x1234 puts 34 in byte 2 and 12 in byte 3 of report 20. Bits beyond the
// field's size are dropped, and a usage outside the table changes nothing.
void OlderHeadset::setFeatureValue(uint16_t usage, uint32_t value)
{
    const FeatureField* field = featureField(usage);
    if (!field)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint8_t i = 0; i < field->size; ++i)
        features_[field->reportId][field->offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t OlderHeadset::featureValue(uint16_t usage) const
{
    const FeatureField* field = featureField(usage);
    if (!field)
        return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t value = 0;
    // Widened before the shift, because the top byte of a four-byte field moves up by 24 bits,
    // more than a signed int can hold from 0x80 on.
    for (uint8_t i = 0; i < field->size; ++i)
        value |= static_cast<uint32_t>(features_.at(field->reportId)[field->offset + i]) << (8 * i);
    return value;
}

void OlderHeadset::setFeatureButton(uint16_t usage, bool on)
{
    const FeatureButton* b = featureButtonOf(usage);
    if (!b)
        return;
    const uint8_t bit = static_cast<uint8_t>(1u << b->bit);
    std::lock_guard<std::mutex> lock(mutex_);
    uint8_t& byte = features_[b->reportId][b->byte];
    byte = on ? (byte | bit) : (byte & ~bit);
}

void OlderHeadset::setFirmwareBytes(uint8_t first, uint8_t second)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Report 23 has no entry in the field tables, so its bytes are set by position.
    features_[23][1] = first;
    features_[23][2] = second;
}

// Gives what the host last wrote for an output usage. An unknown usage gives 0, the same as a
// released button. 0xB5 here is the call button of report 15; the feature of the same usage is
// read through featureButton.
uint32_t OlderHeadset::output(uint16_t usage) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (usage == 0x8D || usage == 0x8F)
        return (signOn_ >> (usage == 0x8D ? 0 : 1)) & 1u;
    if (usage == 0x31)
        return outputButtons_[2];
    if (usage == 0xAD)
        return outputButtons_[3];
    if (auto call = std::find(std::begin(kCallButtonUsages), std::end(kCallButtonUsages), usage);
        call != std::end(kCallButtonUsages)) {
        // For 0xB5 the index is 8, which leads to byte 2, bit 0.
        const size_t i = static_cast<size_t>(call - std::begin(kCallButtonUsages));
        return (callButtons_[1 + i / 8] >> (i % 8)) & 1u;
    }
    auto it = std::find(std::begin(kOutputButtons), std::end(kOutputButtons), usage);
    if (it == std::end(kOutputButtons))
        return 0;
    return (outputButtons_[1] >> (it - std::begin(kOutputButtons))) & 1u;
}

// Pads a short report with zeros to the input length and leaves a longer one whole. The callers
// here have let mutex_ go, so a call from pushInput back into this object would not block on it.
void OlderHeadset::send(std::vector<uint8_t> report)
{
    report.resize(std::max(report.size(), older::kInputLength), 0);
    owner_.pushInput(std::move(report));
}

// 0x32 followed by 0x21 gives the slots 02 01 00 00. Unknown usages take no slot, and only the
// first four known ones are sent. An empty list releases all buttons.
void OlderHeadset::press(std::vector<uint16_t> usages, uint8_t reportId)
{
    std::vector<uint8_t> report = {reportId, 0, 0, 0, 0};
    size_t slot = 1;
    for (uint16_t u : usages) {
        auto it = std::find(usages_.begin(), usages_.end(), u);
        if (it != usages_.end() && slot < 5)
            report[slot++] = static_cast<uint8_t>(it - usages_.begin() + 1);
    }
    if (reportId == older::kButtons) {
        std::lock_guard<std::mutex> lock(mutex_);
        report.push_back(callState_);
    }
    send(std::move(report));
}

// Sends nothing itself; the state goes out with the next press() on the first button report.
void OlderHeadset::setMobileCallState(uint8_t state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    callState_ = state;
}

// The widths follow the descriptor: 2, 2, 1, 4 and 2 bytes after the id, each low byte first, so a
// remote version of 0x0102 goes out as 02 01.
void OlderHeadset::sendVersion(uint16_t base, uint16_t remote, uint8_t pic, uint32_t bluetooth, uint16_t headsetInfo)
{
    send({older::kVersion, static_cast<uint8_t>(base), static_cast<uint8_t>(base >> 8), static_cast<uint8_t>(remote),
          static_cast<uint8_t>(remote >> 8), pic, static_cast<uint8_t>(bluetooth), static_cast<uint8_t>(bluetooth >> 8),
          static_cast<uint8_t>(bluetooth >> 16), static_cast<uint8_t>(bluetooth >> 24),
          static_cast<uint8_t>(headsetInfo), static_cast<uint8_t>(headsetInfo >> 8)});
}

void OlderHeadset::sendLiskVersion(uint16_t productId, uint16_t version)
{
    // Byte 1 stays 0, the product id fills bytes 2 and 3, and the version bytes 4 and 5.
    send({older::kLiskVersion, 0, static_cast<uint8_t>(productId), static_cast<uint8_t>(productId >> 8),
          static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8)});
}

void OlderHeadset::sendWearing(uint8_t state) { send({older::kWearing, state}); }
void OlderHeadset::sendFirmware(uint8_t value) { send({older::kFirmware, value}); }
void OlderHeadset::sendMoc(uint8_t code, uint8_t on) { send({older::kMoc, code, on}); }
void OlderHeadset::sendRaw(std::vector<uint8_t> report) { send(std::move(report)); }

void OlderHeadset::sendBaseStation(std::vector<uint8_t> bytes)
{
    bytes.insert(bytes.begin(), older::kBaseStation);
    send(std::move(bytes));
}

void OlderHeadset::setDockValid(bool valid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    dockValid_ = valid;
}

// Answers reads of the input states and, when the option declares it, of the dock-valid report.
// Both are made from the stored state at full input length; other ids give no report.
std::optional<std::vector<uint8_t>> OlderHeadset::onGetInputReport(DeviceModel&, uint8_t reportId)
{
    if (reportId == older::kInputStates) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint8_t> report(older::kInputLength, 0);
        report[0] = older::kInputStates;
        report[1] = inputStates_[1];
        report[2] = inputStates_[2];
        return report;
    }
    if (reportId != older::kDockValid || !options_.dockValidUsage)
        return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> report(older::kInputLength, 0);
    report[0] = older::kDockValid;
    report[1] = dockValid_ ? 1 : 0;
    return report;
}

void registerOlderHeadsetModel()
{
    // With an options object, a missing key gets the default written here rather than the one in
    // OlderHeadsetOptions; without an object, the struct's own defaults stay. A value of the wrong
    // JSON type makes value() throw.
    registerModel("olderHeadset", [](DeviceModel& model, const nlohmann::json& options) -> std::shared_ptr<Responder> {
        OlderHeadsetOptions o;
        if (options.is_object()) {
            o.quorvex = options.value("quorvex", false);
            o.muteChangedUsage = options.value("muteChangedUsage", false);
            o.dockValidUsage = options.value("dockValidUsage", false);
            o.vendorCommandLength = options.value("vendorCommandLength", uint8_t{0});
            o.mocMute = options.value("mocMute", false);
        }
        auto headset = std::make_shared<OlderHeadset>(model, o);
        if (options.is_object()) {
            headset->setFeatureValue(0xC8, options.value("rings", 0u));
            OlderVersions versions;
            versions.base = options.value("baseVersion", uint16_t{0});
            versions.remote = options.value("remoteVersion", uint16_t{0});
            // Set even when no version is given, so a request is then answered at once with zeros
            // for the base and remote versions.
            headset->setVersionAnswer(VersionAnswer::AtOnce, versions);
            if (options.contains("headsetSerial"))
                headset->setSerial(2, options.at("headsetSerial").get<std::vector<uint8_t>>());
        }
        return headset;
    });
}

} // namespace sim::headset
