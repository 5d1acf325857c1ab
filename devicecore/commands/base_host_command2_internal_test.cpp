// The newer command's store of device state: text getters and setters, the
// dialled key handed over once, the live queries beside the store, and the
// store written by one thread while another reads it.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_test_fakes.h"
#include "testsupport/joining_thread.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using KRVDeviceCore::BaseHostCommand2;
using krvtest::hostcommand::FakeAttributes;
using krvtest::hostcommand::FakeDevice;

// Report type under which these tests register usages in the fake. FakeAttributes keeps its
// readings by usage and type, so the mute reading, for example, sits at {0xB5, 2}.
constexpr int kFeatureType = 2;

using CommandPtr = std::unique_ptr<BaseHostCommand2, IDisposableDeleter>;
using TextGet = DMResult (BaseHostCommand2::*)(wchar_t*, uint32_t*);
using TextSet = void (BaseHostCommand2::*)(const wchar_t*);

// Pairs one stored text's getter and setter as member pointers, so a single test body can run
// against every such text. The name only labels failures through SCOPED_TRACE.
struct TextMember {
    const char* name;
    TextGet get;
    TextSet set;
};

// Both the single-threaded text test and the two-thread test walk this table, so a row added here
// is covered by both. The tuning file version has no row: the two-thread test writes it but does
// not read it back.
const TextMember kTexts[] = {
    {"base", &BaseHostCommand2::getBaseVersion, &BaseHostCommand2::setBaseVersion},
    {"remote", &BaseHostCommand2::getRemoteVersion, &BaseHostCommand2::setRemoteVersion},
    {"PIC", &BaseHostCommand2::getPICVersion, &BaseHostCommand2::setPICVersion},
    {"Bluetooth firmware", &BaseHostCommand2::getBTFWVersion, &BaseHostCommand2::setBTFWVersion},
    {"voice prompt language", &BaseHostCommand2::getVoicePromptLanguage, &BaseHostCommand2::setVoicePromptLanguage},
    {"voice prompt version", &BaseHostCommand2::getVoicePromptVersion, &BaseHostCommand2::setVoicePromptVersion},
};

// Each text gets a fresh command, so a value stored through one row cannot satisfy the checks of
// another. The length argument goes in as the room in characters and comes out as the characters
// written, terminator included: "3.1" needs 4, so 3 is refused and 4 is just enough.
TEST(NewerCommandInternal, TextGettersNeedRoomForTheTerminator)
{
    FakeAttributes attributes;
    FakeDevice device(&attributes);
    for (const auto& t : kTexts) {
        SCOPED_TRACE(t.name);
        CommandPtr command(new BaseHostCommand2(&device, nullptr));
        BaseHostCommand2& c = *command;
        wchar_t buffer[8];
        // The filler makes every write visible: a '#' still in place afterwards proves that the
        // getter did not touch that element.
        std::fill(std::begin(buffer), std::end(buffer), L'#');

        // Nothing stored yet: an empty text of length 1.
        uint32_t length = 8;
        EXPECT_EQ((c.*t.get)(buffer, &length), DM_RESULT_SUCCESS);
        EXPECT_EQ(length, 1u);
        EXPECT_EQ(buffer[0], L'\0');

        (c.*t.set)(L"3.1");
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        length = 3;
        EXPECT_EQ((c.*t.get)(buffer, &length), DM_RESULT_INVALID_ARGUMENT);
        EXPECT_EQ(length, 3u) << "the caller is not told the size";
        // A refused call must leave the buffer alone, not fill it with a shortened text.
        EXPECT_EQ(buffer[0], L'#');
        length = 4;
        EXPECT_EQ((c.*t.get)(buffer, &length), DM_RESULT_SUCCESS);
        EXPECT_EQ(length, 4u);
        // Comparing four characters instead of a C string puts the terminator itself under test;
        // the next check shows that nothing is written past it.
        EXPECT_EQ(std::wstring(buffer, 4), std::wstring(L"3.1\0", 4));
        EXPECT_EQ(buffer[4], L'#');

        EXPECT_EQ((c.*t.get)(nullptr, &length), DM_RESULT_INVALID_ARGUMENT);
        EXPECT_EQ((c.*t.get)(buffer, nullptr), DM_RESULT_INVALID_ARGUMENT);

        // A null text changes nothing; an empty text empties it.
        (c.*t.set)(nullptr);
        // The length has to be set again before each call, because the last successful one left 4
        // in it.
        length = 8;
        EXPECT_EQ((c.*t.get)(buffer, &length), DM_RESULT_SUCCESS);
        EXPECT_EQ(std::wstring(buffer), L"3.1");
        (c.*t.set)(L"");
        length = 8;
        EXPECT_EQ((c.*t.get)(buffer, &length), DM_RESULT_SUCCESS);
        EXPECT_EQ(length, 1u);
    }
}

