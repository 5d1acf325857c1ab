// Raw reports, serial numbers and the password; the switches, the packed usage
// 0xAA, orientation and restore defaults; the data kinds and Quillon messages;
// the display switches and mobile calls of the newer command, each against the
// simulated newer headset, reports asserted byte for byte.

#include "devicecore/commands/base_host_command2.h"

#include "devicecore/commands/host_command_lines.h"
#include "devicecore/commands/host_command_test_fakes.h"
#include "devicecore/commands/newer_headset_rig.h"
#include "devicecore/wirepath/endless_wait_clock.h"
#include "testsupport/joining_thread.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using krvtest::hostcommand::Bytes;
using krvtest::hostcommand::HeadsetRig;
using krvtest::hostcommand::hex;
using sim::headset::NewerHeadsetOptions;
using sim::headset::UsageVariant;

// The opt-in usages of the simulated headset: switches, 0xAA, orientation,
// restore defaults and the display switches.
const uint16_t kOptIn[] = {0xAA, 0xA2, 0xCB, 0xA4, 0xD6, 0xCC, 0xC8, 0xCD, 0x56, 0x41, 0xC9, 0xCE, 0x31, 0x7F};

// Builds options for a headset that has the usages of kOptIn except those in leaveOut. Tests pass
// {0xCE} to get a headset without the serial pipe: there setSerialNumber(2, ...) answers
// DM_RESULT_NOT_SUPPORTED, while with withOptIns(64) the serial number goes out.
NewerHeadsetOptions withOptIns(size_t outputLength = 0, std::initializer_list<uint16_t> leaveOut = {})
{
    NewerHeadsetOptions options;
    for (uint16_t usage : kOptIn)
        if (std::find(leaveOut.begin(), leaveOut.end(), usage) == leaveOut.end())
            options.usages[usage] = UsageVariant::Present;
    // 0 keeps the simulated headset's usual output report, which the tests below see as 16 bytes;
    // 64 gives the long one.
    options.outputReportLength = outputLength;
    return options;
}

// The bytes given, then zeros to the report length.
Bytes padded(const std::string& text, size_t length)
{
    Bytes bytes = hex(text);
    // resize also cuts, so a text longer than the length loses its tail instead of failing the
    // test.
    bytes.resize(length, 0);
    return bytes;
}

// A run of rising bytes in which a lost, doubled or shifted byte shows at once: counting(62) ends
// in 0x3E, so that byte tells which one spilled into the next report. The sum is cut to 8 bits, so
// a run past 0xFF goes on from 0x00.
Bytes counting(size_t n, uint8_t first = 1)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// Changes one value of the simulated device by taking its whole state, editing it and putting it
// back, so values set earlier stay. It also turns the feature bits on each time, because the
// packed settings answer DM_RESULT_NOT_SUPPORTED without them.
void setFeature(HeadsetRig& rig, uint16_t usage, uint32_t value)
{
    auto state = rig.headset->state();
    state.values[usage] = value;
    state.featureBits = 0x0F; // features 1, 2, 3 and 12
    rig.headset->setState(state);
}

// A running total, not a delta: tests note it before a call and compare afterwards to prove that a
// call sent nothing over Wirepath.
size_t wirepathMessages(HeadsetRig& rig) { return rig.headset->wirepath().hostMessages().size(); }

}  // namespace

namespace krvtest::hostcommand {
// Polls until the condition holds; the minute only bounds a hang.
inline bool eventuallyTrue(const std::function<bool()>& condition)
{
    // The steady clock keeps the limit right even if the system time is changed while a test runs.
    const auto hung = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition() && std::chrono::steady_clock::now() < hung)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Asked once more after the loop, so a condition that turned true just as the time ran out
    // still counts; otherwise the result is false and the caller's assertion fails.
    return condition();
}
} // namespace krvtest::hostcommand

namespace {

// --- raw reports, serial numbers, password ---

TEST(NewerCommandRaw, RawOutputIsMeasuredAgainstTheOutputReport)
{
    krvtest::LogCapture log;
    HeadsetRig rig;
    rig.attach();
    // 17 bytes, one more than the report holds, so the same array serves the call that just fits
    // and the one that is refused. The first byte, 0x0A, is the report id.
    const Bytes raw = hex("0A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10");
    EXPECT_EQ(rig.command->writeRawData(raw.data(), 16), DM_RESULT_SUCCESS);
    // takeWrites hands over the reports written since it was last called, so every comparison
    // covers just the calls in between.
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("0A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F")});
    // The limit is the full report length with the id counted in, since the caller supplies the
    // id: 16 passes and 17 does not. writeRawHidPipeData adds the id itself and so allows one byte
    // less.
    EXPECT_EQ(rig.command->writeRawData(raw.data(), 17), DM_RESULT_ERROR);
    EXPECT_TRUE(log.contains("DataBuffer too large: 16"));
    // Sizes are signed here, and a negative one is refused as an argument error, not as a buffer
    // that is too large.
    EXPECT_EQ(rig.command->writeRawData(raw.data(), -1), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.command->writeRawHidPipeData(raw.data(), -1), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.command->setPassword(raw.data(), -1), DM_RESULT_INVALID_ARGUMENT);
    // setData kind 3 is writeRawData.
    EXPECT_EQ(rig.command->setData(3, raw.data(), 2), DM_RESULT_SUCCESS);
    // Two bytes were given, yet 16 go out: a short report is filled up with zeros to the output
    // report length.
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("0A 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00")});
}

// Each raw operation on the simulated headset (16-byte output report): its
// result and the whole ordered sequence of the command's lines (logger
// "DeviceManager"): trace lines and refusals.
TEST(NewerCommandRaw, ResultsAndLogLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::newer;
    using Case = krvtest::hostcommand::LineCase<KRVDeviceCore::BaseHostCommand2>;
    const Bytes bytes = counting(17);
    // The three requests are not const because readRawData stores its answer in the buffer it is
    // given.
    Bytes shortRequest = hex("07");
    Bytes emptyRequest = hex("07 00");
    Bytes request = hex("06 02");
    // The operations measured against the output report read its length first.
    const Lines size = newer.scope("getOutputReportSize");
    // Builds the lines of a refused call. The third argument holds the lines of inner calls made
    // before the refusal, such as the length lookup; refusals that don't depend on the report
    // length leave it empty.
    auto refused = [](const char* op, const std::string& text, const Lines& before = {}) {
        return newer.refused(op, text, before);
    };
    // The inner lines also fix the order of the checks. The serial number limits are tested
    // without reading the report length, so size is absent there, while the password and raw
    // writes read it first and log it even when they refuse.
    const std::vector<Case> cases = {
        {"writeRawData", [&](auto& c) { return c.writeRawData(bytes.data(), 16); }, DM_RESULT_SUCCESS,
         newer.scope("writeRawData", size + newer.scope("writeOutput"))},
        {"writeRawData too large", [&](auto& c) { return c.writeRawData(bytes.data(), 17); }, DM_RESULT_ERROR,
         refused("writeRawData", "DataBuffer too large: 16", size)},
        {"readRawData", [&](auto& c) { return c.readRawData(request.data(), 2); }, DM_RESULT_SUCCESS,
         newer.scope("readRawData", newer.scope("readInputCT"))},
        {"readRawData length 1", [&](auto& c) { return c.readRawData(shortRequest.data(), 1); },
         DM_RESULT_INVALID_ARGUMENT, refused("readRawData", "Data buffer length not provided: 1")},
        {"readRawData size 0", [&](auto& c) { return c.readRawData(emptyRequest.data(), 2); },
         DM_RESULT_INVALID_ARGUMENT, refused("readRawData", "Invalid Buffer Length: 0")},
        {"writeRawHidPipeData", [&](auto& c) { return c.writeRawHidPipeData(bytes.data(), 15); }, DM_RESULT_SUCCESS,
         newer.scope("writeRawHidPipeData",
                     size + newer.scope("getOutputReportIDForUsage") + newer.scope("writeOutput"))},
        {"writeRawHidPipeData too large", [&](auto& c) { return c.writeRawHidPipeData(bytes.data(), 16); },
         DM_RESULT_BUFFER_TOO_SMALL, refused("writeRawHidPipeData", "Data buffer too large. Max allowed is 15", size)},
        {"setSerialNumber 17 bytes", [&](auto& c) { return c.setSerialNumber(1, bytes.data(), 17); },
         DM_RESULT_ERROR, refused("setSerialNumber", "Buffer too large for serial number. Max allowed is 16")},
        {"setSerialNumber 0 bytes", [&](auto& c) { return c.setSerialNumber(1, bytes.data(), 0); },
         DM_RESULT_BUFFER_TOO_SMALL, refused("setSerialNumber", "Buffer too small for serial number")},
        {"setSerialNumber without the pipe", [&](auto& c) { return c.setSerialNumber(2, bytes.data(), 16); },
         DM_RESULT_NOT_SUPPORTED, newer.scope("setSerialNumber")},
        {"setPassword too large", [&](auto& c) { return c.setPassword(bytes.data(), 14); }, DM_RESULT_ERROR,
         refused("setPassword", "Password buffer too large. Max allowed is 13", size)},
        {"setPassword", [&](auto& c) { return c.setPassword(bytes.data(), 4); }, DM_RESULT_SUCCESS,
         newer.scope("setPassword", size + newer.scope("getInputReportIDForUsage") + newer.scope("writeOutput"))},
    };
    // The rig is built inside the callback, so each run of it starts from a freshly attached
    // headset with no state left by an earlier row.
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        HeadsetRig rig;
        rig.attach();
        check(*rig.command);
    });
}

