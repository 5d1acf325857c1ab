// The newer command's IHostCommand answers, its device-class tests and its
// cached texts, on a device whose usages and values are a table.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_test_fakes.h"
#include "testsupport/joining_thread.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using KRVDeviceCore::BaseHostCommand2;
using krvtest::hostcommand::FakeAttributes;
using krvtest::hostcommand::FakeDevice;

// Runs BaseHostCommand2 against a scripted device and checks its results, out-values and report
// log. A FakeAttributes table holds usages keyed by number and report type, the values behind them
// and the result of a read. A FakeDevice points at that table, and the command is built on the
// device. Since the table is reached through a pointer, a test can change it or clear its log
// while the command lives. Attributes are declared before the device and the device before the
// command, so the command is destroyed first. Table-driven tests build fresh objects for a row
// unless state is meant to carry over.
constexpr int kInput = 0, kOutput = 1, kFeature = 2;

using CommandPtr = std::unique_ptr<BaseHostCommand2, IDisposableDeleter>;

// A wireless headset: audio switch, audio state and the link button.
FakeAttributes wireless()
{
    // Returned by value, so a case that assigns it replaces its whole table. Such a case has to
    // assign first and add further usages afterwards, or the additions are lost.
    FakeAttributes a;
    // Feature value 0xA5 starts at 2, which getAudioState reports as state 1. The input button
    // 0xA0 matters too: the "no link button" case below has the other two usages and counts as
    // corded.
    a.value(0x54, kOutput).value(0xA5, kFeature, 2).button(0xA0, kInput);
    return a;
}

// A command whose set id is scripted (the set id itself travels over Wirepath).
class SetIdCommand : public BaseHostCommand2 {
public:
    using BaseHostCommand2::BaseHostCommand2;
    DMResult getSetID(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d) override
    {
        *a = ids[0];
        *b = ids[1];
        *c = ids[2];
        *d = ids[3];
        return result;
    }
    uint16_t ids[4] = {};
    DMResult result = DM_RESULT_SUCCESS;
};

// One row of the feature table. setUp fills a fresh attribute table before the device and the
// command are built.
struct SupportCase {
    const char* name;
    std::function<void(FakeAttributes&)> setUp;
    int32_t feature;
    bool expected;
    // False hands the device a null attribute pointer, so whatever setUp stored is out of the
    // command's reach. Rows that leave this field out get true.
    bool withAttributes = true;
};