// The device has no attributes here, so the successes below show that the stored numbers do not
// depend on them.
TEST(NewerCommandInternal, NumbersOfTheStore)
{
    FakeDevice device(nullptr);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    // Starts at a value other than the expected 0, so the check fails if the getter succeeds
    // without writing.
    uint32_t type = 9;
    EXPECT_EQ(command->getDeviceType(&type), DM_RESULT_SUCCESS);
    EXPECT_EQ(type, 0u);
    command->setDeviceType(4);
    EXPECT_EQ(command->getDeviceType(&type), DM_RESULT_SUCCESS);
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(command->getDeviceType(nullptr), DM_RESULT_INVALID_ARGUMENT);
    // With a valid pointer this device would give DM_RESULT_ERROR, as the "no attributes" case of
    // MobileCallState shows. The null check therefore has to come before the attributes check.
    EXPECT_EQ(command->getMobileCallState(nullptr), DM_RESULT_INVALID_ARGUMENT);

    EXPECT_EQ(command->getFeatureSupported(), 0u);
    command->setFeatureSupported(0x1234);
    EXPECT_EQ(command->getFeatureSupported(), 0x1234u);

    // Kept for the command's life; nothing reads them back.
    command->setHeadsetID(7);
    command->setCallerId(L"Alice");
    command->setCallerId(nullptr);
    command->setProductId(0xAC40);
    command->setVersionNumber(0x0102);
}

