// FwuTuningDFU against the simulated newer headset: the pipe commands byte
// for byte, the version pair, the audio link, the settings put back on every
// road, refused files, and whole updates through FlashManager.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flashmanager/client/device_manager.h"
#include "flashmanager/drivers/fwu_tuning_dfu.h"
#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "sim/headset/newer_headset.h"

namespace {

using krvtest::drivers::SimDriverRig;
using sim::headset::PipeFault;
using sim::headset::PipeMemoryState;
using sim::headset::PipeReaction;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPid = 0xAC50;
// ProductID is kPid as hexadecimal text, so the two have to change together.
constexpr const char* kDevices = R"({ "devices": [ { "Name": "Tuned Headset", "ProductID": "AC50",
    "usagePage": "0xFFA2", "HostCommandHandler": "BaseHostCommand2", "DeviceEventHandler": "BaseDeviceEvents2" } ] })";

// Keys under which the simulated headset holds the two settings that prepare_headset changes.
constexpr uint16_t kVoipBandwidth = 0x59;
constexpr uint16_t kAudioSensing = 0xE0;

Bytes text(const std::string& file) { return Bytes(file.begin(), file.end()); }

// One simulated headset, plugged in for the life of the object. Its pipe memory, settings and
// battery are set before the plug, so that the device manager never meets a half-prepared headset.
// The rig is shared between runs, which is why the destructor unplugs and waits until the device
// is gone: the next run uses the same product id.
struct TuningRun {
    explicit TuningRun(PipeMemoryState memory = {}) : rig(SimDriverRig::sharedWithDevicesConfig(kDevices))
    {
        memory.link.enabled = true;
        model = rig.bus()->create(sim::headset::newerHeadsetConfig("tuning-headset", kPid));
        headset = sim::headset::attachNewerHeadset(model);
        headset->setPipeMemory(memory);
        auto state = headset->state();
        // 3 and 1 differ from the 1 and 0 that prepare_headset writes, so a restore left out would
        // show in settings() as {1, 0}.
        state.values[kVoipBandwidth] = 3;
        state.values[kAudioSensing] = 1;
        state.battery = 3; // high: the manager updates no headset with a low battery
        headset->setState(state);
        rig.bus()->plug(model);
        EXPECT_TRUE(rig.waitDevice(kPid));
        EXPECT_TRUE(waitHostCommand());
    }
    // The device manager has made the headset's command object.
    bool waitHostCommand()
    {
        // These are the same handles that attach_to_device insists on. Starting a driver before
        // they exist would fail the attach for reasons the test is not about.
        return rig.waitUntil([] {
            Device device = ::GetDeviceManager().getDevice(0x047F, kPid);
            return !device.empty() && device.getHostCommand().get() && device.getDeviceEvents().device();
        });
    }
    ~TuningRun()
    {
        rig.unplugAll();
        EXPECT_TRUE(rig.waitDeviceGone(kPid));
        krvtest::drivers::printLogOnFailure(log);
    }
    // The headset has handled every command the driver wrote (the last, the
    // reset, is answered by nothing the driver waits for).
    void quiet() { EXPECT_TRUE(rig.waitUntil([this] { return rig.bus()->quiet(); })); }
    // Waits for quiet before taking the log, so the lines logged while the last commands are
    // handled belong to this run. logged() and the trace checks read what is stored here; update()
    // does not fill it.
    bool run(const std::string& file)
    {
        const bool result = rig.run("FwuTuningDFU", kPid, text(file), {}, "tuning.txt");
        quiet();
        log = krvtest::update::takeLog();
        return result;
    }
    // An update through FlashManager; the settings put back at its end are
    // written reports the headset may still be handling when it ends.
    SimDriverRig::UpdateRun update(const std::string& file)
    {
        auto result = rig.update("FwuTuningDFU", kPid, "tuning", text(file), 0, {}, "tuning.txt");
        quiet();
        return result;
    }
    // rfind with position 0 matches at the start of the message alone, so this is a prefix test.
    // The empty default prefix lets through each line of the given level.
    std::vector<std::string> logged(int level, const std::string& prefix = "") const
    {
        std::vector<std::string> lines;
        for (const auto& line : log)
            if (line.level == level && line.message.rfind(prefix, 0) == 0)
                lines.push_back(line.message);
        return lines;
    }
    std::vector<Bytes> commands() const { return headset->pipeMemory().commands; }
    // The two settings as the headset holds them.
    std::pair<uint32_t, uint32_t> settings() const
    {
        const auto values = headset->state().values;
        auto value = [&](uint16_t usage) { return values.count(usage) ? values.at(usage) : 0u; };
        return {value(kVoipBandwidth), value(kAudioSensing)};
    }