// The serial number over the HID pipe and the feature lock, on a headset
// with the pipe, a 64-byte output report and a list of lockable features:
// the result and the whole ordered sequence of the command's lines. The
// Wirepath exchanges of the feature lock write under the engine's names.
TEST(NewerCommandRaw, PipeSerialAndFeatureLockLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::newer;
    using Case = krvtest::hostcommand::LineCase<KRVDeviceCore::BaseHostCommand2>;
    // Exactly the longest serial number allowed; the refused row claims 17 bytes and is turned
    // down for its size.
    const Bytes serial = counting(16);
    uint8_t answer[16] = {};
    // Only 0x3CC3 is on the device's list below. The call still succeeds with 0x1111 beside it,
    // because an id that can't be locked is dropped and not treated as an error.
    const uint16_t ids[] = {0x3CC3, 0x1111};
    const Lines size = newer.scope("getOutputReportSize");
    const Lines persist = newer.scope("persistSerialNumber");
    const std::vector<Case> cases = {
        {"setSerialNumber 1", [&](auto& c) { return c.setSerialNumber(1, serial.data(), 16); }, DM_RESULT_SUCCESS,
         newer.scope("setSerialNumber", newer.scope("getReportIdForUsage") + size + newer.scope("writeOutput"))},
        {"setSerialNumber 2 too large", [&](auto& c) { return c.setSerialNumber(2, serial.data(), 17); },
         DM_RESULT_ERROR, newer.refused("setSerialNumber", "Buffer too large for serial number. Max allowed is 16")},
        {"setFeatureLock", [&](auto& c) { return c.setFeatureLock(ids, sizeof ids); }, DM_RESULT_SUCCESS,
         newer.scope("setFeatureLock")},
        {"getSerialNumberThroughHidPipe stored",
         [&](auto& c) {
             // The serial number is stored first, so the getter can answer from the stored copy:
             // its expected lines hold the interface check but no read or write of a report.
             c.persistSerialNumber(1, serial.data());
             return c.getSerialNumberThroughHidPipe(answer, 1);
         },
         DM_RESULT_SUCCESS,
         persist + newer.scope("getSerialNumberThroughHidPipe", newer.scope("isMultipleInterfaceSupported"))},
    };
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        HeadsetRig rig(withOptIns(64));
        rig.headset->addParts({"headsetSettings"});
        // The list is a 16-bit count followed by 16-bit ids, high byte first: 00 02 means two ids,
        // 0x5AA5 and 0x3CC3. It is in place before attach, as are the parts added above.
        rig.headset->headsetSettings().setValue(0x0F14, hex("00 02 5A A5 3C C3"));
        rig.attach();
        check(*rig.command);
    });
}

// The buffer is both request and answer. On entry byte 0 is the report id and byte 1 the length to
// read, which is why a size of 1 or a length of 0 is refused; on success the report overwrites
// them.
TEST(NewerCommandRaw, ReadRawDataReadsTheInputReportIntoTheCallersBuffer)
{
    krvtest::LogCapture log;
    HeadsetRig rig;
    rig.attach();
    // 0x77 is a marker behind the two-byte report: it must survive the read, which shows that the
    // length byte and not the buffer size bounds what is written.
    Bytes buffer = hex("06 00 77");
    EXPECT_EQ(rig.command->readRawData(buffer.data(), 1), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("Data buffer length not provided: 1"));
    EXPECT_EQ(rig.command->readRawData(buffer.data(), 3), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("Invalid Buffer Length: 0"));
    // Report 6 is two bytes long: the wireless link button is on.
    buffer = hex("06 02 77");
    EXPECT_EQ(rig.command->readRawData(buffer.data(), 3), DM_RESULT_SUCCESS);
    // The length byte 02 has been replaced by the report's data byte 01, so a caller who wants to
    // read again must set the length anew.
    EXPECT_EQ(buffer, hex("06 01 77"));
    // Through setData the request is read-only: the command reads into a
    // buffer of its own and writes nothing back, even into read-only memory.
    static const uint8_t kRequest[] = {0x06, 0x02};
    EXPECT_EQ(rig.command->setData(4, kRequest, 2), DM_RESULT_SUCCESS);
    EXPECT_EQ(Bytes(kRequest, kRequest + 2), hex("06 02"));
    // The same request from writable memory. Here a write-back would go through unnoticed by the
    // system, so the unchanged bytes are the proof that setData works on a copy.
    buffer = hex("06 02");
    EXPECT_EQ(rig.command->setData(4, buffer.data(), 2), DM_RESULT_SUCCESS);
    EXPECT_EQ(buffer, hex("06 02"));
    // A null request is refused even though its size is valid, and the next call shows that the
    // two-byte minimum of readRawData holds through setData too.
    EXPECT_EQ(rig.command->setData(4, nullptr, 2), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.command->setData(4, kRequest, 1), DM_RESULT_INVALID_ARGUMENT);
}

TEST(NewerCommandRaw, PipeDataAndSerialNumbersOnALongOutputReport)
{
    krvtest::LogCapture log;
    HeadsetRig rig(withOptIns(64));
    rig.attach();
    const Bytes data = counting(64);
    // One byte of the report is taken by the id that the method puts in front, so 64 - 1 = 63 data
    // bytes fit and 64 are refused before a report is written.
    EXPECT_EQ(rig.command->writeRawHidPipeData(data.data(), 64), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_TRUE(log.contains("Data buffer too large. Max allowed is 63"));
    EXPECT_TRUE(rig.takeWrites().empty());
    EXPECT_EQ(rig.command->writeRawHidPipeData(data.data(), 63), DM_RESULT_SUCCESS);
    Bytes expected = data;
    expected.insert(expected.begin(), 0x0C);
    // With the id in front the copy has 65 bytes; cutting it to 64 drops the last data byte and
    // leaves 0x0C followed by 1 to 63, just what the call was given.
    expected.resize(64);
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{expected});

    // 16 bytes, the longest serial number allowed, so the largest accepted case is checked byte
    // for byte.
    const Bytes serial = hex("53 4E 2D 30 30 30 31 2D 41 42 43 44 45 46 47 48");
    EXPECT_EQ(rig.command->setSerialNumber(1, serial.data(), 16), DM_RESULT_SUCCESS);
    // The report is the id 0x0C, a byte for the kind of number (0x51 for kind 1, 0x53 for kind 2),
    // the data, then zeros to the report length.
    EXPECT_EQ(rig.takeWrites(),
              std::vector<Bytes>{padded("0C 51 53 4E 2D 30 30 30 31 2D 41 42 43 44 45 46 47 48", 64)});
    // setData kind 7 is the build code (kind 2), kind 8 the serial number (kind 1).
    EXPECT_EQ(rig.command->setData(7, serial.data(), 2), DM_RESULT_SUCCESS);
    // The two 53 bytes differ in meaning: the first stands for kind 2, the second is the first
    // byte of the data.
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{padded("0C 53 53 4E", 64)});
    EXPECT_EQ(rig.command->setData(8, serial.data(), 1), DM_RESULT_SUCCESS);
    // A serial number of a single byte is accepted. The report carries no length, so the unused
    // places are simply zero.
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{padded("0C 51 53", 64)});
    EXPECT_EQ(rig.command->setSerialNumber(1, counting(17).data(), 17), DM_RESULT_ERROR);
    EXPECT_TRUE(log.contains("Buffer too large for serial number. Max allowed is 16"));
    // A negative size through setData is a huge unsigned one: too large.
    EXPECT_EQ(rig.command->setData(8, serial.data(), -1), DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->setSerialNumber(1, serial.data(), 0), DM_RESULT_BUFFER_TOO_SMALL);
    // Covers the four refusals above together: none of them let a report out.
    EXPECT_TRUE(rig.takeWrites().empty());
}

