// The Orvel command against the simulated Orvel device.

#include "devicecore/legacyhandlers/family_trace_lines.h"
#include "devicecore/legacyhandlers/orvel_command.h"
#include "devicecore/legacyhandlers/orvel_test_rig.h"
#include "testsupport/log_capture.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using krvtest::Bytes;
using krvtest::OrvelRig;

// The ready wait and the MOC mute window are measured on the product's clock:
// the steady clock, which a change of the wall clock cannot shorten or stretch.
TEST(OrvelCommand, ProductWaitsRunOnTheSteadyClock)
{
    // The product's reading is taken between two readings of the steady clock made by the test, so
    // it has to lie between them. Equal counts pass too, since two readings may fall on the same
    // tick.
    const KRVDeviceCore::OrvelWaits waits = KRVDeviceCore::OrvelWaits::real();
    const auto before = std::chrono::steady_clock::now();
    const auto now = waits.now();
    const auto after = std::chrono::steady_clock::now();
    EXPECT_LE(before.time_since_epoch().count(), now.time_since_epoch().count());
    EXPECT_LE(now.time_since_epoch().count(), after.time_since_epoch().count());
}

// Registration of kind 1 end to end: read report 4 until the device answers ready, clear 0xCF,
// sign on, then ask for the version. The rig's sleeps and reads are recorded, so the test can also
// prove what did not happen, such as a pause between two polls.
TEST(OrvelCommand, RegistrationWaitsForReadyThenSignsOnInOrder)
{
    OrvelRig rig(3); // the third read of 0xCF answers ready
    ASSERT_EQ(rig.command->registerCommand(1), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.orvel->featureReads(4), 3u) << "the read before clearing, then two polls";
    EXPECT_TRUE(rig.sleeps.empty()) << "the polls follow each other without a pause";
    // 0xCF cleared; then the first output write signs on (0x8D, then 0x8F),
    // 0x8D once more, and the version request 0xF2 pulsed.
    EXPECT_EQ(rig.orvel->featureWrites(), (std::vector<Bytes>{{0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
    // In byte 1, 0x8D is bit 0x02 and 0x8F is bit 0x04, so the reports go from 0x02 to 0x02 | 0x04
    // = 0x06. Writing 0x8D once more changes no bit and repeats 0x06. The pulse of 0xF2 is bit
    // 0x04 of byte 2, set in the fourth report and cleared in the fifth.
    EXPECT_EQ(rig.outputs(), (std::vector<Bytes>{{0x02, 0x02, 0x00, 0, 0, 0, 0, 0, 0},
                                                 {0x02, 0x06, 0x00, 0, 0, 0, 0, 0, 0},
                                                 {0x02, 0x06, 0x00, 0, 0, 0, 0, 0, 0},
                                                 {0x02, 0x06, 0x04, 0, 0, 0, 0, 0, 0},
                                                 {0x02, 0x06, 0x00, 0, 0, 0, 0, 0, 0}}));
    // Kind 1 signs on without claiming the device for itself; compare kind 13 in the next test,
    // which does set this flag.
    EXPECT_FALSE(rig.command->getIsExclusive());
    // All the device received, in order: the clear of 0xCF before any output.
    std::vector<std::pair<sim::Operation, Bytes>> received;
    // The checks above look at feature writes and output writes apart, which says nothing about
    // how the two interleave. The model keeps both kinds in one list, and that list shows the
    // clear standing before the first output.
    for (const auto& w : rig.model->writes())
        received.emplace_back(w.operation, w.bytes);
    const auto out = sim::Operation::Write;
    EXPECT_EQ(received, (std::vector<std::pair<sim::Operation, Bytes>>{
                            {sim::Operation::SetFeature, {0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                            {out, {0x02, 0x02, 0x00, 0, 0, 0, 0, 0, 0}},
                            {out, {0x02, 0x06, 0x00, 0, 0, 0, 0, 0, 0}},
                            {out, {0x02, 0x06, 0x00, 0, 0, 0, 0, 0, 0}},
                            {out, {0x02, 0x06, 0x04, 0, 0, 0, 0, 0, 0}},
                            {out, {0x02, 0x06, 0x00, 0, 0, 0, 0, 0, 0}}}));
}

// Three ways a registration is refused, each in its own block with a new rig, so that neither the
// recorded writes nor the exclusive flag of one case can leak into the next.
TEST(OrvelCommand, SignOnFailuresTouchNothingThatMatters)
{
    {
        OrvelRig rig;
        EXPECT_EQ(rig.command->registerCommand(3), DM_RESULT_ERROR);
        // An absence can only be checked once the model has gone idle; a write still on its way
        // would otherwise be missed and the check would pass for the wrong reason.
        rig.model->waitIdle();
        EXPECT_TRUE(rig.model->writes().empty());
        // Not even report 4 is read: kind 3 is turned down before the ready wait begins.
        EXPECT_EQ(rig.orvel->featureReads(4), 0u);
        EXPECT_TRUE(rig.outputs().empty());
        EXPECT_FALSE(rig.command->getIsExclusive());
    }
    {
        OrvelRig rig(0); // never ready
        EXPECT_EQ(rig.command->registerCommand(13), DM_RESULT_ERROR);
        // The flag is set before the ready wait and stays set when that wait gives up. A caller
        // can therefore not take getIsExclusive() as a sign that registration succeeded.
        EXPECT_TRUE(rig.command->getIsExclusive());
        EXPECT_TRUE(rig.outputs().empty()) << "0x8D is not written";
    }
    {
        OrvelRig rig;
        rig.command->setDFUMode(true);
        // Kinds 1 and 2 register successfully in other tests here, so their refusal in this block
        // comes from the DFU mode and not from the kind.
        for (int kind : {1, 2, 4})
            EXPECT_EQ(rig.command->registerCommand(kind), DM_RESULT_ERROR);
        rig.model->waitIdle();
        EXPECT_TRUE(rig.model->writes().empty());
    }
}

// One output report holds many usages at once, so changing a single usage sends the last values of
// all the others along with it. If one were forgotten, a Flash would also stop the ring.
TEST(OrvelCommand, OutputReportsCarryEveryUsageLastWritten)
{
    OrvelRig rig;
    ASSERT_EQ(rig.command->setRing(true), DM_RESULT_SUCCESS);
    ASSERT_EQ(rig.command->Flash(), DM_RESULT_SUCCESS);
    const auto out = rig.outputs();
    // An assertion rather than an expectation, because the lines below index out[0] to out[5] and
    // must not run on a shorter list.
    ASSERT_EQ(out.size(), 6u);
    // 0x8D, 0x8F, ring off, ring on, then Flash's set and clear with ring on.
    // The first output of an unregistered command signs on: 0x8D, then 0x8F.
    EXPECT_EQ(out[0], (Bytes{0x02, 0x02, 0x00, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(out[1], (Bytes{0x02, 0x06, 0x00, 0, 0, 0, 0, 0, 0}));
    // Turning the ring on starts by writing it off. The bit is already clear here, so this report
    // has the same bytes as the one before, yet it is still sent.
    EXPECT_EQ(out[2], (Bytes{0x02, 0x06, 0x00, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(out[3], (Bytes{0x02, 0x0E, 0x00, 0, 0, 0, 0, 0, 0}));
    // Ring is bit 0x08 of byte 1 and Flash bit 0x80: 0x06 | 0x08 = 0x0E while ringing, 0x0E | 0x80
    // = 0x8E while Flash is set, then 0x0E again. The ring bit survives both halves of the pulse.
    EXPECT_EQ(out[4], (Bytes{0x02, 0x8E, 0x00, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(out[5], (Bytes{0x02, 0x0E, 0x00, 0, 0, 0, 0, 0, 0}));
}

TEST(OrvelCommand, AudioSourceIsAValueThatLaterReportsCarry)
{
    // Ring, switch the audio source, stop ringing: every write reaches the
    // device, the source travelling as the eight-bit value from bit 4 of byte 2.
    OrvelRig rig;
    ASSERT_EQ(rig.command->setRing(true), DM_RESULT_SUCCESS);
    ASSERT_EQ(rig.command->setAudioSource(3), DM_RESULT_SUCCESS);
    ASSERT_EQ(rig.command->setRing(false), DM_RESULT_SUCCESS);
    EXPECT_EQ(rig.command->getAudioSource(), 3u);
    // The source 3 shifted up by four bits is 0x30 in byte 2. After the two sign-on reports,
    // turning the ring on takes two reports, off then on, while turning it off takes one; that
    // last report clears 0x08 in byte 1 and keeps the 0x30.
    EXPECT_EQ(rig.outputs(), (std::vector<Bytes>{{0x02, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0},
                                                 {0x02, 0x06, 0x00, 0x00, 0, 0, 0, 0, 0},
                                                 {0x02, 0x06, 0x00, 0x00, 0, 0, 0, 0, 0},
                                                 {0x02, 0x0E, 0x00, 0x00, 0, 0, 0, 0, 0},
                                                 {0x02, 0x0E, 0x30, 0x00, 0, 0, 0, 0, 0},
                                                 {0x02, 0x06, 0x30, 0x00, 0, 0, 0, 0, 0}}));
}

// Unlike setRing, setAudioSource on an unregistered command sends just its own report. Bits 0x02
// and 0x04 of byte 1, which a sign-on would set, stay clear.
TEST(OrvelCommand, AudioSourceAsTheFirstWriteDoesNotSignOn)
{
    OrvelRig rig;
    ASSERT_EQ(rig.command->setAudioSource(0x21), DM_RESULT_SUCCESS);
    // The value straddles two bytes: 0x21 << 4 = 0x210, so the low digit 1 lands in the upper half
    // of byte 2 as 0x10 and the high digit 2 in the lower half of byte 3 as 0x02.
    EXPECT_EQ(rig.outputs(), (std::vector<Bytes>{{0x02, 0x00, 0x10, 0x02, 0, 0, 0, 0, 0}}));
}

TEST(OrvelCommand, ReleaseNumberIsLowerCaseHexadecimal)
{
    // The first two values have a leading zero digit, which must not appear in the text: 0x0123
    // reads "123", not "0123". The letters in the first and third show the lower case.
    for (const auto& [version, expected] : {std::pair{uint16_t{0x01AB}, L"1ab"}, std::pair{uint16_t{0x0123}, L"123"},
                                            std::pair{uint16_t{0xBEEF}, L"beef"}}) {
        // The version belongs to the simulated device and is given when the rig is built, so each
        // value needs a rig of its own.
        OrvelRig rig(1, sim::families::orvelUsageRows(), version);
        wchar_t text[8] = {};
        ASSERT_EQ(rig.command->getVersion(1, text, 8), DM_RESULT_SUCCESS);
        EXPECT_EQ(std::wstring(text), expected);
    }
}

TEST(OrvelCommand, FailedMocMuteReadLeavesTheWindowClosed)
{
    // The read fails; a retry within the second still changes the device.
    OrvelRig rig;
    // Construction itself starts the mute window, so without this step the first call would be
    // dropped with a success code and would never reach the failing read.
    rig.advance(2s);
    rig.orvel->setFeature(0x09, 0);
    // The last argument limits the failure to one read of report 5. The second call then meets a
    // working device.
    rig.model->failReport(sim::Operation::GetFeature, 5, 87, 1);
    EXPECT_EQ(rig.command->setMOCMute(true), DM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(rig.command->setMOCMute(true), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    // The success code of the retry proves nothing by itself, because a call dropped inside the
    // window also answers success. Only the recorded feature write shows that the failed attempt
    // did not start the window.
    EXPECT_EQ(rig.orvel->featureWrites().size(), 1u) << "the retry was not dropped";
}

// The new call-mute state depends on the one the device holds, so each case puts a state into the
// device first and reads it back after the call.
TEST(OrvelCommand, HeadsetMuteFollowsTheCallMuteState)
{
    struct Case {
        bool mute;
        uint32_t state;
        uint32_t expected;
    };
    // Muting adds 0x04 in both cases, but 0x01 only when 0x02 is not already there: 0x00 becomes
    // 0x05, 0x02 becomes 0x06. Unmuting takes 0x05 back to 0x00, while 0x0F is left exactly as it
    // was.
    for (const Case& c : {Case{true, 0x00, 0x05}, Case{true, 0x02, 0x06}, Case{false, 0x05, 0x00},
                          Case{false, 0x0F, 0x0F}}) {
        OrvelRig rig;
        rig.orvel->setFeature(0x90, c.state);
        EXPECT_EQ(rig.command->setHeadsetMute(c.mute), DM_RESULT_SUCCESS);
        rig.model->waitIdle();
        EXPECT_EQ(rig.orvel->feature(0x90), c.expected) << c.mute << " " << c.state;
    }
}

TEST(OrvelCommand, HeadsetMuteOnAMobileCallGoesToTheMocMute)
{
    // Call-mute state 0x3F: muting asks for setMOCMute(false), which finds
    // 0x09 on and so writes it and pulses the mute switch; the call-mute
    // state itself is left alone. Unmuting does nothing.
    OrvelRig rig;
    rig.advance(2s); // past the MOC mute window after construction
    rig.orvel->setFeature(0x90, 0x3F);
    rig.orvel->setFeature(0x09, 1);
    // The unmute has to come first: the model's list of writes only grows, so the empty list below
    // could not be checked after the mute has written.
    EXPECT_EQ(rig.command->setHeadsetMute(false), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_TRUE(rig.model->writes().empty());
    EXPECT_EQ(rig.command->setHeadsetMute(true), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_EQ(rig.orvel->feature(0x90), 0x3Fu);
    // Asserted because the next line reads the first write; byte 0 of a report is its number.
    ASSERT_EQ(rig.orvel->featureWrites().size(), 1u);
    EXPECT_EQ(rig.orvel->featureWrites()[0][0], 0x05) << "the MOC flags report";
    EXPECT_FALSE(rig.outputs().empty()) << "the mute switch pulse";
}

TEST(OrvelCommand, AudioStateReadsTheAudioValue)
{
    // 0xA1 read as a value: 1 is on, anything else (2 here) off.
    OrvelRig rig;
    // The answer is 1 or 2, never 0. As state starts at 0 in each round, a getter that returned
    // success without filling it in would be caught.
    for (const auto& [value, expected] : {std::pair{1u, 1}, std::pair{2u, 2}, std::pair{0u, 2}}) {
        rig.orvel->setFeatureAsValue(0xA1, value);
        int32_t state = 0;
        EXPECT_EQ(rig.command->getAudioState(&state), DM_RESULT_SUCCESS) << value;
        EXPECT_EQ(state, expected) << value;
    }
}

// Hook and ForceHook differ when 0xDE is on: Hook leaves the pulse out and says so in its result,
// ForceHook pulses regardless. With 0xDE off, as in the table at the end of these tests, Hook
// answers success.
TEST(OrvelCommand, HookWithDeviceHookEnabledDoesNotPulse)
{
    OrvelRig rig;
    rig.orvel->setFeature(0xDE, 1);
    EXPECT_EQ(rig.command->Hook(true), DM_RESULT_NOT_SUPPORTED);
    rig.model->waitIdle();
    // "Not supported" does not mean that nothing happened: 0x17 has been written and the 100 ms
    // pause taken before Hook returns. Only the output pulse is missing.
    EXPECT_EQ(rig.orvel->feature(0x17), 1u);
    EXPECT_EQ(rig.sleeps, (std::vector<std::chrono::milliseconds>{100ms}));
    EXPECT_TRUE(rig.outputs().empty());
    EXPECT_EQ(rig.command->ForceHook(true), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    // The history has one entry for each output report: two for the sign-on, both with 0xD2 at 0,
    // then 1 and 0 for the pulse. A sign-on appears here because Hook sent no output before.
    EXPECT_EQ(rig.orvel->outputHistory(0xD2), (std::vector<uint32_t>{0, 0, 1, 0})) << "sign-on writes, then one pulse";
}

TEST(OrvelCommand, MocStatesAndMuteWindow)
{
    OrvelRig rig;
    rig.orvel->setFeature(0x09, 1);
    rig.orvel->setFeature(0x2A, 1);
    // Two flags on, two bits set: 0x10 | 0x01 = 0x11.
    EXPECT_EQ(rig.command->getMOCStates(), 0x11u);

    rig.orvel->setFeature(0x09, 0);
    // A dropped change answers success like a real one, so throughout this test the number of
    // feature writes, not the result, tells the two apart.
    EXPECT_EQ(rig.command->setMOCMute(true), DM_RESULT_SUCCESS) << "dropped, too soon after construction";
    rig.model->waitIdle();
    EXPECT_TRUE(rig.orvel->featureWrites().empty());
    rig.advance(2s);
    EXPECT_EQ(rig.command->setMOCMute(true), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_EQ(rig.orvel->featureWrites().size(), 1u);
    EXPECT_EQ(rig.command->setMOCMute(true), DM_RESULT_SUCCESS) << "dropped inside the window";
    rig.model->waitIdle();
    EXPECT_EQ(rig.orvel->featureWrites().size(), 1u);

    // The window's edge, with the clock standing still between looks (the
    // switch pulse's pause moves it on): a change 1.000 s after the last one
    // is dropped, one 1.001 s after it goes.
    rig.step = std::chrono::microseconds(0);
    rig.advance(2s);
    // With the step at zero, this is also the time that setMOCMute reads at its start, and the
    // edge below is measured from it.
    const auto changedAt = rig.now;
    EXPECT_EQ(rig.command->setMOCMute(true), DM_RESULT_SUCCESS);
    // The pulse has moved the clock on. Had it gone past the edge, the next line would turn the
    // clock back instead of forward, and the test would mean nothing.
    ASSERT_LT(rig.now, changedAt + 1000ms);
    rig.now = changedAt + 1000ms;
    EXPECT_EQ(rig.command->setMOCMute(true), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_EQ(rig.orvel->featureWrites().size(), 2u) << "1.000 s later: dropped";
    // This call comes 1 ms after a dropped one and still goes through, so a dropped call does not
    // start the window again. It also shows that the window counts from before the pulse's pause;
    // counted from its end, 1.001 s would still be inside.
    rig.advance(1ms);
    EXPECT_EQ(rig.command->setMOCMute(true), DM_RESULT_SUCCESS);
    rig.model->waitIdle();
    EXPECT_EQ(rig.orvel->featureWrites().size(), 3u) << "1.001 s later: changed";
}

TEST(OrvelCommand, FailuresAreReportedNotHidden)
{
    OrvelRig rig;
    rig.model->failReport(sim::Operation::GetFeature, 5, 1);
    // Starts as true so that the last check can tell a cleared value from one left alone: on
    // failure getMute hands back false, not whatever the caller had there.
    bool muted = true;
    EXPECT_NE(rig.command->getMute(&muted), DM_RESULT_SUCCESS);
    EXPECT_FALSE(muted);
}

TEST(OrvelCommand, FailedReadsGiveTheirOwnCodeAndWriteNothing)
{
    // Reads of the flag and value reports fail with "invalid parameter",
    // which the usage layer gives as 3: each operation answers 3.
    const struct {
        const char* name;
        // Takes the command as an argument, since every case runs on a rig built inside the loop.
        std::function<DMResult(KRVDeviceCore::OrvelCommand&)> call;
    } kCases[] = {
        {"getAudioState", [](auto& c) { int32_t state = 0; return c.getAudioState(&state); }},
        {"getMute", [](auto& c) { bool muted = false; return c.getMute(&muted); }},
        {"setHeadsetMute(true)", [](auto& c) { return c.setHeadsetMute(true); }},
        {"setHeadsetMute(false)", [](auto& c) { return c.setHeadsetMute(false); }},
        {"setMOCMute", [](auto& c) { return c.setMOCMute(true); }},
    };
    for (const auto& c : kCases) {
        OrvelRig rig;
        rig.advance(2s); // past the MOC mute window after construction
        // Both reports are made to fail, with no limit on the number of times, so each operation
        // meets the error whichever of the two it reads first.
        rig.model->failReport(sim::Operation::GetFeature, 5, 87);
        rig.model->failReport(sim::Operation::GetFeature, 6, 87);
        EXPECT_EQ(c.call(*rig.command), DM_RESULT_INVALID_ARGUMENT) << c.name;
        rig.model->waitIdle();
        // The setters read before they write. If the read fails they must stop there, because a
        // new state worked out from a value that never arrived would overwrite the device's real
        // one.
        EXPECT_TRUE(rig.model->writes().empty()) << c.name;
    }
}

// Two threads ring and two change the MOC mute, all through one command and so through one output
// report. The interleaving differs from run to run, so no exact sequence is expected; the test
// asks that all threads finish and that output was sent.
TEST(OrvelCommand, ConcurrentCallersShareTheOutputObject)
{
    OrvelRig rig;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                if (t % 2)
                    rig.command->setRing(i % 2 == 0);
                else
                    rig.command->setMOCMute(i % 2 == 0);
            }
        });
    // Joined before the rig goes out of scope, since the threads hold it by reference.
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(rig.outputs().empty());
}

TEST(OrvelCommand, ConcurrentSettingsMuteAndCallControl)
{
    // Settings, mute and call control from several threads at once: every
    // call succeeds and the device ends with a whole report each time.
    OrvelRig rig;
    rig.advance(2s);
    // Atomic because all four threads may add to it; it is read only after the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                DMResult result = DM_RESULT_SUCCESS;
                uint32_t value = 0;
                bool muted = false;
                int32_t state = 0;
                // One job for each thread. Threads 2 and 3 alternate reading and writing: thread 2
                // mutes at i = 0 and 4, unmutes at 2 and 6, and calls getMute at odd i; thread 3
                // sends Flash at even i and reads the audio state at odd i.
                switch (t) {
                case 0: result = rig.command->setVOIPRingVolume(static_cast<uint32_t>(i % 3)); break;
                case 1: result = rig.command->getVOIPRingVolume(&value); break;
                case 2: result = i % 2 ? rig.command->getMute(&muted) : rig.command->setHeadsetMute(i % 4 == 0); break;
                default: result = i % 2 ? rig.command->getAudioState(&state) : rig.command->Flash(); break;
                }
                if (result != DM_RESULT_SUCCESS)
                    ++failures;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // A whole report is nine bytes, its number and eight bytes of data.
    for (const auto& report : rig.outputs())
        EXPECT_EQ(report.size(), 9u);
}

// Each operation answers its code and writes exactly its lines, in order:
// "entry" and "exit " at trace level under its qualified name and the logger
// "<>", with the traces of what it calls inside; isLineConnected writes none.
TEST(OrvelCommand, EveryOperationAnswersAndTracesUnderItsName)
{
    using namespace krvtest::families;
    struct Case {
        const char* name;
        // Returns int so that result codes, flags and plain values fit one column; operations
        // without a result return 0 from their lambda.
        std::function<int(KRVDeviceCore::OrvelCommand&)> call;
        int expected;
        Lines lines;
    };
    // Shared by the two raw report rows: a length of 0 makes GetInputReport refuse it, the full 9
    // bytes make SetOutputReport send it.
    uint8_t report[9] = {0x02};
    bool flag = false;
    uint32_t number = 0;
    int32_t state = 0;
    wchar_t text[16] = {};
    uint8_t serial[8] = {};
    constexpr int kOk = DM_RESULT_SUCCESS, kNo = DM_RESULT_NOT_SUPPORTED;
    // Builds the expected lines of one operation: its own entry and exit under the qualified name,
    // with the lines of nested calls between them.
    const auto o = [](const char* op, const Lines& inside = {}) {
        return krvtest::scopeLines("<>", std::string("KRVDeviceCore::OrvelCommand::") + op, inside);
    };
    // Kept apart because two rows need it: setMuteState itself, and SetHeadsetMute, which gets
    // there through setHeadsetMute. The order shows a read, a write of the new state, then the
    // mute switch.
    const Lines setMuteState =
        o("setMuteState", krvtest::joinLines({o("getCallMuteState"), o("setCallMuteState"), o("SendOCMuteSwitch")}));
    // The order of the rows matters, since each leaves its state to the next. setRing comes first
    // and so is the row that shows the sign-on. The early setHeadsetMute(false) finds nothing to
    // change and calls nothing further; by the time SetHeadsetMute(false) runs,
    // setCallMuteState(1) has left a state to clear, so the nested calls appear.
    const Case cases[] = {
        // IHostCommand
        // The first output write signs on exclusively.
        {"setRing", [](auto& c) { return c.setRing(false); }, kOk, o("setRing", o("InitSignOnExclusive"))},
        {"getAudioState", [&](auto& c) { return c.getAudioState(&state); }, kOk, o("getAudioState")},
        {"setAudioState", [](auto& c) { return c.setAudioState(1); }, kOk, o("setAudioState", o("setAudioEnable"))},
        {"setAudioState(3)", [](auto& c) { return c.setAudioState(3); }, kNo, o("setAudioState")},
        {"getMute", [&](auto& c) { return c.getMute(&flag); }, kOk, o("getMute")},
        {"isSupported", [](auto& c) { return c.isSupported(13); }, 1, o("isSupported")},
        {"getVersion", [&](auto& c) { return c.getVersion(4, text, 16); }, kNo, o("getVersion")},
        {"registerCommand(2)", [](auto& c) { return c.registerCommand(2); }, kOk,
         o("registerCommand", krvtest::joinLines({o("SetSignOn"), o("ReleaseDeviceUsage")}))},
        // IHostCommandExt
        {"getBatteryLevel", [&](auto& c) { return c.getBatteryLevel(&number); }, kOk, o("getBatteryLevel")},
        {"getHeadsetsInConference", [&](auto& c) { return c.getHeadsetsInConference(&number); }, kOk,
         o("getHeadsetsInConference")},
        {"setHeadsetMute", [](auto& c) { return c.setHeadsetMute(false); }, kOk, o("setHeadsetMute")},
        {"getHeadsetType", [&](auto& c) { return c.getHeadsetType(&number); }, kOk, o("getHeadsetType")},
        {"sendVersionRequest", [](auto& c) { return c.sendVersionRequest(); }, kOk, o("sendVersionRequest")},
        {"isLineActive", [&](auto& c) { return c.isLineActive(2, &flag); }, kNo, o("isLineActive")},
        {"isHeadsetDocked", [&](auto& c) { return c.isHeadsetDocked(&flag); }, kOk, o("isHeadsetDocked")},
        {"isConstant", [](auto& c) { return c.isConstant(0xD0); }, 0, o("isConstant", krvtest::scopeLines("DeviceManager", "KRVDeviceCore::DeviceAttributes::IsConstant"))},
        {"setActiveLink", [](auto& c) { return c.setActiveLink(0, true); }, kNo, o("setActiveLink")},
        {"hold", [](auto& c) { return c.hold(0, true); }, kNo, o("hold")},
        {"getHoldState", [&](auto& c) { return c.getHoldState(0, &flag); }, kNo, o("getHoldState")},
        {"getAudioLinkState", [&](auto& c) { return c.getAudioLinkState(&number); }, kNo, o("getAudioLinkState")},
        {"getHeadsetProductName", [&](auto& c) { return c.getHeadsetProductName(text, 16); }, kNo,
         o("getHeadsetProductName")},
        {"getAudioLocation", [&](auto& c) { return c.getAudioLocation(&number); }, kNo, o("getAudioLocation")},
        {"getBatteryInfo", [&](auto& c) { return c.getBatteryInfo(&number, &number, &number); }, kNo,
         o("getBatteryInfo")},
        {"sendSerialNumberReq", [](auto& c) { return c.sendSerialNumberReq(1); }, kNo, o("sendSerialNumberReq")},
        {"getSerialNumber", [&](auto& c) { return c.getSerialNumber(1, serial, &number); }, kNo, o("getSerialNumber")},
        {"getProximity", [](auto& c) { return c.getProximity(); }, kNo, o("getProximity")},
        {"enableProximity", [](auto& c) { return c.enableProximity(true); }, kNo, o("enableProximity")},
        {"getHeadsetState", [&](auto& c) { return c.getHeadsetState(&number); }, kNo, o("getHeadsetState")},
        {"HeadsetPairing", [](auto& c) { return c.HeadsetPairing(true); }, kNo, o("HeadsetPairing")},
        // IOrvelCommand
        {"getAudioSource", [](auto& c) { return c.getAudioSource(); }, 0, o("getAudioSource")},
        {"setAudioSource", [](auto& c) { return c.setAudioSource(1); }, kOk, o("setAudioSource")},
        {"getMuteState(mask)", [](auto& c) { return c.getMuteState(1u); }, 0, o("getMuteState", o("getCallMuteState"))},
        {"setMuteState", [](auto& c) { return c.setMuteState(1u, true); }, 1,
         setMuteState},
        {"getCallMuteState", [](auto& c) { return c.getCallMuteState(); }, 1, o("getCallMuteState")},
        {"setCallMuteState", [](auto& c) { return c.setCallMuteState(1); }, kOk, o("setCallMuteState")},
        {"getDeviceState", [](auto& c) { c.getDeviceState(); return 0; }, 0, o("getDeviceState")},
        {"VOIPLink", [](auto& c) { return c.VOIPLink(true); }, 1, o("VOIPLink")},
        {"GetInputReport", [&](auto& c) { return c.GetInputReport(report, 0); }, DM_RESULT_INVALID_ARGUMENT,
         o("GetInputReport")},
        {"SetOutputReport", [&](auto& c) { return c.SetOutputReport(report, 9); }, kOk,
         o("SetOutputReport", o("WriteOutputCT"))},
        // IOrvelCommandInternal, the part that reaches the device
        {"ResetDeviceStateRequest", [](auto& c) { c.ResetDeviceStateRequest(); return 0; }, 0,
         o("ResetDeviceStateRequest")},
        {"getMuteState()", [](auto& c) { return c.getMuteState(); }, 1, o("getMuteState", o("getCallMuteState"))},
        {"getDECTMode", [](auto& c) { return c.getDECTMode(); }, 0, o("getDECTMode")},
        {"getMOCStates", [](auto& c) { return c.getMOCStates(); }, 0, o("getMOCStates")},
        {"getMOCWindowsSpeaker", [](auto& c) { return c.getMOCWindowsSpeaker(); }, 0, o("getMOCWindowsSpeaker")},
        {"getMOCWindowsMicrophone", [](auto& c) { return c.getMOCWindowsMicrophone(); }, 0,
         o("getMOCWindowsMicrophone")},
        {"setI2CEnabled", [](auto& c) { return c.setI2CEnabled(true); }, kOk, o("setI2CEnabled")},
        // IMOCCommand
        {"Hook", [](auto& c) { return c.Hook(true); }, kOk, o("Hook")},
        {"Flash", [](auto& c) { return c.Flash(); }, kOk, o("Flash")},
        {"SetHeadsetMute", [](auto& c) { return c.SetHeadsetMute(false); }, kOk, o("SetHeadsetMute", o("setHeadsetMute", setMuteState))},
        {"getMOCHook", [](auto& c) { return c.getMOCHook(); }, 1, o("getMOCHook")},
        {"setMOCHook", [](auto& c) { return c.setMOCHook(true); }, kOk, o("setMOCHook")},
        {"getMOCMute", [](auto& c) { return c.getMOCMute(); }, 0, o("getMOCMute")},
        {"setMOCMute", [](auto& c) { return c.setMOCMute(true); }, kOk, o("setMOCMute")},
        {"getMOCRing", [](auto& c) { return c.getMOCRing(); }, 0, o("getMOCRing")},
        {"setMOCRing", [](auto& c) { return c.setMOCRing(true); }, kOk, o("setMOCRing")},
        {"getMOCSpeaker", [](auto& c) { return c.getMOCSpeaker(); }, 0, o("getMOCSpeaker")},
        {"setMOCSpeaker", [](auto& c) { return c.setMOCSpeaker(true); }, kOk, o("setMOCSpeaker")},
        {"getMOCOnLine", [](auto& c) { return c.getMOCOnLine(); }, 0, o("getMOCOnLine")},
        {"setMOCOnLine", [](auto& c) { return c.setMOCOnLine(true); }, kOk, o("setMOCOnLine")},
        {"getMOCHookDropped", [](auto& c) { return c.getMOCHookDropped(); }, 0, o("getMOCHookDropped")},
        {"setMOCHookDropped", [](auto& c) { return c.setMOCHookDropped(true); }, kOk, o("setMOCHookDropped")},
        {"getMOCHookPending", [](auto& c) { return c.getMOCHookPending(); }, 0, o("getMOCHookPending")},
        {"setMOCHookPending", [](auto& c) { return c.setMOCHookPending(true); }, kOk, o("setMOCHookPending")},
        {"ForceHook", [](auto& c) { return c.ForceHook(true); }, kOk, o("ForceHook")},
        {"Reject", [](auto& c) { return c.Reject(); }, kOk, o("Reject")},
        {"SendDTMFKey", [](auto& c) { return c.SendDTMFKey(1); }, kNo, o("SendDTMFKey")},
        {"CallRedial", [](auto& c) { return c.CallRedial(); }, kNo, o("CallRedial")},
        // IAudioSense, IVOIPCall
        {"getWindowsMicrophone", [](auto& c) { return c.getWindowsMicrophone(); }, 0, o("getWindowsMicrophone")},
        {"getWindowsSpeaker", [](auto& c) { return c.getWindowsSpeaker(); }, 0, o("getWindowsSpeaker")},
        {"setVOIPCallActive", [](auto& c) { return c.setVOIPCallActive(true); }, kOk, o("setVOIPCallActive")},
    };
    // One device for the whole table, in this order.
    OrvelRig device;
    // Both loggers are needed: isConstant also traces under "DeviceManager", inside its own entry
    // and exit.
    krvtest::ComponentLoggers loggers({"<>", "DeviceManager"});
    krvtest::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so that the comparison sees only the lines of that one call.
        log.clear();
        EXPECT_EQ(c.call(*device.command), c.expected);
        EXPECT_EQ(loggedLines(log), c.lines);
    }
    log.clear();
    bool connected = false;
    EXPECT_EQ(device.command->isLineConnected(0, &connected), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(loggedLines(log), Lines{});

    // Construction traces; Release writes only the destructor's step.
    log.clear();
    // Created with new because it ends through Release, after which the pointer must not be used.
    // The log is cleared in between so that the lines of construction and of release are checked
    // apart.
    auto* other = new KRVDeviceCore::OrvelCommand(device.device);
    EXPECT_EQ(loggedLines(log), o("OrvelCommand"));
    log.clear();
    other->Release();
    EXPECT_EQ(loggedLines(log), o("ReleaseDeviceUsage"));
}

} // namespace