    SimDriverRig& rig;
    std::shared_ptr<sim::DeviceModel> model;
    std::shared_ptr<sim::headset::NewerHeadset> headset;
    std::vector<krvtest::update::LogLine> log;
};

// Mixes the forms a line may take: wrapped in other tokens, lower case, with and without 0x.
// 0x0301 first gets 99 and then 22, the 0x0400 line has count 0 and gives nothing, and bytes
// beyond a count are ignored. Four addresses remain. 0x020C stands first in the file and 0x020B
// last, so the order in which the pair is written cannot come from the file.
const std::string kFile = "; tuning for the test headset\r\n"
                          "@%KVMAIL% SetNvs %KVMAILOPTIONS% 0x020C 1 06\r\n"
                          "SetNvs 0300 2 11 99\r\n"
                          "setnvs 0301 1 22 00\r\n"
                          "SetNvs 0400 0 33 44\r\n"
                          "SetNvs 020B 1 05 00\r\n";

// With no faults each of the four bytes takes one write and one read, and the reset makes nine
// commands. The whole list is compared, so an extra retry fails the test as surely as a wrong
// byte.
TEST(FwuTuningDFU, EachByteIsWrittenAndReadBackThenTheVersionPairThenTheReset)
{
    TuningRun run;
    ASSERT_TRUE(run.run(kFile));
    const std::vector<Bytes> expected = {
        {0x19, 0x03, 0x00, 0x01, 0x11}, {0x1A, 0x03, 0x00, 0x01, 0x00}, // later line wins at 0x0301
        {0x19, 0x03, 0x01, 0x01, 0x22}, {0x1A, 0x03, 0x01, 0x01, 0x00},
        {0x19, 0x02, 0x0B, 0x01, 0x05}, {0x1A, 0x02, 0x0B, 0x01, 0x00}, // the pair last, 0x020B first
        {0x19, 0x02, 0x0C, 0x01, 0x06}, {0x1A, 0x02, 0x0C, 0x01, 0x00},
        {0x3F, 0x00, 0x00, 0x00, 0x00},
    };
    EXPECT_EQ(run.commands(), expected);
    const auto memory = run.headset->pipeMemory().memory;
    EXPECT_EQ(memory, (std::map<uint16_t, uint8_t>{{0x0300, 0x11}, {0x0301, 0x22}, {0x020B, 0x05}, {0x020C, 0x06}}));
    EXPECT_EQ(run.headset->pipeMemory().resets, 1u);
    // The pair counts in the total: 100 comes with its second byte.
    EXPECT_EQ(run.rig.percentages(), (std::vector<uint32_t>{25, 50, 75, 100}));
    EXPECT_EQ(run.rig.reports().back(), std::make_pair(3, std::string("Firmware update succeeded.")));
    EXPECT_EQ(run.settings(), std::make_pair(3u, 1u));
    EXPECT_FALSE(run.headset->state().audioOn); // the link torn down
}

