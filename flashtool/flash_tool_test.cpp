// FlashTool's run in process, against the scripted stand-in for
// libFlashManager.so and a device manager of test doubles: the exact bytes
// of standard output for each path of a run.

#include "flashtool/flash_tool.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "flashmanager/client/client_test_doubles.h"
#include "flashmanager/client/device_manager.h"
#include "flashmanager/manager/archive_test_support.h"
#include "flashmanager/manager/update_test_support.h"
#include "platform/hid/guid.h"
#include "platform/hid/hid_backend.h"
#include "platform/hid/sim_backend.h"
#include "platform/sysinfo/sysinfo.h"
#include "sim/bus.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using krvtest::client::FakeDevice;
using krvtest::client::RecordingManager;

constexpr const char* kUsage = "FlashTool ARCHIVE=\"c:\\...\" LANGUAGE=1033 RETRIES=2 VERSION_CHECK=false\n\n";
constexpr const char* kDevices = "Headset : PID = 0x410\nHeadset : PID = 0x4319\n\n";

using LockStatus = platform::hid::DeviceLockResult::Status;

// The interface path of the attached 0x4319 device (the 0x410 one has the
// test doubles' own).
const std::wstring kHeadsetPath = L"\\\\?\\hid#vid_047f&pid_4319#7&2c3d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// An attached device of the maker as the HID layer lists it (the lock takes
// the devices from there, not from the device manager).
sim::DeviceConfig attachedDevice(uint16_t product)
{
    sim::DeviceConfig config;
    config.id = "attached-" + std::to_string(product);
    config.productId = product;
    config.descriptor = {0x06, 0xa2, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x85, 0x01, 0x15, 0x00, 0x25, 0x01,
                         0x75, 0x01, 0x95, 0x01, 0x09, 0x8f, 0x81, 0x02, 0xc0};
    return config;
}

std::wstring lockPathOf(uint16_t product)
{
    return platform::hid::SimBackend::interfacePaths(attachedDevice(product), platform::hid::kHidInterfaceClass)
        .at(0);
}

// The HID layer's device locks as a run meets them: the outcome a test
// sets, and the interface paths a run asked for.
using krvtest::update::LockingBackend;

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::vector<std::string> journal;
    std::vector<long> sleeps; // milliseconds
    std::string unreadInput;
    std::vector<std::wstring> locked; // the interface paths whose lock was asked for
    std::vector<std::string> flushed; // what standard output held at each flush
    std::optional<std::string> archiveRead; // the bytes the update manager read as its archive
};

// Standard output that remembers what had been written at each flush: what a
// reader at the other end of a pipe could have seen by then.
class FlushRecordingBuffer : public std::stringbuf {
public:
    std::vector<std::string> flushed;

protected:
    int sync() override
    {
        flushed.push_back(str());
        return 0;
    }
};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

// Runs FlashTool with the stub as its libFlashManager.so, two attached
// devices (0x410 and 0x4319) and the given script and input.
Outcome runWithStub(const std::vector<std::string>& arguments, const std::string& script,
                    const std::string& input = "", LockStatus lock = LockStatus::Taken, const std::string& why = "",
                    std::function<void()> whileLocking = nullptr, bool stopOnSignals = false)
{
    krvtest::TempDir folder;
    const fs::path components = folder / "Components/FlashManager";
    fs::create_directories(components);
    fs::copy_file(KRV_FLASHTOOL_STUB, components / "libFlashManager.so");
    krvtest::writeFile(components / "stub_script.txt", script);

    // The lock reads the HID layer: the two devices sit on its bus.
    auto backend = std::make_shared<LockingBackend>(lock, why);
    for (uint16_t product : {0x0410, 0x4319})
        backend->bus().plug(attachedDevice(product));
    backend->whileLocking = std::move(whileLocking);
    platform::hid::testhooks::setBackend(backend);

    FakeDevice first(0x0410), second(0x4319);
    second.path = kHeadsetPath;
    RecordingManager manager;
    manager.devices = {&first, &second};
    krvtest::update::useDeviceManager(&manager);

    Outcome outcome;
    FlushRecordingBuffer buffer;
    std::ostream out(&buffer);
    std::ostringstream err;
    std::istringstream in(input);
    flashtool::RunContext context{arguments, out, in, err,
                                  [&](std::chrono::milliseconds wait) { outcome.sleeps.push_back(wait.count()); },
                                  folder.path(), folder / "logs"};
    context.stopOnSignals = stopOnSignals;
    outcome.exitCode = flashtool::run(context);
    outcome.out = buffer.str();
    outcome.flushed = buffer.flushed;
    outcome.err = err.str();
    outcome.journal = lines(krvtest::readFile(components / "stub_journal.txt"));
    if (fs::exists(components / "stub_archive.bin"))
        outcome.archiveRead = archivetest::readBytes(components / "stub_archive.bin");
    std::getline(in, outcome.unreadInput, '\0');
    krvtest::update::useDeviceManager(nullptr);
    platform::hid::testhooks::setBackend(nullptr);
    outcome.locked = backend->asked();
    return outcome;
}

