// Other libraries call the public interfaces by their position in the virtual
// table. These checks pin the positions that callers rely on, so that an edit
// of a header that moves an operation is caught here.

#include "krvdevicecore/icall_control.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_events.h"
#include "krvdevicecore/idevice_listener.h"
#include "krvdevicecore/idevice_manager.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/idevice_usage.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/ihost_command_features.h"
#include "krvdevicecore/isettings_ext.h"
#include "krvdevicecore/iwp_commands.h"
#include "krvdevicecore/iwp_settings.h"

#include "devicecore/interface_slot_tables.h"
#include "testsupport/slot_sweep.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// The sweep's fakes (testsupport/slot_sweep.h), tracing under their full
// names as the device core does, and one more whose override writes nothing.
// Outside the anonymous namespace, so that the symbol table names its
// function as the sweep reads it.
namespace sweepfake {

// The inherited constructor takes the scope string, as the other fakes do, so the rows below can
// build this one in the same way.
class Silent : public krvtest::sweep::fake::Base {
public:
    using Base::Base;
    // No line reaches fake::written() from here. That makes the case where an untraced operation
    // has named lines to write and writes none of them, which must be reported and not passed
    // over.
    int second() override { return 0; }
};

// What a fake factory makes: each released through its interface, as the
// device manager's handler objects are.
struct Product {
    // The virtual destructor does two jobs. Release deletes through this type, so the derived part
    // is destroyed properly, and it makes the type polymorphic, so typeid on a Product reference
    // names the derived class that the lists are compared with.
    virtual ~Product() = default;
    // The object ends itself, so it must come from new, as the creators below make it, and the
    // pointer must not be used after the call.
    void Release() { delete this; }
};
// Empty on purpose of the check: these types differ in nothing but their class names, and the
// class name is what the lists are held against.
struct Command : Product {};
struct Events : Product {};
struct Listener : Product {};

} // namespace sweepfake

