/*
 * Plays the device end of a vendor-page phone: it builds the report descriptor, takes what the
 * host writes, and sends messages and button presses back. onReport sorts host writes by operation
 * and report id into pipe frames, display controls and feature state; takeFrame joins frames into
 * whole messages or records why one was rejected. Getters wait for the owner to go idle and then
 * read under mutex_, which guards the recorded state. In the other direction sendMessage cuts a
 * payload into fixed-length reports and can build a requested fault into the next message.
 */
#include "sim/hidpipe/display_phone.h"

#include "sim/model_registry.h"

#include <algorithm>

namespace sim::hidpipe {
namespace {

constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kContinuationType = 0x10;
// Both header sizes include the report id in byte 0, so they serve directly as the payload's
// offset.
constexpr size_t kFirstHeader = 9;
constexpr size_t kNextHeader = 4;
constexpr uint8_t kTalk = 0xB7;
constexpr uint8_t kDialPad = 0x9D;

// Low byte first: 0x2C, 0x01 gives 0x012C, or 300. There is no bounds check, so the caller must
// know that at + 1 is inside the report.
uint16_t le16(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

} // namespace

// The variants differ in the spare bits of report 3 and in report 4. Report size, logical range
// and report id carry over from one piece to the next, so the pieces depend on their order.
std::vector<uint8_t> displayPhoneDescriptor(bool displayControls)
{
    // In report 1 the logical range 1 to 2 makes each array byte an index into the usages: 1 is
    // talk, 2 the dial pad, and 0 is out of range, so no button. Report 2 inherits the report size
    // of 8. Its usage stands twice because a main item uses up the local items before it.
    std::vector<uint8_t> descriptor = {
        0x06, 0xA0, 0xFF,       // Usage Page (0xFFA0)
        0x09, 0x01,             // Usage (1)
        0xA1, 0x01,             // Collection (Application)
        0x85, 0x01,             //   Report ID (1)
        0x15, 0x01,             //   Logical Minimum (1)
        0x25, 0x02,             //   Logical Maximum (2)
        0x75, 0x08,             //   Report Size (8)
        0x95, 0x02,             //   Report Count (2)
        0x09, kTalk,            //   Usage (talk)
        0x09, kDialPad,         //   Usage (dial pad)
        0x81, 0x00,             //   Input (Data, Array, Absolute)
        0x85, 0x02,             //   Report ID (2)
        0x15, 0x00,             //   Logical Minimum (0)
        0x26, 0xFF, 0x00,       //   Logical Maximum (255)
        0x95, 0x3F,             //   Report Count (63)
        0x09, 0x30,             //   Usage (0x30)
        0x81, 0x02,             //   Input (Data, Variable, Absolute)
        0x09, 0x30,             //   Usage (0x30)
        0x91, 0x02,             //   Output (Data, Variable, Absolute)
        0x85, 0x03,             //   Report ID (3)
        0x25, 0x01,             //   Logical Maximum (1)
        0x75, 0x01,             //   Report Size (1)
        0x95, 0x01,             //   Report Count (1)
        0x09, 0xB5,             //   Usage (mute)
        0xB1, 0x02,             //   Feature (Data, Variable, Absolute)
    };
    // With the mute bit these seven fill byte 1, so the key begins at byte 2.
    const std::vector<uint8_t> plainState = {
        0x95, 0x07,             //   Report Count (7)
        0xB1, 0x03,             //   Feature (Constant)
    };
    // Mute, two usages and five constant bits also make eight, which keeps the key at byte 2 in
    // this variant too.
    const std::vector<uint8_t> controlState = {
        0x95, 0x02,             //   Report Count (2)
        0x09, 0xC9,             //   Usage (pipe acknowledgement)
        0x09, 0xCE,             //   Usage (display)
        0xB1, 0x02,             //   Feature (Data, Variable, Absolute)
        0x95, 0x05,             //   Report Count (5)
        0xB1, 0x03,             //   Feature (Constant)
    };
    const std::vector<uint8_t> key = {
        0x26, 0xFF, 0x00,       //   Logical Maximum (255)
        0x75, 0x08,             //   Report Size (8)
        0x95, 0x01,             //   Report Count (1)
        0x09, 0x9B,             //   Usage (dialled key)
        0xB1, 0x02,             //   Feature (Data, Variable, Absolute)
    };
    // Flags and padding fill byte 1 and the mode is byte 2: three bytes with the id, the least
    // takeControls accepts.
    const std::vector<uint8_t> controls = {
        0x85, kControlReport,   //   Report ID (4)
        0x25, 0x01,             //   Logical Maximum (1)
        0x75, 0x01,             //   Report Size (1)
        0x95, 0x04,             //   Report Count (4)
        0x09, 0xA1,             //   Usage (audio link)
        0x09, 0x8D,             //   Usage (sign-on)
        0x09, 0x8F,             //   Usage (exclusive sign-on)
        0x09, 0xF2,             //   Usage (version request)
        0x91, 0x02,             //   Output (Data, Variable, Absolute)
        0x95, 0x04,             //   Report Count (4)
        0x91, 0x03,             //   Output (Constant)
        0x26, 0xFF, 0x00,       //   Logical Maximum (255)
        0x75, 0x08,             //   Report Size (8)
        0x95, 0x01,             //   Report Count (1)
        0x09, 0x31,             //   Usage (HID pipe mode)
        0x91, 0x02,             //   Output (Data, Variable, Absolute)
    };
    const auto& state = displayControls ? controlState : plainState;
    descriptor.insert(descriptor.end(), state.begin(), state.end());
    // The key must come before the controls, whose report id 4 would otherwise claim it.
    descriptor.insert(descriptor.end(), key.begin(), key.end());
    if (displayControls)
        descriptor.insert(descriptor.end(), controls.begin(), controls.end());
    descriptor.push_back(0xC0); // End Collection
    return descriptor;
}

DeviceConfig displayPhoneConfig(std::string id, uint16_t productId, bool displayControls)
{
    DeviceConfig config;
    config.id = std::move(id);
    config.productId = productId;
    config.version = 0x0100;
    config.product = L"Display Phone";
    config.manufacturer = L"Korvane";
    config.serial = L"DP0001";
    config.descriptor = displayPhoneDescriptor(displayControls);
    return config;
}

DisplayPhone::DisplayPhone(DeviceModel& owner) : owner_(owner) {}

void DisplayPhone::onReport(DeviceModel&, const WriteRecord& report)
{
    const auto& bytes = report.bytes;
    if (bytes.empty())
        return;
    if ((report.operation == Operation::Write || report.operation == Operation::SetOutputReport) &&
        bytes[0] == kPipeReport) {
        takeFrame(bytes);
    } else if ((report.operation == Operation::Write || report.operation == Operation::SetOutputReport) &&
               bytes[0] == kControlReport) {
        takeControls(bytes);
    } else if (report.operation == Operation::SetFeature && bytes[0] == kStateReport && bytes.size() >= 3) {
        // takeState reads bytes 1 and 2 unchecked, hence the length of 3 demanded above.
        takeState(bytes);
    }
}

// Mute and key are stored as they come, while the two control bits are logged on change. With
// controlBits_ at 0x02 and byte 1 at 0x05, the masked difference is 0x06: "ack off" and "display
// on" are logged, mute is set and controlBits_ becomes 0x04.
void DisplayPhone::takeState(const std::vector<uint8_t>& report)
{
    constexpr uint8_t kAck = 0x02, kDisplay = 0x04;
    std::lock_guard<std::mutex> lock(mutex_);
    muted_ = (report[1] & 1) != 0;
    key_ = report[2];
    const uint8_t changed = static_cast<uint8_t>((report[1] ^ controlBits_) & (kAck | kDisplay));
    if (changed & kAck)
        controlSteps_.push_back((report[1] & kAck) ? "ack on" : "ack off");
    if (changed & kDisplay)
        controlSteps_.push_back((report[1] & kDisplay) ? "display on" : "display off");
    controlBits_ = report[1] & (kAck | kDisplay);
}

// Logs a changed audio bit or mode; the other bits of byte 1 are stored without a step. The mode
// starts at 0, so a first report with mode 0 logs none.
void DisplayPhone::takeControls(const std::vector<uint8_t>& report)
{
    constexpr uint8_t kAudio = 0x01;
    if (report.size() < 3)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    if ((report[1] ^ outputBits_) & kAudio)
        controlSteps_.push_back((report[1] & kAudio) ? "audio on" : "audio off");
    if (report[2] != pipeMode_)
        controlSteps_.push_back("mode " + std::to_string(report[2]));
    outputBits_ = report[1];
    pipeMode_ = report[2];
}

std::vector<std::string> DisplayPhone::controlSteps() const
{
    // Waits before locking, because a write still being handled needs mutex_ in onReport. The
    // other getters keep this order.
    owner_.waitIdle();
    std::lock_guard<std::mutex> lock(mutex_);
    return controlSteps_;
}

void DisplayPhone::clearControlSteps()
{
    owner_.waitIdle();
    std::lock_guard<std::mutex> lock(mutex_);
    controlSteps_.clear();
}

bool DisplayPhone::audioOn() const
{
    owner_.waitIdle();
    std::lock_guard<std::mutex> lock(mutex_);
    return (outputBits_ & 1) != 0;
}

// A 130-byte message arrives as 55 + 60 + 15 bytes with sequences 1, 2 and 3, and is stored once
// with `reports` at 3.
void DisplayPhone::takeFrame(const std::vector<uint8_t>& report)
{
    constexpr uint8_t kBaseSerial = 0x50, kHeadsetSerial = 0x52;
    // Tested before the marker, since a request has its own code where a frame has 0xFF. It leaves
    // a message in progress as it was.
    if (report.size() >= 2 && (report[1] == kBaseSerial || report[1] == kHeadsetSerial)) {
        // A serial-number request on the pipe's report, answered on it.
        const std::string serial = report[1] == kBaseSerial ? "DP0001-BASE00001" : "DP0001-HEADSET01";
        std::vector<uint8_t> answer{kPipeReport, report[1]};
        answer.insert(answer.end(), serial.begin(), serial.end());
        send(std::move(answer));
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Past this test the report is exactly 64 bytes, so the header reads below stay in range.
    if (report.size() != kReportLength || report[1] != kMarker) {
        frameErrors_.push_back("bad frame of " + std::to_string(report.size()) + " bytes");
        return;
    }
    if (report[3] != kContinuationType) {
        if (receiving_)
            frameErrors_.push_back("message of type " + std::to_string(partial_.type) + " cut short");
        if (report[2] != 1 || report[4] != 1) {
            frameErrors_.push_back("first report with sequence " + std::to_string(report[2]));
            return;
        }
        partial_ = HostMessage{report[3], {}, 1};
        partialTotal_ = le16(report, 5);
        const size_t chunk = le16(report, 7);
        // The chunk must fit the report and the announced total. The payload thus cannot exceed
        // partialTotal_, which the subtraction for continuations relies on.
        if (chunk > kReportLength - kFirstHeader || chunk > partialTotal_) {
            frameErrors_.push_back("first report chunk " + std::to_string(chunk));
            receiving_ = false;
            return;
        }
        partial_.payload.assign(report.begin() + kFirstHeader, report.begin() + kFirstHeader + chunk);
        lastSequence_ = 1;
    } else {
        if (!receiving_) {
            frameErrors_.push_back("continuation without a message");
            return;
        }
        // The cast lets 0 follow 255. A break drops the message, so its remaining continuations
        // are recorded as having none.
        if (report[2] != static_cast<uint8_t>(lastSequence_ + 1)) {
            frameErrors_.push_back("sequence " + std::to_string(report[2]) + " after " +
                                   std::to_string(lastSequence_));
            receiving_ = false;
            return;
        }
        lastSequence_ = report[2];
        // Leaves the zero padding out: with 115 of 130 bytes received, 15 of the 60 are taken.
        const size_t take = std::min(kReportLength - kNextHeader, partialTotal_ - partial_.payload.size());
        partial_.payload.insert(partial_.payload.end(), report.begin() + kNextHeader,
                                report.begin() + kNextHeader + take);
        ++partial_.reports;
    }
    // A total of 0 completes with the first report and stores an empty payload.
    receiving_ = partial_.payload.size() < partialTotal_;
    if (!receiving_)
        messages_.push_back(partial_);
}

std::optional<std::vector<uint8_t>> DisplayPhone::onGetFeature(DeviceModel& model, uint8_t reportId)
{
    model.waitIdle();
    if (reportId != kStateReport)
        return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    // Muted with the display on gives 0x01 | 0x04 = 0x05 in byte 1.
    return std::vector<uint8_t>{kStateReport, static_cast<uint8_t>((muted_ ? 1 : 0) | controlBits_), key_};
}

std::vector<HostMessage> DisplayPhone::messages() const
{
    owner_.waitIdle();
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

// A half-received message stays in place, so its later continuations can still complete it.
void DisplayPhone::clearMessages()
{
    owner_.waitIdle();
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
    frameErrors_.clear();
}

std::vector<std::string> DisplayPhone::frameErrors() const
{
    owner_.waitIdle();
    std::lock_guard<std::mutex> lock(mutex_);
    return frameErrors_;
}

void DisplayPhone::send(std::vector<uint8_t> report)
{
    report.resize(kReportLength, 0);
    owner_.pushInput(std::move(report));
}

void DisplayPhone::sendMessage(uint8_t type, const std::vector<uint8_t>& payload)
{
    bool skip = false;
    uint16_t extra = 0;
    {
        // Swapping takes the requested faults and clears them in one step, so they apply to one
        // message. They are used up even when it fits in a single report, where no sequence can be
        // skipped.
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(skip, skipSequence_);
        std::swap(extra, overstate_);
    }
    // An extra of 10 on a 20-byte payload announces 30 and sends 20, leaving the receiver 10
    // short.
    const size_t total = payload.size() + extra;
    const size_t chunk = std::min(payload.size(), kReportLength - kFirstHeader);
    std::vector<uint8_t> first{kPipeReport, kMarker, 1, type, 1, static_cast<uint8_t>(total & 0xFF),
                               static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(chunk & 0xFF),
                               static_cast<uint8_t>(chunk >> 8)};
    first.insert(first.end(), payload.begin(), payload.begin() + chunk);
    send(std::move(first));
    // Starting at 3 gives the sequence 1, 3, 4: one gap, then no more.
    uint8_t sequence = skip ? 3 : 2;
    for (size_t at = chunk; at < payload.size(); ++sequence) {
        const size_t take = std::min(payload.size() - at, kReportLength - kNextHeader);
        std::vector<uint8_t> next{kPipeReport, kMarker, sequence, kContinuationType};
        next.insert(next.end(), payload.begin() + at, payload.begin() + at + take);
        send(std::move(next));
        at += take;
    }
}

void DisplayPhone::sendDisplayText(uint8_t value, const std::u16string& text)
{
    std::vector<uint8_t> payload{value};
    // 'A' becomes 0x41, 0x00; a character that needs a surrogate pair takes four bytes.
    for (char16_t unit : text) {
        payload.push_back(static_cast<uint8_t>(unit & 0xFF));
        payload.push_back(static_cast<uint8_t>(unit >> 8));
    }
    sendMessage(0x0F, payload);
}

void DisplayPhone::skipSequenceOnce()
{
    std::lock_guard<std::mutex> lock(mutex_);
    skipSequence_ = true;
}

void DisplayPhone::overstateLengthOnce(uint16_t extra)
{
    std::lock_guard<std::mutex> lock(mutex_);
    overstate_ = extra;
}

void DisplayPhone::sendStrayContinuation(uint8_t sequence, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> report{kPipeReport, kMarker, sequence, kContinuationType};
    report.insert(report.end(), bytes.begin(), bytes.begin() + std::min(bytes.size(), kReportLength - kNextHeader));
    send(std::move(report));
}

void DisplayPhone::pressTalk()
{
    send({kButtonsReport, 1, 0});
}

// The button report does not carry the key, so it is stored first: a host that reads feature 3 on
// the press must find the new one.
void DisplayPhone::dialKey(uint8_t key)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        key_ = key;
    }
    send({kButtonsReport, 2, 0});
}

void DisplayPhone::releaseButtons()
{
    send({kButtonsReport, 0, 0});
}

bool DisplayPhone::muted() const
{
    owner_.waitIdle();
    std::lock_guard<std::mutex> lock(mutex_);
    return muted_;
}

// Sends nothing to the host, which sees the change when it reads feature 3.
void DisplayPhone::setMuted(bool muted)
{
    std::lock_guard<std::mutex> lock(mutex_);
    muted_ = muted;
}

void registerDisplayPhoneModel()
{
    registerModel("displayPhone", [](DeviceModel& device, const nlohmann::json&) {
        return std::make_shared<DisplayPhone>(device);
    });
}

} // namespace sim::hidpipe