TEST(NewerCommandRaw, SerialNumberWithoutTheHidPipe)
{
    HeadsetRig rig;
    rig.attach();
    const Bytes serial = counting(16);
    // Kind 2 is a valid kind, but this headset lacks the pipe, so the answer is that it is not
    // supported. Kind 0 is no kind at all and gives an argument error even without the pipe, so
    // callers can tell the two apart.
    EXPECT_EQ(rig.command->setSerialNumber(2, serial.data(), 16), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->setSerialNumber(0, serial.data(), 16), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(rig.takeWrites().empty());
}

TEST(NewerCommandRaw, PasswordGoesOutOnTheCommandReportAndIntoNoLogLine)
{
    krvtest::LogCapture log;
    HeadsetRig rig;
    rig.attach();
    const Bytes password = hex("5A A5 3C C3");
    EXPECT_EQ(rig.command->setPassword(password.data(), 4), DM_RESULT_SUCCESS);
    // The layout is the id 0x0C, 0x10, the password length, the password and zeros. The length
    // byte is what lets the receiver tell the password from the zeros after it.
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("0C 10 04 5A A5 3C C3 00 00 00 00 00 00 00 00 00")});
    EXPECT_EQ(rig.command->setData(1, password.data(), 2), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("0C 10 02 5A A5 00 00 00 00 00 00 00 00 00 00 00")});
    // Proves that the writes were logged at all. Without this the search below would pass on an
    // empty log and show nothing.
    EXPECT_TRUE(log.contains("Wrt(->): "));
    for (const std::string& text : log.texts()) {
        // The first two password bytes in the spellings a hex dump may use: spaces, commas or
        // nothing between them, in either case. Both passwords sent above begin with these bytes,
        // so one list covers both.
        for (const char* secret : {"5A A5", "5a a5", "5AA5", "5aa5", "5A,A5", "5a,a5"})
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
    // 13 bytes fit a 16-byte report after its three header bytes; 14 do not.
    EXPECT_EQ(rig.command->setPassword(counting(14).data(), 14), DM_RESULT_ERROR);
    // The limit in the message is derived from the report: 16 bytes less the id, 0x10 and the
    // length byte leaves 13.
    EXPECT_TRUE(log.contains("Password buffer too large. Max allowed is 13"));
    EXPECT_TRUE(rig.takeWrites().empty());
}

TEST(NewerCommandRaw, PasswordWithoutTheInputReportIdWritesNothing)
{
    NewerHeadsetOptions options;
    // The password is sent as an output report, but its id is looked up among the input reports. A
    // headset that has usage 0x30 as output only therefore has no id to offer.
    options.usages[0x30] = UsageVariant::OutputOnly;
    HeadsetRig rig(options);
    rig.attach();
    const Bytes password = hex("01 02 03 04");
    // Only the failure is fixed here, not its code; what matters is that no report leaves with a
    // wrong id.
    EXPECT_NE(rig.command->setPassword(password.data(), 4), DM_RESULT_SUCCESS);
    EXPECT_TRUE(rig.takeWrites().empty());
}

