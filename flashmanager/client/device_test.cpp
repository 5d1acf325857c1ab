#include "flashmanager/client/device.h"

#include <gtest/gtest.h>

#include <mutex>

#include "flashmanager/client/client_test_doubles.h"
#include "flashmanager/manager/module_log.h"

namespace {

using krvtest::client::FakeDevice;
using krvtest::client::OlderCommand;

TEST(ClientDevice, ReferencesTakenOverCopiedAndReleased)
{
    FakeDevice device; // comes with one reference for us
    {
        Device wrapped(&device);
        EXPECT_EQ(device.refs, 3); // + DeviceListener + DeviceEvents
        {
            Device copy = wrapped;
            EXPECT_EQ(device.refs, 4);
        }
        EXPECT_EQ(device.refs, 3);
        Device moved(std::move(wrapped));
        EXPECT_EQ(device.refs, 3);
        EXPECT_TRUE(wrapped.empty());
        Device assigned;
        assigned = moved;
        EXPECT_EQ(device.refs, 4);
        assigned = Device(); // an empty Device over a kept one drops the reference
        EXPECT_EQ(device.refs, 3);
    }
    EXPECT_EQ(device.refs, 0);
}

TEST(ClientDevice, ParentGetsAddRefOnlyWhenPresent)
{
    FakeDevice orphan;
    {
        Device child(&orphan);
        const int before = orphan.addRefs;
        EXPECT_TRUE(child.getParent().empty());
        EXPECT_EQ(orphan.addRefs, before);
    }
    FakeDevice base(0x0AAA);
    FakeDevice headset(0x0BBB, &base);
    {
        Device child(&headset);
        Device parent = child.getParent();
        EXPECT_EQ(parent.getProductID(), 0x0AAA);
        EXPECT_EQ(base.refs, 4); // its own + addRef + listener + events
    }
    EXPECT_EQ(base.refs, 1);
}

TEST(ClientDevice, EmptyAndFullAnswers)
{
    Device empty;
    EXPECT_EQ(empty.getProductID(), -1);
    EXPECT_EQ(empty.getVendorID(), -1);
    EXPECT_EQ(empty.getDevicePath(), L"");
    EXPECT_EQ(empty.getDeviceID(), L"");
    EXPECT_EQ(empty.getSerialNumber(), L"");
    EXPECT_EQ(empty.getHostCommand().setAudioState(1), 5);
    EXPECT_EQ(empty.getDeviceAttributes().GetDeviceCaps().usagePage, 0);
    EXPECT_EQ(empty.getDeviceEvents().device(), nullptr);

    FakeDevice device;
    OlderCommand first, second;
    device.command = &first;
    Device wrapped(&device);
    EXPECT_EQ(wrapped.getVendorID(), 0x047F);
    EXPECT_EQ(wrapped.getSerialNumber(), L"SN42");
    EXPECT_EQ(wrapped.getProductName(), L"Headset");
    EXPECT_EQ(wrapped.getDeviceID(), L"7&1a2b&0");
    EXPECT_EQ(wrapped.getHostCommand().get(), &first);
    device.command = &second; // the cache keeps the first answer
    EXPECT_EQ(wrapped.getHostCommand().get(), &first);
    device.commandResult = DMResult(1);
    EXPECT_EQ(wrapped.getHostCommand().get(), nullptr);
    EXPECT_EQ(wrapped.getDeviceEvents().device(), &device);
}

struct Line {
    int level;
    std::string message, function, logger;
};
std::mutex linesLock;
std::vector<Line> lines;
void capture(int level, const char* message, const char* function, const char* logger)
{
    std::lock_guard<std::mutex> lock(linesLock);
    lines.push_back({level, message, function, logger});
}

TEST(ClientDevice, OperationsTraceEntryAndExit)
{
    flashmanager::setModuleLogCallback(&capture);
    {
        std::lock_guard<std::mutex> lock(linesLock);
        lines.clear();
    }
    Device empty;
    empty.getProductID();
    std::lock_guard<std::mutex> lock(linesLock);
    std::vector<std::string> seen;
    for (const auto& l : lines) {
        if (l.function == "Device::getProductID") {
            EXPECT_EQ(l.level, 6);
            EXPECT_EQ(l.logger, "<>");
            seen.push_back(l.message);
        }
    }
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
    std::lock_guard<std::mutex> lock(linesLock);
    std::vector<std::string> entered;
    for (const auto& l : lines) {
        if (l.function == "Device::~Device")
            break;
        if (l.message == "entry")
            entered.push_back(l.function);
    }
    EXPECT_EQ(entered, (std::vector<std::string>{"Device::Device", "DeviceEvents::DeviceEvents",
                                                 "HostCommand::HostCommand", "DeviceListener::DeviceListener",
                                                 "DeviceAttributes::DeviceAttributes", "DeviceEvents::DeviceEvents",
                                                 "DeviceEvents::~DeviceEvents"}));
}

} // namespace