// The driver's own lines, whole and in order (the reader thread's aside),
// for an update, a headset that takes no write and a file a line refuses:
// a missing, extra or reordered line fails.
TEST(FwuTuningDFU, EveryStepIsTracedUnderTheDriverLogger)
{
    const auto times = [](int count, const std::string& text) {
        std::string result;
        for (int i = 0; i < count; ++i)
            result += text;
        return result;
    };
    // The file read with `skipped` lines passed over, then each data line
    // with its count of bytes.
    const auto parsed = [&](int skipped, const std::vector<int>& bytes) {
        std::string result = R"(
FwuTuningDFU::FwuTuningDFU
FwuTuningDFU::Start
  FwuTuningDFU::attach_to_device
  FwuTuningDFU::prepare_for_update
  FwuTuningDFU::do_update
    prepare_headset::prepare_headset
    FwuTuningDFU::process_tuning_file
      FwuTuningDFU::read_tuning_file
)" + times(skipped, "        FwuTuningDFU::skip_line\n") +
                             "      FwuTuningDFU::parse_tuning_file\n";
        for (const int count : bytes)
            result += R"(
        FwuTuningDFU::parse_line
        FwuTuningDFU::save_bytes
          FwuTuningDFU::get_address
)" + times(count, "          FwuTuningDFU::get_byte\n");
        return result;
    };
    // The 5 before a message is its log level. The simulated link reads pending twice and then
    // established, so the driver polls three times and needs a single attempt.
    const std::string linkUp = R"(
    FwuTuningDFU::get_version
    FwuTuningDFU::wait_for_audio_link
      5 bring up audio link attempt: 0
      FwuTuningDFU::bring_up_audio_link
        5 Audio Link State after = idle
        5 Audio Link State #0 = pending
        5 Audio Link State #1 = pending
        5 Audio Link State #2 = established
      FwuTuningDFU::write_tuning_data
)";
    // A write or a read-back and its raw output, `indent` deep.
    const auto step = [](const std::string& indent, const std::string& name) {
        return indent + "FwuTuningDFU::" + name + "\n" + indent + "  FwuTuningDFU::write_raw_output\n";
    };
    // The good case: one write and one read-back that matches at once.
    const auto datum = [&](const std::string& indent) {
        return indent + "FwuTuningDFU::write_and_verify_tuning_datum\n" + step(indent + "  ", "write_tuning_datum") +
               step(indent + "  ", "verify_tuning_datum");
    };
    // The settings go back inside do_update, before the driver itself is destroyed. A refused file
    // ends with this part alone, since no link was raised that would have to be torn down.
    const std::string end = R"(
    prepare_headset::~prepare_headset