struct GoldenRow {
    const char* name;
    std::vector<std::string> arguments;
    std::string script;
    std::string input;
    std::string out;
    std::vector<std::string> journal;
    std::vector<long> sleeps;
    int exitCode; // 0 done or nothing asked, 1 an asked update not done
    std::string err = ""; // standard error
};

TEST(FlashToolRun, PrintsExactlyTheseBytes)
{
    const std::vector<GoldenRow> rows = {
        {"no arguments", {}, "", "", std::string(kUsage) + kDevices + "Missing firmware archive\n",
         {"create proxy", "RegisterCallback", "SetRetries 4", "SetVersionCheck true", "Release"}, {}, 0},
        {"value holding '='", {"ARCHIVE=a=b"}, "start 2", "",
         std::string("ARCHIVE = a=b\n") + kDevices + "Device that was set to be updated was not found as attached\n",
         {"create proxy", "RegisterCallback", "SetRetries 4", "SetVersionCheck true", "StartDFU a=b||0", "Release"},
         {}, 1, "FlashTool: no attached device is one the archive is for\n"},
        {"lower-case key starts nothing", {"archive=x.zip"}, "", "",
         std::string("archive = x.zip\n") + kDevices + "Missing firmware archive\n",
         {"create proxy", "RegisterCallback", "SetRetries 4", "SetVersionCheck true", "Release"}, {}, 0,
         "FlashTool: unknown key archive=\"x.zip\" ignored; the keys are ARCHIVE, RETRIES, VERSION_CHECK and "
         "LANGUAGE, in capitals\n"},
        {"settings", {"RETRIES=2", "LANGUAGE=1033", "VERSION_CHECK=1", "ARCHIVE=fw.zip", "RETRIES=7"}, "start 11", "",
         std::string("RETRIES = 2\nLANGUAGE = 1033\nVERSION_CHECK = 1\nARCHIVE = fw.zip\nRETRIES = 7\n") + kDevices +
             "The attached device is up-to-date\n",
         {"create proxy", "RegisterCallback", "SetRetries 7", "SetVersionCheck false", "StartDFU fw.zip||1033",
          "Release"},
         {}, 0,
         "FlashTool: RETRIES given 2 times; the last one counts: RETRIES=\"7\"\n"
         "FlashTool: VERSION_CHECK=\"1\" is neither true nor false; read as false\n"},
        {"version check false, the largest numbers",
         {"VERSION_CHECK=false", "RETRIES=4294967295", "LANGUAGE=65535", "ARCHIVE=a"}, "start 4", "",
         std::string("VERSION_CHECK = false\nRETRIES = 4294967295\nLANGUAGE = 65535\nARCHIVE = a\n") + kDevices +
             "There is no support for DFU for this device\n",
         {"create proxy", "RegisterCallback", "SetRetries 4294967295", "SetVersionCheck false", "StartDFU a||65535",
          "Release"},
         {}, 1,
         "FlashTool: the archive is for a product, which this updater has no support for (its dfu.config names no "
         "such product)\n"},
        {"callbacks; decimal after device lines; error then completed ends the wait", {"ARCHIVE=a"},
         "started 12\nprogress usb 37\nerror 2\ncompleted", "",
         std::string("ARCHIVE = a\n") + kDevices +
             "DFU_Started. Component count: 12\nDFU_Progress. Component: usb - 37%\nDFU_Failed: transfer\n"
             "DFU_Completed\n",
         {"create proxy", "RegisterCallback", "SetRetries 4", "SetVersionCheck true", "StartDFU a||0", "Release"},
         {}, 0},
        {"failed ends the wait", {"ARCHIVE=a"}, "error 4 usb 0x4319\nfailed", "",
         std::string("ARCHIVE = a\n") + kDevices + "DFU_Failed: verify\nDFU_Failed\n",
         {"create proxy", "RegisterCallback", "SetRetries 4", "SetVersionCheck true", "StartDFU a||0", "Release"},
         {}, 1,
         "FlashTool: the update failed: component \"usb\" of product 0x4319 failed in its verify phase; see "
         "FlashTool.errors.log, line 1\n"},
        {"action kinds 0 and 1 prompt and read one character each; decimal afterwards", {"ARCHIVE=a"},
         "action 0 0x4319\naction 1 0xAF3C\nprogress tuning 25\ncompleted", "xyz",
         std::string("ARCHIVE = a\n") + kDevices +
             "DFU_ActionRequest: 4319\nUnPlug and replug the device: Press enter once done"
             "DFU_ActionRequest: af3c\nUnPlug and replug the device: Press enter once done"
             "DFU_Progress. Component: tuning - 25%\nDFU_Completed\n",
         {"create proxy", "RegisterCallback", "SetRetries 4", "SetVersionCheck true", "StartDFU a||0", "ContinueDFU",
          "ContinueDFU", "Release"},
         {5000, 5000}, 0},
        {"end of input answers the prompt and ends its line", {"ARCHIVE=a"}, "action 1 0x10\ncompleted", "",
         std::string("ARCHIVE = a\n") + kDevices +
             "DFU_ActionRequest: 10\nUnPlug and replug the device: Press enter once done\n" + "DFU_Completed\n",
         {"create proxy", "RegisterCallback", "SetRetries 4", "SetVersionCheck true", "StartDFU a||0", "ContinueDFU",
          "Release"},
         {5000}, 0},
        {"action kind 2 does not prompt", {"ARCHIVE=a"}, "action 2 0x4319\nstarted 3\ncompleted", "q",
         std::string("ARCHIVE = a\n") + kDevices +
             "DFU_ActionRequest: 4319\nDFU_Started. Component count: 3\nDFU_Completed\n",
         {"create proxy", "RegisterCallback", "SetRetries 4", "SetVersionCheck true", "StartDFU a||0", "ContinueDFU",
          "Release"},
         {5000}, 0},
        {"completed inside StartDFU is not lost", {"ARCHIVE=a"}, "sync\nstarted 1\ncompleted", "",
         std::string("ARCHIVE = a\n") + kDevices + "DFU_Started. Component count: 1\nDFU_Completed\n",
         {"create proxy", "RegisterCallback", "SetRetries 4", "SetVersionCheck true", "StartDFU a||0", "Release"},
         {}, 0},
        {"no manager: nothing printed", {"ARCHIVE=a"}, "create null", "",
         std::string("ARCHIVE = a\n") + kDevices, {"create proxy"}, {}, 1},
        {"callback refused: nothing printed", {}, "register false", "", std::string(kUsage) + kDevices,
         {"create proxy", "RegisterCallback", "Release"}, {}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = runWithStub(row.arguments, row.script, row.input);
        EXPECT_EQ(outcome.exitCode, row.exitCode);
        EXPECT_EQ(outcome.out, row.out);
        EXPECT_EQ(outcome.err, row.err);
        EXPECT_EQ(outcome.journal, row.journal);
        EXPECT_EQ(outcome.sleeps, row.sleeps);
    }
}

// A number that does not parse or lies out of its range is refused with the
// usage text and one line on standard error that names it and its range: no
// update starts (the library is not even loaded), and the update that was
// asked for is not done.
TEST(FlashToolRun, NumbersThatDoNotParseOrFitAreRefusedWithTheUsage)
{
    const std::vector<std::string> refused[] = {
        {"RETRIES=-1"}, {"RETRIES=x"}, {"RETRIES=4294967296"}, {"RETRIES=18446744073709551617"}, {"RETRIES="},
        {"RETRIES=+"},  {"RETRIES=- 3"}, {"LANGUAGE=65536"}, {"LANGUAGE=-1"}, {"LANGUAGE="}, {"LANGUAGE=x1033"}};
    for (const auto& argument : refused) {
        SCOPED_TRACE(argument[0]);
        std::vector<std::string> arguments = argument;
        arguments.push_back("ARCHIVE=a");
        const Outcome outcome = runWithStub(arguments, "started 1\ncompleted");
        const auto equals = argument[0].find('=');
        const std::string key = argument[0].substr(0, equals);
        const std::string value = argument[0].substr(equals + 1);
        const std::string echo = key + " = " + value + "\n";
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.out, echo + "ARCHIVE = a\n" + kUsage);
        EXPECT_TRUE(outcome.journal.empty());
        EXPECT_EQ(outcome.err, "FlashTool: " + key + "=\"" + value + "\" is no number from 0 to " +
                                   (key == "RETRIES" ? "4294967295" : "65535") + "\n");
    }
}