// The first rows pin which bit of feature value 0xA1 answers which feature. With 6 (binary 0110)
// bit 0 is clear, so feature 1 is false, while bits 1 and 2 are set, so features 2 and 3 are true.
// Feature 12 follows bit 3: 8 (1000) gives true and 7 (0111) gives false. Feature 5 stays false
// even with 0xFF, so it does not come from these bits.
TEST(NewerCommandSupport, FeatureTable)
{
    const SupportCase cases[] = {
        {"bit 0 of 0xA1 = 6", [](FakeAttributes& a) { a.value(0xA1, kFeature, 6); }, 1, false},
        {"bit 1 of 0xA1 = 6", [](FakeAttributes& a) { a.value(0xA1, kFeature, 6); }, 2, true},
        {"bit 2 of 0xA1 = 6", [](FakeAttributes& a) { a.value(0xA1, kFeature, 6); }, 3, true},
        {"bit 3 of 0xA1 = 8", [](FakeAttributes& a) { a.value(0xA1, kFeature, 8); }, 12, true},
        {"bit 3 of 0xA1 = 7", [](FakeAttributes& a) { a.value(0xA1, kFeature, 7); }, 12, false},
        {"no 0xA1, no Wirepath metadata", [](FakeAttributes&) {}, 2, false},
        {"bits without attributes", [](FakeAttributes&) {}, 2, false, false},
        {"4 always", [](FakeAttributes&) {}, 4, true, false},
        {"5 from Wirepath metadata only", [](FakeAttributes& a) { a.value(0xA1, kFeature, 0xFF); }, 5, false},
        {"6 corded", [](FakeAttributes&) {}, 6, true},
        {"6 wireless", [](FakeAttributes& a) { a = wireless(); }, 6, false},
        {"7 battery value", [](FakeAttributes& a) { a.value(0x80, kFeature); }, 7, true},
        {"7 without battery", [](FakeAttributes&) {}, 7, false},
        {"7 without attributes", [](FakeAttributes&) {}, 7, false, false},
        {"8", [](FakeAttributes&) {}, 8, false},
        {"9 is no dongle", [](FakeAttributes&) {}, 9, false},
        {"10 HID pipe", [](FakeAttributes& a) { a.button(0xCE, kFeature); }, 10, true},
        {"18 HID pipe", [](FakeAttributes& a) { a.button(0xCE, kFeature); }, 18, true},
        {"18 pipe as a value", [](FakeAttributes& a) { a.value(0xCE, kFeature); }, 18, false},
        {"11", [](FakeAttributes& a) { a.button(0xCE, kFeature); }, 11, false},
        {"13 lines 0x50 and 0x54", [](FakeAttributes& a) { a.value(0x50, kOutput).value(0x54, kOutput); }, 13, true},
        {"13 line 0x52 only", [](FakeAttributes& a) { a.value(0x52, kOutput); }, 13, false},
        {"14", [](FakeAttributes&) {}, 14, false},
        {"15", [](FakeAttributes&) {}, 15, false},
        {"17 local mute",
         [](FakeAttributes& a) {
             // Feature 17 needs both the button in olderButtons and a nonzero input value. The two
             // rows after this one each spoil one of the conditions and expect false.
             a.olderButtons.insert({0xDB, kInput});
             a.value(0xDB, kInput, 1);
         },
         17, true},
        {"17 mute value 0",
         [](FakeAttributes& a) {
             a.olderButtons.insert({0xDB, kInput});
             a.value(0xDB, kInput, 0);
         },
         17, false},
        {"17 without the 0xFFA0 button", [](FakeAttributes& a) { a.value(0xDB, kInput, 1); }, 17, false},
        {"19 page 0xFFA2", [](FakeAttributes&) {}, 19, true},
        {"19 page 0xFFA0", [](FakeAttributes& a) { a.caps.usagePage = 0xFFA0; }, 19, false},
        {"20 device type 3", [](FakeAttributes& a) { a.value(0xB4, kInput, 3); }, 20, true},
        {"20 device type 2", [](FakeAttributes& a) { a.value(0xB4, kInput, 2); }, 20, false},
        {"20 input read fails",
         [](FakeAttributes& a) {
             // The value 3 alone would give true, as the "device type 3" row shows. Only the
             // failing read differs here, so a value that could not be read must not count as
             // support.
             a.value(0xB4, kInput, 3);
             a.readResult = DM_RESULT_ERROR;
         },
         20, false},
        {"0", [](FakeAttributes&) {}, 0, false},
        {"21", [](FakeAttributes& a) { a = wireless(); }, 21, false},
    };
    for (const auto& c : cases) {
        // All rows share the one EXPECT below, so a failure message needs the row's name to tell
        // which of them broke.
        SCOPED_TRACE(c.name);
        FakeAttributes attributes;
        c.setUp(attributes);
        FakeDevice device(c.withAttributes ? &attributes : nullptr);
        CommandPtr command(new BaseHostCommand2(&device, nullptr));
        EXPECT_EQ(command->isSupported(c.feature), c.expected);
    }
}