FwuTuningDFU::~FwuTuningDFU
  FwuTuningDFU::detach_from_device
)";
    const std::string tornDown = "      FwuTuningDFU::tear_down_audio_link\n" + end;
    // Each try writes once and reads back nine times.
    const std::string refusedTry =
        step("          ", "write_tuning_datum") + times(9, step("          ", "verify_tuning_datum"));
    struct Row {
        const char* name;
        std::string file;
        std::vector<PipeFault> faults;
        std::string tree;
    };
    // The middle row needs three refusals, one for each write attempt; with fewer, a later attempt
    // would succeed. In the last row both lines are parsed before the refusal, and the error
    // stands under parse_tuning_file because that trace is still open.
    const Row rows[] = {
        {"update", kFile, {},
         parsed(6, {2, 3, 2, 1, 2}) + linkUp + datum("        ") + datum("        ") +
             "        FwuTuningDFU::write_version\n" + datum("          ") + datum("          ") +
             "        FwuTuningDFU::reset_headset\n"
             "          FwuTuningDFU::write_raw_output\n" +
             tornDown},
        {"writes not taken", "SetNvs 10 1 5 0\n", {{0x19, 0, PipeReaction::Refuse, 3}},
         parsed(1, {2}) + linkUp + "        FwuTuningDFU::write_and_verify_tuning_datum\n" + times(3, refusedTry) +
             "          5 Unable to write and verify tuning data.\n" + tornDown},
        {"a token that is no number", "SetNvs 10 1 5 0\nSetNvs 11 2 6 zz\n", {},
         parsed(2, {2, 3}) + "        2 Tuning file refused: data byte is not a hexadecimal number: zz\n" + end},
    };
    for (const Row& row : rows) {
        PipeMemoryState memory;
        memory.faults = row.faults;
        TuningRun run(memory);
        // The result is left unchecked because the table mixes runs that succeed and runs that
        // fail; the trace tells them apart.
        run.run(row.file);
        // onReportData runs on the reader thread, so its place among the worker's lines varies
        // from run to run. It is left out of the tree and checked by itself below.
        const auto lines = krvtest::drivers::driverLines(run.log, {"FwuTuningDFU::", "prepare_headset::"},
                                                         {"FwuTuningDFU::onReportData"});
        EXPECT_EQ(krvtest::drivers::treeDifference(lines, row.tree), "") << row.name;
        // Limited to the clean update, where reads are sent and answered; a refused file sends
        // none, so no report would be there to trace.
        if (row.faults.empty() && row.file == kFile) {
            // Its own trace, wherever it falls among the worker's lines.
            EXPECT_EQ(krvtest::update::untraced(run.log, {"FwuTuningDFU::onReportData"}), std::vector<std::string>{});
        }
    }
}

// The first row reports 50 and stops there: both bytes were counted before 0x020B was taken out,
// and one is written, 1 * 100 / 2. The last row has nothing to count, so no percentage is
// reported, yet the run succeeds and sends the reset.
TEST(FwuTuningDFU, WhatIsWrittenOfTheFile)
{
    struct Row {
        const char* name;
        std::string file;
        std::vector<Bytes> writes; // the write commands, in order
        std::vector<uint32_t> percentages;
    };
    const Row rows[] = {
        {"0x020B alone is never written", "SetNvs 020B 1 05 00\nSetNvs 0010 1 07 00\n",
         {{0x19, 0x00, 0x10, 0x01, 0x07}}, {50}},
        {"0x020C alone is an ordinary byte", "SetNvs 020C 1 05 00\n", {{0x19, 0x02, 0x0C, 0x01, 0x05}}, {100}},
        {"short lines only: nothing but the reset", "SetNvs 10 1 5\nSetNvs 11 0 0 0\n", {}, {}},
    };
    for (const Row& row : rows) {
        TuningRun run;
        ASSERT_TRUE(run.run(row.file)) << row.name;
        std::vector<Bytes> writes;
        // Keeps the write commands; the read-backs and the reset would only blur the order under
        // test.
        for (const auto& command : run.commands())
            if (command[0] == 0x19)
                writes.push_back(command);
        EXPECT_EQ(writes, row.writes) << row.name;
        EXPECT_EQ(run.commands().back(), (Bytes{0x3F, 0x00, 0x00, 0x00, 0x00})) << row.name;
        EXPECT_EQ(run.rig.percentages(), row.percentages) << row.name;
    }
}

// After audio off the headset first reads pending (1) and at the next attempt idle (0). Attempt 0
// gives up before it switches audio on, which is why a single series of numbered polls is logged,
// all from attempt 1.
TEST(FwuTuningDFU, APendingLinkIsAskedAgainASecondLater)
{
    PipeMemoryState memory;
    memory.link.afterRelease = {1, 0};
    TuningRun run(memory);
    ASSERT_TRUE(run.run("SetNvs 10 1 5 0\n"));
    EXPECT_EQ(run.logged(5, "bring up audio link attempt: "),
              (std::vector<std::string>{"bring up audio link attempt: 0", "bring up audio link attempt: 1"}));
    EXPECT_EQ(run.logged(5, "Audio Link State after = "),
              (std::vector<std::string>{"Audio Link State after = pending", "Audio Link State after = idle"}));
    EXPECT_EQ(run.logged(5, "Audio Link State #"),
              (std::vector<std::string>{"Audio Link State #0 = pending", "Audio Link State #1 = pending",
                                        "Audio Link State #2 = established"}));
    EXPECT_EQ(run.headset->pipeMemory().memory.at(0x10), 5);
}

