// The Corvo5 command against the simulated Corvo5 headset.

#include "devicecore/legacyhandlers/corvo5_command.h"

#include "devicecore/commands/host_command_test_fakes.h"
#include "devicecore/legacyhandlers/host_family_test_rig.h"
#include "devicecore/runtime/dev_mgr_exc.h"
#include "sim/families/corvo5_model.h"
#include "testsupport/log_capture.h"
#include "testsupport/trace_lines.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using KRVDeviceCore::Corvo5Command;
using sim::families::Corvo5Model;
using Rig = krvtest::families::HostFamilyRig<Corvo5Command, Corvo5Model>;
using Bytes = std::vector<uint8_t>;
using Setter = std::function<DMResult(Corvo5Command&, uint32_t)>;
using Getter = std::function<DMResult(Corvo5Command&, uint32_t*)>;

// The usage table that each simulated headset in these tests is built from.
std::vector<sim::headset::UsageRow> rows() { return sim::families::corvo5UsageRows(); }

// A setter with the feature value its field lies in. The usage also tells the bandwidth, 0xA2,
// from the two-bit fields.
struct SetterCase {
    const char* name;
    Setter set;
    uint16_t usage;
};
// Six settings share three feature values: two fields lie in 0xC8, three in 0xC2 and one in 0xA2.
// The value 1 is valid for each of them, so the tests that loop over this table can pass it
// throughout.
const SetterCase kSetters[] = {
    {"VOIP ring", &Corvo5Command::setVOIPRing, 0xC8},
    {"VOIP bandwidth", &Corvo5Command::setVOIPBandwidth, 0xA2},
    {"VOIP ring volume", &Corvo5Command::setVOIPRingVolume, 0xC2},
    {"mobile ring", &Corvo5Command::setMobileRing, 0xC8},
    {"mobile ring volume", &Corvo5Command::setMobileRingVolume, 0xC2},
    {"mute tone volume", &Corvo5Command::setMuteToneVolume, 0xC2},
};

// Each setter writes its field through the device layout's keep mask: the
// other fields of the value stay, the bits above them are cleared.
TEST(Corvo5Command, EachSetterKeepsTheOtherFieldsOfItsValue)
{
    // Both before and after are the whole feature value, not the field, so a change to a
    // neighbouring field fails the row.
    struct Case {
        const char* name;
        Setter set;
        uint16_t usage;
        uint32_t before;
        uint32_t value;
        uint32_t after;
    };
    // Each result is the old value under the keep mask with the shifted field added. VOIP ring
    // volume 1 over 0xFFFF: 0xFFFF & 0x3CF is 0x3CF, and 1 << 4 makes it 0x3DF. Mobile ring volume
    // 2: 0xFFFF & 0xFF is 0xFF, the 2 becomes 1, and 1 << 8 makes it 0x1FF.
    const Case kCases[] = {
        // The volumes know two levels: 2 goes to the device as 1.
        {"VOIP ring volume 2", &Corvo5Command::setVOIPRingVolume, 0xC2, 0x000, 2, 0x010},
        {"VOIP ring volume 3", &Corvo5Command::setVOIPRingVolume, 0xC2, 0x3CF, 3, 0x3FF},
        {"VOIP ring volume 1 over 0xFFFF", &Corvo5Command::setVOIPRingVolume, 0xC2, 0xFFFF, 1, 0x3DF},
        // Wide sets the bit in the whole value; narrow keeps the low byte only.
        {"VOIP bandwidth 2", &Corvo5Command::setVOIPBandwidth, 0xA2, 0x1F0, 2, 0x1F2},
        {"VOIP bandwidth 1", &Corvo5Command::setVOIPBandwidth, 0xA2, 0x1F2, 1, 0x0F0},
        {"VOIP bandwidth 4 is narrow", &Corvo5Command::setVOIPBandwidth, 0xA2, 0x0F2, 4, 0x0F0},
        {"VOIP ring 3", &Corvo5Command::setVOIPRing, 0xC8, 0x3F0, 3, 0x0FC},
        {"VOIP ring 0", &Corvo5Command::setVOIPRing, 0xC8, 0x1FF, 0, 0x0F3},
        {"mobile ring 1", &Corvo5Command::setMobileRing, 0xC8, 0x3FF, 1, 0x0DF},
        {"mobile ring volume 2", &Corvo5Command::setMobileRingVolume, 0xC2, 0xFFFF, 2, 0x1FF},
        {"mute tone volume 3", &Corvo5Command::setMuteToneVolume, 0xC2, 0xF000, 3, 0x0C0},
        {"mute tone volume 2", &Corvo5Command::setMuteToneVolume, 0xC2, 0x0FFF, 2, 0x37F},
    };
    // One rig serves all rows, because each row first sets the value it is going to change.
    Rig rig(rows(), 0xAD80);
    for (const auto& c : kCases) {
        rig.device_model->setFeature(c.usage, c.before);
        EXPECT_EQ(c.set(*rig.command, c.value), DM_RESULT_SUCCESS) << c.name;
        EXPECT_EQ(rig.feature(c.usage), c.after) << c.name;
    }
}

