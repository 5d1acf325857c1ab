// Fuzz target of the display listener's reading of the text a display phone
// sends over the HID pipe, checked against a model of the record:
//  - a HID-pipe report of kind 1 whose type byte (3) is 0x0F and that holds
//    more than the nine header bytes is a display text: byte 9 is the display
//    value, bytes 5-6 (little-endian) the stated length, the value byte
//    included; a stated length of 0 is no text. The text is the UTF-16LE of
//    the bytes after the value, as many as stated and the record holds (the
//    record is the report's size, at most its 64 bytes); a surrogate without
//    its partner is U+FFFD. Any other report changes nothing;
//  - a talk press takes the pending text, cut to 63 characters, as the text
//    GetDisplayText hands out (ended inside its 64), and a later press
//    without a new text leaves it as it is;
//  - GetDisplayValue is the value of the last display text.
//
// Input: records, each a byte that picks a talk press (odd) or a HID-pipe
// report (even); a report is then a byte for its kind (odd: 1, else the
// byte's half), a byte for its stated size and its 64 data bytes (0 past
// the input).

#include "devicecore/events/base_display_device_listener.h"
#include "devicecore/events/paced_mute.h"
#include "krvdevicecore/device_event_args.h"

#include "fuzz/utf16_model.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "display text: %s\n", what);
    std::abort();
}

// Mute pacing that never runs a timer: the target sends no mute.
class NoPacing final : public KRVDeviceCore::MutePacingSeam {
public:
    std::chrono::milliseconds now() override { return std::chrono::milliseconds(0); }
    void startOnce(std::function<void()>, int64_t) override {}
    void stop() override {}
    bool isRunning() override { return false; }
};

struct Model {
    uint32_t value = 0;
    std::u32string pending;
    std::u32string shown;

    void report(const HidPipeEventArgs& args)
    {
        const size_t size = std::min<size_t>(args.size, sizeof args.data);
        if (args.kind != 1 || size < 10 || args.data[3] != 0x0F)
            return;
        const size_t stated = args.data[5] | args.data[6] << 8;
        if (stated == 0)
            return;
        const size_t bytes = std::min(stated - 1, size - 10);
        value = args.data[9];
        pending = utf16model::decodeLe(std::span<const uint8_t>(args.data + 10, bytes));
    }
    void talk()
    {
        if (pending.empty())
            return;
        shown = pending.substr(0, 63);
        pending.clear();
    }
};

void check(KRVDeviceCore::BaseDisplayDeviceListener& listener, const Model& model)
{
    if (listener.GetDisplayValue() != model.value)
        fail("the display value is not the last text's value byte");
    const wchar_t* text = listener.GetDisplayText();
    if (!text || std::wmemchr(text, L'\0', 64) == nullptr)
        fail("the display text does not end inside its 64 characters");
    // What a caller reads: up to the first NUL.
    const std::u32string expected = model.shown.substr(0, model.shown.find(U'\0'));
    if (std::u32string(text, text + std::wcslen(text)) != expected)
        fail("the display text is not the record's UTF-16");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Ends through Release, as every listener does.
    std::unique_ptr<KRVDeviceCore::BaseDisplayDeviceListener, void (*)(KRVDeviceCore::BaseDisplayDeviceListener*)>
        owned(new KRVDeviceCore::BaseDisplayDeviceListener(nullptr, std::make_unique<NoPacing>()),
              [](KRVDeviceCore::BaseDisplayDeviceListener* l) { l->Release(); });
    KRVDeviceCore::BaseDisplayDeviceListener& listener = *owned;
    Model model;
    size_t at = 0;
    auto next = [&] { return at < size ? data[at++] : uint8_t{0}; };
    while (at < size) {
        if (next() & 1) {
            ButtonEventArgs press;
            press.buttonId = 7;
            listener.onButtonPressed(press);
            model.talk();
        } else {
            HidPipeEventArgs args;
            const uint8_t kind = next();
            args.kind = kind & 1 ? 1 : kind / 2;
            args.size = next();
            for (uint8_t& byte : args.data)
                byte = next();
            listener.onHIDPipeDataReceived(args);
            model.report(args);
        }
        check(listener, model);
    }
    return 0;
}