// Every failure: one report, "Device firmware upgrade failed", and the
// settings back as they were.
TEST(FwuTuningDFU, FailuresReportOnceAndPutTheSettingsBack)
{
    struct Row {
        const char* name;
        std::string file;
        std::vector<PipeFault> faults;
        uint8_t afterRequest;
        size_t commands; // pipe commands the headset received
        const char* logged;
    };
    // An afterRequest of 3 is a link that reads "failed", 2 one that comes up. The 27 faulty reads
    // are three write attempts with nine reads each; one fewer would let the last read confirm the
    // byte.
    const Row rows[] = {
        {"no SetNvs line", "; nothing\n", {}, 2, 0, ""},
        {"a token that is no number", "SetNvs 10 1 5 0\nSetNvs 11 2 6 zz\n", {}, 2, 0,
         "Tuning file refused: data byte is not a hexadecimal number: zz"},
        {"a count beyond the line", "SetNvs 10 1 5 0\nSetNvs 11 4 6 7 8\n", {}, 2, 0,
         "Tuning file refused: count 4 beyond the line's 3 data bytes"},
        {"the link fails", "SetNvs 10 1 5 0\n", {}, 3, 0, ""},
        {"writes not taken", "SetNvs 10 1 5 0\n", {{0x19, 0, PipeReaction::Refuse, 3}}, 2, 30, ""},
        {"reads never answered", "SetNvs 10 1 5 0\n", {{0x1A, 0, PipeReaction::Silent, 27}}, 2, 30, ""},
        {"read-back corrupt", "SetNvs 10 1 5 0\n", {{0x1A, 0, PipeReaction::Corrupt, 27}}, 2, 30, ""},
    };
    for (const Row& row : rows) {
        PipeMemoryState memory;
        memory.faults = row.faults;
        memory.link.afterRequest = row.afterRequest;
        TuningRun run(memory);
        EXPECT_FALSE(run.run(row.file)) << row.name;
        // The exact list is compared, so a second error report for the same failure would fail the
        // test.
        EXPECT_EQ(run.rig.errors(), std::vector<std::string>{"Device firmware upgrade failed"}) << row.name;
        EXPECT_EQ(run.commands().size(), row.commands) << row.name;
        EXPECT_EQ(run.settings(), std::make_pair(3u, 1u)) << row.name;
        // Where a message is given, it has to be the one line at level 2. Rows with an empty text
        // make no claim about that level.
        if (*row.logged)
            EXPECT_EQ(run.logged(2), std::vector<std::string>{row.logged}) << row.name;
        // Commands were sent, so the byte was tried. The line appears once because it is logged
        // after the last attempt, not after each.
        if (row.commands)
            EXPECT_EQ(run.logged(5, "Unable to write"),
                      std::vector<std::string>{"Unable to write and verify tuning data."})
                << row.name;
    }
}

// The first read runs into its timeout, and the second is confirmed. Four commands instead of five
// show that the driver reads again without writing the byte a second time.
TEST(FwuTuningDFU, ALateReadBackCountsAtTheNextRead)
{
    PipeMemoryState memory;
    memory.faults = {{0x1A, 0, PipeReaction::Late, 1}};
    TuningRun run(memory);
    ASSERT_TRUE(run.run("SetNvs 10 1 5 0\n"));
    EXPECT_EQ(run.commands().size(), 4u); // write, read (late), read, reset
}