TEST(NewerCommandRaw, FeatureLockNeedsTheDevicesLockableFeatures)
{
    HeadsetRig rig;
    rig.attach();
    // Two 16-bit ids. setFeatureLock takes the size in bytes, hence sizeof ids, which is 4 here.
    const uint16_t ids[] = {0x0102, 0x0304};
    // The device gives no list of lockable features: nothing is locked.
    EXPECT_EQ(rig.command->setFeatureLock(ids, sizeof ids), DM_RESULT_ERROR);
    // A negative size is refused as an argument error through setData, unlike the DM_RESULT_ERROR
    // that a headset without the list gives for a valid size.
    EXPECT_EQ(rig.command->setData(2, reinterpret_cast<const uint8_t*>(ids), -4), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_TRUE(rig.takeWrites().empty());
}

// The lockable features come from the device (its answer lists them, which is
// no secret); only those ids are locked, and neither the engine's packet line
// nor the HID layer's write line shows the ones locked.
TEST(NewerCommandRaw, FeatureLockKeepsTheLockableIdsAndLogsNone)
{
    HeadsetRig rig;
    rig.headset->addParts({"headsetSettings"});
    rig.headset->headsetSettings().setValue(0x0F14, hex("00 02 5A A5 3C C3"));
    rig.attach();
    // Capturing starts after attach, so the search below covers the lines of the lock call and not
    // those of the connection.
    krvtest::LogCapture log;
    // The ids are in another order than on the device's list, with one the device does not list
    // between them.
    const uint16_t ids[] = {0x3CC3, 0x1111, 0x5AA5};
    EXPECT_EQ(rig.command->setFeatureLock(ids, sizeof ids), DM_RESULT_SUCCESS);
    // 0x1111 is gone and the count is 2, not 3. The ids keep the caller's order, 3CC3 then 5AA5,
    // although the device lists them the other way round.
    EXPECT_EQ(rig.headset->headsetSettings().value(0x0F12), hex("00 02 3C C3 5A A5"));
    EXPECT_TRUE(log.contains("Wrt(->): "));
    // 3858 is 0x0F12 in decimal, the setting whose value was just checked. The packet line may
    // name the setting but not its content.
    EXPECT_TRUE(log.contains("WPPacket sending. H_>D: Perform command. ID = 3858"));
    for (const std::string& text : log.texts()) {
        // Lines about received data are passed over, because the device's own list of lockable ids
        // rightly appears there.
        if (text.find("Rcv(<-)") != std::string::npos || text.find("WPPacket received") != std::string::npos)
            continue;
        // Besides the hex spellings the list holds 0x3CC3 in decimal: 0x3C is 60 and 0xC3 is 195,
        // and 60 * 256 + 195 = 15555. An id printed as a number or as decimal bytes would be
        // caught as well.
        for (const char* secret : {"3C C3", "3c c3", "3CC3", "3cc3", "3C,C3", "3c,c3", "15555", "60,195"})
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}

// --- switches ---

using FlagGet = DMResult (IDeviceSettings::*)(bool*);
using FlagSet = DMResult (IDeviceSettings::*)(bool);

// One switch of the settings interface with its getter and setter as member pointers, so a single
// loop can run the same steps over all of them.
struct SwitchCase {
    const char* name;
    FlagGet get;
    FlagSet set;
    uint16_t usage;
    const char* on;  // the output report of set(true); set(false) writes 2 in the same byte
    const char* off;
    bool readsButton; // the getter reads a feature button, else a feature value
};

// Builds the log name and both member pointers from one word: OTAEnabled gives getOTAEnabled and
// setOTAEnabled. The word must therefore match the interface exactly, and a typing error stops the
// build instead of testing the wrong switch.
#define SWITCH(name, usage, on, off, button) \
    SwitchCase { #name, &IDeviceSettings::get##name, &IDeviceSettings::set##name, usage, on, off, button }

// clang-format off
const SwitchCase kSwitchCases[] = {
    SWITCH(OTAEnabled,            0xA4, "21 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00", "21 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00", true),
    SWITCH(DocksenseEnabled,      0xA2, "21 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00", "21 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00", false),
    SWITCH(BTInterfaceEnabled,    0xCB, "21 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00", "21 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00", false),
    SWITCH(BTAutoConnectEnabled,  0xCC, "21 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00", "21 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00", true),
    SWITCH(ACLPollingEnabled,     0xC8, "21 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00", "21 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00", true),
    SWITCH(BTVoiceCommandEnabled, 0xCD, "21 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00", "21 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00", true),
    SWITCH(A2DPEnabled,           0x41, "21 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00", "21 00 00 00 00 00 00 00 00 02 00 00 00 00 00 00", true),
};
// clang-format on
#undef SWITCH

// Every switch over HID: the reports written, the flag read back, and the
// whole sequence of the command's lines of each direction.
TEST(NewerCommandSwitches, EverySwitchOverHidWritesOneForOnAndTwoForOff)
{
    HeadsetRig rig(withOptIns(0, {0xCE}));
    rig.attach();
    // The member pointers belong to IDeviceSettings, so the calls go through that interface and
    // reach the command by virtual dispatch.
    IDeviceSettings* settings = rig.command;
    const size_t messages = wirepathMessages(rig);
    for (const SwitchCase& row : kSwitchCases) {
        SCOPED_TRACE(row.name);
        using krvtest::hostcommand::newer;
        const std::string name = row.name;
        // A new capture for each row, so the lines compared belong to this switch alone.
        krvtest::hostcommand::CommandLines log;
        EXPECT_EQ((settings->*row.set)(true), DM_RESULT_SUCCESS);
        EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex(row.on)});
        EXPECT_EQ(log.lines(), newer.scope("set" + name, newer.scope("setOutputValue")));
        log.clear();
        // Starts as false so that true can only come from the getter. The read after the
        // switch-off works the other way round: enabled still holds true, so false must have been
        // stored by the call.
        bool enabled = false;
        EXPECT_EQ((settings->*row.get)(&enabled), DM_RESULT_SUCCESS);
        EXPECT_TRUE(enabled);
        // Which of the two inner reads is logged tells whether the getter asked for a button or
        // for a value, so a row with the wrong kind fails even when the flag is right.
        EXPECT_EQ(log.lines(),
                  newer.scope("get" + name, newer.scope(row.readsButton ? "getFeatureUsage" : "getFeatureValue")));
        EXPECT_EQ((settings->*row.set)(false), DM_RESULT_SUCCESS);
        EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex(row.off)});
        EXPECT_EQ((settings->*row.get)(&enabled), DM_RESULT_SUCCESS);
        EXPECT_FALSE(enabled);
    }
    // DECT mode has only a getter, on feature button 0xD6.
    setFeature(rig, 0xD6, 1);
    bool dect = false;
    EXPECT_EQ(rig.command->getDECTMode(&dect), DM_RESULT_SUCCESS);
    EXPECT_TRUE(dect);
    // The Bluetooth interface reads 0 and 1 only; 2 leaves it off.
    setFeature(rig, 0xCB, 2);
    bool bt = true;
    EXPECT_EQ(rig.command->getBTInterfaceEnabled(&bt), DM_RESULT_SUCCESS);
    EXPECT_FALSE(bt);
    // Covers the setters and getters of the loop as well as the two reads after it, since the
    // count was taken before the first row.
    EXPECT_EQ(wirepathMessages(rig), messages) << "nothing went over Wirepath";
}

TEST(NewerCommandSwitches, WithoutTheUsagesTheSwitchesAskWirepathButOTAReadsOne)
{
    HeadsetRig rig;
    rig.attach();
    const size_t messages = wirepathMessages(rig);
    // Starts as true, so the check below shows that the getter stores false even when it fails; a
    // caller must look at the result to tell this from a switch that is off.
    bool ota = true;
    EXPECT_EQ(rig.command->getOTAEnabled(&ota), DM_RESULT_ERROR);
    EXPECT_FALSE(ota);
    EXPECT_EQ(wirepathMessages(rig), messages) << "getOTAEnabled has no Wirepath path";
    // The others answer as the engine does (this device's metadata lists none of them).
    bool flag = true;
    const DMResult engineGet = rig.command->wirepath().getDocksenseEnabled(&flag);
    // Sets this getter apart from getOTAEnabled. If the engine answered DM_RESULT_ERROR too, the
    // next line could not tell whether Wirepath had been asked.
    EXPECT_NE(engineGet, DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->getDocksenseEnabled(&flag), engineGet);
    EXPECT_EQ(rig.command->setA2DPEnabled(true), rig.command->wirepath().setA2DPEnabled(true));
    EXPECT_TRUE(rig.takeWrites().empty());
}

// One write to the packed value: what the device holds before, the call, its result and the report
// it must produce.
struct PackedCase {
    const char* name;
    uint32_t device; // feature value 0xAA before the write
    std::function<DMResult(KRVDeviceCore::BaseHostCommand2&)> write;
    DMResult result;
    const char* written; // empty: nothing written
};