// The numbers read as the stream extraction reads them: white space and a
// sign first, the digits up to the first other character. Such a value is
// taken without a word.
TEST(FlashToolRun, NumbersAreReadAsTheStreamExtractionReadsThem)
{
    const struct {
        const char* argument;
        const char* call; // what the update manager is given
    } rows[] = {
        {"RETRIES=3x", "SetRetries 3"},         {"RETRIES=+3", "SetRetries 3"},
        {"RETRIES= 3", "SetRetries 3"},         {"RETRIES=\t\n7 8", "SetRetries 7"},
        {"RETRIES=-0", "SetRetries 0"},         {"RETRIES=0x10", "SetRetries 0"},
        {"RETRIES=0004294967295", "SetRetries 4294967295"},
        {"LANGUAGE=1033abc", "StartDFU a||1033"}, {"LANGUAGE=+65535", "StartDFU a||65535"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.argument);
        const Outcome outcome = runWithStub({row.argument, "ARCHIVE=a"}, "started 1\ncompleted");
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.err, "");
        EXPECT_NE(std::find(outcome.journal.begin(), outcome.journal.end(), row.call), outcome.journal.end())
            << testing::PrintToString(outcome.journal);
    }
}

// An argument without "=" beside an ARCHIVE is skipped, as the keys are, with
// one line on standard error; the update goes on.
TEST(FlashToolRun, ABareArgumentBesideAnArchiveIsSkippedWithAWarning)
{
    const Outcome outcome = runWithStub({"ARCHIVE=a", "extra", "RETRIES=2", "--bogus"}, "started 1\ncompleted");
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, std::string("ARCHIVE = a\nRETRIES = 2\n") + kDevices +
                               "DFU_Started. Component count: 1\nDFU_Completed\n");
    EXPECT_EQ(outcome.err, "FlashTool: argument 2 holds no \"=\": \"extra\"; skipped\n"
                           "FlashTool: argument 4 holds no \"=\": \"--bogus\"; skipped\n");
    EXPECT_NE(std::find(outcome.journal.begin(), outcome.journal.end(), "SetRetries 2"), outcome.journal.end());
}