TEST(Corvo5Command, TheBandwidthWriteOnTheWire)
{
    Rig rig(rows(), 0xAD80);
    // The two bytes differ, so the report shows both the byte order, low byte first, and that this
    // value travels unchanged with a write meant for 0xA2.
    rig.device_model->setFeature(0xC8, 0x0A0B);
    // Narrow keeps 0x1F2 & 0xFD, which is 0xF0, so the bytes F0 00 are expected in the report.
    rig.device_model->setFeature(0xA2, 0x1F2);
    // Drops whatever was written so far, so the check below sees the setter's report alone.
    rig.takeWrites();
    EXPECT_EQ(rig.command->setVOIPBandwidth(1), DM_RESULT_SUCCESS);
    // [1][0xA2 lo, hi][0xC8 lo, hi][0xC2][0x10][buttons]
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{{0x01, 0xF0, 0x00, 0x0B, 0x0A, 0, 0, 0, 0, 0}}));
}

// A two-bit field refuses a wider value, which would reach the neighbouring
// field; a bandwidth is a switch and takes any value.
TEST(Corvo5Command, AValueAboveThreeIsRefusedAndNothingIsWritten)
{
    Rig rig(rows(), 0xAD80);
    rig.takeWrites();
    // Taken before the calls: the range check stands ahead of the read in the setter, so a refused
    // value must not cost a read either.
    const unsigned reads = rig.device_model->featureReads(1);
    for (const auto& s : kSetters) {
        // For the bandwidth, 4 simply means narrow and would be written, so it has no place among
        // the refusals.
        if (s.usage == 0xA2)
            continue;
        // 4 is the smallest value that needs a third bit. In the VOIP ring, 4 << 2 is 0x10, which
        // is the lowest bit of the mobile ring field in the same value.
        EXPECT_EQ(s.set(*rig.command, 4), DM_RESULT_INVALID_ARGUMENT) << s.name;
        EXPECT_EQ(s.set(*rig.command, 0xFFFFFFFF), DM_RESULT_INVALID_ARGUMENT) << s.name;
    }
    EXPECT_TRUE(rig.takeWrites().empty());
    EXPECT_EQ(rig.device_model->featureReads(1), reads);
}

