// The display listener over a simulated display phone: its messages as the
// phone receives them, the display text taken by a talk press, dialled keys
// shared by the listeners of one device, and the call list with its names
// kept out of the log.

#include "devicecore/events/base_display_device_listener.h"
#include "devicecore/events/display_phone_rig.h"
#include "devicecore/events/listener_test_rig.h"
#include "devicecore/manager/testing/scenario_manager_rig.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>

namespace {

using krvtest::display::Bytes;
using krvtest::display::Call;
using krvtest::display::DisplayPhoneRig;
using krvtest::listeners::Strings;
using KRVDeviceCore::BaseDisplayDeviceListener;
using KRVDeviceCore::OlindDeviceListener;
using sim::hidpipe::HostMessage;

// Notes the records and lets the test wait for them.
class WaitingApplication : public krvtest::listeners::Application {
public:
    void onHeadsetButtonEvent(const DeviceListenerEventArgs& a) override { note("button " + std::to_string(a.headsetButton)); }
    void onBaseEvent(const DeviceListenerEventArgs& a) override
    {
        note(a.dialedKey ? "key " + std::to_string(a.dialedKey) : "base " + std::to_string(a.baseEvent));
    }
    // The first `count` records (fewer when they do not come).
    Strings waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return seen_.size() >= count; });
        return std::move(seen_);
    }

private:
    void note(std::string text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(std::move(text));
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    Strings seen_;
};

struct DisplayRig : DisplayPhoneRig {
    template <class Listener = BaseDisplayDeviceListener>
    std::unique_ptr<Listener> listen(WaitingApplication& app)
    {
        auto made = std::make_unique<Listener>(device, pacing.seam());
        made->registerCallback(&app);
        return made;
    }
    krvtest::listeners::Pacing pacing;
};

HostMessage message(uint8_t type, Bytes payload)
{
    return HostMessage{type, std::move(payload), 1};
}

TEST(DisplayListenerMessages, EachOperationSendsItsMessage)
{
    DisplayRig rig;
    WaitingApplication app;
    auto listener = rig.listen(app);
    EXPECT_EQ(listener->SetLocale(0x0409), DM_RESULT_SUCCESS);
    EXPECT_EQ(listener->SetSoftphoneName(2, L"AB"), DM_RESULT_SUCCESS);
    // U+1F600 goes as the surrogate pair D83D DE00.
    EXPECT_EQ(listener->SetSoftphoneName(1, L"\U0001F600"), DM_RESULT_SUCCESS);
    EXPECT_EQ(listener->SetDefaultSoftphone(0x103), DM_RESULT_SUCCESS);
    EXPECT_EQ(listener->SetPresence(5, 0), DM_RESULT_SUCCESS);
    DisplayDateTime when;
    when.year = 2024;
    when.month = 3;
    when.day = 5;
    when.hour = 9;
    when.minute = 7;
    when.second = 3;
    EXPECT_EQ(listener->SetDateTime(&when), DM_RESULT_SUCCESS);
    const Bytes digits = {'2', 0, '0', 0, '2', 0, '4', 0, '0', 0, '3', 0, '0', 0,
                          '5', 0, '0', 0, '9', 0, '0', 0, '7', 0, '0', 0, '3', 0};
    EXPECT_EQ(rig.phone->messages(),
              (std::vector<HostMessage>{message(6, {0x09, 0x04}), message(14, {0x02, 0x41, 0x00, 0x42, 0x00}),
                                        message(14, {0x01, 0x3D, 0xD8, 0x00, 0xDE}), message(13, {0x03}),
                                        message(8, {0x05, 0x00}), message(7, digits)}));
    EXPECT_TRUE(rig.phone->frameErrors().empty());
}

TEST(DisplayListenerMessages, OlindSendsAZeroSecondPresenceValueAsOne)
{
    DisplayRig rig;
    WaitingApplication app;
    auto listener = rig.listen<OlindDeviceListener>(app);
    EXPECT_EQ(listener->SetPresence(5, 0), DM_RESULT_SUCCESS);
    EXPECT_EQ(listener->SetPresence(5, 2), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.phone->messages(), (std::vector<HostMessage>{message(8, {0x05, 0x01}), message(8, {0x05, 0x02})}));
}