namespace {

using krvtest::sweep::slotOf;

// One pinned operation: the label printed on failure, the slot read from the member pointer, and
// the position callers use, counted from zero.
struct Slot {
    const char* name;
    long actual;
    long expected;
};

// Each row sets the slot read from a member pointer beside a fixed number. No object is built, so
// abstract interfaces can be checked as they are. The fixed numbers are what callers in other
// libraries were built with: when a row fails after a header edit, changing the number here would
// only hide the break from them.
TEST(InterfaceSlots, PositionsThatCallersRelyOn)
{
#if !(defined(__x86_64__) || defined(__i386__))
    // The Itanium C++ ABI stores a pointer to a virtual member as its byte offset in the table
    // plus one, so on a 64-bit x86 build slot 3 is held as 3 * 8 + 1 = 25. ARM keeps the plus-one
    // mark in the pointer's other half, so the same reading would give wrong numbers there.
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    using Text = DMResult (IDevice::*)(wchar_t*, int);
    // An overloaded operation is picked by a static_cast to its exact signature, since the bare
    // name would be ambiguous. As an example of what a row catches, getParent is pinned at 3: a
    // new virtual operation declared before it makes the slot read 4, and its row fails together
    // with the later IDevice rows. One declared after getManager, at 27, moves none of them.
    const std::vector<Slot> slots = {
        {"IDevice::Release", slotOf(&IDevice::Release), 0},
        {"IDevice::getParent", slotOf(&IDevice::getParent), 3},
        {"IDevice::getProductID", slotOf(&IDevice::getProductID), 4},
        {"IDevice::getVendorID", slotOf(&IDevice::getVendorID), 5},
        {"IDevice::getDevicePath", slotOf(static_cast<Text>(&IDevice::getDevicePath)), 7},
        {"IDevice::getDeviceID", slotOf(static_cast<Text>(&IDevice::getDeviceID)), 8},
        {"IDevice::getProductName", slotOf(static_cast<Text>(&IDevice::getProductName)), 10},
        {"IDevice::getSerialNumber", slotOf(static_cast<Text>(&IDevice::getSerialNumber)), 12},
        {"IDevice::getDeviceAttributes", slotOf(&IDevice::getDeviceAttributes), 17},
        {"IDevice::getHostCommand", slotOf(&IDevice::getHostCommand), 18},
        {"IDevice::registerCallback", slotOf(&IDevice::registerCallback), 23},
        {"IDevice::unregisterCallback", slotOf(&IDevice::unregisterCallback), 24},
        {"IDevice::getManager", slotOf(&IDevice::getManager), 27},

        {"IDeviceManager::getDevice(vid, pid)",
         slotOf(static_cast<DMResult (IDeviceManager::*)(unsigned, unsigned, IDevice**)>(&IDeviceManager::getDevice)), 4},
        {"IDeviceManager::getDevices(vid, pid)",
         slotOf(static_cast<DMResult (IDeviceManager::*)(unsigned, unsigned, IDeviceGroup**)>(
             &IDeviceManager::getDevices)), 6},
        {"IDeviceManager::getDevices()",
         slotOf(static_cast<DMResult (IDeviceManager::*)(IDeviceGroup**)>(&IDeviceManager::getDevices)), 8},
        {"IDeviceManager::registerCallback(manager callback)",
         slotOf(static_cast<DMResult (IDeviceManager::*)(IDeviceManagerCallback*)>(&IDeviceManager::registerCallback)),
         12},
        {"IDeviceManager::unregisterCallback(manager callback)",
         slotOf(static_cast<DMResult (IDeviceManager::*)(IDeviceManagerCallback*)>(
             &IDeviceManager::unregisterCallback)), 14},
        {"IDeviceManager::setDeviceFilterEnabled", slotOf(&IDeviceManager::setDeviceFilterEnabled), 15},
        {"IDeviceManager::getDeviceFilterEnabled", slotOf(&IDeviceManager::getDeviceFilterEnabled), 16},
        {"IDeviceGroup::next", slotOf(&IDeviceGroup::next), 1},
        {"IDeviceGroup::count", slotOf(&IDeviceGroup::count), 2},

        {"IDeviceAttributes::GetDeviceCaps", slotOf(&IDeviceAttributes::GetDeviceCaps), 0},
        {"IDeviceAttributes::HasBtnUsage", slotOf(&IDeviceAttributes::HasBtnUsage), 8},
        {"IDeviceAttributes::GetDeviceUsage", slotOf(&IDeviceAttributes::GetDeviceUsage), 12},

        {"IDeviceUsage::AddUsage(page, usage, value)",
         slotOf(static_cast<void (IDeviceUsage::*)(uint16_t, uint16_t, uint32_t)>(&IDeviceUsage::AddUsage)), 1},
        {"IDeviceUsage::AddUsage(page, usage)",
         slotOf(static_cast<void (IDeviceUsage::*)(uint16_t, uint16_t)>(&IDeviceUsage::AddUsage)), 2},
        {"IDeviceUsage::FindUsage", slotOf(&IDeviceUsage::FindUsage), 4},
        {"IDeviceUsage::SetUsage", slotOf(&IDeviceUsage::SetUsage), 5},
        {"IDeviceUsage::SetOutputUsage(page, usage, value)",
         slotOf(static_cast<DMResult (IDeviceUsage::*)(uint16_t, uint16_t, uint32_t)>(&IDeviceUsage::SetOutputUsage)),
         7},
        {"IDeviceUsage::GetReportID(page, usage, id)",
         slotOf(static_cast<DMResult (IDeviceUsage::*)(uint16_t, uint16_t, uint8_t*)>(&IDeviceUsage::GetReportID)),
         16},
        {"IDeviceUsage::GetUsage", slotOf(&IDeviceUsage::GetUsage), 20},
        {"IDeviceUsage::WriteReport(bytes)",
         slotOf(static_cast<DMResult (IDeviceUsage::*)(const uint8_t*, uint32_t)>(&IDeviceUsage::WriteReport)), 33},
        {"IDeviceUsage::WriteReport()",
         slotOf(static_cast<DMResult (IDeviceUsage::*)()>(&IDeviceUsage::WriteReport)), 34},
        {"IDeviceUsage::ReadFeature()",
         slotOf(static_cast<DMResult (IDeviceUsage::*)()>(&IDeviceUsage::ReadFeature)), 39},
        {"IDeviceUsage::ReadInput(buffer)",
         slotOf(static_cast<DMResult (IDeviceUsage::*)(uint8_t*, uint32_t)>(&IDeviceUsage::ReadInput)), 42},

        {"IHostCommand::setAudioState", slotOf(&IHostCommand::setAudioState), 3},
        {"IHostCommand::registerCommand", slotOf(&IHostCommand::registerCommand), 5},
        {"IHostCommand::getVersion", slotOf(&IHostCommand::getVersion), 6},
        {"IHostCommand::isSupported", slotOf(&IHostCommand::isSupported), 7},
        {"IHostCommandExt::getBatteryLevel", slotOf(&IHostCommandExt::getBatteryLevel), 0},
        {"IHostCommandExt::getAudioLinkState", slotOf(&IHostCommandExt::getAudioLinkState), 10},
        {"IHostCommandExt::sendSerialNumberReq", slotOf(&IHostCommandExt::sendSerialNumberReq), 15},
        {"IHostCommandExt::getSerialNumber", slotOf(&IHostCommandExt::getSerialNumber), 16},
        {"IDeviceSettings::setVOIPBandwidth", slotOf(&IDeviceSettings::setVOIPBandwidth), 3},
        {"IDeviceSettings::getMuteTone", slotOf(&IDeviceSettings::getMuteTone), 22},
        {"IDeviceSettings::setData", slotOf(&IDeviceSettings::setData), 43},
        {"IDeviceSettings::setA2DPEnabled", slotOf(&IDeviceSettings::setA2DPEnabled), 62},
        {"IAdvanceSettings::setAudioSensing", slotOf(&IAdvanceSettings::setAudioSensing), 3},
        {"IAdvanceSettings::setVoicePrompt", slotOf(&IAdvanceSettings::setVoicePrompt), 18},
        {"IDeviceExtendedInfo::setSetIDWriteMode", slotOf(&IDeviceExtendedInfo::setSetIDWriteMode), 7},
        {"IPeripheralDevice::getHostDeviceProductId", slotOf(&IPeripheralDevice::getHostDeviceProductId), 1},
        {"IDeviceSettingsExt::getLanguage", slotOf(&IDeviceSettingsExt::getLanguage), 9},
        {"IDeviceSettingsExt::getANCTimeout", slotOf(&IDeviceSettingsExt::getANCTimeout), 45},
        {"IAdvanceSettingsExt::getVOIPAudioToPSTNMix", slotOf(&IAdvanceSettingsExt::getVOIPAudioToPSTNMix), 29},
        {"IMOCCommand::CallRedial", slotOf(&IMOCCommand::CallRedial), 20},
        {"IATDCommand::reservedMobileCall", slotOf(&IATDCommand::reservedMobileCall), 6},

        {"IWPSetup::WPEnable", slotOf(&IWPSettings::WPEnable), 3},
        {"IWPMetadata::isKnownEvent", slotOf(&IWPMetadata::isKnownEvent), 6},
        {"IWPCommands::removePartitionX", slotOf(&IWPCommands::removePartitionX), 1},
        {"IWPCommands::getOTADFUReadyX", slotOf(&IWPCommands::getOTADFUReadyX), 5},
        {"IWPCommands::setLanguageX", slotOf(&IWPCommands::setLanguageX), 8},
        {"IWPCommands::setDspTuningCommand", slotOf(&IWPCommands::setDspTuningCommand), 90},
        {"IWPCommands::OpenFileForWriteX", slotOf(&IWPCommands::OpenFileForWriteX), 98},
        {"IWPCommands::CloseFileX", slotOf(&IWPCommands::CloseFileX), 99},
        {"IWPCommands::CloseFileWithCRCX", slotOf(&IWPCommands::CloseFileWithCRCX), 100},
        {"IWPCommands::WriteNextBlockX", slotOf(&IWPCommands::WriteNextBlockX), 104},
        {"IWPCommands::getPortablePartLinkQualityPeriod", slotOf(&IWPCommands::getPortablePartLinkQualityPeriod), 126},

        {"IDeviceEvents::setInputReport", slotOf(&IDeviceEvents::setInputReport), 3},
        {"IDeviceEventsQuery::query(IDeviceEvents)",
         slotOf(static_cast<bool (IDeviceEventsQuery::*)(IDeviceEvents**)>(&IDeviceEventsQuery::query)), 14},
        {"IHostCommandQuery::query(IHostCommand)",
         slotOf(static_cast<bool (IHostCommandQuery::*)(IHostCommand**)>(&IHostCommandQuery::query)), 16},
        {"IDeviceListener::registerCallback", slotOf(&IDeviceListener::registerCallback), 19},
        {"IDeviceListener::unregisterAllCallbacks", slotOf(&IDeviceListener::unregisterAllCallbacks), 21},
        {"IDeviceListenerCallback::onMobileStateEvent", slotOf(&IDeviceListenerCallback::onMobileStateEvent), 4},
    };
    // EXPECT and not ASSERT, so that one inserted operation reports every pinned row it shifted
    // and shows where in the interface the shift begins.
    for (const auto& s : slots)
        EXPECT_EQ(s.actual, s.expected) << s.name;

    // IWPSettings' own operations follow the set-up face, whose destructor
    // takes two slots here where the positions count one: compare relative
    // to its first own operation (position 5).
    const long base = slotOf(&IWPSettings::FileTransferResponse);
    using SetWPData = DMResult (IWPSettings::*)(int32_t, const uint8_t*, uint32_t);
    const std::vector<Slot> wirepath = {
        {"setWPData(kind, data, size)", slotOf(static_cast<SetWPData>(&IWPSettings::setWPData)) - base, 9 - 5},
        {"getFirmwareVersion", slotOf(&IWPSettings::getFirmwareVersion) - base, 23 - 5},
        {"setHeadsetProductIdX", slotOf(&IWPSettings::setHeadsetProductIdX) - base, 38 - 5},
        {"setAnswerIgnoreVoiceCommandX", slotOf(&IWPSettings::setAnswerIgnoreVoiceCommandX) - base, 69 - 5},
    };
    for (const auto& s : wirepath)
        EXPECT_EQ(s.actual, s.expected) << "IWPSettings::" << s.name;
#endif
}

// The sweep's coverage check: a slot no row names is found, wherever it is,
// the last one included; the destructor's two slots need no row.
struct SweepBase {
    // Declared before the destructor, so it takes slot 0. The destructor then takes slots 1 and 2,
    // for its complete and its deleting form, and the operations of SweepFace follow at 3, 4 and
    // 5. The expected texts below depend on this order of declaration.
    virtual int first() = 0;
    virtual ~SweepBase() = default;
};
struct SweepFace : SweepBase {
    virtual int second(int, const char*) = 0;
    virtual int third(wchar_t*, int) const = 0;
    virtual int fourth(SweepBase*, std::string&) = 0;
};
// Each operation that takes arguments returns its own small number when they are neutral and a
// value thrown off by 100 when they are not, so a result tells both which operation ran and
// whether it was given what it should be.
struct SweepImplementation : SweepFace {
    int first() override { return 1; }
    // With value 0 and an empty text this gives 0 + 2 = 2. A null text gives 100, so the neutral
    // text has to be a real empty string and not a null pointer.
    int second(int value, const char* text) override { return value + (text && *text == 0 ? 2 : 100); }
    // Reads the first character of the buffer, so a null buffer and one that was not zeroed both
    // give 100.
    int third(wchar_t* out, int) const override { return out && out[0] == 0 ? 3 : 100; }
    int fourth(SweepBase* callback, std::string& text) override { return callback == nullptr && text.empty() ? 4 : 100; }
};

TEST(InterfaceSlots, TheSweepFindsEverySlotNoRowNames)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    using namespace krvtest::sweep;
    using Ops = std::vector<Operation<SweepFace>>;
    // A member of the base, yet its row is made for SweepFace: inherited slots are part of the
    // face's table and need rows as its own do.
    const auto first = operation<SweepFace>("first", &SweepBase::first);
    const auto second = operation<SweepFace>("second", &SweepFace::second);
    const auto third = operation<SweepFace>("third", &SweepFace::third);
    const auto fourth = operation<SweepFace>("fourth", &SweepFace::fourth);
    EXPECT_EQ(slotCount<SweepFace>(), 6) << "four operations and the destructor's two slots";
    // Four rows leave two slots of six unnamed, just as many as the destructor takes, and so
    // nothing is reported.
    EXPECT_EQ(unsweptSlots<SweepFace>(Ops{first, second, third, fourth}, {}), "");
    // An operation listed as untraced, with its reason, covers its slot as well as a swept one
    // does.
    EXPECT_EQ(unsweptSlots<SweepFace>(Ops{first, second, third}, {untraced<SweepFace>("fourth", &SweepFace::fourth, "why")}),
              "");
    // Without fourth, three slots are left over, one more than the destructor accounts for. The
    // report gives all three, 1, 2 and 5, and says in front that two of them are the destructor's;
    // the reader has to find the missing one, here 5.
    EXPECT_EQ(unsweptSlots<SweepFace>(Ops{first, second, third}, {}),
              "(two of the slots below are the destructor's) slot 1 of 6 is in no row; slot 2 of 6 is in no row; slot 5 of 6 is in no row; ");
    // The same at the other end of the table: slot 0 is missing, and the destructor's 1 and 2 are
    // listed with it.
    EXPECT_EQ(unsweptSlots<SweepFace>(Ops{second, third, fourth}, {}),
              "(two of the slots below are the destructor's) slot 0 of 6 is in no row; slot 1 of 6 is in no row; slot 2 of 6 is in no row; ");
    // Every slot is covered here, but two rows name slot 3. That is reported too, since a doubled
    // row often means that some other operation was meant.
    EXPECT_EQ(unsweptSlots<SweepFace>(Ops{first, second, second, third, fourth}, {}), "second names slot 3 twice; ");

