// The simulated Ravik headset, written from the device's side: it keeps its
// feature values and output states, takes texts from the pipe and answers the
// two queries on its pipe input report.

#include "sim/families/ravik_model.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace sim::families {

using headset::ReportKind;
using headset::UsageRow;

namespace {

// The pipe reports are one id byte and kPipeBytes of data, 33 bytes in all.
constexpr uint8_t kValues = 0x20, kButtons = 0x21, kOutputs = 0x22, kPipeOut = 0x05, kPipeIn = 0x10, kB4 = 0x11;
constexpr uint8_t kRavikWearing = 0x0F, kRavikKeys = 0x12;
constexpr uint16_t kPipeUsage = 0x30, kPipeMode = 0x31;
constexpr uint8_t kPipeBytes = 32;

UsageRow value(uint8_t id, ReportKind kind, uint16_t usage, uint8_t bits, uint8_t count = 1)
{
    return {id, kind, usage, false, bits, count};
}
UsageRow button(uint8_t id, ReportKind kind, uint16_t usage) { return {id, kind, usage, true}; }
UsageRow padding(uint8_t id, ReportKind kind, uint8_t bits) { return {id, kind, 0, false, bits}; }

} // namespace

// The order of the rows is the layout of each report, so a row put in the middle moves the fields
// behind it. Feature 0x20, for example, has 0x25 in bytes 1 and 2 and 0xC2 in the last two of its
// 13 bytes.
std::vector<UsageRow> ravikUsageRows()
{
    constexpr auto F = ReportKind::Feature, O = ReportKind::Output, I = ReportKind::Input;
    std::vector<UsageRow> rows = {
        value(kValues, F, 0x25, 16), value(kValues, F, 0x10, 16), value(kValues, F, 0x11, 16),
        value(kValues, F, 0xA9, 8),  value(kValues, F, 0x87, 8),  value(kValues, F, 0x9A, 8),
        value(kValues, F, 0xA2, 8),  value(kValues, F, 0xC2, 16),
    };
    for (uint16_t usage : {0x99, 0x9D, 0x9C, 0xCF, 0x70, 0xB5})
        rows.push_back(button(kButtons, F, usage));
    for (uint16_t usage : {0x91, 0x92, 0x93, 0x94, 0x9B, 0x9E, 0xA1, 0x8D, 0x8F})
        rows.push_back(button(kOutputs, O, usage));
    // The nine buttons fill byte 1 and bit 0 of byte 2; seven more bits end byte 2, so that the
    // pipe mode starts at byte 3.
    rows.push_back(padding(kOutputs, O, 7));
    rows.push_back(value(kOutputs, O, kPipeMode, 8));
    rows.push_back(value(kOutputs, O, 0x83, 16));
    rows.push_back(value(kPipeOut, O, kPipeUsage, 8, kPipeBytes));
    rows.push_back(value(kPipeIn, I, kPipeUsage, 8, kPipeBytes));
    rows.push_back(button(kB4, I, 0xB4));
    rows.push_back(value(kRavikWearing, I, 0x71, 8));
    for (uint16_t usage : {0x80, 0x82, 0x89, 0xA9, 0xB5, 0xB7})
        rows.push_back(button(kRavikKeys, I, usage));
    // Six keys and two spare bits make one byte, which puts the dock state in byte 2.
    rows.push_back(padding(kRavikKeys, I, 2));
    rows.push_back(value(kRavikKeys, I, 0xD0, 8));
    return rows;
}

uint16_t ravikCollectionPage(uint16_t productId) { return productId == 0x0410 ? 0x000C : 0xFFA0; }

std::vector<uint8_t> ravikDescriptor(bool consumerCollection)
{
    return headset::UsageTable(ravikUsageRows(), consumerCollection ? 0x000C : 0xFFA0).descriptor();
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
    // This test has to agree with ravikCollectionPage, which gives the model's own table its page;
    // otherwise the descriptor and the table would be on different pages.
    config.descriptor = ravikDescriptor(productId == 0x0410);
    return config;
}

RavikModel::RavikModel(DeviceModel& owner) : RavikModel(owner, ravikUsageRows()) {}

RavikModel::RavikModel(DeviceModel& owner, std::vector<UsageRow> rows)
    : UsageTableHeadset(owner, std::move(rows), ravikCollectionPage(owner.config().productId))
{
}

// Bytes beyond the report's end are dropped without an error, and a shorter payload leaves the
// rest of the empty report as it was.
std::vector<uint8_t> RavikModel::pipeInput(const std::vector<uint8_t>& payload) const
{
    std::vector<uint8_t> report = table().emptyReport(ReportKind::Input, kPipeIn);
    std::copy_n(payload.begin(), std::min<size_t>(payload.size(), report.size() - 1), report.begin() + 1);
    return report;
}