// The store holds one key, and 255 stands for no key. Taking a key empties the store, so the same
// key reads as 7 once and as 255 on the next call.
TEST(NewerCommandInternal, DialledKeyIsHandedOverOnce)
{
    FakeDevice device(nullptr);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    krvtest::LogCapture log;
    uint32_t key = 0;
    EXPECT_EQ(command->retrieveDialedKey(&key), DM_RESULT_SUCCESS);
    EXPECT_EQ(key, 255u);

    EXPECT_EQ(command->cacheDialedKey(7), DM_RESULT_SUCCESS);
    // A null pointer must be refused without using up the key; the next call still has to deliver
    // the 7.
    EXPECT_EQ(command->retrieveDialedKey(nullptr), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(command->retrieveDialedKey(&key), DM_RESULT_SUCCESS);
    EXPECT_EQ(key, 7u);
    EXPECT_EQ(command->retrieveDialedKey(&key), DM_RESULT_SUCCESS);
    EXPECT_EQ(key, 255u);

    // A second key before the first is taken replaces it.
    command->cacheDialedKey(3);
    command->cacheDialedKey(9);
    EXPECT_EQ(command->retrieveDialedKey(&key), DM_RESULT_SUCCESS);
    EXPECT_EQ(key, 9u);

    // The log says a key came, never which.
    EXPECT_EQ(log.count("KRVDeviceCore::BaseHostCommand2::cacheDialedKey - Key: *"), 3u);
    // The level is checked only on records that match, so this loop alone would pass on an empty
    // log. The count of 3 above, for the keys 7, 3 and 9, rules that out.
    for (const auto& r : log.records()) {
        if (r.text.find("Key: ") != std::string::npos) {
            EXPECT_EQ(r.level, 10000) << "debug level";
        }
    }
    // Searches the whole capture, so it also covers whatever the retrieving calls logged.
    for (const char* digit : {"Key: 7", "Key: 3", "Key: 9"})
        EXPECT_FALSE(log.contains(digit));
}

// Each case fixes what the fake device offers and how a read ends, then checks the result, the
// output and the log together.
TEST(NewerCommandInternal, MobileCallState)
{
    struct Case {
        const char* name;
        bool withAttributes;
        bool withValue;
        DMResult readResult;
        DMResult result;
        uint32_t state;
    };
    const Case cases[] = {
        {"value 3", true, true, DM_RESULT_SUCCESS, DM_RESULT_SUCCESS, 3},
        {"no value 0x32", true, false, DM_RESULT_SUCCESS, DM_RESULT_NOT_SUPPORTED, 0},
        {"read fails", true, true, DM_RESULT_NO_RESPONSE, DM_RESULT_NO_RESPONSE, 0},
        {"no attributes", false, true, DM_RESULT_SUCCESS, DM_RESULT_ERROR, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAttributes attributes;
        // Without this registration the usage is absent, which has to give DM_RESULT_NOT_SUPPORTED
        // and not a failed read.
        if (c.withValue)
            attributes.value(0x32, kFeatureType, 3);
        attributes.readResult = c.readResult;
        FakeDevice device(c.withAttributes ? &attributes : nullptr);
        CommandPtr command(new BaseHostCommand2(&device, nullptr));
        krvtest::LogCapture log;
        // 77 is no expected answer, so the cases that expect 0 prove that the getter clears the
        // output even when it fails.
        uint32_t state = 77;
        EXPECT_EQ(command->getMobileCallState(&state), c.result);
        EXPECT_EQ(state, c.state);
        // Compares both ways: the message must appear without attributes and must stay away in the
        // other cases, including the one where the read fails.
        EXPECT_EQ(log.contains("KRVDeviceCore::BaseHostCommand2::getMobileCallState - DeviceAttributes are not "
                               "initialized"),
                  !c.withAttributes);
    }
}

// Only a button that is on and can be read counts as true; every other outcome folds into false,
// because a bool has no room for an error.
TEST(NewerCommandInternal, PeripheralDeviceIsFeatureButton13)
{
    struct Case {
        const char* name;
        bool withButton;
        uint32_t on;
        DMResult readResult;
        bool expected;
    };
    const Case cases[] = {
        {"on", true, 1, DM_RESULT_SUCCESS, true},
        {"off", true, 0, DM_RESULT_SUCCESS, false},
        {"read fails", true, 1, DM_RESULT_NO_RESPONSE, false},
        {"no button", false, 1, DM_RESULT_SUCCESS, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAttributes attributes;
        // The "no button" case registers the same usage as a value that reads 1, so it fails if
        // the command accepts any kind of item with that usage.
        if (c.withButton)
            attributes.button(0x13, kFeatureType, c.on);
        else
            attributes.value(0x13, kFeatureType, c.on);
        attributes.readResult = c.readResult;
        FakeDevice device(&attributes);
        CommandPtr command(new BaseHostCommand2(&device, nullptr));
        EXPECT_EQ(command->isPeripheralDevice(), c.expected);
        // Calls through the second interface pointer, so an override that served only one of the
        // two bases would show up here.
        IPeripheralDevice* peripheral = command.get();
        EXPECT_EQ(peripheral->isPeripheralDevice(), c.expected) << "the same body in both interfaces";
    }
    // Opened after the loop, so that it holds only the lines of the device without attributes.
    krvtest::LogCapture log;
    FakeDevice bare(nullptr);
    CommandPtr unattributed(new BaseHostCommand2(&bare, nullptr));
    EXPECT_FALSE(unattributed->isPeripheralDevice());
    // The message carries the name isSecondaryDevice although isPeripheralDevice was called: the
    // query passes through the former, and both entry lines are expected below.
    EXPECT_TRUE(
        log.contains("KRVDeviceCore::BaseHostCommand2::isSecondaryDevice - DeviceAttributes are not initialized"));
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseHostCommand2::isPeripheralDevice - entry"));
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseHostCommand2::isSecondaryDevice - entry"));
}

// A reading of 2 means muted and 1 means not muted. The fake's data is changed between calls on
// the same command, so the test also fails if the command keeps an earlier answer.
TEST(NewerCommandInternal, MuteStateThroughGetMute)
{
    FakeAttributes attributes;
    attributes.value(0xB5, kFeatureType, 2);
    FakeDevice device(&attributes);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    EXPECT_TRUE(command->getMuteState());
    attributes.data[{0xB5, kFeatureType}] = 1;
    EXPECT_FALSE(command->getMuteState());
    attributes.data[{0xB5, kFeatureType}] = 3;
    attributes.readResult = DM_RESULT_NO_RESPONSE;
    EXPECT_FALSE(command->getMuteState()) << "a failed read is not muted";
    command->setMuteState(true); // its result is dropped

    FakeDevice bare(nullptr);
    CommandPtr unattributed(new BaseHostCommand2(&bare, nullptr));
    EXPECT_FALSE(unattributed->getMuteState());
}

// The decoders' threads fill the store while the application reads it.
TEST(NewerCommandInternal, StoreIsWrittenAndReadOnTwoThreads)
{
    FakeDevice device(nullptr);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    // The two texts differ in length and in their first character, so a mix of both equals
    // neither. With terminators they take 4 and 15 characters, well within the 32 of the reader's
    // buffer.
    const std::wstring first = L"1.0";
    const std::wstring second = L"22.33.44.55.66";
    std::atomic<bool> stop{false};
    // Declared after the command, the texts and the flag it uses, so it is destroyed before them
    // if an ASSERT leaves the test early. The second callable is the only place that sets stop,
    // and without it the writing loop would not end.
    krvtest::JoiningThread decoder(
        [&] {
            for (uint32_t i = 0; !stop; ++i) {
                const std::wstring& text = i % 2 ? first : second;
                for (const auto& t : kTexts)
                    ((*command).*t.set)(text.c_str());
                command->setTuningFileVersion(text.c_str());
                command->setHeadsetID(i);
                command->setFeatureSupported(i);
                command->setDeviceType(i);
                command->setCallerId(text.c_str());
                command->setProductId(i);
                command->setVersionNumber(i);
            }
        },
        [&] { stop = true; });
    for (int i = 0; i < 100; ++i) {
        for (const auto& t : kTexts) {
            wchar_t buffer[32] = {};
            uint32_t length = 32;
            ASSERT_EQ(((*command).*t.get)(buffer, &length), DM_RESULT_SUCCESS);
            const std::wstring read = buffer;
            // Empty is allowed because the reader may get there before the first write.
            EXPECT_TRUE(read.empty() || read == first || read == second) << "torn text";
            // The length has to belong to the same text as the characters: 4 returned with the
            // 14-character text would mean the two were taken at different moments.
            EXPECT_EQ(length, read.size() + 1);
        }
        // No value is checked here, since any count of the writer may be current; the calls only
        // have to run beside it.
        uint32_t type = 0;
        command->getDeviceType(&type);
        command->getFeatureSupported();
        command->checkCallActive();
    }
    decoder.join();
}

// The dial-pad decoder caches keys while a listener takes them: every key is
// taken at most once, and the last one is not lost.
TEST(NewerCommandInternal, DialledKeyRaceLosesNothingAndGivesNothingTwice)
{
    FakeDevice device(nullptr);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    constexpr uint32_t kKeys = 2000;
    std::atomic<bool> done{false};
    // Filled by the listener alone until join, and touched by this thread only afterwards, so it
    // needs no lock.
    std::vector<uint32_t> taken;
    // A plain std::thread ends the program if it is destroyed while joinable, so nothing between
    // here and join may return early; the first ASSERT comes after it.
    std::thread listener([&] {
        uint32_t key = 0;
        while (!done) {
            command->retrieveDialedKey(&key);
            // 255 doubles as a key of the loop below. If it is taken it is skipped like an empty
            // store, which leaves a gap that the order check accepts.
            if (key != 255)
                taken.push_back(key);
        }
    });
    for (uint32_t key = 0; key < kKeys; ++key)
        command->cacheDialedKey(key);
    // Set only after the last key is stored. The listener may see it and stop before taking that
    // key, so one more retrieval follows the join.
    done = true;
    listener.join();
    uint32_t last = 0;
    command->retrieveDialedKey(&last);
    if (last != 255)
        taken.push_back(last);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back(), kKeys - 1) << "the last key is handed over";
    // Strictly rising allows gaps, because a newer key replaces one not yet taken: 0, 5, 9 passes,
    // while 5, 5 or 9, 5 fails.
    for (size_t i = 1; i < taken.size(); ++i)
        EXPECT_LT(taken[i - 1], taken[i]) << "no key twice, none out of order";
}

} // namespace