TEST(DisplayListenerText, ATalkPressTakesTheDisplayText)
{
    DisplayRig rig;
    WaitingApplication app;
    auto listener = rig.listen(app);
    ASSERT_TRUE(rig.device->attach());
    rig.phone->sendDisplayText(3, u"123");
    rig.phone->pressTalk();
    rig.phone->releaseButtons();
    EXPECT_EQ(app.waitFor(1), Strings{"base 15"});
    EXPECT_EQ(listener->GetDisplayValue(), 3u);
    const wchar_t* text = listener->GetDisplayText();
    EXPECT_EQ(std::wstring(text), L"123");
    rig.phone->pressTalk();
    rig.phone->releaseButtons();
    EXPECT_EQ(app.waitFor(1), Strings{"button 7"});
    // The pointer handed out stays valid and keeps the text until the next take.
    EXPECT_EQ(std::wstring(text), L"123");
}

// The phone sends UTF-16: a surrogate pair is one wide character, a surrogate
// without its partner is U+FFFD.
TEST(DisplayListenerText, TheTextIsUtf16)
{
    DisplayRig rig;
    WaitingApplication app;
    auto listener = rig.listen(app);
    ASSERT_TRUE(rig.device->attach());
    const std::u16string units{u'A', char16_t(0xD83D), char16_t(0xDE00), char16_t(0xD800), u'b', char16_t(0xDC00)};
    rig.phone->sendDisplayText(3, units);
    rig.phone->pressTalk();
    rig.phone->releaseButtons();
    EXPECT_EQ(app.waitFor(1), Strings{"base 15"});
    const std::wstring expected{L'A', wchar_t(0x1F600), wchar_t(0xFFFD), L'b', wchar_t(0xFFFD)};
    EXPECT_EQ(std::wstring(listener->GetDisplayText()), expected);
}

TEST(DisplayListenerText, AStatedLengthPastTheReportIsCut)
{
    DisplayRig rig;
    WaitingApplication app;
    auto listener = rig.listen(app);
    HidPipeEventArgs args;
    args.kind = 1;
    args.size = 64;
    const Bytes head{2, 0xFF, 1, 0x0F, 1, 0xFF, 0x00, 55, 0, 9};
    std::memcpy(args.data, head.data(), head.size());
    for (size_t i = head.size(); i + 1 < 64; i += 2)
        args.data[i] = 'x';
    listener->onHIDPipeDataReceived(args);
    ButtonEventArgs talk;
    talk.buttonId = 7;
    listener->onButtonPressed(talk);
    EXPECT_EQ(listener->GetDisplayValue(), 9u);
    EXPECT_EQ(std::wstring(listener->GetDisplayText()), std::wstring(27, L'x'));
}

// A message that states no payload, or a record that ends before the value
// byte, is ignored: the text taken by the next talk press is the one before.
TEST(DisplayListenerText, AMessageWithoutPayloadIsIgnored)
{
    DisplayRig rig;
    WaitingApplication app;
    auto listener = rig.listen(app);
    // Header bytes up to the value byte: kind, stated total length (little endian) at 5.
    const auto displayText = [](uint16_t total, uint8_t value, uint32_t size) {
        HidPipeEventArgs args;
        args.kind = 1;
        args.size = size;
        const Bytes head{2, 0xFF, 1, 0x0F, 1, uint8_t(total), uint8_t(total >> 8), 1, 0, value, 'a', 0, 'b', 0};
        std::memcpy(args.data, head.data(), head.size());
        return args;
    };
    listener->onHIDPipeDataReceived(displayText(5, 9, 14));
    struct Ignored {
        const char* what;
        uint16_t total;
        uint32_t size;
    };
    for (const Ignored& c : {Ignored{"stated length 0", 0, 14}, Ignored{"record ends before the value", 5, 9}}) {
        SCOPED_TRACE(c.what);
        listener->onHIDPipeDataReceived(displayText(c.total, 4, c.size));
    }
    ButtonEventArgs talk;
    talk.buttonId = 7;
    listener->onButtonPressed(talk);
    EXPECT_EQ(listener->GetDisplayValue(), 9u);
    EXPECT_EQ(std::wstring(listener->GetDisplayText()), L"ab");
}