// The fields share one byte: anti-startle is bit 0, G616 bit 1, the audio limit bits 2 and 3, the
// TWA period bits 4 to 6. For audio limit 2 on 0x13 the limit bits add 0x08, giving 0x1B, and bit
// 7 makes it 0x9B. Writing a field without reading first would wipe its neighbours.
TEST(NewerCommandSwitches, PackedSettingsAreReadModifiedAndWrittenWithBitSeven)
{
    using C = KRVDeviceCore::BaseHostCommand2;
    // clang-format off
    const PackedCase cases[] = {
        {"anti-startle on",  0x24, [](C& c) { return c.setAntiStartleEnabled(true); },  DM_RESULT_SUCCESS, "21 A5 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"anti-startle off", 0x25, [](C& c) { return c.setAntiStartleEnabled(false); }, DM_RESULT_SUCCESS, "21 A4 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"G616 on",          0x01, [](C& c) { return c.setG616Enabled(true); },         DM_RESULT_SUCCESS, "21 83 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"audio limit 2",    0x13, [](C& c) { return c.setAudioLimit(2); },             DM_RESULT_SUCCESS, "21 9B 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"audio limit 4",    0x13, [](C& c) { return c.setAudioLimit(4); },             DM_RESULT_INVALID_ARGUMENT, ""},
        {"TWA period 2",     0x07, [](C& c) { return c.setTWAPeriod(2); },              DM_RESULT_SUCCESS, "21 A7 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"TWA period 0",     0x07, [](C& c) { return c.setTWAPeriod(0); },              DM_RESULT_NOT_SUPPORTED, ""},
        {"TWA period 8",     0x07, [](C& c) { return c.setTWAPeriod(8); },              DM_RESULT_INVALID_ARGUMENT, ""},
    };
    // clang-format on
    HeadsetRig rig(withOptIns(0, {0xCE}));
    rig.attach();
    for (const PackedCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Every row sets the device value itself, so the rows do not depend on each other or on
        // their order.
        setFeature(rig, 0xAA, row.device);
        EXPECT_EQ(row.write(*rig.command), row.result);
        // Stays empty for the refused values, so these rows also demand that nothing is written.
        // Audio limit 4 would not fit its two bits, nor TWA period 8 its three, and both would
        // spill into the next field.
        std::vector<Bytes> expected;
        if (*row.written)
            expected.push_back(hex(row.written));
        EXPECT_EQ(rig.takeWrites(), expected);
    }
}

TEST(NewerCommandSwitches, PackedSettingsReadTheirFields)
{
    krvtest::LogCapture log;
    HeadsetRig rig(withOptIns(0, {0xCE}));
    rig.attach();
    // In bits 0x3B is 011 10 1 1 from the TWA period down to anti-startle.
    setFeature(rig, 0xAA, 0x3B); // TWA 3, audio limit 2, G616 on, anti-startle on
    bool flag = false;
    EXPECT_EQ(rig.command->getAntiStartleEnabled(&flag), DM_RESULT_SUCCESS);
    EXPECT_TRUE(flag);
    // Reset, because the flag still holds true from the call before and would hide a getter that
    // stores nothing.
    flag = false;
    EXPECT_EQ(rig.command->getG616Enabled(&flag), DM_RESULT_SUCCESS);
    EXPECT_TRUE(flag);
    uint32_t value = 0;
    EXPECT_EQ(rig.command->getAudioLimit(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(rig.command->getTWAPeriod(&value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 3u);
    // Periods 5 to 7 are refused: 1, the default 4 stays.
    setFeature(rig, 0xAA, 0x50);
    // Cleared so that the 4 below must come from the getter: 0x50 has 5 in bits 4 to 6, which is
    // refused, but the default is stored along with the error.
    value = 0;
    EXPECT_EQ(rig.command->getTWAPeriod(&value), DM_RESULT_ERROR);
    EXPECT_EQ(value, 4u);
    EXPECT_TRUE(log.contains("Unsupported value: 5 for TWA period received from device"));
    // Without the feature bits, the packed settings are not supported.
    auto state = rig.headset->state();
    // Takes away the features and leaves the packed value on the device, so the refusals below
    // depend on the feature bits and not on missing data.
    state.featureBits = 0;
    rig.headset->setState(state);
    EXPECT_EQ(rig.command->getAudioLimit(&value), DM_RESULT_NOT_SUPPORTED);
    // The output held 4 from the failed period read; a refused getter sets it to 0 and doesn't
    // leave the old number standing.
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(rig.command->setAntiStartleEnabled(true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(rig.takeWrites().empty());
}

TEST(NewerCommandSwitches, G616WithoutThePackedUsageHasNoWirepathSetter)
{
    HeadsetRig rig;
    rig.attach();
    // With the bits off the setter could be refused for lack of the feature. Turning them on makes
    // sure that the refusal below comes from the missing way to write.
    setFeature(rig, 0x00, 0); // feature bits on
    const size_t messages = wirepathMessages(rig);
    EXPECT_EQ(rig.command->setG616Enabled(true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(wirepathMessages(rig), messages);
    // The getter answers as the engine does.
    bool flag = false;
    // Only the results are compared, so the test holds whatever the engine answers for this
    // device.
    const DMResult engineGet = rig.command->wirepath().getG616Enabled(&flag);
    EXPECT_EQ(rig.command->getG616Enabled(&flag), engineGet);
}

TEST(NewerCommandSwitches, OrientationOverHidForTheListedHeadsetTypes)
{
    HeadsetRig rig(withOptIns(0, {0xCE}));
    rig.attach();
    // Button 0x56 carries the orientation, set for 4 and clear for 3, but the getter trusts it
    // only if the headset type at 0xC1 is one it lists. 137 is listed and 12 is not.
    setFeature(rig, 0x56, 1);
    setFeature(rig, 0xC1, 137);
    uint32_t orientation = 0;
    EXPECT_EQ(rig.command->getVolumeControlOrientation(&orientation), DM_RESULT_SUCCESS);
    EXPECT_EQ(orientation, 4u);
    setFeature(rig, 0x56, 0);
    EXPECT_EQ(rig.command->getVolumeControlOrientation(&orientation), DM_RESULT_SUCCESS);
    EXPECT_EQ(orientation, 3u);
    setFeature(rig, 0xC1, 12);
    EXPECT_EQ(rig.command->getVolumeControlOrientation(&orientation), DM_RESULT_NOT_SUPPORTED);
    // The output still held 3 from the read before, so the 0 shows that the refusal clears it.
    EXPECT_EQ(orientation, 0u);
    // Throws away whatever was written up to here, so the reports below belong to the setters.
    rig.takeWrites();

    // The device type is still 12 at this point: the setter does not ask for it, and the table
    // below accordingly expects no getHeadsetType line from it.
    EXPECT_EQ(rig.command->setVolumeControlOrientation(4), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("21 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00")});
    EXPECT_EQ(rig.command->setVolumeControlOrientation(3), DM_RESULT_SUCCESS);
    // Byte 8 follows the on and off rule of the switches: 1 for orientation 4 and 2 for
    // orientation 3. Other orientations, such as 1 below, have no code here and are refused
    // without a report.
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("21 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00")});
    EXPECT_EQ(rig.command->setVolumeControlOrientation(1), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(rig.takeWrites().empty());
}

// The packed 0xAA settings and the orientation on a headset that has their
// usages (0xAA holds TWA 3, audio limit 2, G616 and anti-startle on; button
// 0x56 is set; the headset type is 137): the result and the whole ordered
// sequence of the command's lines.
TEST(NewerCommandSwitches, PackedAndOrientationLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::newer;
    using Case = krvtest::hostcommand::LineCase<KRVDeviceCore::BaseHostCommand2>;
    bool flag = false;
    uint32_t value = 0;
    // The rows receive only the command, but two of them must change the device just before they
    // call it. This points at the rig in use and is set in the callback below, before the check
    // runs.
    HeadsetRig* current = nullptr;
    const Lines read = newer.scope("getFeatureValue");
    const Lines write = newer.scope("setOutputValue");
    auto supported = [](const Lines& inner) { return newer.scope("isSupported", inner); };
    // Features 1 to 3 are bits of a feature value of the device.
    const Lines feature = supported(read);
    const Lines type = newer.scope("getHeadsetType", read);
    // The setters show the read before the write, which is what keeps the neighbouring fields.
    // setTWAPeriod differs from the other setters: it does not ask isSupported, and for 0 it is
    // refused before reading anything.
    const std::vector<Case> cases = {
        {"getAntiStartleEnabled", [&](auto& c) { return c.getAntiStartleEnabled(&flag); }, DM_RESULT_SUCCESS,
         newer.scope("getAntiStartleEnabled", feature + read)},
        {"setAntiStartleEnabled", [&](auto& c) { return c.setAntiStartleEnabled(false); }, DM_RESULT_SUCCESS,
         newer.scope("setAntiStartleEnabled", feature + read + write)},
        {"getG616Enabled", [&](auto& c) { return c.getG616Enabled(&flag); }, DM_RESULT_SUCCESS,
         newer.scope("getG616Enabled", feature + read)},
        {"setG616Enabled", [&](auto& c) { return c.setG616Enabled(false); }, DM_RESULT_SUCCESS,
         newer.scope("setG616Enabled", feature + read + write)},
        {"getAudioLimit", [&](auto& c) { return c.getAudioLimit(&value); }, DM_RESULT_SUCCESS,
         newer.scope("getAudioLimit", feature + read)},
        {"setAudioLimit", [&](auto& c) { return c.setAudioLimit(1); }, DM_RESULT_SUCCESS,
         newer.scope("setAudioLimit", feature + read + write)},
        {"getTWAPeriod", [&](auto& c) { return c.getTWAPeriod(&value); }, DM_RESULT_SUCCESS,
         newer.scope("getTWAPeriod", feature + read)},
        {"getTWAPeriod 5",
         [&](auto& c) {
             // Replaces the 0x3B that the callback stored, so the period in bits 4 to 6 becomes 5
             // for this row only.
             setFeature(*current, 0xAA, 0x50);
             return c.getTWAPeriod(&value);
         },
         DM_RESULT_ERROR,
         newer.scope("getTWAPeriod", feature + read +
                                         newer.debug("getTWAPeriod",
                                                     "Unsupported value: 5 for TWA period received from device"))},
        {"setTWAPeriod", [&](auto& c) { return c.setTWAPeriod(2); }, DM_RESULT_SUCCESS,
         newer.scope("setTWAPeriod", read + write)},
        {"setTWAPeriod 0", [&](auto& c) { return c.setTWAPeriod(0); }, DM_RESULT_NOT_SUPPORTED,
         newer.scope("setTWAPeriod")},
        {"getVolumeControlOrientation", [&](auto& c) { return c.getVolumeControlOrientation(&value); },
         DM_RESULT_SUCCESS, newer.scope("getVolumeControlOrientation", type + newer.scope("getFeatureUsage"))},
        {"getVolumeControlOrientation type 12",
         [&](auto& c) {
             setFeature(*current, 0xC1, 12);
             return c.getVolumeControlOrientation(&value);
         },
         DM_RESULT_NOT_SUPPORTED, newer.scope("getVolumeControlOrientation", type)},
        {"setVolumeControlOrientation", [&](auto& c) { return c.setVolumeControlOrientation(4); },
         DM_RESULT_SUCCESS, newer.scope("setVolumeControlOrientation", write)},
        {"setVolumeControlOrientation 1", [&](auto& c) { return c.setVolumeControlOrientation(1); },
         DM_RESULT_NOT_SUPPORTED, newer.scope("setVolumeControlOrientation")},
    };
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        HeadsetRig rig(withOptIns(0, {0xCE}));
        rig.attach();
        setFeature(rig, 0xAA, 0x3B);
        setFeature(rig, 0x56, 1);
        setFeature(rig, 0xC1, 137);
        // Must come before check, because the rows that change the device go through this pointer;
        // it is set anew for each rig, since the one before is gone.
        current = &rig;
        check(*rig.command);
    });
}

TEST(NewerCommandSwitches, RestoreDefaultsIsSentOnceNotWithTheNextButtonWrite)
{
    using krvtest::hostcommand::newer;
    HeadsetRig rig(withOptIns(0, {0xCE}));
    rig.attach();
    krvtest::hostcommand::CommandLines log;
    EXPECT_EQ(rig.command->restoreDefaultSettings(), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("02 40 00 00 00 00 00 00 00 00 00 00 00 00 00 00")});
    // The whole sequence of lines is the press's: the clearing writes none.
    EXPECT_EQ(log.lines(), newer.scope("restoreDefaultSettings", newer.buttonWrite()));
    // Uses the same report 0x02 as the restore. If the restore bit 0x40 were still kept after its
    // press, this write would carry 0x41 and reset the headset a second time.
    EXPECT_EQ(rig.command->setRing(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("02 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00")});
    // The device's own count confirms it: one restore seen, although two button reports arrived.
    EXPECT_EQ(rig.headset->state().defaultsRestored, 1u);
}

// --- data kinds and Quillon messages ---

TEST(NewerCommandDataKinds, KindsWithoutAnOperationGiveOne)
{
    HeadsetRig rig;
    rig.attach();
    const Bytes data = hex("01 02");
    // 5 and 6 lie between kinds that do have an operation, while 0, 12 and -1 lie outside the
    // range; both groups get the same answer.
    for (int32_t kind : {5, 6, 0, 12, -1})
        EXPECT_EQ(rig.command->setData(kind, data.data(), 2), DM_RESULT_ERROR) << kind;
    EXPECT_EQ(rig.command->getData(1), DM_RESULT_ERROR);
    // Kind 2 differs from its neighbours because it is passed on to getFeatureLock, whose refusal
    // is handed back.
    EXPECT_EQ(rig.command->getData(2), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->getData(3), DM_RESULT_ERROR);
    bool isProtected = true;
    EXPECT_EQ(rig.command->isPasswordProtected(&isProtected), DM_RESULT_ERROR);
    // The flag keeps the caller's value when the question fails, unlike getOTAEnabled, which
    // stores false.
    EXPECT_TRUE(isProtected);
    EXPECT_TRUE(rig.takeWrites().empty());
}

// Every data kind of setData and getData, and isPasswordProtected, on a
// headset with a 64-byte output report and the Quillon pipe but no serial
// pipe: the result and the whole ordered sequence of the command's lines.
// Kind 10 hands its bytes to the Wirepath engine, which writes under its own
// names.
TEST(NewerCommandDataKinds, EveryKindsLinesAsATable)
{
    using krvtest::hostcommand::Lines;
    using krvtest::hostcommand::newer;
    using Case = krvtest::hostcommand::LineCase<KRVDeviceCore::BaseHostCommand2>;
    const Bytes bytes = counting(4);
    // Kind 4 needs a request of its own: a report id and the length to read. The rising bytes
    // serve the other kinds, as their content doesn't matter there.
    Bytes request = hex("06 02");
    bool isProtected = false;
    const Lines size = newer.scope("getOutputReportSize");
    const Lines write = newer.scope("writeOutput");
    // Makes a row whose expected lines sit inside the scope of setData. The data is kept by
    // reference, so it must outlive the table; that is why bytes and request are locals of the
    // test and not temporaries.
    auto set = [&](const char* name, int32_t kind, const Bytes& data, DMResult result, const Lines& inner) {
        return Case{name,
                    [kind, &data](auto& c) { return c.setData(kind, data.data(), static_cast<int32_t>(data.size())); },
                    result, newer.scope("setData", inner)};
    };
    // Kinds 5, 6 and 12 show just the scope of setData, so they are turned down there and reach no
    // other operation. Kind 7 does reach setSerialNumber and is refused for want of the pipe. Kind
    // 11 succeeds without inner lines, since the Quillon sender logs none of its own.
    const std::vector<Case> cases = {
        set("setData 1", 1, bytes, DM_RESULT_SUCCESS,
            newer.scope("setPassword", size + newer.scope("getInputReportIDForUsage") + write)),
        set("setData 2", 2, bytes, DM_RESULT_ERROR, newer.scope("setFeatureLock")),
        set("setData 3", 3, bytes, DM_RESULT_SUCCESS, newer.scope("writeRawData", size + write)),
        set("setData 4", 4, request, DM_RESULT_SUCCESS, newer.scope("readRawData", newer.scope("readInputCT"))),
        set("setData 5", 5, bytes, DM_RESULT_ERROR, {}),
        set("setData 6", 6, bytes, DM_RESULT_ERROR, {}),
        set("setData 7", 7, bytes, DM_RESULT_NOT_SUPPORTED, newer.scope("setSerialNumber")),
        set("setData 9", 9, bytes, DM_RESULT_SUCCESS,
            newer.scope("writeRawHidPipeData", size + newer.scope("getOutputReportIDForUsage") + write)),
        set("setData 11", 11, bytes, DM_RESULT_SUCCESS, {}),
        set("setData 12", 12, bytes, DM_RESULT_ERROR, {}),
        {"getData 1", [](auto& c) { return c.getData(1); }, DM_RESULT_ERROR, newer.scope("getData")},
        {"getData 2", [](auto& c) { return c.getData(2); }, DM_RESULT_NOT_SUPPORTED,
         newer.scope("getData", newer.scope("getFeatureLock"))},
        {"getData 3", [](auto& c) { return c.getData(3); }, DM_RESULT_ERROR, newer.scope("getData")},
        {"isPasswordProtected", [&](auto& c) { return c.isPasswordProtected(&isProtected); }, DM_RESULT_ERROR, {}},
    };
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        HeadsetRig rig(withOptIns(64, {0xCE}));
        rig.attach();
        check(*rig.command);
    });
}

TEST(NewerCommandDataKinds, QuillonMessagesAreCutIntoNumberedPipeReports)
{
    HeadsetRig rig(withOptIns(64, {0xCE}));
    rig.attach();
    // One byte more than a single report can carry: 64 less the three header bytes leaves 61.
    const Bytes message = counting(62);
    EXPECT_EQ(rig.command->sendQuillonData(message.data(), 61), DM_RESULT_SUCCESS);
    Bytes one = counting(61);
    // The header is the report id 0x01, the number of this chunk counted from 1, and the number of
    // chunks in the message.
    one.insert(one.begin(), {0x01, 0x01, 0x01});
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{one});

    EXPECT_EQ(rig.command->sendQuillonData(message.data(), 62), DM_RESULT_SUCCESS);
    Bytes first = counting(61);
    first.insert(first.begin(), {0x01, 0x01, 0x02});
    // The total, 02, stands in both reports, and the second carries the one byte left over, 0x3E,
    // which is 62. The rest of it is zeros, as the header has no field for the length.
    EXPECT_EQ(rig.takeWrites(), (std::vector<Bytes>{first, padded("01 02 02 3E", 64)}));

    // An empty message is still sent, as chunk 1 of 1 with nothing but zeros, so the null pointer
    // is accepted when the size is 0.
    EXPECT_EQ(rig.command->sendQuillonData(nullptr, 0), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{padded("01 01 01", 64)});

    // The device joined each message; no chunk came out of turn.
    const auto state = rig.headset->state();
    // Stops the test here if messages are missing, because the index below would otherwise run off
    // the front of the list.
    ASSERT_GE(state.pipeMessages.size(), 3u);
    Bytes joined = message;
    // The device joins whole chunks and can't tell the padding from data, so 62 bytes sent arrive
    // as 2 * 61 = 122.
    joined.resize(122, 0);
    // The last message is the empty one, so the one before it is the message of two chunks.
    EXPECT_EQ(state.pipeMessages[state.pipeMessages.size() - 2], joined);
    EXPECT_EQ(state.chunksOutOfTurn, 0u);
}