// Tuning and headset components for another headset type are dropped; the
// rest keep their order.
TEST(FwuTuningDFU, FilterKeepsTheComponentsOfTheAttachedHeadset)
{
    TuningRun run;
    auto state = run.headset->state();
    state.values[0xC1] = 7; // headset type
    run.headset->setState(state);
    auto component = [](const char* type, uint16_t headsetId) {
        flashmanager::DFUComponent c{};
        c.pid = kPid;
        c.type = type;
        c.headsetId = headsetId;
        return c;
    };
    std::vector<flashmanager::DFUComponent> components = {component("tuning", 7), component("tuning", 3),
                                                          component("usb", 3), component("headset", 9),
                                                          component("headset", 7)};
    flashmanager::FwuTuningDFU driver(component("tuning", 7), {}, run.rig.root().string());
    driver.FilterDFUComponents(components, 0, "");
    // The size is asserted first because the indexed checks after it would read past the end of a
    // shorter list.
    ASSERT_EQ(components.size(), 3u);
    EXPECT_EQ(components[0].type, "tuning");
    EXPECT_EQ(components[1].type, "usb");
    EXPECT_EQ(components[2].type, "headset");
    EXPECT_EQ(components[2].headsetId, 7);
}

// Uses the same file as the direct run and expects the same memory, so a difference would point to
// the manager's side. The settings can be compared at once because update() has waited until the
// headset handled the last reports.
TEST(FwuTuningUpdate, TheTuningReachesTheHeadsetThroughFlashManager)
{
    TuningRun run;
    const auto update = run.update(kFile);
    ASSERT_EQ(update.started, 9);
    ASSERT_TRUE(update.ended);
    EXPECT_EQ(update.calls.back(), "Completed");
    EXPECT_EQ(update.count("Failed"), 0);
    EXPECT_EQ(run.headset->pipeMemory().memory,
              (std::map<uint16_t, uint8_t>{{0x0300, 0x11}, {0x0301, 0x22}, {0x020B, 0x05}, {0x020C, 0x06}}));
    EXPECT_EQ(run.settings(), std::make_pair(3u, 1u));
}

// A version byte that is refused or stays silent does not stop the reset, so such a fault could
// end in success. The faults set here therefore have to strike an ordinary byte.
TEST(FwuTuningUpdate, EachFailureAtEachPhaseEndsInOneFailed)
{
    struct Row {
        const char* name;
        std::string file;
        std::vector<PipeFault> faults;
        uint8_t afterRequest;
    };
    // The last line of the refused file asks for 9 bytes and has 3. The last two rows take the
    // headset away in the middle of the update, once at a write and once at a read.
    const Row rows[] = {
        {"refused file", "SetNvs 10 2 5\n;x\nSetNvs 10 9 1 2 3\n", {}, 2},
        {"link never up", kFile, {}, 3},
        {"a write not taken", kFile, {{0x19, 1, PipeReaction::Refuse, 3}}, 2},
        {"read-back silent", kFile, {{0x1A, 1, PipeReaction::Silent, 27}}, 2},
        // The version pair failing does not stop the reset: success.
        {"unplugged at a write", kFile, {{0x19, 1, PipeReaction::Unplug, 1}}, 2},
        {"gone for good at a read", kFile, {{0x1A, 0, PipeReaction::NeverReturn, 1}}, 2},
    };
    for (const Row& row : rows) {
        PipeMemoryState memory;
        memory.faults = row.faults;
        memory.link.afterRequest = row.afterRequest;
        TuningRun run(memory);
        const auto update = run.update(row.file);
        ASSERT_EQ(update.started, 9) << row.name;
        ASSERT_TRUE(update.ended) << row.name;
        // Three checks together: one Failed, no Completed beside it, and no call after it.
        EXPECT_EQ(update.count("Failed"), 1) << row.name;
        EXPECT_EQ(update.count("Completed"), 0) << row.name;
        EXPECT_EQ(update.calls.back(), "Failed") << row.name;
    }
}

} // namespace