// A failed update ends with one line on standard error that names the
// component that failed and the phase it failed in, escaped as the archive's
// text it is; the last error reported counts. The failure is the first
// error the run logs, so the file of errors holds it on its first line.
TEST(FlashToolRun, AFailedUpdateNamesTheFailingComponentOnStandardError)
{
    const struct {
        const char* script;
        std::string err;
    } rows[] = {
        {"started 2\nerror 2 usb 0x4319\nerror 3 bt 0xaf3c\nfailed",
         "FlashTool: the update failed: component \"bt\" of product 0xaf3c failed in its wrapup phase; see "
         "FlashTool.errors.log, line 1\n"},
        {"started 1\nerror 0 \x1b]0;x\x07\xe2\x80\xae 0x4319\nfailed",
         "FlashTool: the update failed: component \"\\x1b]0;x\\x07\\u202e\" of product 0x4319 failed in its "
         "check phase; see FlashTool.errors.log, line 1\n"},
        {"started 1\nfailed",
         "FlashTool: the update failed before a component reported an error; see FlashTool.errors.log, line 1\n"},
        {"started 1\nerror 2 usb 0x4319\ncompleted", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        const Outcome outcome = runWithStub({"ARCHIVE=a"}, row.script);
        EXPECT_EQ(outcome.err, row.err);
    }
}

// The update service reads these lines through a pipe while the update runs:
// each callback line is flushed as soon as it is written, not at the end.
TEST(FlashToolRun, EachCallbackLineIsFlushedWhenWritten)
{
    const Outcome outcome = runWithStub({"ARCHIVE=a"}, "started 2\nprogress usb 37\nerror 2\naction 2 0x4319\n"
                                                       "progress usb 100\nfailed");
    const std::string head = std::string("ARCHIVE = a\n") + kDevices;
    ASSERT_EQ(outcome.out, head + "DFU_Started. Component count: 2\nDFU_Progress. Component: usb - 37%\n"
                                  "DFU_Failed: transfer\nDFU_ActionRequest: 4319\n"
                                  "DFU_Progress. Component: usb - 100%\nDFU_Failed\n");
    std::string written = head;
    for (const std::string& line : lines(outcome.out.substr(head.size()))) {
        written += line + "\n";
        EXPECT_TRUE(std::find(outcome.flushed.begin(), outcome.flushed.end(), written) != outcome.flushed.end())
            << "not flushed after: " << line;
    }
}

TEST(FlashToolRun, PromptsReadOneCharacterEachAndKindTwoReadsNone)
{
    EXPECT_EQ(runWithStub({"ARCHIVE=a"}, "action 0 1\naction 1 1\ncompleted", "xyz").unreadInput, "z");
    EXPECT_EQ(runWithStub({"ARCHIVE=a"}, "action 2 1\ncompleted", "xyz").unreadInput, "xyz");
}

TEST(FlashToolRun, EveryStartResultPrintsItsTextAndStartedOrUnknownCodesPrintNothing)
{
    const std::vector<std::string> texts = {
        "DFU is already in progress, can't start another",
        "here is more than one KRV device attached, so no DFU is possible.",
        "Device that was set to be updated was not found as attached",
        "Device is peripheral device (connected via LISK: or some such thing).  We can't update it, has to be "
        "connected directly.",
        "There is no support for DFU for this device",
        "Headset battery empty or low",
        "Headset was not found",
        "Internal error in preparing to start DFU process",
        "An error occurred while starting the DFU process",
        "",
        "There are no devices attached, so no DFU makes sense",
        "The attached device is up-to-date",
        "This device is not supported on the current OS",
        "Files referred to in rules.json are missing from the archive",
        "Rules.json is malformed",
        "The firmware archive could not be unzipped",
        "The device did not pass the prerequisites check",
        "The handler for a component has not been implemented yet",
        "There is no place to unzip the firmware archive",
        "",
        "",
    };
    for (int code = 0; code <= 20; ++code) {
        SCOPED_TRACE(code);
        const std::string text = texts[static_cast<size_t>(code)];
        // 9 with no callbacks scripted would wait forever: the stub completes.
        const std::string script = code == 9 ? "completed" : "start " + std::to_string(code == 20 ? -1 : code);
        const std::string expected = code == 9 ? "DFU_Completed\n" : text.empty() ? "" : text + "\n";
        const Outcome outcome = runWithStub({"ARCHIVE=a"}, script);
        EXPECT_EQ(outcome.out, std::string("ARCHIVE = a\n") + kDevices + expected);
        // Completed, or nothing to do on an up-to-date device: done.
        EXPECT_EQ(outcome.exitCode, code == 9 || code == 11 ? 0 : 1);
    }
}

// An archive of one component for `product`.
void writeArchiveFor(const std::string& file, const char* product)
{
    archivetest::writeZip(file, {{"rules.json", std::string(R"({"components": [{"pid": ")") + product +
                                                    R"(", "type": "usb", "transport": "usb", "filename": "fw.bin",
                                                    "version": "1"}]})"},
                                 {"fw.bin", std::string("firmware for ") + product}});
}