TEST(NewerCommandDataKinds, QuillonSizesBeyondTheHeaderFieldsAreRefused)
{
    HeadsetRig rig(withOptIns(64, {0xCE}));
    rig.attach();
    // 255 chunks of 61 bytes hold 15555 bytes; one more needs a 256th chunk.
    const Bytes big(65536, 0x55);
    EXPECT_EQ(rig.command->sendQuillonData(big.data(), 15556), DM_RESULT_INVALID_ARGUMENT);
    // These sizes would turn harmless if they were narrowed before the check: 65536 is 0 in 16
    // bits, and 0x80000000 is negative as a signed 32-bit number. The check has to look at the
    // full unsigned size.
    EXPECT_EQ(rig.command->sendQuillonData(big.data(), 65536), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.command->sendQuillonData(big.data(), 0x80000000u), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.command->setData(11, big.data(), -1), DM_RESULT_INVALID_ARGUMENT);
    // The size is judged before the first chunk goes out, so a refused message leaves no half-sent
    // start on the device.
    EXPECT_TRUE(rig.takeWrites().empty());
    EXPECT_EQ(rig.command->sendQuillonData(big.data(), 15555), DM_RESULT_SUCCESS);
    const auto writes = rig.takeWrites();
    ASSERT_EQ(writes.size(), 255u);
    // In the last report the chunk number and the total are both 255, the most that one byte can
    // hold.
    EXPECT_EQ(writes.back()[1], 0xFF);
    EXPECT_EQ(writes.back()[2], 0xFF);
}

