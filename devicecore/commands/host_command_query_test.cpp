// The interface query: every slot hands out the command as its interface, or
// false and null when the command lacks it.

#include "devicecore/commands/host_command_query.h"

#include "devicecore/commands/base_host_command2.h"
#include "devicecore/commands/host_command_test_fakes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using KRVDeviceCore::BaseHostCommand2;
using krvtest::hostcommand::FakeDevice;

// A command of a device family that also has the interfaces the newer command lacks.
class FamilyCommand : public IHostCommand,
                      public IAudioSense,
                      public IRavikCommand,
                      public IExtendedVersion,
                      public IWPCommandInternal,
                      public IHostCommandOption {
public:
    // The embedded query holds a plain pointer back to this object, so what it hands out is valid
    // only while the command lives.
    IHostCommandQuery* getInterfaceQuery() override { return &query; }
    // The tests call none of the operations from here down to the query member; they only complete
    // the interfaces so that the class can be created.
    DMResult setRing(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioState(int32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setAudioState(int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getMute(bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult registerCommand(int32_t) override { return DM_RESULT_SUCCESS; }
    DMResult getVersion(int32_t, wchar_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    bool isSupported(int32_t) override { return false; }
    bool getWindowsMicrophone() override { return false; }
    bool getWindowsSpeaker() override { return false; }
    uint32_t getProductId() override { return 0; }
    uint32_t getVersionNumber() override { return 0; }
    // IRavikCommand
    DMResult setOutput91(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    uint32_t getFeatureA9() override { return 0; }
    DMResult setFeatureA9(uint32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setOutput94() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setOutput93() override { return DM_RESULT_NOT_SUPPORTED; }
    uint32_t getFeature87() override { return 0; }
    DMResult setFeature87(uint32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setHIDPipeMode(int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult sendHidPipeData(const uint8_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getFeature99(bool*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setFeature99(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    bool isMuted() override { return false; }
    DMResult setHeadsetMute(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    uint32_t getFeature9A() override { return 0; }
    DMResult setFeature9A(uint32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setOutput9B(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setOutputValue83(bool, uint32_t) override { return DM_RESULT_NOT_SUPPORTED; }

    // Passing this converts to the IHostCommand base, and the other interfaces are reached from
    // there by a cast across the bases.
    HostCommandQuery query{this};
};

// Asks one slot through the interface and checks the answer against the cast.
template <typename Target, typename Command>
void expectSlot(IHostCommandQuery& query, Command& command, bool implemented, const char* name)
{
    Target* out = reinterpret_cast<Target*>(0x1); // must be overwritten, also with null
    // The type of &out selects the overload, so each Target exercises exactly one slot.
    const bool found = query.query(&out);
    EXPECT_EQ(found, implemented) << name;
    // Each base of a multiply derived command has its own place in the object, so the address is
    // compared with a cast of the concrete command; a held pointer handed out unadjusted would
    // show here.
    EXPECT_EQ(out, implemented ? dynamic_cast<Target*>(&command) : nullptr) << name;
    // The answer and the pointer must agree: true with null, or false with a pointer, fails.
    EXPECT_EQ(found, out != nullptr) << name;
}

TEST(HostCommandQuery, NewerCommandIsFoundThroughEveryInterfaceItHas)
{
    // A device without attributes is enough, because a query only looks at the command's type.
    FakeDevice device(nullptr);
    std::unique_ptr<BaseHostCommand2, IDisposableDeleter> command(new BaseHostCommand2(&device, nullptr));
    IHostCommand* face = command.get();
    EXPECT_EQ(face->getInterfaceQuery(), nullptr) << "callers cast the newer command instead";

    // The command offers no query of its own, so the test wraps one around it. The query does not
    // own the command, which is declared first and therefore destroyed last.
    HostCommandQuery query(face);
    // Asking through the base reference takes the virtual route that callers of getInterfaceQuery
    // use.
    IHostCommandQuery& slots = query;
    BaseHostCommand2& c = *command;
    // The five interfaces expected to be absent are the ones FamilyCommand has besides
    // IHostCommand, so between the two tests each of those slots is seen both to find and to
    // refuse.
    expectSlot<IWPCommandInternal>(slots, c, false, "IWPCommandInternal");
    expectSlot<IAdvanceSettingsExt>(slots, c, true, "IAdvanceSettingsExt");
    expectSlot<IHostCommandOption>(slots, c, false, "IHostCommandOption");
    expectSlot<IDeviceExtendedInfo>(slots, c, true, "IDeviceExtendedInfo");
    expectSlot<IDeviceSettingsExt>(slots, c, true, "IDeviceSettingsExt");
    expectSlot<IAudioSense>(slots, c, false, "IAudioSense");
    expectSlot<IVOIPCall>(slots, c, true, "IVOIPCall");
    expectSlot<IATDCommand>(slots, c, true, "IATDCommand");
    expectSlot<IRavikCommand>(slots, c, false, "IRavikCommand");
    expectSlot<IMOCCommandExt>(slots, c, true, "IMOCCommandExt");
    expectSlot<IMOCCommand>(slots, c, true, "IMOCCommand");
    expectSlot<IAdvanceSettings>(slots, c, true, "IAdvanceSettings");
    expectSlot<IDeviceSettings>(slots, c, true, "IDeviceSettings");
    expectSlot<IHostCommandExt>(slots, c, true, "IHostCommandExt");
    expectSlot<IDisplayDeviceCommand>(slots, c, true, "IDisplayDeviceCommand");
    expectSlot<IExtendedVersion>(slots, c, false, "IExtendedVersion");
    IHostCommand* self = nullptr;
    EXPECT_TRUE(slots.query(&self));
    // The pointer must be the very one given to the query's constructor.
    EXPECT_EQ(self, face);
}

TEST(HostCommandQuery, FamilyInterfacesAndTheHeldPointer)
{
    FamilyCommand command;
    IHostCommandQuery* slots = command.getInterfaceQuery();
    expectSlot<IWPCommandInternal>(*slots, command, true, "IWPCommandInternal");
    expectSlot<IHostCommandOption>(*slots, command, true, "IHostCommandOption");
    expectSlot<IAudioSense>(*slots, command, true, "IAudioSense");
    expectSlot<IRavikCommand>(*slots, command, true, "IRavikCommand");
    expectSlot<IExtendedVersion>(*slots, command, true, "IExtendedVersion");
    // Two slots that the newer command fills come back empty here, so the answer depends on the
    // held object and not on the slot.
    expectSlot<IDisplayDeviceCommand>(*slots, command, false, "IDisplayDeviceCommand");
    expectSlot<IDeviceSettings>(*slots, command, false, "IDeviceSettings");

    // The IHostCommand slot hands out the held pointer itself; an empty query finds nothing.
    IHostCommand* self = nullptr;
    EXPECT_TRUE(slots->query(&self));
    EXPECT_EQ(self, static_cast<IHostCommand*>(&command));
    HostCommandQuery empty(nullptr);
    IAudioSense* sense = reinterpret_cast<IAudioSense*>(0x1);
    EXPECT_FALSE(empty.query(&sense));
    EXPECT_EQ(sense, nullptr);
    // self still holds the command's address from the check above, so the null that follows proves
    // the slot wrote it.
    EXPECT_FALSE(empty.query(&self));
    EXPECT_EQ(self, nullptr);
}

} // namespace