    // Each operation gets neutral arguments: a null interface, an empty
    // text, a zeroed buffer, a default object.
    SweepImplementation implementation;
    // Counts the calls and nothing more, because their results are dropped in this loop. What the
    // arguments hold is checked by the direct calls that follow.
    int total = 0;
    for (const auto& op : Ops{first, second, third, fourth}) {
        Arguments arguments;
        op.call(implementation, arguments);
        ++total;
    }
    EXPECT_EQ(total, 4);
    Arguments arguments;
    // The expected 2, 3 and 4 are the neutral results of the implementation above; 100 or more
    // would mean a wrong argument.
    EXPECT_EQ(implementation.second(arguments.make<int>(), arguments.make<const char*>()), 2);
    EXPECT_EQ(implementation.third(arguments.make<wchar_t*>(), arguments.make<int>()), 3);
    EXPECT_EQ(implementation.fourth(arguments.make<SweepBase*>(), arguments.make<std::string&>()), 4);
#endif
}

// The sweep's check of one call: an override traces under its own class's
// name, an inherited operation under the base's, an untraced operation
// writes only what its class's list names. The old check took any of the
// class's names, so an override that lost its trace passed on the base's.
TEST(InterfaceSlots, AnOverrideThatLostItsTracePassesNotOnItsBasesPair)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    using krvtest::sweep::slotOf;
    namespace fake = krvtest::sweep::fake;
    using fake::Face;
    const std::string scope = "krvtest::sweep::fake::";
    // The class names that trace lines may carry for an object: its own class and the base it
    // inherits from. Both lists name the base, so a name from the list alone cannot show that an
    // override has lost its trace.
    krvtest::slots::Traces owns{"fake", {scope + "OwnTrace", scope + "Base"}};
    krvtest::slots::Traces lost{"fake", {scope + "LostTrace", scope + "Base"}};
    // Starts as a copy of the list for LostTrace and marks second as untraced, with a reason. With
    // no lines named for it, second may write nothing at all.
    krvtest::slots::Traces excluded = lost;
    excluded.untraced["second"] = "no trace of its own";
    // Goes one step further and names the one line the untraced operation writes, that of
    // Base::second. Once named, the line is expected: the Silent row shows that leaving it out is
    // a problem as well.
    krvtest::slots::Traces excludedNamed = excluded;
    excludedNamed.writes["second"] = {scope + "Base::second"};
    fake::Base base(scope);
    fake::OwnTrace ownTrace(scope);
    fake::LostTrace lostTrace(scope);
    sweepfake::Silent silent(scope);
    // Each row joins an object, the operation to call on it, the list it is judged by and the
    // exact problem text, which is empty where the call must pass. The same operation on the same
    // object appears under several lists, so there the difference in outcome comes from the list
    // alone.
    const struct {
        const char* what;
        Face& object;
        int (Face::*op)();
        const char* name;
        const krvtest::slots::Traces& traces;
        std::string problem;
    } rows[] = {
        {"the base's own operation", base, &Face::second, "second", lost, ""},
        {"an inherited operation, under the base's name", lostTrace, &Face::first, "first", lost, ""},
        {"an override traced under its own name", ownTrace, &Face::second, "second", owns, ""},
        {"an override that lost its trace", lostTrace, &Face::second, "second", lost,
         "traced as {krvtest::sweep::fake::Base::second - entry}, but the slot runs "
         "krvtest::sweep::fake::LostTrace::second"},
        {"an excluded operation that writes what no list names", lostTrace, &Face::second, "second", excluded,
         "an untraced operation wrote lines of {krvtest::sweep::fake::Base::second}"},
        {"an excluded operation that writes its named lines", lostTrace, &Face::second, "second", excludedNamed, ""},
        {"an excluded operation that writes nothing, where lines are named", silent, &Face::second, "second",
         excludedNamed, "an untraced operation wrote lines of nothing, not its named operations"},
    };
    for (const auto& row : rows) {
        // The written lines are shared by all the fakes. Without clearing them, a row would also
        // be judged by what the row before it wrote.
        fake::written().clear();
        // Asks the object's own table which function the slot runs, since the member pointer names
        // only the interface. For a LostTrace object, first leads to Base::first, where the base's
        // name is right, and second leads to LostTrace::second, where the base's name is the fault
        // being looked for.
        const std::string implementer = krvtest::sweep::functionInSlot(row.object, slotOf(row.op));
        (row.object.*row.op)();
        const auto entry = krvtest::slots::entryFinder("Face", row.traces);
        // Compares the lines just written with the function found in the slot. For the override
        // that lost its trace, the line says Base::second while the slot runs LostTrace::second,
        // and the problem text quotes both.
        EXPECT_EQ(krvtest::slots::callProblem(fake::written(), row.traces, row.name, implementer, entry),
                  row.problem)
            << row.what;
    }
    // The rows above depend on telling an override from an inherited operation. These two lookups
    // on one object pin that by itself: second is its own, first is the base's.
    EXPECT_EQ(krvtest::sweep::functionInSlot(static_cast<Face&>(lostTrace), slotOf(&Face::second)),
              "krvtest::sweep::fake::LostTrace::second");
    EXPECT_EQ(krvtest::sweep::functionInSlot(static_cast<Face&>(lostTrace), slotOf(&Face::first)),
              "krvtest::sweep::fake::Base::first");