// An application thread reads the display text while the event thread's talk
// press takes the next one: the text read is whole, and (under the thread
// sanitizer) no read overlaps a write of the text it reads.
TEST(DisplayListenerText, TheTextIsReadWhileATalkPressTakesTheNext)
{
    DisplayRig rig;
    WaitingApplication app;
    auto listener = rig.listen(app);
    auto take = [&](char letter) {
        HidPipeEventArgs args;
        args.kind = 1;
        args.size = 64;
        // Value 9, then five characters: 11 payload bytes.
        const Bytes head{2, 0xFF, 1, 0x0F, 1, 11, 0x00, 0, 0, 9};
        std::memcpy(args.data, head.data(), head.size());
        for (size_t i = 0; i < 5; ++i)
            args.data[head.size() + 2 * i] = static_cast<uint8_t>(letter);
        listener->onHIDPipeDataReceived(args);
        ButtonEventArgs talk;
        talk.buttonId = 7;
        listener->onButtonPressed(talk);
    };
    take('a');
    constexpr int kRounds = 100;
    std::mutex lock;
    std::condition_variable changed;
    int started = 0; // rounds whose take may run
    int read = 0;    // rounds whose text was read
    std::thread reader([&] {
        for (int round = 1; round <= kRounds; ++round) {
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&] { return started >= round; });
            }
            const std::wstring text(listener->GetDisplayText());
            EXPECT_TRUE(text.size() == 5 && text.find_first_not_of(text[0]) == std::wstring::npos)
                << "a torn text";
            std::lock_guard<std::mutex> guard(lock);
            read = round;
            changed.notify_all();
        }
    });
    // Each take overlaps one read; the next waits until that read is done.
    for (int round = 1; round <= kRounds; ++round) {
        {
            std::lock_guard<std::mutex> guard(lock);
            started = round;
            changed.notify_all();
        }
        take(static_cast<char>('a' + round % 26));
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return read >= round; });
    }
    reader.join();
    EXPECT_EQ(std::wstring(listener->GetDisplayText()), std::wstring(5, static_cast<wchar_t>('a' + kRounds % 26)));
}

TEST(DisplayListenerKeys, BothListenersOfTheDeviceGetADialledKey)
{
    DisplayRig rig;
    WaitingApplication first, second;
    auto one = rig.listen(first);
    auto two = rig.listen(second);
    ASSERT_TRUE(rig.device->attach());
    krvtest::LogCapture log;
    rig.phone->dialKey(5);
    rig.phone->releaseButtons();
    // Both listeners see the dial-pad event, and each hands the key to every
    // listener of the device id: each application hears it twice.
    EXPECT_EQ(first.waitFor(2), (Strings{"key 5", "key 5"}));
    EXPECT_EQ(second.waitFor(2), (Strings{"key 5", "key 5"}));
    // The dialled digit (feature report 3: mute, key) is not in the log.
    EXPECT_FALSE(log.contains("03 00 05"));
}

TEST(DisplayListenerMute, TheMuteReachesThePhone)
{
    DisplayRig rig;
    WaitingApplication app;
    auto listener = rig.listen(app);
    EXPECT_EQ(listener->setMute(true), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.phone->muted());
}


TEST(DisplayListenerCalls, TheCallListGoesOutWithItsNamesKeptOutOfTheLog)
{
    DisplayRig rig;
    WaitingApplication app;
    auto listener = rig.listen(app);
    krvtest::LogCapture log;
    Call first(1, L"5551234", L"Ann");
    Call second(2, std::wstring(40, L'9'), L"Bo");
    ICallInfo* calls[] = {&first, &second};
    EXPECT_EQ(listener->SetMultiCallState(2, calls), DM_RESULT_SUCCESS);
    const auto messages = rig.phone->messages();
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0].type, 9);
    EXPECT_EQ(messages[0].payload.size(), 45u);
    EXPECT_EQ(messages[0].payload[0], 2);
    EXPECT_EQ(Bytes(messages[0].payload.begin() + 1, messages[0].payload.begin() + 23),
              (Bytes{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x01, 0x01, 0x00, 0x00, 7}));
    EXPECT_EQ(messages[1].type, 10);
    EXPECT_EQ(Bytes(messages[1].payload.begin() + 16, messages[1].payload.end()),
              (Bytes{0x01, 0x01, 0, 0, '5', 0, '5', 0, '5', 0, '1', 0, '2', 0, '3', 0, '4', 0}));
    EXPECT_EQ(messages[2].type, 10);
    EXPECT_EQ(messages[2].reports, 2u); // 100 bytes
    EXPECT_EQ(messages[3].type, 11);
    EXPECT_EQ(messages[4].type, 11);
    // The names' bytes never reach the HID layer's log.
    EXPECT_FALSE(log.contains("35 00 35 00 35 00"));
    EXPECT_FALSE(log.contains("39 00 39 00"));
    EXPECT_TRUE(log.contains("Wrt(->): 02 ** "));
    // With no calls, message 9 alone with the payload byte 0.
    EXPECT_EQ(listener->SetMultiCallState(0, nullptr), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.phone->messages().back(), message(9, {0}));
}