TEST(Corvo5Command, GettersReadTheirFieldAndConvertIt)
{
    struct Case {
        const char* name;
        Getter get;
        uint16_t usage;
        uint32_t value;
        DMResult result;
        uint32_t out; // 99: left alone
    };
    // The inputs also set bits around the field, to show that the getter masks them off. VOIP ring
    // volume from 0x3E0: 0x3E0 & 0x30 is 0x20, shifted by 4 gives 2, answered as 1. VOIP ring from
    // 0x3F8 also gives 2, but that setting has no such conversion and answers 2. A field of 3 is
    // an error for two of the volumes and passes through for the mobile ring volume.
    const Case kCases[] = {
        {"mute tone volume field 3", &Corvo5Command::getMuteToneVolume, 0xC2, 0x0C0, DM_RESULT_ERROR, 99},
        {"mute tone volume 2 as 1", &Corvo5Command::getMuteToneVolume, 0xC2, 0x080, DM_RESULT_SUCCESS, 1},
        {"mobile ring volume field 3", &Corvo5Command::getMobileRingVolume, 0xC2, 0x300, DM_RESULT_SUCCESS, 3},
        {"mobile ring volume 2 as 1", &Corvo5Command::getMobileRingVolume, 0xC2, 0x200, DM_RESULT_SUCCESS, 1},
        {"VOIP ring volume field 3", &Corvo5Command::getVOIPRingVolume, 0xC2, 0x030, DM_RESULT_ERROR, 99},
        {"VOIP ring volume 2 as 1", &Corvo5Command::getVOIPRingVolume, 0xC2, 0x3E0, DM_RESULT_SUCCESS, 1},
        {"VOIP bandwidth wide", &Corvo5Command::getVOIPBandwidth, 0xA2, 0x002, DM_RESULT_SUCCESS, 2},
        {"VOIP bandwidth narrow", &Corvo5Command::getVOIPBandwidth, 0xA2, 0xFFFD, DM_RESULT_SUCCESS, 1},
        {"VOIP ring", &Corvo5Command::getVOIPRing, 0xC8, 0x3F8, DM_RESULT_SUCCESS, 2},
        {"mobile ring", &Corvo5Command::getMobileRing, 0xC8, 0x030, DM_RESULT_SUCCESS, 3},
    };
    Rig rig(rows(), 0xAD80);
    for (const auto& c : kCases) {
        rig.device_model->setFeature(c.usage, c.value);
        // Set afresh for each row, so 99 afterwards proves that this getter did not write.
        uint32_t out = 99;
        EXPECT_EQ(c.get(*rig.command, &out), c.result) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(Corvo5Command, AFailedReadWritesNothingAndLeavesTheAnswerAlone)
{
    Rig rig(rows(), 0xAD80);
    rig.takeWrites();
    for (const auto& s : kSetters) {
        // Armed again for each setter. The code is only compared with success because the setters
        // differ: VOIP ring passes on the read's own code, the others answer 1.
        rig.model->failReport(sim::Operation::GetFeature, 1, 31, 1);
        EXPECT_NE(s.set(*rig.command, 1), DM_RESULT_SUCCESS) << s.name;
    }
    EXPECT_TRUE(rig.takeWrites().empty());
    rig.model->failReport(sim::Operation::GetFeature, 1, 31, 1);
    uint32_t out = 99;
    EXPECT_NE(rig.command->getVOIPBandwidth(&out), DM_RESULT_SUCCESS);
    EXPECT_EQ(out, 99u);
}

// Every operation the Corvo5 replaces is traced under its own name (logger
// "<>"); those it does not have answer 5 and leave the device alone.
// The command's own lines, the base command's that it runs through and the barrier's.
const std::vector<std::string> kOwnLines = {"KRVDeviceCore::Corvo5Command::", "KRVDeviceCore::BaseHostCommand::",
                                            "DM_xcptnet"};

// The base command traces under the "DeviceManager" logger and the family under "<>", so the
// expected lines of a nested base call are built separately.
krvtest::LogLines baseOp(const std::string& op)
{
    return krvtest::scopeLines("DeviceManager", "KRVDeviceCore::BaseHostCommand::" + op);
}

TEST(Corvo5Command, ReplacedOperationsAreTracedAndPstnAndAudioLimitAreNotSupported)
{
    Rig rig(rows(), 0xAD80);
    rig.takeWrites();
    // Only the unsupported getters are handed this variable; the supported ones write to a local
    // of their own. The 9 found at the end therefore shows that no unsupported getter touched its
    // output.
    uint32_t value = 9;
    wchar_t text[8] = {};
    struct Row {
        const char* name;
        std::function<DMResult(Corvo5Command&)> call;
        bool supported;
        // False for getVersion as well, since kind 1 takes the number from the device object, and
        // for isSupported, since 7 is answered from the command's own list.
        bool readsValue = false; // reads one feature value through the base command
    };
    const Row kOperations[] = {
        {"getPSTNRing", [&](Corvo5Command& c) { return c.getPSTNRing(&value); }, false},
        {"setPSTNRing", [](Corvo5Command& c) { return c.setPSTNRing(1); }, false},
        {"getPSTNBandwidth", [&](Corvo5Command& c) { return c.getPSTNBandwidth(&value); }, false},
        {"setPSTNBandwidth", [](Corvo5Command& c) { return c.setPSTNBandwidth(1); }, false},
        {"getPSTNRingVolume", [&](Corvo5Command& c) { return c.getPSTNRingVolume(&value); }, false},
        {"setPSTNRingVolume", [](Corvo5Command& c) { return c.setPSTNRingVolume(1); }, false},
        {"getAudioLimit", [&](Corvo5Command& c) { return c.getAudioLimit(&value); }, false},
        {"setAudioLimit", [](Corvo5Command& c) { return c.setAudioLimit(1); }, false},
        {"getVOIPRing", [](Corvo5Command& c) { uint32_t v; return c.getVOIPRing(&v); }, true, true},
        {"getVOIPBandwidth", [](Corvo5Command& c) { uint32_t v; return c.getVOIPBandwidth(&v); }, true, true},
        {"getMobileRing", [](Corvo5Command& c) { uint32_t v; return c.getMobileRing(&v); }, true, true},
        {"getMobileRingVolume", [](Corvo5Command& c) { uint32_t v; return c.getMobileRingVolume(&v); }, true, true},
        {"getVersion", [&](Corvo5Command& c) { return c.getVersion(1, text, 8); }, true},
        {"isSupported",
         [](Corvo5Command& c) { return c.isSupported(7) ? DM_RESULT_SUCCESS : DM_RESULT_ERROR; }, true},
    };
    for (const Row& row : kOperations) {
        SCOPED_TRACE(row.name);
        krvtest::LogCapture log;
        const unsigned reads = rig.device_model->featureReads(1);
        EXPECT_EQ(row.call(*rig.command), row.supported ? DM_RESULT_SUCCESS : DM_RESULT_NOT_SUPPORTED);
        if (!row.supported)
            EXPECT_EQ(rig.device_model->featureReads(1), reads);
        // The " - " added when matching keeps a longer name out: getVOIPRing does not match
        // getVOIPRingVolume. The 3 skipped afterwards is the length of that separator.
        const std::string name = std::string("KRVDeviceCore::Corvo5Command::") + row.name;
        std::vector<std::string> traced;
        for (const auto& record : log.records())
            if (record.text.rfind(name + " - ", 0) == 0)
                traced.push_back(record.logger + " " + record.text.substr(name.size() + 3));
        // "<>" writes to the main logger.
        EXPECT_EQ(traced, (std::vector<std::string>{"Calder entry", "Calder exit "}));
        // The whole sequence: the trace and the base command's reads inside it.
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        krvtest::LogCapture whole;
        // Each operation runs a second time under a fresh capture, now to compare the full nested
        // sequence.
        row.call(*rig.command);
        EXPECT_EQ(whole.componentLines({{"<>", "DeviceManager"}, kOwnLines}),
                  krvtest::scopeLines("<>", name, row.readsValue ? baseOp("getFeatureValue") : krvtest::LogLines{}));
    }
    EXPECT_EQ(value, 9u);
    EXPECT_TRUE(rig.takeWrites().empty());
    // A setter: its trace around one read and one write of the base command.
    for (const SetterCase& setter : kSetters) {
        SCOPED_TRACE(setter.name);
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        krvtest::LogCapture whole;
        EXPECT_EQ(setter.set(*rig.command, 1), DM_RESULT_SUCCESS);
        const auto lines = whole.componentLines({{"<>", "DeviceManager"}, kOwnLines});
        // Must stop the test here, because front() below needs at least one line.
        ASSERT_FALSE(lines.empty());
        // The operation's name is taken from its first line by cutting the 8 characters of " -
        // entry". The next check is needed because of that: it ties the name to a setter of this
        // command.
        EXPECT_EQ(lines, krvtest::scopeLines("<>", lines.front().text.substr(0, lines.front().text.size() - 8), baseOp("getFeatureValue") + baseOp("setFeatureValue")));
        EXPECT_EQ(lines.front().text.rfind("KRVDeviceCore::Corvo5Command::set", 0), 0u);
    }
}

TEST(Corvo5Command, VersionTextsAreUpperCaseHex)
{
    // The third argument is the HID version number. As hex text it has no leading zero, so 0x0107
    // becomes "107".
    Rig rig(rows(), 0xAD80, 0x0107);
    wchar_t text[8] = L"x";
    EXPECT_EQ(rig.command->getVersion(1, text, 8), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"107");
    rig.device_model->setFeature(0x10, 0x0AB1);
    EXPECT_EQ(rig.command->getVersion(2, text, 8), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"AB1");

    // Room for two characters and the terminator, while "107" needs four places. Neither the
    // unknown kind nor the short buffer may change the text.
    wchar_t untouched[3] = L"zz";
    EXPECT_EQ(rig.command->getVersion(3, untouched, 3), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->getVersion(1, untouched, 3), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::wstring(untouched), L"zz");
    // Kind 2 answers 1 for a failed read, whatever the read's own code was, and the buffer keeps
    // "AB1" from the earlier call.
    rig.model->failReport(sim::Operation::GetFeature, 1, 31, 1);
    EXPECT_EQ(rig.command->getVersion(2, text, 8), DM_RESULT_ERROR);
    EXPECT_EQ(std::wstring(text), L"AB1");
}

TEST(Corvo5Command, SupportsItsOwnFeatureList)
{
    Rig rig(rows(), 0xAD80);
    // A plain base command on the same device supplies the expected answer for feature 16, the one
    // case that Corvo5 hands on to the base.
    KRVDeviceCore::BaseHostCommand plain(rig.device);
    for (int32_t feature : {7, 8, 9})
        EXPECT_TRUE(rig.command->isSupported(feature)) << feature;
    for (int32_t feature : {1, 2, 3, 4, 5, 6, 10, 12, 18, 19})
        EXPECT_FALSE(rig.command->isSupported(feature)) << feature;
    EXPECT_EQ(rig.command->isSupported(16), plain.isSupported(16));
}

// A body that throws: the operation's trace stays the family's ("<>"), the
// barrier logs the exception under the device manager's logger and the
// operation answers the exception's code.
TEST(Corvo5Command, AnExceptionInABodyGivesItsCodeAndIsLoggedUnderTheDeviceManagersLogger)
{
    // The fakes are declared before the command, so they outlive it, and a fake is what lets the
    // exception start inside the base command's feature access.
    krvtest::hostcommand::FakeAttributes attributes;
    krvtest::hostcommand::FakeDevice device(&attributes);
    std::unique_ptr<Corvo5Command, IDisposableDeleter> command(new Corvo5Command(&device));
    // Each case below needs a feature value and so reaches this throw. That is why getVersion is
    // called with kind 2; kind 1 would not read one.
    attributes.onGetDeviceUsage = [] { throw DevMgrExc(7, "no usage object"); };
    const krvtest::LogLines thrown =
        krvtest::line(log4cplus::DEBUG_LOG_LEVEL, "DeviceManager", "DM_xcptnet - DM exception 7: no usage object");
    uint32_t value = 99;
    wchar_t text[8] = L"x";
    const struct {
        const char* name;
        std::function<DMResult(Corvo5Command&)> call;
    } cases[] = {
        {"getVOIPRing", [&](Corvo5Command& c) { return c.getVOIPRing(&value); }},
        {"setVOIPBandwidth", [](Corvo5Command& c) { return c.setVOIPBandwidth(2); }},
        {"setMuteToneVolume", [](Corvo5Command& c) { return c.setMuteToneVolume(1); }},
        {"getVersion", [&](Corvo5Command& c) { return c.getVersion(2, text, 8); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
        krvtest::LogCapture log;
        // The code is 7 even where a failed read is otherwise turned into 1: that conversion
        // handles returned codes, while an exception leaves the body at once and is answered by
        // the barrier.
        EXPECT_EQ(c.call(*command), static_cast<DMResult>(7));
        // The base command's own trace lines are left out of this filter, so only the family's
        // entry and exit with the barrier's line between them are compared.
        EXPECT_EQ(log.componentLines({{"<>", "DeviceManager"}, {"KRVDeviceCore::Corvo5Command::", "DM_xcptnet"}}),
                  krvtest::scopeLines("<>", std::string("KRVDeviceCore::Corvo5Command::") + c.name, thrown));
    }
    EXPECT_EQ(value, 99u);
    EXPECT_EQ(std::wstring(text), L"x");
}

} // namespace
