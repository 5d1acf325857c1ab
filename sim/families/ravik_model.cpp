// The simulated Ravik headset, written from the device's side: it keeps its
// feature values and output states, takes texts from the pipe and answers the
// two queries on its pipe input report.

#include "sim/families/ravik_model.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace sim::families {

namespace {

constexpr uint8_t kValues = 0x20, kButtons = 0x21, kOutputs = 0x22, kPipeOut = 0x05, kPipeIn = 0x10, kB4 = 0x11;
constexpr size_t kPipeLength = 33;

struct ValueField {
    uint16_t usage;
    uint8_t offset; // from byte 1 of report 0x20
    uint8_t bytes;
};
constexpr ValueField kValueFields[] = {
    {0x25, 0, 2}, {0x10, 2, 2}, {0x11, 4, 2}, {0xA9, 6, 1}, {0x87, 7, 1}, {0x9A, 8, 1}, {0xA2, 9, 1}, {0xC2, 10, 2},
};
constexpr uint16_t kFeatureButtons[] = {0x99, 0x9D, 0x9C, 0xCF, 0x70, 0xB5};
constexpr uint16_t kOutputButtons[] = {0x91, 0x92, 0x93, 0x94, 0x9B, 0x9E, 0xA1, 0x8D};

void add(std::vector<uint8_t>& d, std::initializer_list<uint8_t> bytes) { d.insert(d.end(), bytes); }

void values(std::vector<uint8_t>& d, uint16_t usage, uint8_t bits, uint8_t mainItem)
{
    add(d, {0x09, static_cast<uint8_t>(usage), 0x75, bits, 0x95, 0x01, mainItem, 0x02});
}

void buttons(std::vector<uint8_t>& d, const uint16_t* usages, size_t count, uint8_t mainItem)
{
    add(d, {0x15, 0x00, 0x25, 0x01, 0x75, 0x01});
    for (size_t i = 0; i < count; ++i)
        add(d, {0x09, static_cast<uint8_t>(usages[i])});
    add(d, {0x95, static_cast<uint8_t>(count), mainItem, 0x02});
    if (count % 8 != 0)
        add(d, {0x95, static_cast<uint8_t>(8 - count % 8), mainItem, 0x03});
}

} // namespace

std::vector<uint8_t> ravikDescriptor(bool consumerCollection)
{
    std::vector<uint8_t> d;
    if (consumerCollection)
        add(d, {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x06, 0xA0, 0xFF});
    else
        add(d, {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01});
    // Feature 0x20: values (logical 0..65535).
    add(d, {0x85, kValues, 0x15, 0x00, 0x27, 0xFF, 0xFF, 0x00, 0x00});
    for (const auto& f : kValueFields)
        values(d, f.usage, static_cast<uint8_t>(f.bytes * 8), 0xB1);
    add(d, {0x85, kButtons});
    buttons(d, kFeatureButtons, std::size(kFeatureButtons), 0xB1);
    add(d, {0x85, kOutputs});
    buttons(d, kOutputButtons, std::size(kOutputButtons), 0x91);
    const uint16_t signOnExclusive = 0x8F;
    buttons(d, &signOnExclusive, 1, 0x91);
    add(d, {0x15, 0x00, 0x27, 0xFF, 0xFF, 0x00, 0x00});
    values(d, 0x31, 8, 0x91);
    values(d, 0x83, 16, 0x91);
    // The pipe: output 0x05 and input 0x10 of 32 bytes.
    add(d, {0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x20});
    add(d, {0x85, kPipeOut, 0x09, 0x30, 0x91, 0x02});
    add(d, {0x85, kPipeIn, 0x09, 0x30, 0x81, 0x02});
    add(d, {0x85, kB4});
    const uint16_t b4 = 0xB4;
    buttons(d, &b4, 1, 0x81);
    add(d, {0xC0});
    return d;
}

DeviceConfig ravikConfig(std::string id, uint16_t productId)
{
    DeviceConfig config;
    config.id = std::move(id);
    config.productId = productId;
    config.version = 0x0100;
    config.product = L"Ravik 300";
    config.manufacturer = L"Korvane";
    config.serial = L"RV-300";
    config.descriptor = ravikDescriptor(productId == 0x0410);
    return config;
}

RavikModel::RavikModel(DeviceModel& owner)
    : owner_(owner), values_(13, 0), buttons_(2, 0), outputs_(6, 0)
{
    values_[0] = kValues;
    buttons_[0] = kButtons;
    outputs_[0] = kOutputs;
    owner_.setFeatureReport(values_);
    owner_.setFeatureReport(buttons_);
}

void RavikModel::storeFeature(const std::vector<uint8_t>& report)
{
    if (report.empty())
        return;
    if (report[0] == kValues && report.size() >= values_.size())
        std::copy_n(report.begin(), values_.size(), values_.begin());
    else if (report[0] == kButtons && report.size() >= buttons_.size())
        std::copy_n(report.begin(), buttons_.size(), buttons_.begin());
    else
        return;
    owner_.setFeatureReport(report[0] == kValues ? values_ : buttons_);
}