TEST(NewerCommandDataKinds, AFailedChunkEndsTheMessage)
{
    HeadsetRig rig(withOptIns(64, {0xCE}));
    rig.attach();
    // The second pipe report fails.
    rig.model->failReport(sim::Operation::Write, 0x01, 31, 1, 1);
    // 150 bytes make three chunks of 61, 61 and 28, so there is one chunk after the failing one
    // that must be held back.
    const Bytes message = counting(150);
    const DMResult result = rig.command->sendQuillonData(message.data(), 150);
    EXPECT_NE(result, DM_RESULT_SUCCESS);
    Bytes first = counting(61);
    first.insert(first.begin(), {0x01, 0x01, 0x03});
    // takeWrites lists the first report only: the failed second one is not among the writes, and
    // the third was not tried.
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{first}) << "chunk 3 is not sent";
    // The next message starts afresh; the device flags the open one as cut.
    EXPECT_EQ(rig.command->sendQuillonData(message.data(), 3), DM_RESULT_SUCCESS);
    // Lets the simulated bus finish, so the state read next includes the report just written.
    rig.model->waitIdle();
    const auto state = rig.headset->state();
    // The device was waiting for chunk 2 when a new chunk 1 came, which it counts once. The new
    // message is still taken whole, as the next line shows.
    EXPECT_EQ(state.chunksOutOfTurn, 1u);
    EXPECT_EQ(state.pipeMessages.back(), padded("01 02 03", 61));
}

TEST(NewerCommandDataKinds, TwoQuillonSendersDoNotInterleave)
{
    HeadsetRig rig(withOptIns(0, {0xCE}));
    rig.attach();
    // 16-byte reports carry 13 bytes each: 40 bytes make four chunks.
    const Bytes a(40, 0xAA);
    const Bytes b(40, 0xBB);
    // Both threads count here, hence the atomic. The result is checked after the joins.
    std::atomic<int> failures{0};
    auto send = [&](const Bytes& message) {
        for (int i = 0; i < 20; ++i)
            if (rig.command->sendQuillonData(message.data(), 40) != DM_RESULT_SUCCESS)
                ++failures;
    };
    // std::thread copies its arguments unless told otherwise; cref passes the messages by
    // reference, which is sound because both threads are joined before a and b go away.
    std::thread first(send, std::cref(a));
    std::thread second(send, std::cref(b));
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    rig.model->waitIdle();
    const auto state = rig.headset->state();
    // If the chunks of two messages were mixed, the device would meet a number it did not expect,
    // so 0 means that each message went out in one piece.
    EXPECT_EQ(state.chunksOutOfTurn, 0u);
    size_t joined = 0;
    for (const Bytes& m : state.pipeMessages) {
        // Four chunks of 13 bytes join to 52. The size and the first byte pick out the messages of
        // this test from others the pipe may have carried.
        if (m.size() == 52 && (m[0] == 0xAA || m[0] == 0xBB)) {
            ++joined;
            // 40 bytes of the sender's own value and 12 zeros of padding. A chunk from the other
            // sender would lower the count.
            EXPECT_EQ(std::count(m.begin(), m.end(), m[0]), 40) << "one sender's bytes only";
        }
    }
    // Two senders with 20 messages each; fewer would mean that a message was lost or joined
    // wrongly.
    EXPECT_EQ(joined, 40u);
}

// --- display switches and mobile calls ---

TEST(NewerCommandDisplay, SwitchesNeedTheirUsages)
{
    krvtest::LogCapture log;
    HeadsetRig rig;
    rig.attach();
    // Drops the lines of the connection, so the count below covers just the calls made here.
    log.clear();
    EXPECT_EQ(rig.command->setHIDPipeMode(2), DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->setEnableDisplay(true), DM_RESULT_ERROR);
    EXPECT_EQ(rig.command->setEnableHIDPipeAck(true), DM_RESULT_ERROR);
    EXPECT_TRUE(rig.takeWrites().empty());
    // The mode goes out as an output report, but the display and acknowledgement switches use
    // feature reports, so both kinds must be empty.
    EXPECT_TRUE(rig.takeWrites(sim::Operation::SetFeature).empty());
    // The entry line is there even though the call is refused: the test for the usage takes place
    // inside the method's scope.
    EXPECT_EQ(log.count("KRVDeviceCore::BaseHostCommand2::setHIDPipeMode - entry"), 1u);
    // The getters make no test of their own: the read itself fails.
    bool on = false;
    EXPECT_NE(rig.command->getEnableDisplay(&on), DM_RESULT_SUCCESS);
}