#endif
}

// The check of a sweep's lists against what a factory makes: every name the
// factory makes is swept or excluded (with a reason), each for the very class
// the factory makes under it, and nothing is listed the factory does not make.
TEST(InterfaceSlots, AClassTheFactoryMakesThatNoListNamesFails)
{
    using namespace krvtest::sweep;
    using sweepfake::Product;
    // An ordered map, so the products come out sorted by name and made[0] below is Command. Two
    // names make the same class, Listener, which gives four names over three classes. The creators
    // ignore their argument, so a null pointer will do for it.
    const std::map<std::wstring, std::function<Product*(int*)>> creators = {
        {L"Command", [](int*) -> Product* { return new sweepfake::Command; }},
        {L"Events", [](int*) -> Product* { return new sweepfake::Events; }},
        {L"Listener", [](int*) -> Product* { return new sweepfake::Listener; }},
        {L"OtherListener", [](int*) -> Product* { return new sweepfake::Listener; }},
    };
    std::vector<Made> made;
    addMade(made, creators, static_cast<int*>(nullptr));
    // ASSERT, because the next lines read made[0], which must exist.
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[0].name, "Command");
    EXPECT_EQ(made[0].type, "sweepfake::Command");

    // A row with {} in its third place counts as swept, and one built by exclusion() as excluded,
    // even when the reason it gives is empty; that last case has its own problem text below.
    const Listed command{"Command", "sweepfake::Command", {}};
    const Listed events{"Events", "sweepfake::Events", {}};
    const Listed listener{"Listener", "sweepfake::Listener", {}};
    // Same class as the row before, under another name. The check goes by name, so sweeping
    // Listener once does not cover OtherListener: it needs a row or an exclusion of its own.
    const Listed other{"OtherListener", "sweepfake::Listener", {}};
    const Listed otherExcluded = exclusion("OtherListener", typeid(sweepfake::Listener), "swept with Listener");
    // Each row from the third on spoils the full list in one way and expects one problem, ended by
    // a semicolon and a space. The texts are compared whole, so a second, unexpected problem would
    // fail the row too. In the doubled name's row both entries give the right class, and the
    // repeat alone is reported.
    const struct {
        const char* what;
        std::vector<Listed> listed;
        std::string problems;
    } rows[] = {
        {"every class swept", {command, events, listener, other}, ""},
        {"one swept, its twin excluded with its class", {command, events, listener, otherExcluded}, ""},
        {"a class missing from the list", {command, listener, other},
         "Events (sweepfake::Events) is made by the factory and in no sweep list; "},
        {"a name whose row sweeps another class", {command, {"Events", "sweepfake::Command", {}}, listener, other},
         "Events: the factory makes sweepfake::Events, the list sweeps sweepfake::Command; "},
        {"an exclusion of another class", {command, events, listener, exclusion("OtherListener", typeid(sweepfake::Events), "swept with Events")},
         "OtherListener: the factory makes sweepfake::Listener, the list excludes sweepfake::Events; "},
        {"an exclusion without a reason", {command, events, listener, exclusion("OtherListener", typeid(sweepfake::Listener), "")},
         "OtherListener is excluded without a reason; "},
        {"a name listed twice", {command, events, listener, other, otherExcluded}, "OtherListener is listed twice; "},
        {"a name the factory does not make", {command, events, listener, other, {"Gone", "sweepfake::Command", {}}},
         "Gone is listed, but the factory makes nothing under that name; "},
    };
    // The factory's products are made once and stay the same for every row; only the list they are
    // held against changes.
    for (const auto& row : rows)
        EXPECT_EQ(unsweptClasses(made, row.listed), row.problems) << row.what;
}

} // namespace