void RavikModel::onReport(DeviceModel&, const WriteRecord& report)
{
    const auto& bytes = report.bytes;
    if (bytes.empty())
        return;
    std::string text;
    std::vector<std::vector<uint8_t>> serialAnswers;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (report.operation == Operation::SetFeature) {
            storeFeature(bytes);
            return;
        }
        if (bytes[0] == kOutputs) {
            std::copy_n(bytes.begin(), std::min(bytes.size(), outputs_.size()), outputs_.begin());
            return;
        }
        if (bytes[0] != kPipeOut)
            return;
        // Outside pipe mode 5 the pipe carries the older vendor commands: the
        // serial number requests (0x50 base, 0x52 headset) are answered on
        // the input pipe as [id, 80 or 82, 16 serial bytes].
        if (outputs_[3] != 5) {
            if (bytes.size() >= 2 && (bytes[1] == 0x50 || bytes[1] == 0x52)) {
                std::vector<uint8_t> reply(kPipeLength, 0);
                reply[0] = kPipeIn;
                reply[1] = bytes[1] == 0x50 ? 80 : 82;
                std::copy(serial_.begin(), serial_.end(), reply.begin() + 2);
                serialAnswers.push_back(std::move(reply));
            }
        } else {
            // A text ends at the first zero.
            const auto end = std::find(bytes.begin() + 1, bytes.end(), 0);
            text.assign(bytes.begin() + 1, end);
            texts_.push_back(text);
        }
    }
    for (auto& reply : serialAnswers)
        owner_.pushInput(std::move(reply));
    if (text.empty())
        return;
    answer(text);
}

void RavikModel::answer(const std::string& text)
{
    std::unique_lock<std::mutex> hold(mutex_);
    std::string reply;
    if (text == "ODP,01,1000,006,Q")
        reply = "ODP,01,1000,006," + productName_;
    else if (text == "ODP,01,1000,022,Q")
        reply = "ODP,01,1000,022,5,3,1";
    else
        return;
    std::vector<uint8_t> report(kPipeLength, 0);
    report[0] = kPipeIn;
    std::copy_n(reply.begin(), std::min(reply.size(), kPipeLength - 1), report.begin() + 1);
    if (answer_ == RavikAnswer::Never)
        return;
    if (answer_ == RavikAnswer::Late) {
        held_.push_back(std::move(report));
        return;
    }
    hold.unlock();
    owner_.pushInput(std::move(report));
}

void RavikModel::releaseAnswers()
{
    std::vector<std::vector<uint8_t>> held;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        held.swap(held_);
    }
    for (auto& report : held)
        owner_.pushInput(std::move(report));
}

void RavikModel::setFeatureValue(uint16_t usage, uint32_t value)
{
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& f : kValueFields)
        if (f.usage == usage)
            for (uint8_t i = 0; i < f.bytes; ++i)
                values_[1 + f.offset + i] = static_cast<uint8_t>(value >> (8 * i));
    owner_.setFeatureReport(values_);
}

uint32_t RavikModel::featureValue(uint16_t usage) const
{
    std::lock_guard<std::mutex> hold(mutex_);
    uint32_t value = 0;
    for (const auto& f : kValueFields)
        if (f.usage == usage)
            for (uint8_t i = 0; i < f.bytes; ++i)
                value |= static_cast<uint32_t>(values_[1 + f.offset + i]) << (8 * i);
    return value;
}

void RavikModel::setFeatureButton(uint16_t usage, bool on)
{
    std::lock_guard<std::mutex> hold(mutex_);
    for (size_t i = 0; i < std::size(kFeatureButtons); ++i)
        if (kFeatureButtons[i] == usage)
            buttons_[1] = static_cast<uint8_t>(on ? (buttons_[1] | (1u << i)) : (buttons_[1] & ~(1u << i)));
    owner_.setFeatureReport(buttons_);
}

uint32_t RavikModel::output(uint16_t usage) const
{
    std::lock_guard<std::mutex> hold(mutex_);
    for (size_t i = 0; i < std::size(kOutputButtons); ++i)
        if (kOutputButtons[i] == usage)
            return (outputs_[1] >> i) & 1u;
    switch (usage) {
    case 0x8F: return outputs_[2] & 1u;
    case 0x31: return outputs_[3];
    case 0x83: return outputs_[4] | (outputs_[5] << 8);
    default: return 0;
    }
}

void RavikModel::setAnswer(RavikAnswer answer)
{
    std::lock_guard<std::mutex> hold(mutex_);
    answer_ = answer;
}

void RavikModel::setProductName(std::string name)
{
    std::lock_guard<std::mutex> hold(mutex_);
    productName_ = std::move(name);
}

std::vector<std::string> RavikModel::texts() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return texts_;
}

void registerRavikModel()
{
    registerModel("ravik", [](DeviceModel& model, const nlohmann::json&) -> std::shared_ptr<Responder> {
        return std::make_shared<RavikModel>(model);
    });
}

} // namespace sim::families