// The pipe mode comes from the output state, so the host has to write mode 5 in report 0x22 before
// its texts count as texts.
void RavikModel::afterOutput(const std::vector<uint8_t>& report)
{
    if (report.empty() || report[0] != kPipeOut)
        return;
    // Outside pipe mode 5 the pipe carries the older vendor commands: the
    // serial number requests (0x50 base, 0x52 headset) are answered on the
    // input pipe as [id, 80 or 82, 16 serial bytes].
    if (output(kPipeMode) != 5) {
        // 80 and 82 are 0x50 and 0x52 in decimal, so the answer repeats the command byte ahead of
        // the serial number.
        if (report.size() >= 2 && (report[1] == 0x50 || report[1] == 0x52)) {
            std::vector<uint8_t> payload{static_cast<uint8_t>(report[1] == 0x50 ? 80 : 82)};
            payload.insert(payload.end(), serial_.begin(), serial_.end());
            send(pipeInput(payload));
        }
        return;
    }
    // A text ends at the first zero.
    const auto end = std::find(report.begin() + 1, report.end(), 0);
    // Without a zero, find returns the report's end and the text takes all the bytes after the id.
    const std::string text(report.begin() + 1, end);
    if (text.empty())
        return;
    {
        // The lock ends with this block because answer() takes the same mutex, which is not
        // recursive.
        std::lock_guard<std::mutex> hold(mutex_);
        texts_.push_back(text);
    }
    answer(text);
}

// Only these two exact queries get a reply; other texts are just kept in texts_. The reply is put
// together under the lock, so a setter on another thread cannot change the name or battery
// halfway.
void RavikModel::answer(const std::string& text)
{
    std::unique_lock<std::mutex> hold(mutex_);
    std::string reply;
    if (text == "ODP,01,1000,006,Q")
        reply = "ODP,01,1000,006," + productName_;
    else if (text == "ODP,01,1000,022,Q")
        reply = "ODP,01,1000,022," + std::to_string(batteryLevel_ % 10) +
                std::string(batteryLife_ < 10 ? "00" : batteryLife_ < 100 ? "0" : "") +
                std::to_string(batteryLife_ % 1000) + std::to_string(charging_ % 10);
    else
        return;
    auto report = pipeInput(std::vector<uint8_t>(reply.begin(), reply.end()));
    if (answer_ == RavikAnswer::Never)
        return;
    // The finished report is held, so a name or battery set later does not change it.
    if (answer_ == RavikAnswer::Late) {
        held_.push_back(std::move(report));
        return;
    }
    // Unlocked first, so that mutex_ is not held while the report goes out.
    hold.unlock();
    send(std::move(report));
}

// Takes the whole list under the lock and sends it outside, oldest first. The answer mode stays as
// it is: under Late, the next answers are held again.
void RavikModel::releaseAnswers()
{
    std::vector<std::vector<uint8_t>> held;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        held.swap(held_);
    }
    for (auto& report : held)
        send(std::move(report));
}

// Applies to queries answered from now on; answers already held wait for releaseAnswers().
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

void RavikModel::setBattery(int level, int life, int charging)
{
    std::lock_guard<std::mutex> hold(mutex_);
    batteryLevel_ = level;
    batteryLife_ = life;
    charging_ = charging;
}

// A length other than 0 goes straight to the owner's input instead of through send(). A length
// above the report's size lengthens it with zeros.
void RavikModel::sendCut(std::vector<uint8_t> report, size_t length)
{
    if (length == 0) {
        send(std::move(report));
        return;
    }
    report.resize(length);
    owner_.pushInput(std::move(report));
}

void RavikModel::sendRecord(const std::string& text, size_t length)
{
    sendCut(pipeInput(std::vector<uint8_t>(text.begin(), text.end())), length);
}

// The code lands in byte 1 and the bytes follow from byte 2: code 17 with {0x31} starts 10 11 31.
void RavikModel::sendCode(uint8_t code, const std::vector<uint8_t>& bytes, size_t length)
{
    std::vector<uint8_t> payload{code};
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    sendCut(pipeInput(payload), length);
}

// sendInput is given only the report id, so the state has to be stored before it.
void RavikModel::sendWearing(uint8_t state)
{
    setInput(0x71, state);
    sendInput(kRavikWearing);
}

// Changes the stored state only; the host gets no report until sendKeys().
void RavikModel::hold(uint16_t usage, bool down) { setInput(usage, down ? 1 : 0); }

void RavikModel::sendKeys(size_t length)
{
    // Takes the report a get-input request would be answered with, so both show the same keys; if
    // there is none, an empty report goes out.
    sendCut(onGetInputReport(owner_, kRavikKeys).value_or(table().emptyReport(ReportKind::Input, kRavikKeys)), length);
}

void registerRavikModel()
{
    registerModel("ravik", [](DeviceModel& model, const nlohmann::json&) -> std::shared_ptr<Responder> {
        return std::make_shared<RavikModel>(model);
    });
}

} // namespace sim::families