// Each row differs from a neighbour in one condition, so a failure points at the rule that
// changed. Wireless needs either the audio usages together with a link button, or a Wirepath pipe
// together with a route.
TEST(NewerCommandSupport, DeviceClassTests)
{
    FakeAttributes corded;
    FakeAttributes headset = wireless();
    FakeAttributes inputA5;
    // Usage 0xA5 appears twice on purpose. The report type is part of the key, so the feature
    // value and the input button are separate entries, and the button takes the place of 0xA0.
    inputA5.value(0x54, kOutput).value(0xA5, kFeature).button(0xA5, kInput);
    FakeAttributes noLinkButton;
    noLinkButton.value(0x54, kOutput).value(0xA5, kFeature);
    FakeAttributes pipeOnly;
    // Shared by two rows that differ only in the route: the same pipe is corded when direct and
    // wireless behind a base.
    pipeOnly.value(0xBE, kOutput);
    const struct {
        const char* name;
        FakeAttributes* attributes;
        bool childRoute;
        bool wireless;
    } cases[] = {
        {"corded", &corded, false, false},
        {"audio switch, state and link button", &headset, false, true},
        {"input button 0xA5 instead of 0xA0", &inputA5, false, true},
        {"no link button", &noLinkButton, false, false},
        {"Wirepath pipe, direct", &pipeOnly, false, false},
        {"Wirepath pipe behind a base", &pipeOnly, true, true},
        {"route without a pipe", &corded, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device(c.attributes);
        // Stays null for a direct device. The last row shows that a route alone is not enough:
        // without the pipe usage the command still counts as corded.
        std::shared_ptr<WPType1Address> route;
        if (c.childRoute) {
            route = std::make_shared<WPType1Address>();
            route->setRoute({0x12, 0x00, 0x00, 0x00});
        }
        CommandPtr command(new BaseHostCommand2(&device, route));
        EXPECT_EQ(command->isWireless(), c.wireless);
        // The two answers are opposites only while attributes exist. Code that reads "not
        // wireless" as "corded" goes wrong for a device without them, as the checks after the loop
        // show.
        EXPECT_EQ(command->isCorded(), !c.wireless);
    }
    // Without attributes a command is neither, and says why.
    krvtest::LogCapture log;
    FakeDevice bare(nullptr);
    CommandPtr command(new BaseHostCommand2(&bare, nullptr));
    EXPECT_FALSE(command->isWireless());
    EXPECT_TRUE(log.contains("KRVDeviceCore::BaseHostCommand2::isWireless - DeviceAttributes are not initialized"));
    // A null device is a second way to have no attributes. Both construction and the query have to
    // cope with it.
    CommandPtr deviceless(new BaseHostCommand2(nullptr, nullptr));
    EXPECT_FALSE(deviceless->isCorded());
}

// --- audio and mute ---

TEST(NewerCommandAudio, CordedDevicesAlwaysHaveAudio)
{
    FakeAttributes attributes;
    attributes.value(0x54, kOutput); // an audio switch alone does not make it wireless
    FakeDevice device(&attributes);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    // Building the command may touch the device, so the log is emptied here and the final check
    // covers only the calls below.
    attributes.log.clear();
    // 7 is not a state the test expects back, so reading 1 afterwards proves that the call wrote
    // it.
    int32_t state = 7;
    EXPECT_EQ(command->getAudioState(&state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, 1);
    // Refused even though 1 is the state the device already reports: a corded device takes no
    // audio request at all.
    EXPECT_EQ(command->setAudioState(1), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(attributes.log.empty()) << "nothing is written to a corded device";
}

TEST(NewerCommandAudio, WirelessAudioFollowsFeatureValueA5)
{
    FakeAttributes attributes = wireless();
    FakeDevice device(&attributes);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    const struct {
        uint32_t deviceValue;
        int32_t state;
    } reads[] = {{2, 1}, {1, 2}, {0, 2}};
    for (const auto& r : reads) {
        // The table changes while the same command stays alive, so getAudioState has to read the
        // device on each call and must not keep an earlier value. A device value of 2 gives state
        // 1, while 1 and 0 both give state 2.
        attributes.data[{0xA5, kFeature}] = r.deviceValue;
        int32_t state = 0;
        EXPECT_EQ(command->getAudioState(&state), DM_RESULT_SUCCESS);
        EXPECT_EQ(state, r.state) << "0xA5 = " << r.deviceValue;
    }
    const struct {
        int32_t state;
        DMResult result;
        // The whole log is compared, so the order and number of steps count: the value is set
        // first, then the report is written once. States 3 and 0 expect an empty log, which means
        // they are refused before the report is touched. Reading and writing use different
        // numbers: state 1 is written to 0x54 as 1, but is read from 0xA5 as 2.
        std::vector<std::string> log;
    } writes[] = {
        {1, DM_RESULT_SUCCESS, {"output: set 54=1", "output: write"}},
        {2, DM_RESULT_SUCCESS, {"output: set 54=2", "output: write"}},
        {3, DM_RESULT_NOT_SUPPORTED, {}},
        {0, DM_RESULT_NOT_SUPPORTED, {}},
    };
    for (const auto& w : writes) {
        // The fake's log keeps growing, so without this the entries of the previous row would be
        // compared as well.
        attributes.log.clear();
        EXPECT_EQ(command->setAudioState(w.state), w.result) << w.state;
        EXPECT_EQ(attributes.log, w.log) << w.state;
    }
    // A device without the audio switch cannot turn audio off.
    attributes.values.erase({0x54, kOutput});
    // The same command wrote to this usage a moment ago. Its presence therefore has to be checked
    // at the time of the call, not remembered from construction.
    EXPECT_EQ(command->setAudioEnabled(false), DM_RESULT_NOT_SUPPORTED);
}

// The mute usage may be a button or a value. As a value, 2 and 3 mean muted while 1 and 4 do not,
// so neither "nonzero" nor "at least 2" would be a correct test.
TEST(NewerCommandAudio, MuteStateFromButtonOrValue)
{
    const struct {
        const char* name;
        std::function<void(FakeAttributes&)> setUp;
        DMResult result;
        bool muted;
    } cases[] = {
        {"value 3", [](FakeAttributes& a) { a.value(0xB5, kFeature, 3); }, DM_RESULT_SUCCESS, true},
        {"value 2", [](FakeAttributes& a) { a.value(0xB5, kFeature, 2); }, DM_RESULT_SUCCESS, true},
        {"value 1", [](FakeAttributes& a) { a.value(0xB5, kFeature, 1); }, DM_RESULT_SUCCESS, false},
        {"value 4", [](FakeAttributes& a) { a.value(0xB5, kFeature, 4); }, DM_RESULT_SUCCESS, false},
        {"button on", [](FakeAttributes& a) { a.button(0xB5, kFeature, 1); }, DM_RESULT_SUCCESS, true},
        {"button off", [](FakeAttributes& a) { a.button(0xB5, kFeature, 0); }, DM_RESULT_SUCCESS, false},
        {"no mute usage", [](FakeAttributes&) {}, DM_RESULT_NOT_SUPPORTED, false},
        {"read of a usage not in the descriptor",
         [](FakeAttributes& a) {
             // 3 would mean muted if it could be read. The expected false shows that a failed read
             // does not let the stored value through.
             a.value(0xB5, kFeature, 3);
             // Result 8 is translated to not supported, as if the usage were absent. Other
             // failures, such as no response in the next row, are passed on unchanged.
             a.readResult = static_cast<DMResult>(8);
         },
         DM_RESULT_NOT_SUPPORTED, false},
        {"read failure",
         [](FakeAttributes& a) {
             a.value(0xB5, kFeature, 3);
             a.readResult = DM_RESULT_NO_RESPONSE;
         },
         DM_RESULT_NO_RESPONSE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAttributes attributes;
        c.setUp(attributes);
        FakeDevice device(&attributes);
        CommandPtr command(new BaseHostCommand2(&device, nullptr));
        // Starts as the opposite of the expected answer, so getMute has to write the flag in every
        // row. That includes the failing rows, where it must set false before returning its error.
        bool muted = !c.muted;
        EXPECT_EQ(command->getMute(&muted), c.result);
        EXPECT_EQ(muted, c.muted);
        // The count is taken after failures too, so an early return that forgets to release its
        // usage object shows up here as 2.
        EXPECT_EQ(attributes.openObjects, 1) << "only the Wirepath port keeps a usage object";
    }
}

// --- the queries of the newer event decoder ---

TEST(NewerCommandEvents, FeatureButtonQueries)
{
    using Query = DMResult (BaseHostCommand2::*)(bool*);
    // The three queries share a signature and a contract, so a pointer to member lets one body
    // test them all. A further query with the same behaviour only needs a row here.
    const struct {
        const char* name;
        Query query;
        uint16_t usage;
    } queries[] = {
        {"isVolumeSyncNeeded", &BaseHostCommand2::isVolumeSyncNeeded, 0xEF},
        {"getHeadsetPlugged", &BaseHostCommand2::getHeadsetPlugged, 0x78},
        {"getBTConnection", &BaseHostCommand2::getBTConnection, 0x34},
    };
    for (const auto& q : queries) {
        SCOPED_TRACE(q.name);
        FakeAttributes without;
        FakeDevice plain(&without);
        CommandPtr lacking(new BaseHostCommand2(&plain, nullptr));
        bool flag = true;
        // The call goes through get() because unique_ptr has no ->* operator.
        EXPECT_EQ((lacking.get()->*q.query)(&flag), DM_RESULT_NOT_SUPPORTED);
        // This differs from getMute, which sets its flag to false when the usage is absent.
        // Callers of these queries have to initialise the flag themselves.
        EXPECT_TRUE(flag) << "left as the caller set it";

        FakeAttributes with;
        with.button(q.usage, kFeature, 1);
        FakeDevice device(&with);
        CommandPtr command(new BaseHostCommand2(&device, nullptr));
        // Reset so that the true expected below can only come from the call.
        flag = false;
        EXPECT_EQ((command.get()->*q.query)(&flag), DM_RESULT_SUCCESS);
        EXPECT_TRUE(flag);

        // Capturing starts only now, so trace lines from the two commands above cannot satisfy or
        // spoil the checks below.
        krvtest::LogCapture log;
        FakeDevice bare(nullptr);
        CommandPtr unattributed(new BaseHostCommand2(&bare, nullptr));
        // Missing attributes give an error, while a missing usage on a working device gives not
        // supported. Callers can tell the two apart.
        EXPECT_EQ((unattributed.get()->*q.query)(&flag), DM_RESULT_ERROR);
        EXPECT_TRUE(log.contains(std::string("KRVDeviceCore::BaseHostCommand2::") + q.name +
                                 " - DeviceAttributes are not initialized"));
        // The attributes are tested before the entry trace is written, so a refused call leaves
        // the reason but no entry line.
        EXPECT_FALSE(log.contains(std::string("KRVDeviceCore::BaseHostCommand2::") + q.name + " - entry"));
    }
}

// --- version texts ---

struct VersionCase {
    const char* name;
    // Takes the command as well as the table, because cached texts and the scripted set id live in
    // the command and not on the device.
    std::function<void(FakeAttributes&, SetIdCommand&)> setUp;
    int32_t kind;
    // Counted in characters and including the terminator: "123" fits in 4 but not in 3.
    int32_t size;
    DMResult result;
    const wchar_t* text; // null: the buffer keeps its marker
    bool withAttributes = true;
};

// Kinds 1 to 9 pick a source for the text; 0 and 10 lie outside and are not supported. The answer
// to a short buffer depends on the kind. Kind 1 and the kind 8 boot-loader value give a plain
// error, while kinds 4 and 9 give buffer too small. "BT 2.1" has six characters and needs 7, so
// size 6 is refused; "1A2B" needs 5, so size 4 is refused.
TEST(NewerCommandVersion, KindsAndBuffers)
{
    auto none = [](FakeAttributes&, SetIdCommand&) {};
    auto makeWireless = [](FakeAttributes& a, SetIdCommand&) { a = wireless(); };
    const VersionCase cases[] = {
        {"1 corded: release number", none, 1, 16, DM_RESULT_SUCCESS, L"123"},
        {"1 corded: no room for the terminator", none, 1, 3, DM_RESULT_ERROR, nullptr},
        {"1 wireless without Wirepath: release number", makeWireless, 1, 16, DM_RESULT_SUCCESS, L"123"},
        {"2 corded", none, 2, 4, DM_RESULT_SUCCESS, L"123"},
        {"2 wireless, base version usage, nothing cached",
         [](FakeAttributes& a, SetIdCommand&) {
             // Has to come before the 0x84 line, since the assignment replaces the whole table.
             a = wireless();
             a.value(0x84, kInput);
         },
         2, 16, DM_RESULT_SUCCESS, L""},
        {"2 wireless, cached base version",
         [](FakeAttributes& a, SetIdCommand& c) {
             a = wireless();
             a.value(0x84, kInput);
             // Same device as in the row above; only the cached text differs. An empty cache is
             // still a success there, with an empty text.
             c.setBaseVersion(L"3.12");
         },
         2, 16, DM_RESULT_SUCCESS, L"3.12"},
        {"3 without attributes", none, 3, 16, DM_RESULT_SUCCESS, L"", false},
        {"3 headset without call control: release number",
         [](FakeAttributes& a, SetIdCommand&) { a.value(0xB4, kInput, 3); }, 3, 16, DM_RESULT_SUCCESS, L"123"},
        {"3 cached remote version",
         [](FakeAttributes& a, SetIdCommand& c) {
             // Without this usage the cached remote version is not known to be used: the other
             // kind 3 rows lack it and expect another source or an empty text.
             a.value(0x85, kInput);
             c.setRemoteVersion(L"0.9");
         },
         3, 16, DM_RESULT_SUCCESS, L"0.9"},
        {"3 Wirepath gives no version", none, 3, 16, DM_RESULT_SUCCESS, L""},
        {"4 cached Bluetooth firmware",
         [](FakeAttributes&, SetIdCommand& c) { c.setBTFWVersion(L"BT 2.1"); }, 4, 16, DM_RESULT_SUCCESS,
         L"BT 2.1"},
        {"4 text and terminator do not fit",
         [](FakeAttributes&, SetIdCommand& c) { c.setBTFWVersion(L"BT 2.1"); }, 4, 6, DM_RESULT_BUFFER_TOO_SMALL,
         nullptr},
        {"4 nothing cached, size 0", none, 4, 0, DM_RESULT_BUFFER_TOO_SMALL, nullptr},
        {"5 no tuning channel yet", none, 5, 16, DM_RESULT_NOT_SUPPORTED, nullptr},
        {"5 cached tuning file version",
         [](FakeAttributes&, SetIdCommand& c) { c.setTuningFileVersion(L"4.2"); }, 5, 16, DM_RESULT_SUCCESS,
         L"4.2"},
        {"6 cached PIC version", [](FakeAttributes&, SetIdCommand& c) { c.setPICVersion(L"P7"); }, 6, 16,
         DM_RESULT_SUCCESS, L"P7"},
        {"7 cached voice prompt version",
         [](FakeAttributes&, SetIdCommand& c) { c.setVoicePromptVersion(L"VP1"); }, 7, 16, DM_RESULT_SUCCESS,
         L"VP1"},
        {"8 boot-loader value", [](FakeAttributes& a, SetIdCommand&) { a.value(0xC0, kFeature, 0x1A2B); }, 8, 16,
         DM_RESULT_SUCCESS, L"1A2B"},
        {"8 boot-loader value, no room", [](FakeAttributes& a, SetIdCommand&) { a.value(0xC0, kFeature, 0x1A2B); },
         8, 4, DM_RESULT_ERROR, nullptr},
        {"8 boot-loader value 0", [](FakeAttributes& a, SetIdCommand&) { a.value(0xC0, kFeature, 0); }, 8, 16,
         DM_RESULT_SUCCESS, L""},
        {"8 read fails",
         [](FakeAttributes& a, SetIdCommand&) {
             a.value(0xC0, kFeature, 0x1A2B);
             // Result 8 becomes not supported here as well, matching getMute.
             a.readResult = static_cast<DMResult>(8);
         },
         8, 16, DM_RESULT_NOT_SUPPORTED, nullptr},
        {"8 without the value: Wirepath's answer", none, 8, 16, DM_RESULT_NOT_SUPPORTED, nullptr},
        {"9 set id",
         [](FakeAttributes&, SetIdCommand& c) {
             // The ids are joined with dots as lower-case hex without padding: 1, 42, 0 and 3
             // become "1.2a.0.3". The boot-loader value of kind 8 uses upper-case digits instead.
             c.ids[0] = 1;
             c.ids[1] = 42;
             c.ids[2] = 0;
             c.ids[3] = 3;
         },
         9, 16, DM_RESULT_SUCCESS, L"1.2a.0.3"},
        {"9 set id fails", [](FakeAttributes&, SetIdCommand& c) { c.result = DM_RESULT_NO_RESPONSE; }, 9, 16,
         DM_RESULT_SUCCESS, L""},
        {"9 set id fails, size 0", [](FakeAttributes&, SetIdCommand& c) { c.result = DM_RESULT_NO_RESPONSE; }, 9, 0,
         DM_RESULT_BUFFER_TOO_SMALL, nullptr},
        {"10", none, 10, 16, DM_RESULT_NOT_SUPPORTED, nullptr},
        {"0", none, 0, 16, DM_RESULT_NOT_SUPPORTED, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAttributes attributes;
        // The second argument is the release number. It is printed as hex without the leading
        // zero, so 0x0123 becomes "123".
        FakeDevice device(c.withAttributes ? &attributes : nullptr, 0x0123);
        std::unique_ptr<SetIdCommand, IDisposableDeleter> command(new SetIdCommand(&device, nullptr));
        // Runs after construction because it writes into the command. The usages therefore appear
        // only now, and getVersion must look them up when it is called.
        c.setUp(attributes, *command);
        // The marker shows whether the buffer was written to. The zero in the last element lies
        // beyond the largest size passed, 16, so building a string from the buffer ends even if
        // getVersion wrote no terminator.
        std::vector<wchar_t> buffer(32, L'#');
        buffer[31] = 0;
        EXPECT_EQ(command->getVersion(c.kind, buffer.data(), c.size), c.result);
        if (c.text) {
            EXPECT_EQ(std::wstring(buffer.data()), c.text);
        } else if (c.result != DM_RESULT_ERROR) {
            // Rows that expect DM_RESULT_ERROR skip this check, so the content of the buffer after
            // that result is left open.
            EXPECT_EQ(buffer[0], L'#') << "buffer untouched";
        }
    }
}

// Each command hands out its own caller id: asking another command on the
// same thread leaves the first text as it was.
TEST(NewerCommandCallerId, EachCommandKeepsItsOwnText)
{
    FakeAttributes attributes;
    FakeDevice device(&attributes);
    CommandPtr first(new BaseHostCommand2(&device, nullptr));
    CommandPtr second(new BaseHostCommand2(&device, nullptr));
    first->setCallerId(L"Ada");
    second->setCallerId(L"Grace Hopper");
    // Both pointers are fetched before either is compared. A buffer shared between commands would
    // make the first read "Grace Hopper".
    const wchar_t* firstId = first->getCallerId();
    const wchar_t* secondId = second->getCallerId();
    EXPECT_STREQ(firstId, L"Ada");
    EXPECT_STREQ(secondId, L"Grace Hopper");
    // Compares the text, not the address, so a command may hand out a different pointer the next
    // time.
    EXPECT_STREQ(first->getCallerId(), firstId);
}

TEST(NewerCommandVersion, NullBufferIsRefused)
{
    FakeAttributes attributes;
    FakeDevice device(&attributes);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    // Kind 1 succeeds with size 16 in the table above, so the null buffer alone causes this
    // refusal.
    EXPECT_EQ(command->getVersion(1, nullptr, 16), DM_RESULT_INVALID_ARGUMENT);
    wchar_t text[4];
    // A negative size is an invalid argument, unlike size 0, which gives buffer too small.
    EXPECT_EQ(command->getVersion(4, text, -1), DM_RESULT_INVALID_ARGUMENT);
}

// Out-pointers of the host-command getters: nowhere to write is refused.
TEST(NewerCommandHostCommand, NullOutPointersAreRefused)
{
    FakeAttributes attributes;
    FakeDevice device(&attributes);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    // The device has no mute usage, which would normally answer not supported. The pointer is
    // therefore checked before the usage is looked up.
    EXPECT_EQ(command->getMute(nullptr), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(command->getAudioState(nullptr), DM_RESULT_INVALID_ARGUMENT);
}

// The cached texts are written by the event decoders' threads while callers read them.
TEST(NewerCommandVersion, CachedTextsAreReadUnderTheStateLock)
{
    FakeAttributes attributes;
    FakeDevice device(&attributes);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    const std::wstring first = L"1.0.0";
    // Longer than the other text and different from its first character on, so a mix of the two
    // matches neither. Its 20 characters and the terminator still fit the reader's 32.
    const std::wstring second = L"22.33.44.55.66.77.88";
    std::atomic<bool> stop{false};
    // The loop ends only once the second callable has set the flag. The thread object is declared
    // after the command, the texts and the flag, so it is destroyed before the things it uses.
    krvtest::JoiningThread writer(
        [&] {
            for (int i = 0; !stop; ++i) {
                const std::wstring& text = i % 2 ? first : second;
                command->setBTFWVersion(text.c_str());
                command->setPICVersion(text.c_str());
            }
        },
        [&] { stop = true; });
    for (int i = 0; i < 300; ++i) {
        wchar_t text[32] = {};
        for (int32_t kind : {4, 6}) {
            ASSERT_EQ(command->getVersion(kind, text, 32), DM_RESULT_SUCCESS);
            const std::wstring read = text;
            // Empty is allowed because the first reads can come before the writer has stored
            // anything.
            EXPECT_TRUE(read.empty() || read == first || read == second) << "torn text";
        }
    }
    writer.join();
}

// The rows run in order on one command, so the flag carries over from row to row. A failed
// registration changes it too: mode 3 clears what mode 13 set, and mode 8 sets what mode 1
// cleared. Reordering the rows would weaken these checks.
TEST(NewerCommandState, RegistrationModesAndTheExclusiveFlag)
{
    FakeAttributes attributes; // no sign-on usage
    FakeDevice device(&attributes);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    EXPECT_FALSE(command->isExclusive());
    const struct {
        int32_t mode;
        DMResult result;
        bool exclusive;
    } modes[] = {
        {13, DM_RESULT_NOT_SUPPORTED, true}, // stored before the sign-on is refused
        {3, DM_RESULT_ERROR, false},
        {1, DM_RESULT_NOT_SUPPORTED, false},
        {8, DM_RESULT_ERROR, true},
        {-1, DM_RESULT_ERROR, true},
        {2, DM_RESULT_NOT_SUPPORTED, false},
    };
    for (const auto& m : modes) {
        attributes.log.clear();
        EXPECT_EQ(command->registerCommand(m.mode), m.result) << m.mode;
        EXPECT_EQ(command->isExclusive(), m.exclusive) << m.mode;
        EXPECT_TRUE(attributes.log.empty()) << "nothing written for mode " << m.mode;
    }
    // Without attributes the sign-on fails.
    FakeDevice bare(nullptr);
    CommandPtr unattributed(new BaseHostCommand2(&bare, nullptr));
    // The same mode gives not supported on a device that merely lacks the sign-on usage.
    EXPECT_EQ(unattributed->registerCommand(13), DM_RESULT_ERROR);
}

TEST(NewerCommandState, UnsupportedOperationsAndPlaceholdersAnswer5WithoutTrace)
{
    FakeAttributes attributes = wireless();
    FakeDevice device(&attributes);
    CommandPtr command(new BaseHostCommand2(&device, nullptr));
    krvtest::LogCapture log;
    // Cleared after construction, so only the calls below can leave entries.
    attributes.log.clear();
    EXPECT_EQ(command->reservedOwn27(nullptr), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->reservedOwn30(nullptr), DM_RESULT_NOT_SUPPORTED);
    // Calling through the interface pointers checks that each interface's own slot leads to the
    // command's answer, not just that the class has a method of that name.
    IDeviceSettingsExt* ext = command.get();
    EXPECT_EQ(ext->reserved0(nullptr, nullptr), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(ext->reserved39(nullptr, nullptr), DM_RESULT_NOT_SUPPORTED);
    IAdvanceSettingsExt* advanced = command.get();
    EXPECT_EQ(advanced->reserved20(nullptr), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(advanced->reserved21(nullptr), DM_RESULT_NOT_SUPPORTED);
    IATDCommand* mobile = command.get();
    EXPECT_EQ(mobile->reservedMobileCall(nullptr), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(ext->reserved19(nullptr), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(attributes.log.empty());
    // Stands before the setData calls, so any trace they write does not count against the silent
    // operations.
    EXPECT_TRUE(log.texts().empty());
    // Data kinds: 10 goes to the Wirepath engine; kinds outside the table fail.
    for (int32_t kind : {0, 5, 6, 12, -3})
        EXPECT_EQ(command->setData(kind, nullptr, 0), DM_RESULT_ERROR) << kind;
}

} // namespace