TEST(NewerCommandDisplay, SwitchesOnADisplayHeadset)
{
    HeadsetRig rig(withOptIns());
    rig.attach();
    EXPECT_EQ(rig.command->setHIDPipeMode(3), DM_RESULT_SUCCESS);
    // Byte 10 holds the mode number itself, not the 1 and 2 of the on and off switches.
    EXPECT_EQ(rig.takeWrites(), std::vector<Bytes>{hex("21 00 00 00 00 00 00 00 00 00 03 00 00 00 00 00")});
    EXPECT_EQ(rig.command->setEnableDisplay(false), DM_RESULT_SUCCESS);
    // Registration left the acknowledgement (0xC9, byte 4 bit 7) on.
    EXPECT_EQ(rig.takeWrites(sim::Operation::SetFeature), std::vector<Bytes>{hex("20 00 00 00 80 00 00")});
    // Starts as true so that the false below must come from the headset; the display was switched
    // off just before.
    bool on = true;
    EXPECT_EQ(rig.command->getEnableDisplay(&on), DM_RESULT_SUCCESS);
    EXPECT_FALSE(on);
    EXPECT_EQ(rig.command->setEnableHIDPipeAck(false), DM_RESULT_SUCCESS);
    // With the display already off, clearing the acknowledgement leaves a report of zeros after
    // the id. The two switches share one feature report, so each write has to carry the other's
    // current state along.
    EXPECT_EQ(rig.takeWrites(sim::Operation::SetFeature), std::vector<Bytes>{hex("20 00 00 00 00 00 00")});
    EXPECT_EQ(rig.command->getEnableHIDPipeAck(&on), DM_RESULT_SUCCESS);
    EXPECT_FALSE(on);
    EXPECT_EQ(rig.command->setEnableHIDPipeAck(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.takeWrites(sim::Operation::SetFeature), std::vector<Bytes>{hex("20 00 00 00 80 00 00")});
    EXPECT_EQ(rig.command->getEnableHIDPipeAck(&on), DM_RESULT_SUCCESS);
    EXPECT_TRUE(on);

    // The whole sequence of the command's lines: only setHIDPipeMode has a scope of its own.
    using krvtest::hostcommand::newer;
    using Case = krvtest::hostcommand::LineCase<KRVDeviceCore::BaseHostCommand2>;
    const std::vector<Case> cases = {
        {"setHIDPipeMode", [](auto& c) { return int(c.setHIDPipeMode(2)); }, DM_RESULT_SUCCESS,
         newer.scope("setHIDPipeMode", newer.scope("setOutputValue"))},
        {"setEnableHIDPipeAck", [](auto& c) { return int(c.setEnableHIDPipeAck(true)); }, DM_RESULT_SUCCESS,
         newer.scope("setFeatureUsage")},
        {"getEnableHIDPipeAck", [&](auto& c) { return int(c.getEnableHIDPipeAck(&on)); }, DM_RESULT_SUCCESS,
         newer.scope("getFeatureUsage")},
        {"setEnableDisplay", [](auto& c) { return int(c.setEnableDisplay(true)); }, DM_RESULT_SUCCESS,
         newer.scope("setFeatureUsage")},
        {"getEnableDisplay", [&](auto& c) { return int(c.getEnableDisplay(&on)); }, DM_RESULT_SUCCESS,
         newer.scope("getFeatureUsage")},
    };
    // The rows share the headset attached above, unlike in the other tables. That works because
    // each row compares only its result and lines, which do not depend on the switch positions
    // left by the row before.
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) { check(*rig.command); });
}

TEST(NewerCommandMobileCalls, CallerIdIsTheLastStoredAndStatusIsNotSupported)
{
    HeadsetRig rig;
    rig.attach();
    // Before a caller id is stored the answer is an empty string and not null, so it can be
    // compared or printed at once.
    EXPECT_STREQ(rig.command->getCallerId(), L"");
    rig.command->setCallerId(L"Ada");
    EXPECT_STREQ(rig.command->getCallerId(), L"Ada");
    rig.command->setCallerId(L"Grace Hopper");
    // The longer name replaces the shorter one completely; nothing is appended or cut to the old
    // length.
    EXPECT_STREQ(rig.command->getCallerId(), L"Grace Hopper");
    EXPECT_EQ(rig.command->GetMobileCallStatus(), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(rig.command->reservedMobileCall(nullptr), DM_RESULT_NOT_SUPPORTED);
}

// The mobile calls and the Quillon sender on the headset: the whole ordered
// sequence of the command's lines. The calls write none of the command's own
// (the engine's operations trace under their names); the Quillon sender
// writes only those of setData, which carries the message.
TEST(NewerCommandMobileCalls, LinesAsATable)
{
    using krvtest::hostcommand::newer;
    using Case = krvtest::hostcommand::LineCase<KRVDeviceCore::BaseHostCommand2>;
    const Bytes message = counting(4);
    // The engine's answer is its own; only the lines are compared here.
    auto call = [](const char* name, std::function<void(KRVDeviceCore::BaseHostCommand2&)> body) {
        // Returns 0 in place of the engine's answer and expects 0, so the row can't fail on the
        // result. The empty list demands that the command writes no line of its own.
        return Case{name, [body](auto& c) { body(c); return 0; }, 0, {}};
    };
    const std::vector<Case> cases = {
        call("AnswerMobileCall", [](auto& c) { c.AnswerMobileCall(); }),
        call("EndMobileCall", [](auto& c) { c.EndMobileCall(); }),
        call("Redial", [](auto& c) { c.Redial(); }),
        call("MakeMobileCall", [](auto& c) { c.MakeMobileCall(L"5551234", 0); }),
        {"GetMobileCallStatus", [](auto& c) { return int(c.GetMobileCallStatus()); }, DM_RESULT_NOT_SUPPORTED, {}},
        call("getCallerId", [](auto& c) { c.getCallerId(); }),
        {"sendQuillonData", [&](auto& c) { return int(c.sendQuillonData(message.data(), 4)); }, DM_RESULT_SUCCESS,
         newer.scope("setData")},
    };
    krvtest::hostcommand::expectEachCase(cases, [&](const auto& check) {
        HeadsetRig rig(withOptIns(64, {0xCE}));
        // Added before attach, so the mobile calls have a device part to talk to when the headset
        // is first read.
        rig.headset->addParts({"headsetSettings"});
        rig.attach();
        check(*rig.command);
    });
}

TEST(NewerCommandMobileCalls, AnswerAndEndOnTwoThreadsRunOneAfterTheOther)
{
    HeadsetRig rig;
    rig.headset->addParts({"headsetSettings"});
    rig.attach();
    // The answer is held until the test lets it go: on the rig's clock its
    // wait would run out at once, the bus having nothing more on the way.
    rig.command->wirepath().setWaitClock(std::make_shared<krvtest::EndlessWaitClock>());
    auto& device = rig.headset->wirepath();
    // The device receives 0x0E04 but keeps its answer back until releaseHeld, which keeps the
    // first call in progress for as long as the test needs.
    device.setBehaviour(0x0E04, sim::wirepath::Behaviour::Late);
    const size_t before = device.hostMessages().size();
    // Both results start as an error, so success below must have been stored by the calls. They
    // are declared before the threads that write to them and so outlive them.
    DMResult answered = DM_RESULT_ERROR;
    DMResult ended = DM_RESULT_ERROR;
    // This is the one place that frees the held answer, and with a clock that does not run out the
    // first call can't end without it. Both threads are given it so that joining them does not
    // hang, even if the assertion below ends the test early.
    const auto release = [&] { device.releaseHeld(); };
    krvtest::JoiningThread answer([&] { answered = rig.command->AnswerMobileCall(); }, release);
    // The second thread may start only after the first call's message has reached the device;
    // otherwise EndMobileCall could get in first and the order under test would be lost.
    ASSERT_TRUE(krvtest::hostcommand::eventuallyTrue([&] { return device.hostMessages().size() > before; }));
    krvtest::JoiningThread end([&] { ended = rig.command->EndMobileCall(); }, release);
    // While the answer is held, the second call waits for the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Still one message: if the two calls did not exclude each other, the second one's message
    // would have raised the count to before + 2.
    EXPECT_EQ(device.hostMessages().size(), before + 1);
    answer.join();
    end.join();
    EXPECT_EQ(answered, DM_RESULT_SUCCESS);
    EXPECT_EQ(ended, DM_RESULT_SUCCESS);
    // One message from each call, so the second was sent after the first had finished, and neither
    // was repeated.
    EXPECT_EQ(device.hostMessages().size(), before + 2);
}

} // namespace
