/*
 * Checks Device and the wrappers around it from three sides: the references they hold on a fake
 * device, the neutral answers they give over no device, and the trace lines they write. The
 * reference tests read the fake's counters after each construction, copy, move and destruction.
 * The tracing tests install capture as the module log callback, clear the shared lines, run an
 * operation and compare what was collected. capture takes linesLock, which is not recursive, so no
 * traced call, destructors included, may run while a test holds that lock.
 */
#include "flashmanager/client/device.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "flashmanager/client/client_test_doubles.h"
#include "flashmanager/client/device_attributes.h"
#include "flashmanager/client/device_events.h"
#include "flashmanager/client/device_manager.h"
#include "flashmanager/client/device_utility.h"
#include "flashmanager/client/host_command.h"
#include "flashmanager/manager/module_log.h"

namespace {

using krvtest::client::FakeDevice;
using krvtest::client::OlderCommand;

// A Device takes over the reference it is built with and does not add one for itself. Its listener
// and events wrappers each add their own, so one wrapped device counts 1 + 2 = 3.
TEST(ClientDevice, ReferencesTakenOverCopiedAndReleased)
{
    FakeDevice device; // comes with one reference for us
    {
        Device wrapped(&device);
        EXPECT_EQ(device.refs, 3); // + DeviceListener + DeviceEvents
        {
            // A copy shares the wrappers of its source, so it adds a single reference for itself
            // (3 to 4) and not another three.
            Device copy = wrapped;
            EXPECT_EQ(device.refs, 4);
        }
        EXPECT_EQ(device.refs, 3);
        // A move passes the references on without touching the count, and leaves the source empty,
        // so its destructor has nothing to release.
        Device moved(std::move(wrapped));
        EXPECT_EQ(device.refs, 3);
        EXPECT_TRUE(wrapped.empty());
        Device assigned;
        // The empty target held no reference to this device, so copy assignment shows only the one
        // reference the new holder takes: 3 to 4.
        assigned = moved;
        EXPECT_EQ(device.refs, 4);
        assigned = Device(); // an empty Device over a kept one drops the reference
        EXPECT_EQ(device.refs, 3);
    }
    // Zero and not one: the reference the fake came with was handed to the first Device and is
    // released with the rest. Code that wraps a pointer it wants to keep must add a reference
    // beforehand.
    EXPECT_EQ(device.refs, 0);
}

TEST(ClientDevice, ParentGetsAddRefOnlyWhenPresent)
{
    FakeDevice orphan;
    {
        Device child(&orphan);
        // Read after the wrapping, because building child already adds two references for its
        // listener and events. Only a further addRef caused by getParent would change the number.
        const int before = orphan.addRefs;
        EXPECT_TRUE(child.getParent().empty());
        EXPECT_EQ(orphan.addRefs, before);
    }
    FakeDevice base(0x0AAA);
    FakeDevice headset(0x0BBB, &base);
    {
        Device child(&headset);
        // The parent Device releases what it wraps, so getParent has to add a reference for it to
        // take over. Without that, letting parent go would use up the reference that belongs to
        // base itself.
        Device parent = child.getParent();
        EXPECT_EQ(parent.getProductID(), 0x0AAA);
        EXPECT_EQ(base.refs, 4); // its own + addRef + listener + events
    }
    // Letting the parent go gives back its three references, 4 - 3 = 1, and leaves the one base
    // was made with.
    EXPECT_EQ(base.refs, 1);
}

// Over no device the ids read -1, the strings are empty and commands return 5. The second half
// runs the same getters over a fake device and changes its command between calls, to show which
// answers are kept.
TEST(ClientDevice, EmptyAndFullAnswers)
{
    Device empty;
    EXPECT_EQ(empty.getProductID(), -1);
    EXPECT_EQ(empty.getVendorID(), -1);
    EXPECT_EQ(empty.getDevicePath(), L"");
    EXPECT_EQ(empty.getDeviceID(), L"");
    EXPECT_EQ(empty.getSerialNumber(), L"");
    EXPECT_EQ(empty.getHostCommand().setAudioState(1), 5);
    uint32_t data = 0;
    EXPECT_EQ(DeviceUsage().GetData(0xFFA2, 0x95, {0x50, 1}, &data), 5); // 0 would read as success
    EXPECT_EQ(empty.getDeviceAttributes().GetDeviceCaps().usagePage, 0);
    EXPECT_EQ(empty.getDeviceEvents().device(), nullptr);

    FakeDevice device;
    OlderCommand first, second;
    device.command = &first;
    // Declared after the fake and both commands, so it is destroyed first and lets go of them
    // while they still exist.
    Device wrapped(&device);
    EXPECT_EQ(wrapped.getVendorID(), 0x047F);
    EXPECT_EQ(wrapped.getSerialNumber(), L"SN42");
    EXPECT_EQ(wrapped.getProductName(), L"Headset");
    EXPECT_EQ(wrapped.getDeviceID(), L"7&1a2b&0");
    EXPECT_EQ(wrapped.getHostCommand().get(), &first);
    device.command = &second; // the cache keeps the first answer
    EXPECT_EQ(wrapped.getHostCommand().get(), &first);
    // The kept command does not hide a failure: once the device's request for a command fails, the
    // wrapper handed out is over null, although the call just before still gave first.
    device.commandResult = DMResult(1);
    EXPECT_EQ(wrapped.getHostCommand().get(), nullptr);
    // A failed command request does not affect the events wrapper, which stays bound to the
    // device.
    EXPECT_EQ(wrapped.getDeviceEvents().device(), &device);
}

// One captured log call. The texts are copied into strings, so a line can be compared after the
// call that wrote it has returned.
struct Line {
    int level;
    std::string message, function, logger;
};
std::mutex linesLock;
std::vector<Line> lines;
// The three texts must not be null, since each one is turned into a std::string.
void capture(int level, const char* message, const char* function, const char* logger)
{
    std::lock_guard<std::mutex> lock(linesLock);
    lines.push_back({level, message, function, logger});
}

TEST(ClientDevice, OperationsTraceEntryAndExit)
{
    flashmanager::setModuleLogCallback(&capture);
    {
        // The block ends the lock before the Device below is built, whose constructor already
        // writes lines. Clearing is needed because capture stays installed between tests, and
        // lines from earlier ones would still be here.
        std::lock_guard<std::mutex> lock(linesLock);
        lines.clear();
    }
    // Declared before the lock taken below, so it is destroyed after that lock is released. In the
    // opposite order its traced destructor would wait in capture for a lock its own thread holds.
    Device empty;
    empty.getProductID();
    std::lock_guard<std::mutex> lock(linesLock);
    std::vector<std::string> seen;
    for (const auto& l : lines) {
        // Building the Device traces its constructor and those of its wrappers as well, so only
        // the lines of the getter are picked out.
        if (l.function == "Device::getProductID") {
            EXPECT_EQ(l.level, 6);
            EXPECT_EQ(l.logger, "<>");
            seen.push_back(l.message);
        }
    }
    // The space at the end of "exit " belongs to the message, and the comparison is exact.
    EXPECT_EQ(seen, (std::vector<std::string>{"entry", "exit "}));
}

// A Device builds its wrappers in a fixed order: the events wrapper empty
// first, and bound to the device once the others are made.
TEST(ClientDevice, ConstructionBuildsItsWrappersInOrder)
{
    flashmanager::setModuleLogCallback(&capture);
    {
        std::lock_guard<std::mutex> lock(linesLock);
        lines.clear();
    }
    { Device empty; }
    // Taken only after the Device has gone, as its destructor writes lines too.
    std::lock_guard<std::mutex> lock(linesLock);
    std::vector<std::string> entered;
    for (const auto& l : lines) {
        // Everything before this line was written during construction. The wrappers' own release
        // comes later and would blur the order being checked.
        if (l.function == "Device::~Device")
            break;
        if (l.message == "entry")
            entered.push_back(l.function);
    }
    // DeviceEvents is constructed twice and destroyed once before the Device itself goes: one of
    // the two is dropped during construction, the other stays with the Device.
    EXPECT_EQ(entered, (std::vector<std::string>{"Device::Device", "DeviceEvents::DeviceEvents",
                                                 "HostCommand::HostCommand", "DeviceListener::DeviceListener",
                                                 "DeviceAttributes::DeviceAttributes", "DeviceEvents::DeviceEvents",
                                                 "DeviceEvents::~DeviceEvents"}));
}

// Every wrapper operation, each on a wrapper over nothing (the neutral
// answers) and the device manager's on a recording manager, with the whole
// sequence of lines it writes (level, logger, function, message) in order.
TEST(ClientWrappers, EveryOperationWritesItsLinesInOrder)
{
    using Lines = krvtest::LogLines;
    // Puts the lines of nested calls between a function's entry and exit. With nothing inside,
    // Device::getProductID gives "6 <> Device::getProductID entry" and then "6 <>
    // Device::getProductID exit ".
    const auto traced = [](const std::string& function, Lines inside = {}) {
        return krvtest::tracedLines("<> " + function, std::move(inside));
    };
    const auto join = krvtest::joinLines;
    const Lines made = krvtest::emptyDeviceMade();
    const Lines gone = krvtest::deviceLetGo();
    // For getters that return a wrapper by value: it is built inside the getter, but destroyed by
    // the caller, so its destructor lines follow the getter's exit. That makes six lines: getter
    // entry, constructor entry and exit, getter exit, destructor entry and exit.
    const auto answering = [&](const std::string& function, const std::string& wrapper) {
        return join({traced(function, traced(wrapper + "::" + wrapper)), traced(wrapper + "::~" + wrapper)});
    };
    flashmanager::setModuleLogCallback(&capture);
    // A client that takes each arrival and does nothing with it.
    struct Quiet : IDMCallback {
        // The Device arrives by value, so this parameter owns the moved wrappers and their release
        // shows when it goes. The Device it was moved from then adds only its own destructor
        // lines.
        void onDeviceAdded(Device, const std::wstring&, const std::wstring&) override {}
        void onDeviceRemoved(const std::wstring&, const std::wstring&) override {}
        void onSystemSuspending() override {}
        void onSystemResuming() override {}
    } quiet;
    krvtest::client::RecordingManager recording;
    DeviceManager nothing(nullptr);
    DeviceManager managed(&recording);
    // The objects used by the rows are built once up front, so their construction lines are
    // cleared before the first row and their destruction falls after the last.
    Device device;
    HostCommand command;
    HostCommandInternal internal(command);
    DeviceAttributes attributes;
    DeviceUsage usage;
    DeviceEvents events;
    std::wstring text;
    std::vector<uint8_t> buffer(4);
    int value = 0;
    uint32_t handle = 0;
    // The member lines is the expected sequence; in the loop below the bare name lines still means
    // the captured ones.
    struct Row {
        const char* name;
        std::function<void()> run;
        Lines lines;
    };
    const Row rows[] = {
        {"DeviceManager::getDevices over nothing", [&] { nothing.getDevices(true); }, traced("DeviceManager::getDevices")},
        {"DeviceManager::getDevice over nothing", [&] { nothing.getDevice(0x047F, 0x4319); },
         join({traced("DeviceManager::getDevice", made), gone})},
        {"DeviceManager::subscribe over nothing", [&] { nothing.subscribe(nullptr); }, traced("DeviceManager::subscribe")},
        {"DeviceManager::unsubscribe over nothing", [&] { nothing.unsubscribe(nullptr); },
         traced("DeviceManager::unsubscribe")},
        {"DeviceManager let go", [&] { DeviceManager copy(nothing); }, traced("DeviceManager::~DeviceManager")},
        {"DeviceManager::getDevices, no device listed", [&] { managed.getDevices(0x047F, 0x4319); },
         traced("DeviceManager::getDevices")},
        {"Device::getProductID", [&] { device.getProductID(); }, traced("Device::getProductID")},
        {"Device::getVendorID", [&] { device.getVendorID(); }, traced("Device::getVendorID")},
        {"Device::getDevicePath", [&] { device.getDevicePath(); }, traced("Device::getDevicePath")},
        {"Device::getDeviceID", [&] { device.getDeviceID(); }, traced("Device::getDeviceID")},
        {"Device::getSerialNumber", [&] { device.getSerialNumber(); }, traced("Device::getSerialNumber")},
        {"Device::getParent", [&] { device.getParent(); }, join({traced("Device::getParent", made), gone})},
        {"Device::getHostCommand", [&] { device.getHostCommand(); }, answering("Device::getHostCommand", "HostCommand")},
        {"Device::getDeviceAttributes", [&] { device.getDeviceAttributes(); },
         answering("Device::getDeviceAttributes", "DeviceAttributes")},
        {"Device::getDeviceEvents", [&] { device.getDeviceEvents(); }, answering("Device::getDeviceEvents", "DeviceEvents")},
        {"Device copied: its wrappers are shared", [&] { Device copy(device); },
         join({traced("Device::Device"), traced("Device::~Device")})},
        {"Device assigned: copy and swap",
         [&] {
             Device other;
             // The argument is copied before operator = is entered. After the swap that copy holds
             // the old wrappers of other and releases them, while other now shares those of
             // device, so its end writes only the destructor's own lines.
             other = device;
         },
         join({made, traced("Device::Device"), traced("Device::operator ="), gone, traced("Device::~Device")})},
        {"Device moved: its constructor traces too",
         [&] {
             Device source;
             // Locals go in reverse order: moved is destroyed first and releases the wrappers,
             // then the emptied source writes just its destructor lines.
             Device moved(std::move(source));
         },
         join({made, traced("Device::Device"), gone, traced("Device::~Device")})},
        {"DevMgrCallback::onDeviceAdded without a target builds no Device",
         [&] { DevMgrCallback(nullptr).onDeviceAdded(nullptr, nullptr, nullptr); },
         traced("DevMgrCallback::onDeviceAdded")},
        {"DevMgrCallback::onDeviceAdded hands a Device moved from the one built",
         [&] { DevMgrCallback(&quiet).onDeviceAdded(nullptr, nullptr, nullptr); },
         traced("DevMgrCallback::onDeviceAdded",
                join({made, traced("Device::Device"), gone, traced("Device::~Device")}))},
        {"HostCommand::setAudioState", [&] { command.setAudioState(1); }, traced("HostCommand::setAudioState")},
        {"HostCommand::getVersion", [&] { command.getVersion(1, text); }, traced("HostCommand::getVersion")},
        {"HostCommand::isSupported", [&] { command.isSupported(19); }, traced("HostCommand::isSupported")},
        {"HostCommand::getBatteryLevel", [&] { command.getBatteryLevel(&value); }, traced("HostCommand::getBatteryLevel")},
        {"HostCommand::getAudioLinkState", [&] { command.getAudioLinkState(&value); },
         traced("HostCommand::getAudioLinkState")},
        {"HostCommand::setVOIPBandwidth", [&] { command.setVOIPBandwidth(1); }, traced("HostCommand::setVOIPBandwidth")},
        {"HostCommand::setData", [&] { command.setData(10, {1, 2}); }, traced("HostCommand::setData")},
        {"HostCommand::setAudioSensing", [&] { command.setAudioSensing(1); }, traced("HostCommand::setAudioSensing")},
        {"HostCommand::WPEnable", [&] { command.WPEnable(true); }, traced("HostCommand::WPEnable")},
        {"HostCommand file transfer: no lines",
         [&] {
             // Seven calls can share one row because none of them may write a line; a trace added
             // to any one makes the row fail.
             command.OpenFileForWrite("f", 0, 1, &handle);
             command.WriteNextBlock(handle, 0, {1});
             command.CloseFile(handle);
             command.CloseFileWithCRC(handle, 0);
             command.setLanguage(9);
             command.removePartition(1);
             command.getOTADFUReady(&handle);
         },
         {}},
        {"HostCommandInternal::setSetIDWriteMode", [&] { internal.setSetIDWriteMode(1); },
         traced("HostCommandInternal::setSetIDWriteMode")},
        {"HostCommandInternal::isPeripheralDevice", [&] { internal.isPeripheralDevice(); },
         traced("HostCommandInternal::isPeripheralDevice")},
        {"HostCommandInternal::getHostDeviceProductId", [&] { internal.getHostDeviceProductId(&value); },
         traced("HostCommandInternal::getHostDeviceProductId")},
        {"HostCommandInternal built and let go: the base class traces too", [&] { HostCommandInternal other(command); },
         join({traced("HostCommand::HostCommand"), traced("HostCommandInternal::HostCommandInternal"),
               traced("HostCommandInternal::~HostCommandInternal"), traced("HostCommand::~HostCommand")})},
        {"DeviceAttributes::GetDeviceCaps", [&] { attributes.GetDeviceCaps(); }, traced("DeviceAttributes::GetDeviceCaps")},
        {"DeviceAttributes::HasBtnUsage", [&] { attributes.HasBtnUsage(0xFFA0, 1, 0); },
         traced("DeviceAttributes::HasBtnUsage")},
        {"DeviceAttributes::GetDeviceUsage", [&] { attributes.GetDeviceUsage(1); },
         answering("DeviceAttributes::GetDeviceUsage", "DeviceUsage")},
        {"DeviceUsage::AddUsage", [&] { usage.AddUsage(0xFFA2, 1); }, traced("DeviceUsage::AddUsage")},
        {"DeviceUsage::AddUsage with a value", [&] { usage.AddUsage(0xFFA2, 1, 1); }, traced("DeviceUsage::AddUsage")},
        {"DeviceUsage::FindUsage", [&] { usage.FindUsage(1); }, traced("DeviceUsage::FindUsage")},
        {"DeviceUsage::SetUsage", [&] { usage.SetUsage(); }, traced("DeviceUsage::SetUsage")},
        {"DeviceUsage::SetOutputUsage", [&] { usage.SetOutputUsage(0xFFA0, 0x98, 1); },
         traced("DeviceUsage::SetOutputUsage")},
        {"DeviceUsage::GetReportID", [&] { usage.GetReportID(0xFFA0, 0x98); }, traced("DeviceUsage::GetReportID")},
        {"DeviceUsage::GetUsage", [&] { usage.GetUsage(); }, traced("DeviceUsage::GetUsage")},
        {"DeviceUsage::GetData", [&] { usage.GetData(0xFFA2, 0x95, buffer, &handle); }, traced("DeviceUsage::GetData")},
        {"DeviceUsage::WriteReport", [&] { usage.WriteReport(); }, traced("DeviceUsage::WriteReport")},
        {"DeviceUsage::WriteReport of bytes", [&] { usage.WriteReport(buffer); }, traced("DeviceUsage::WriteReport")},
        {"DeviceUsage::ReadFeature", [&] { usage.ReadFeature(); }, traced("DeviceUsage::ReadFeature")},
        {"DeviceUsage::ReadInput", [&] { usage.ReadInput(buffer); }, traced("DeviceUsage::ReadInput")},
        {"DeviceEvents::subscribe", [&] { events.subscribe(nullptr); }, traced("DeviceEvents::subscribe")},
        {"DeviceEvents::unsubscribe", [&] { events.unsubscribe(nullptr); }, traced("DeviceEvents::unsubscribe")},
        {"DeviceUtility::get_vid_and_pid", [&] { DeviceUtility::get_vid_and_pid(L"\\\\?\\hid#vid_047f&pid_4319"); },
         traced("DeviceUtility::get_vid_and_pid")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // The lock must end before row.run(), whose calls log through capture.
            std::lock_guard<std::mutex> lock(linesLock);
            lines.clear();
        }
        // Wrappers returned inside the row are temporaries and are gone when this returns, so
        // their destructor lines are already captured.
        row.run();
        Lines seen;
        std::lock_guard<std::mutex> lock(linesLock);
        for (const auto& l : lines)
            seen.push_back(std::to_string(l.level) + " " + l.logger + " " + l.function + " " + l.message);
        // Compares the whole sequence, so a missing, extra or reordered line fails, and the trace
        // above names the row.
        EXPECT_EQ(seen, row.lines);
    }
}

} // namespace