// The update locks the attached devices its archive is for (here 0x4319, not
// 0x410) before it starts; a device another process updates, or whose lock
// cannot be had, starts no update. An archive whose products cannot be read
// (unreadable here) locks every attached device of the maker.
TEST(FlashToolRun, NoUpdateStartsWithoutTheLockOfTheDeviceItsArchiveIsFor)
{
    krvtest::TempDir folder;
    const std::string archive = (folder / "fw.zip").string();
    writeArchiveFor(archive, "0x4319");
    const std::string echo = "ARCHIVE = " + archive + "\n";
    const std::vector<std::string> refused = {"create proxy", "RegisterCallback", "SetRetries 4",
                                              "SetVersionCheck true", "Release"};
    const Outcome taken = runWithStub({"ARCHIVE=" + archive}, "started 1\ncompleted");
    ASSERT_EQ(taken.journal.size(), 6u) << testing::PrintToString(taken.journal);
    EXPECT_TRUE(taken.journal[4].starts_with("StartDFU /proc/self/fd/")) << taken.journal[4];
    EXPECT_TRUE(taken.journal[4].ends_with("||0")) << taken.journal[4];
    EXPECT_EQ(taken.archiveRead, archivetest::readBytes(archive));
    EXPECT_EQ(taken.locked, (std::vector<std::wstring>{lockPathOf(0x4319)}));

    const Outcome unreadable = runWithStub({"ARCHIVE=a"}, "started 1\ncompleted", "", LockStatus::Busy, "held");
    EXPECT_EQ(unreadable.locked, (std::vector<std::wstring>{lockPathOf(0x0410), lockPathOf(0x4319)}));
    EXPECT_EQ(unreadable.out, std::string("ARCHIVE = a\n") + kDevices + "DFU is already in progress, can't start another\n");

    const Outcome busy = runWithStub({"ARCHIVE=" + archive}, "started 1\ncompleted", "", LockStatus::Busy, "held");
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_EQ(busy.out, echo + kDevices + "DFU is already in progress, can't start another\n");
    // Beside the fixed line, standard error names the lock's holder as the lock told it.
    EXPECT_EQ(busy.err, "FlashTool: the update cannot start: held\n");
    EXPECT_EQ(busy.journal, refused);

    const Outcome failed = runWithStub({"ARCHIVE=" + archive}, "started 1\ncompleted", "", LockStatus::Failed,
                                       "cannot lock /dev/hidraw3: denied\n");
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_EQ(failed.out, echo + kDevices);
    EXPECT_EQ(failed.err, "FlashTool: cannot lock the device for the update: cannot lock /dev/hidraw3: denied\\n\n");
    EXPECT_EQ(failed.journal, refused);
}

