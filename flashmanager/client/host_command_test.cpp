/*
 * Runs the host-command wrapper against no command, an older command with just the base interface,
 * and a full one. A table gives each operation its expected results and the call the full double
 * must log, and one loop tries every row on all three targets. The remaining tests check what
 * result codes cannot show: output values left alone, the version text, and copies that go on
 * working after the original is gone.
 */
#include "flashmanager/client/host_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "flashmanager/client/client_test_doubles.h"

namespace {

using krvtest::client::FullCommand;
using krvtest::client::OlderCommand;

// One operation of the wrapper: its result as a number, and the call it must
// make on a command that has the interface (empty: none).
struct Operation {
    // Labels failures, and lets the loop pick out the rows whose expected result differs from the
    // rest.
    const char* name;
    std::function<int(HostCommand&)> run;
    // 5 for operations that return a code, 0 for the two that return a bool.
    int onEmpty;
    // Zero has two meanings here: success for setAudioState, false for isPeripheralDevice.
    int onOlder; // an IHostCommand without the extended interfaces
    // Compared as text with the double's log entry, which shows arguments for some calls and the
    // bare name for others.
    const char* call;
};

// Builds a temporary HostCommandInternal on the same command, so that its operations fit the
// table's HostCommand signature.
int internal(HostCommand& command, const std::function<int(HostCommandInternal&)>& run)
{
    HostCommandInternal copy(command);
    return run(copy);
}

const std::vector<Operation>& operations()
{
    // The lambdas use fresh locals as output values, so no row depends on what another row read.
    static const std::vector<Operation> table = {
        {"setAudioState", [](HostCommand& c) { return c.setAudioState(2); }, 5, 0, "setAudioState(2)"},
        {"isSupported", [](HostCommand& c) { return int(c.isSupported(19)); }, 0, 1, "isSupported(19)"},
        {"getBatteryLevel", [](HostCommand& c) { int l = 0; return c.getBatteryLevel(&l); }, 5, 5, "getBatteryLevel"},
        {"getAudioLinkState", [](HostCommand& c) { int s = 0; return c.getAudioLinkState(&s); }, 5, 5,
         "getAudioLinkState"},
        {"setVOIPBandwidth", [](HostCommand& c) { return c.setVOIPBandwidth(1); }, 5, 5, "setVOIPBandwidth"},
        {"setData", [](HostCommand& c) { return c.setData(9, {1, 2, 3}); }, 5, 5, "setData"},
        {"setAudioSensing", [](HostCommand& c) { return c.setAudioSensing(1); }, 5, 5, "setAudioSensing"},
        {"setSetIDWriteMode", [](HostCommand& c) { return internal(c, [](auto& i) { return i.setSetIDWriteMode(1); }); },
         5, 5, "setSetIDWriteMode"},
        {"isPeripheralDevice",
         [](HostCommand& c) { return internal(c, [](auto& i) { return int(i.isPeripheralDevice()); }); }, 0, 0,
         "isPeripheralDevice"},
        {"getHostDeviceProductId",
         [](HostCommand& c) { return internal(c, [](auto& i) { int p = 0; return i.getHostDeviceProductId(&p); }); }, 5,
         5, "getHostDeviceProductId"},
        {"getAudioSensing", [](HostCommand& c) { bool on = true; return c.getAudioSensing(&on); }, 5, 5,
         "getAudioSensing"},
        {"getVOIPBandwidth", [](HostCommand& c) { int v = 0; return c.getVOIPBandwidth(&v); }, 5, 5, "getVOIPBandwidth"},
        {"setSetID", [](HostCommand& c) { return internal(c, [](auto& i) { return i.setSetID(1, 2, 3, 4); }); }, 5, 5,
         "setSetID"},
        {"setHostDeviceDFUMode", [](HostCommand& c) { return internal(c, [](auto& i) { return i.setHostDeviceDFUMode(); }); },
         5, 5, "setHostDeviceDFUMode"},
        {"getComponentVersion",
         [](HostCommand& c) { return internal(c, [](auto& i) { uint32_t v = 0; return i.getComponentVersion(1, &v); }); },
         5, 5, "getComponentVersion"},
        // The Wirepath file transfer needs the newer command class: 5 on every double.
        {"OpenFileForWrite", [](HostCommand& c) { uint32_t h = 0; return c.OpenFileForWrite("f", 0, 4, &h); }, 5, 5,
         nullptr},
        {"WriteNextBlock", [](HostCommand& c) { return c.WriteNextBlock(1, 0, {1}); }, 5, 5, nullptr},
        {"CloseFile", [](HostCommand& c) { return c.CloseFile(1); }, 5, 5, nullptr},
        {"CloseFileWithCRC", [](HostCommand& c) { return c.CloseFileWithCRC(1, 2); }, 5, 5, nullptr},
        {"setLanguage", [](HostCommand& c) { return c.setLanguage(1033); }, 5, 5, nullptr},
        {"removePartition", [](HostCommand& c) { return c.removePartition(3); }, 5, 5, nullptr},
        {"getOTADFUReady", [](HostCommand& c) { uint32_t r = 0; return c.getOTADFUReady(&r); }, 5, 5, nullptr},
    };
    return table;
}

TEST(ClientHostCommand, OperationsOnEmptyOlderAndFullCommands)
{
    for (const auto& op : operations()) {
        // Adds the row's name to any failure reported in this pass.
        SCOPED_TRACE(op.name);
        HostCommand empty;
        EXPECT_EQ(op.run(empty), op.onEmpty);

        OlderCommand older;
        HostCommand onOlder(&older);
        EXPECT_EQ(op.run(onOlder), op.onOlder);
        // A result of 5 must come from the failed cast, before the device is reached.
        // isPeripheralDevice is named separately because its answer without the interface is 0.
        // setAudioState and isSupported are left out, as the older command does receive them.
        if (op.onOlder == 5 || (op.call && std::string(op.name) == "isPeripheralDevice")) {
            EXPECT_TRUE(older.log.take().empty()) << "the device was touched";
        }

        // New doubles for each row keep one row's calls out of the next row's log.
        FullCommand full; // answers 7 (true) through every interface
        // The wrapper gets only the base pointer; its run-time casts must find the other
        // interfaces from there.
        HostCommand onFull(static_cast<IHostCommand*>(&full));
        const int result = op.run(onFull);
        const auto calls = full.log.take();
        if (op.call) {
            // Exactly one entry is allowed, so an operation that called the device twice would
            // fail too.
            EXPECT_THAT(calls, ::testing::ElementsAre(op.call));
            // The double answers setAudioState with 0, and a bool turned into an int gives 1; the
            // other rows show the 7 unchanged.
            if (std::string(op.name) == "setAudioState")
                EXPECT_EQ(result, 0);
            else if (std::string(op.name) == "isSupported" || std::string(op.name) == "isPeripheralDevice")
                EXPECT_EQ(result, 1);
            else
                EXPECT_EQ(result, 7) << "the command's own result passes through";
        } else {
            // Even the full double is not of the newer class, so the Wirepath rows stop at the
            // cast and log nothing.
            EXPECT_EQ(result, 5);
            EXPECT_TRUE(calls.empty());
        }
    }
}

TEST(ClientHostCommand, GettersLeaveTheirValueWithoutTheInterface)
{
    OlderCommand older;
    HostCommand wrapper(&older);
    // The three starting values are all nonzero, so a stray reset to zero or false would show.
    bool sensing = true;
    int bandwidth = 3;
    uint32_t version = 77;
    EXPECT_EQ(wrapper.getAudioSensing(&sensing), 5);
    EXPECT_EQ(wrapper.getVOIPBandwidth(&bandwidth), 5);
    EXPECT_EQ(HostCommandInternal(wrapper).getComponentVersion(3, &version), 5);
    EXPECT_TRUE(sensing);
    EXPECT_EQ(bandwidth, 3);
    EXPECT_EQ(version, 77u);
}

TEST(ClientHostCommand, GetVersionTextAndResult)
{
    HostCommand empty;
    // Starts with text so that the clearing on an empty wrapper can be seen.
    std::wstring text = L"old";
    EXPECT_EQ(empty.getVersion(1, text), 5);
    EXPECT_EQ(text, L"");

    OlderCommand command;
    HostCommand wrapper(&command);
    EXPECT_EQ(wrapper.getVersion(2, text), 0);
    EXPECT_EQ(text, L"1.2.3");
    // The 256 is the size of the buffer that the wrapper offers.
    EXPECT_THAT(command.log.take(), ::testing::ElementsAre("getVersion(2,256)"));
    // Empty text with result 0 is a success; the result, not the text, tells it from a failure.
    command.version = L"";
    EXPECT_EQ(wrapper.getVersion(1, text), 0);
    EXPECT_EQ(text, L"");
    // The double has a text ready but reports 1, so the wrapper must return the 1 and leave the
    // text empty.
    command.versionResult = DMResult(1);
    command.version = L"9";
    EXPECT_EQ(wrapper.getVersion(1, text), 1);
    EXPECT_EQ(text, L"");
}

TEST(ClientHostCommand, CopiesOutliveTheOriginal)
{
    // Declared before the wrappers and so destroyed after them, as they hold no more than a
    // pointer to it.
    OlderCommand command;
    auto original = std::make_unique<HostCommand>(&command);
    HostCommand copy(*original);
    auto internalCopy = std::make_unique<HostCommandInternal>(*original);
    // The copies must still reach the command once the wrapper they came from is destroyed.
    original.reset();
    EXPECT_EQ(copy.setAudioState(1), 0);
    EXPECT_EQ(internalCopy->setAudioState(1), 0);
    HostCommand empty;
    // Assignment replaces the pointer with null, so the copy now answers 5 while internalCopy is
    // unaffected.
    copy = empty;
    EXPECT_EQ(copy.setAudioState(1), 5);
    empty.WPEnable(true); // nothing to switch: nothing happens
}

} // namespace
