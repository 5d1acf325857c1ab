/*
 * Checks the three outcomes of newBase: a registered creator's object, the generic class of the
 * device's generation, and an exception passed on to the caller. The fixture supplies creator
 * tables, a fake device whose attributes each test switches, and counters filled by the test
 * creators. Fallback classes are recognised by comparing dynamic types with objects made directly
 * by the generic factories.
 */
#include "devicecore/manager/new_base.h"

#include "devicecore/manager/generic_handlers.h"
#include "devicecore/manager/manager_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace {

using namespace KRVDeviceCore;
using namespace krvtest::manager;

// Takes over a raw result and deduces its interface type, so the object is disposed of even when
// an assertion leaves the test early.
template <class T>
std::unique_ptr<T, IDisposableDeleter> owned(T* object)
{
    return std::unique_ptr<T, IDisposableDeleter>(object);
}

class NewBaseTest : public ::testing::Test {
protected:
    NewBaseTest()
    {
        hostCommands[L"TestCommand"] = [this](IDevice*) { return newCountingHostCommand(counts); };
        listeners[L"TestListener"] = [this](IDevice*) { return newCountingListener(counts); };
    }

    // The type newBase falls back to for a device of that generation.
    static const std::type_info& genericHostCommand(bool newer)
    {
        // The object dies on return, but the type_info it yields lives until the program ends, so
        // returning a reference is sound.
        auto object = owned(newGenericHostCommand(nullptr, newer));
        return typeid(*object);
    }

    HandlerCounts counts;
    HostCommandCreators hostCommands;
    DeviceEventsCreators events;
    DeviceListenerCreators listeners;
    FakeAttributes newerAttributes = FakeAttributes::newer();
    FakeAttributes olderAttributes = FakeAttributes::older();
    FakeDevice device;
};

TEST_F(NewBaseTest, RegisteredNameBuildsItsClassWithoutTracingNewBase)
{
    krvtest::LogCapture log;
    device.attributes = &newerAttributes;
    auto command = owned(newBase(hostCommands, L"TestCommand", &device));
    EXPECT_EQ(1, counts.hostCommands.load());
    // The first command is still alive here, so differing addresses prove that a second object was
    // built.
    auto second = owned(newBase(hostCommands, L"TestCommand", &device));
    EXPECT_NE(command.get(), second.get());
    EXPECT_FALSE(log.contains("KRVDeviceCore::newBase"));
}

TEST_F(NewBaseTest, UnknownNamesFallBackToTheGenericClassOfTheDevicesGeneration)
{
    const struct {
        const wchar_t* name;
        bool newer;
    } cases[] = {
        {L"", true},
        {L"", false},
        {L"TestListener", true},  // a name of another map
        {L"testcommand", false},  // letter case counts
        {L"Unknown", true},
    };
    for (const auto& c : cases) {
        krvtest::LogCapture log;
        device.attributes = c.newer ? &newerAttributes : &olderAttributes;
        auto command = owned(newBase(hostCommands, c.name, &device));
        ASSERT_NE(nullptr, command);
        EXPECT_EQ(genericHostCommand(c.newer), typeid(*command));
        // Without this check the line above would also pass if both generations shared one class.
        EXPECT_NE(genericHostCommand(!c.newer), typeid(*command));
        EXPECT_TRUE(log.contains("KRVDeviceCore::newBase")) << "the fallback is traced";
    }
    // The creator for L"TestCommand" never ran, not even for L"testcommand".
    EXPECT_EQ(0, counts.hostCommands.load());
    // A device without attributes counts as the older generation.
    device.attributes = nullptr;
    auto listener = owned(newBase(listeners, L"Unknown", &device));
    auto older = owned(newGenericDeviceListener(nullptr, false));
    EXPECT_EQ(typeid(*older), typeid(*listener));
}

TEST_F(NewBaseTest, CreatorGivingNullFallsBackAndAThrowingOneThrowsToTheCaller)
{
    device.attributes = &newerAttributes;
    events[L"Null"] = [](IDevice*) -> IDeviceEventsDisposable* { return nullptr; };
    events[L"Throws"] = [](IDevice*) -> IDeviceEventsDisposable* { throw std::runtime_error("constructor failed"); };
    events[L"Empty"] = DeviceEventsCreator();
    // The newer decoder needs the newer host command on the device.
    EXPECT_THROW(newBase(events, L"Null", &device), std::runtime_error);
    // The same null-returning creator now ends in a generic object, because the older class can be
    // built on this device.
    device.attributes = &olderAttributes;
    auto fallback = owned(newBase(events, L"Null", &device));
    auto generic = owned(newGenericDeviceEvents(nullptr, false));
    EXPECT_EQ(typeid(*generic), typeid(*fallback));
    EXPECT_THROW(newBase(events, L"Throws", &device), std::runtime_error);
    // The name is found in the table, so an empty creator is called and throws; it does not count
    // as an unknown name.
    EXPECT_THROW(newBase(events, L"Empty", &device), std::bad_function_call);
}

} // namespace