// The update library takes the device's lock again as StartDFU begins: a lock
// it cannot have starts no update either (8), and the cause it logs stands on
// standard error as FlashTool's own would.
TEST(FlashToolRun, ALockTheUpdateLibraryCannotHaveIsNamedOnStandardError)
{
    krvtest::TempDir folder;
    const std::string archive = (folder / "fw.zip").string();
    writeArchiveFor(archive, "0x4319");
    const Outcome outcome = runWithStub(
        {"ARCHIVE=" + archive},
        "start 8\nlog FlashManager::StartDFU cannot lock the device for the update: cannot lock /dev/hidraw3: gone");
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, "ARCHIVE = " + archive + "\n" + kDevices + "An error occurred while starting the DFU process\n");
    EXPECT_EQ(outcome.err, "FlashTool: cannot lock the device for the update: cannot lock /dev/hidraw3: gone\n");
}

// The archive is read once: one that changes between the read for the lock
// and the update (rewritten in place, replaced, removed) leaves the update
// with the bytes that were locked for, never another device's archive.
TEST(FlashToolRun, TheUpdateReadsTheArchiveTheLockWasTakenFor)
{
    const struct {
        const char* name;
        const char* lockedFor; // the product of the archive at first
        std::function<void(const std::string&)> change;
        std::vector<std::wstring> locked;
    } rows[] = {
        {"rewritten in place for another device", "0x4319",
         [](const std::string& f) {
             std::string bytes;
             {
                 krvtest::TempDir other;
                 writeArchiveFor((other / "other.zip").string(), "0x0410");
                 bytes = archivetest::readBytes(other / "other.zip");
             }
             std::ofstream(f, std::ios::binary) << bytes; // the same file, truncated
         },
         {lockPathOf(0x4319)}},
        {"replaced by a rename with one for a device not locked", "0x0410",
         [](const std::string& f) {
             writeArchiveFor(f + ".new", "0x4319");
             fs::rename(f + ".new", f);
         },
         {lockPathOf(0x0410)}},
        {"removed", "0x4319", [](const std::string& f) { fs::remove(f); }, {lockPathOf(0x4319)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        krvtest::TempDir folder;
        const std::string archive = (folder / "fw.zip").string();
        writeArchiveFor(archive, row.lockedFor);
        const std::string locked = archivetest::readBytes(archive);
        const Outcome outcome = runWithStub({"ARCHIVE=" + archive}, "started 1\ncompleted", "", LockStatus::Taken, "",
                                            [&] { row.change(archive); });
        EXPECT_EQ(outcome.locked, row.locked);
        ASSERT_TRUE(outcome.archiveRead.has_value());
        EXPECT_TRUE(*outcome.archiveRead == locked) << "the update read another archive than the lock";
    }
}

// A stop signal before the update starts (here while the devices are
// locked) ends the run at its next step: one line, status 128 + the signal's
// number, the update library never asked to start anything.
TEST(FlashToolRun, AStopSignalBeforeTheUpdateEndsTheRunWithItsLine)
{
    const struct {
        int signal;
        const char* line;
    } rows[] = {{SIGINT, "FlashTool: SIGINT: stopping before the update starts\n"},
                {SIGTERM, "FlashTool: SIGTERM: stopping before the update starts\n"},
                {SIGHUP, "FlashTool: SIGHUP: stopping before the update starts\n"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        krvtest::TempDir folder;
        const std::string archive = (folder / "fw.zip").string();
        writeArchiveFor(archive, "0x4319");
        const Outcome outcome = runWithStub({"ARCHIVE=" + archive}, "started 1\ncompleted", "", LockStatus::Taken, "",
                                            [&] { ::raise(row.signal); }, true);
        EXPECT_EQ(outcome.exitCode, 128 + row.signal);
        EXPECT_EQ(outcome.err, row.line);
        EXPECT_EQ(outcome.out, "ARCHIVE = " + archive + "\n");
        EXPECT_TRUE(outcome.journal.empty()) << testing::PrintToString(outcome.journal);
    }
}

TEST(FlashToolRun, WithoutDeviceManagerOnlyTheEmptyLineIsListed)
{
    krvtest::TempDir folder;
    fs::create_directories(folder / "Components/FlashManager");
    fs::copy_file(KRV_FLASHTOOL_STUB, folder / "Components/FlashManager/libFlashManager.so");
    krvtest::update::useDeviceManager(nullptr);
    std::ostringstream out, err;
    std::istringstream in;
    flashtool::RunContext context{{"X=1"}, out, in, err, [](std::chrono::milliseconds) {}, folder.path(),
                                  folder / "logs"};
    EXPECT_EQ(flashtool::run(context), 0);
    EXPECT_EQ(out.str(), "X = 1\n\nMissing firmware archive\n");
}

TEST(FlashToolRun, UnusableLibraryGivesOneErrorLineAndNonZeroExit)
{
    struct Row {
        const char* name;
        const char* library; // copied into place; null: none
        const char* reason;
    };
    for (const Row& row : {Row{"missing", nullptr, "No such file"},
                           Row{"no export", KRV_FLASHTOOL_STUB_NO_EXPORT, "FlashManager_create"}}) {
        SCOPED_TRACE(row.name);
        krvtest::TempDir folder;
        const fs::path library = folder / "Components/FlashManager/libFlashManager.so";
        if (row.library) {
            fs::create_directories(library.parent_path());
            fs::copy_file(row.library, library);
        }
        krvtest::update::useDeviceManager(nullptr);
        std::ostringstream out, err;
        std::istringstream in;
        flashtool::RunContext context{{"ARCHIVE=a"}, out, in, err, [](std::chrono::milliseconds) {},
                                      folder.path(), folder / "logs"};
        EXPECT_NE(flashtool::run(context), 0);
        EXPECT_EQ(out.str(), "ARCHIVE = a\n\n");
        const auto errorLines = lines(err.str());
        ASSERT_EQ(errorLines.size(), 1u) << err.str();
        EXPECT_NE(errorLines[0].find(library.string()), std::string::npos) << errorLines[0];
        EXPECT_NE(errorLines[0].find(row.reason), std::string::npos) << errorLines[0];
    }
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Root run with another user's XDG_DATA_HOME and HOME (su without "-", sudo
// -E): the user's link named FlashTool.log (or FlashTool.log4cxx) is not
// written through, the log goes to root's own home, and nothing is made in
// the current folder; without a safe folder at all FlashTool runs without a
// log and says so once.
TEST(FlashToolLog, RootTakesItsLogFolderOnlyFromFoldersNoOneElseCanChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only a process running as root refuses another user's folders";
    krvtest::TempDir top;
    const fs::path secret = top / "secret";
    krvtest::writeFile(secret, "root only");
    ::chmod(secret.c_str(), 0600);
    const fs::path tool = top / "tool";
    fs::create_directories(tool / "Components/FlashManager");
    fs::copy_file(KRV_FLASHTOOL_STUB, tool / "Components/FlashManager/libFlashManager.so");
    const fs::path cwd = top / "cwd";
    fs::create_directories(cwd);
    const auto before = fs::current_path();
    const struct {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        bool ownHome; // root's home in the password database is usable
    } cases[] = {
        {"another user's folder", [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); }, true},
        {"a folder others may write", [](const fs::path& f) { ::chmod(f.c_str(), 0777); }, true},
        {"no safe folder at all", [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path user = top / ("user-" + std::string(c.name));
        const fs::path own = top / ("own-" + std::string(c.name));
        fs::create_directories(user / "Korvane/Logs");
        fs::create_symlink(secret, user / "Korvane/Logs/FlashTool.log");
        fs::create_symlink(secret, user / "Korvane/Logs/FlashTool.log4cxx");
        c.spoil(user);
        fs::create_directories(own);
        ScopedEnvironment data("XDG_DATA_HOME", user.string());
        ScopedEnvironment home("HOME", user.string());
        platform::sysinfo::overridePasswordHomeForTests(c.ownHome ? own.string() : (secret / "home").string());
        fs::current_path(cwd);

        krvtest::update::useDeviceManager(nullptr);
        std::ostringstream out, err;
        std::istringstream in;
        flashtool::RunContext context{{"RETRIES=2"}, out, in, err, [](std::chrono::milliseconds) {}, tool,
                                      std::nullopt};
        EXPECT_EQ(flashtool::run(context), 0);
        fs::current_path(before);
        platform::sysinfo::overridePasswordHomeForTests(std::nullopt);

        EXPECT_EQ(krvtest::readFile(secret), "root only");
        EXPECT_TRUE(fs::is_empty(cwd));
        const fs::path log = own / ".local/share/Korvane/Logs/FlashTool.log";
        if (c.ownHome) {
            EXPECT_TRUE(err.str().empty()) << err.str();
            std::error_code ec;
            EXPECT_GT(fs::file_size(log, ec), 0u) << ec.message();
        } else {
            const auto errorLines = lines(err.str());
            ASSERT_EQ(errorLines.size(), 1u) << err.str();
            EXPECT_EQ(errorLines[0].rfind("FlashTool: running without a log: ", 0), 0u) << errorLines[0];
            EXPECT_FALSE(fs::exists(own / ".local"));
        }
    }
}

// The device manager's notifier threads ("HIDWindow", "USBRAWWindow") of this process.
size_t notifierThreads()
{
    size_t count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "HIDWindow" || name == "USBRAWWindow" ? 1 : 0;
    }
    return count;
}

// The run holds the device manager of the library and gives it back at its
// end, while a device arrives and another leaves: no thread of the device
// manager is left when the run returns.
TEST(FlashToolRun, EndsTheDeviceManagerWhileDevicesArriveAtTheEnd)
{
    krvtest::TempDir folder;
    const fs::path components = folder / "Components/FlashManager";
    fs::create_directories(components);
    fs::copy_file(KRV_FLASHTOOL_STUB, components / "libFlashManager.so");
    krvtest::writeFile(components / "stub_script.txt", "started 1\ncompleted\n");
    const fs::path runtime = folder / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    auto bus = platform::hid::loadSimulatedBus(std::string(KRV_FLASHTOOL_TESTDATA) + "/devices.json");
    platform::hid::testhooks::setBackend(std::make_shared<platform::hid::SimBackend>(bus));
    flashmanager::testhooks::setDeviceManagerSource(nullptr);
    const auto present = bus->devices();
    ASSERT_GE(present.size(), 2u);

    std::ostringstream out, err;
    std::istringstream in;
    flashtool::RunContext context{{"ARCHIVE=fw.zip"}, out, in, err, [](std::chrono::milliseconds) {},
                                  folder.path(), folder / "logs"};
    size_t notifiersAtTheEnd = 0;
    context.beforeDeviceManagerRelease = [&] {
        notifiersAtTheEnd = notifierThreads();
        // Both come to the notifier thread while the device manager ends.
        bus->reenumerate(present.back(), 0xAD81);
        bus->unplug(present[0]);
    };
    EXPECT_EQ(flashtool::run(context), 0);
    EXPECT_EQ(out.str(), "ARCHIVE = fw.zip\nVEXA Headset : PID = 0x4319\n"
                         "\xC3\x89" "couteur \xC3\x9Cn\xC3\xAF" "code \xE2\x98\x8E : PID = 0xad80\n\n"
                         "DFU_Started. Component count: 1\nDFU_Completed\n");
    EXPECT_GT(notifiersAtTheEnd, 0u);
    EXPECT_EQ(notifierThreads(), 0u);

    krvtest::update::useDeviceManager(nullptr);
    platform::hid::testhooks::setBackend(nullptr);
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(FlashToolLogConfiguration, ShippedFileIsTheBuiltInDefault)
{
    EXPECT_EQ(krvtest::readFile(KRV_FLASHTOOL_LOG_CONFIG), flashtool::defaultLogConfiguration());
}

} // namespace