TEST(DisplayDecoder, TheDecoderReassemblesTheCallListThePhoneSends)
{
    struct Collector : IMOCEventsExtCallback {
        void onCallInfoReceived(const CallInfoEventArgs& args) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(std::to_string(args.kind) + " " + std::to_string(args.count));
            changed.notify_all();
        }
        Strings waitFor(size_t n)
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return seen.size() >= n; });
            return seen;
        }
        std::mutex mutex;
        std::condition_variable changed;
        Strings seen;
    } collector;
    DisplayRig rig;
    ASSERT_EQ(rig.events->regCbMOCEventsExt(&collector), DM_RESULT_SUCCESS);
    ASSERT_TRUE(rig.device->attach());
    krvtest::LogCapture log;
    Bytes calls{3};
    for (uint8_t n = 1; n <= 3; ++n) {
        calls.push_back(n);
        calls.insert(calls.end(), 16, n);
        calls.insert(calls.end(), {n, 0, 0, 0, 0});
    }
    rig.phone->skipSequenceOnce();
    rig.phone->sendMessage(9, calls);            // dropped: 1 then 3
    rig.phone->sendStrayContinuation(2, {1, 2}); // dropped
    rig.phone->sendMessage(9, calls);
    Bytes name(16, 4);
    name.insert(name.end(), {4, 0, 0, 0, '0', 0, '1', 0});
    rig.phone->sendMessage(10, name);
    EXPECT_EQ(collector.waitFor(2), (Strings{"1 3", "2 1"}));
    EXPECT_FALSE(log.contains("30 00 31 00"));
    rig.events->unregCbMOCEventsExt(&collector);
}

} // namespace

namespace {

// The device manager builds the display family's objects by their names.
TEST(DisplayListenerFactory, TheManagerBuildsTheTamberClassesByName)
{
    const std::string table = R"({"devices": [{"Name": "Display", "ProductID": "AD70", "usagePage": "FFA0",
        "DeviceEventHandler": "TamberEvent", "DeviceListenerHandler": "TamberDeviceListener"}]})";
    sim::hidpipe::registerDisplayPhoneModel();
    krvtest::ScenarioManagerRig<> rig(table);
    IDevice* device = rig.plug(R"({"devices": [{"id": "display", "productId": "0xAD70",
        "model": "displayPhone", "descriptor": ")" + krvtest::scenarioHex(sim::hidpipe::displayPhoneDescriptor()) + R"("}]})");
    ASSERT_FALSE(rig.id.empty());
    ASSERT_NE(device, nullptr);
    IDeviceEvents* events = nullptr;
    IDeviceListener* listener = nullptr;
    ASSERT_EQ(device->getDeviceEvents(&events), DM_RESULT_SUCCESS);
    ASSERT_EQ(device->getDeviceListener(&listener), DM_RESULT_SUCCESS);
    EXPECT_EQ(typeid(*events), typeid(KRVDeviceCore::BaseDeviceEvents));
    EXPECT_NE(dynamic_cast<KRVDeviceCore::TamberDeviceListener*>(listener), nullptr);
    IDisplayDeviceListener* display = nullptr;
    ASSERT_TRUE(listener->getInterfaceQuery()->query(&display));
    EXPECT_EQ(display->SetLocale(0x0409), DM_RESULT_SUCCESS);
    auto model = rig.bus->find("display");
    model->waitIdle();
    std::vector<Bytes> pipe;
    for (const auto& write : model->writes())
        if (!write.bytes.empty() && write.bytes[0] == sim::hidpipe::kPipeReport)
            pipe.push_back(write.bytes);
    EXPECT_EQ(pipe, std::vector<Bytes>{krvtest::display::padded({0x02, 0xFF, 0x01, 0x06, 0x01, 0x02, 0x00, 0x02, 0x00, 0x09, 0x04})});
}

} // namespace
