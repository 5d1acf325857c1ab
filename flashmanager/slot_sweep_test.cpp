// Every slot of the library writes its trace pair. Each registered update
// driver, made as the manager makes it, is called through every operation of
// the interfaces it implements (the driver interface, report delivery, the
// device manager's notices, the DECT update object's events, and
// ArdentcHidBoot's own steps), and each call's first and last lines must be
// its entry and exit under the driver's logger and the name of the class
// whose function the slot runs, as the test program's symbol table names it:
// an override under its own class's name, an operation it inherits under the
// base's. A slot that runs a body several drivers share, or an adapter that
// hands the call on, traces as its driver's entry in the list below says. A
// slot that no row names fails the coverage check, and so does a registered
// driver that the list below does not know. The client wrappers' virtual operations (the
// device manager's notices, a device's reports, the host command's switch)
// are swept the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "flashmanager/client/device_events.h"
#include "flashmanager/client/device_manager.h"
#include "flashmanager/client/host_command.h"
#include "flashmanager/drivers/ardentc_hid_boot.h"
#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_test_kit.h"
#include "flashmanager/drivers/fwu/fwu_api.h"
#include "flashmanager/drivers/mirrow_loader.h"
#include "flashmanager/drivers/sim_driver_rig.h"
#include "flashmanager/manager/dfu_registry.h"
#include "flashmanager/manager/module_log.h"
#include "flashmanager/manager/update_test_support.h"
#include "krvdevicecore/input_report_record.h"
#include "testsupport/slot_sweep.h"

// The sweep's fakes (testsupport/slot_sweep.h), tracing as the drivers do
// (the class name without its namespace; the face's `relay` hands the call on
// as IReportDataCallback::onReportBytes does), and two twins that run one
// shared body, which traces under the name of the twin it runs for. Outside
// the anonymous namespace, so that the symbol table names their functions as
// the sweep reads them.
namespace driversweepfake {

class Twin : public krvtest::sweep::fake::Base {
public:
    Twin() : Base("") {}
    int second() override
    {
        krvtest::sweep::fake::Pair pair(name() + "::second");
        return 2;
    }

protected:
    virtual std::string name() const = 0;
};

class TwinA : public Twin {
    std::string name() const override { return "TwinA"; }
};

} // namespace driversweepfake

namespace {

using namespace krvtest::sweep;
using flashmanager::ArdentcHidBoot;
using flashmanager::DFUComponent;
using flashmanager::IFWUpdate;
using flashmanager::drivers::fwu::FwuEvents;

// A product id no device of the rig has: a driver that looks for its device
// finds none and gives up on the rig's clock.
constexpr uint16_t kAbsentPid = 0x0DEA;

// The driver interface, written once for every class that has it (IFWUpdate
// itself, or a driver class that appends operations to it).
template <class I>
std::vector<Operation<I>> updateOperations()
{
    return {
        operation<I>("RegisterCallback", &IFWUpdate::RegisterCallback),
        operation<I>("UnregisterCallback", &IFWUpdate::UnregisterCallback),
        operation<I>("Start", &IFWUpdate::Start),
        operation<I>("getEnableSKUValidation", &IFWUpdate::getEnableSKUValidation),
        operation<I>("setEnableSKUValidation", &IFWUpdate::setEnableSKUValidation),
        operation<I>("ValidateSKU", &IFWUpdate::ValidateSKU),
        operation<I>("setRestoreState", &IFWUpdate::setRestoreState),
        operation<I>("setClearTuningFileDirectory", &IFWUpdate::setClearTuningFileDirectory),
        operation<I>("FilterDFUComponents", &IFWUpdate::FilterDFUComponents),
        operation<I>("report_status", &IFWUpdate::report_status),
        operation<I>("report_error", &IFWUpdate::report_error),
        operation<I>("report_progress", &IFWUpdate::report_progress),
        operation<I>("validate_firmware_file", &IFWUpdate::validate_firmware_file),
        operation<I>("get_file_path", &IFWUpdate::get_file_path),
        operation<I>("select_device_pid", &IFWUpdate::select_device_pid),
        operation<I>("get_device_language", &IFWUpdate::get_device_language),
        operation<I>("get_headset_id", &IFWUpdate::get_headset_id),
        operation<I>("corrupt_device", &IFWUpdate::corrupt_device),
    };
}

// ArdentcHidBoot's steps after the driver interface's slots.
std::vector<Operation<ArdentcHidBoot>> ardentcOperations()
{
    using A = ArdentcHidBoot;
    auto rows = updateOperations<A>();
    const std::vector<Operation<A>> own = {
        // Overrides a secondary base's operation: a slot of its own here too.
        operation<A>("onReportData", &A::onReportData),
        operation<A>("find_device", &A::find_device),
        operation<A>("check_battery", &A::check_battery),
        operation<A>("corrupt_device", static_cast<bool (A::*)(Device)>(&A::corrupt_device)),
        operation<A>("wait_for_device", &A::wait_for_device),
        operation<A>("perform_update", &A::perform_update),
        operation<A>("wait_for_update", &A::wait_for_update),
        operation<A>("wait_for_updated_device", &A::wait_for_updated_device),
        operation<A>("post_process", &A::post_process),
        operation<A>("is_copy_required", &A::is_copy_required),
        operation<A>("is_release_firmware", &A::is_release_firmware),
        operation<A>("perform_copy", &A::perform_copy),
        operation<A>("wait_for_copy", &A::wait_for_copy),
        operation<A>("is_copy_successful", &A::is_copy_successful),
        operation<A>("reset_device", &A::reset_device),
    };
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// The byte count that onReportBytes adds is ours; the operation is the
// delivery of one report, traced as onReportData (each class's entry says
// under which class's name).
std::vector<Operation<IReportDataCallback>> reportOperations()
{
    using R = IReportDataCallback;
    return {
        operation<R>("onReportData", &R::onReportData),
        operation<R>("onReportBytes", &R::onReportBytes),
    };
}

std::vector<Operation<IDMCallback>> noticeOperations()
{
    using D = IDMCallback;
    return {
        operation<D>("onDeviceAdded", &D::onDeviceAdded),
        operation<D>("onDeviceRemoved", &D::onDeviceRemoved),
        operation<D>("onSystemSuspending", &D::onSystemSuspending),
        operation<D>("onSystemResuming", &D::onSystemResuming),
    };
}

std::vector<Operation<FwuEvents>> fwuEventOperations()
{
    using E = FwuEvents;
    return {
        operation<E>("StartTimer", &E::StartTimer),
        operation<E>("StopTimer", &E::StopTimer),
        operation<E>("Status", &E::Status),
        operation<E>("Progress", &E::Progress),
        operation<E>("TxMessage", &E::TxMessage),
        operation<E>("TxReport", &E::TxReport),
        operation<E>("VersionNamed", &E::VersionNamed),
        operation<E>("ImageTaken", &E::ImageTaken),
    };
}

// IReportDataCallback's adapter: onReportBytes only hands the report to
// onReportData and writes no line of its own, so its slot writes the pair of
// the onReportData that `receiver` runs.
std::pair<const std::string, Body> reportAdapter(const std::string& receiver)
{
    return {"onReportBytes", {"IReportDataCallback", receiver + "::onReportData"}};
}

// DaskelDFU and IloDFU share WirepathTransferDriver's body of the report
// delivery and the device manager's notices; it traces under the name of the
// driver it runs for, as each of the twins traces its own operations.
std::map<std::string, Body> wirepathTwin(const std::string& driver)
{
    std::map<std::string, Body> bodies{reportAdapter(driver)};
    for (const char* op :
         {"onReportData", "onDeviceAdded", "onDeviceRemoved", "onSystemSuspending", "onSystemResuming"})
        bodies[op] = {"WirepathTransferDriver", driver + "::" + op};
    return bodies;
}

// How one registered driver traces: the class names its operations trace
// under, most derived first (the frame, DFUBase, is added as the last of
// each), and the slots whose function traces under another class's name.
struct DriverTracing {
    std::vector<std::string> scopes;
    std::map<std::string, Body> bodies = {};
};

// Every registered driver. The Gantry targets run GantryDFU's Start and
// report delivery; the file-transfer twins run a shared body; TIDFU's report
// delivery is its onReportBytes, which onReportData calls with the report's
// whole length.
const std::map<std::string, DriverTracing>& drivers()
{
    static const std::map<std::string, DriverTracing> names = {
        {"AD05DFU", {{"AD05DFU"}, {reportAdapter("AD05DFU")}}},
        {"ArdentcHidBoot", {{"ArdentcHidBoot"}, {reportAdapter("ArdentcHidBoot")}}},
        {"DSPTuningDFU", {{"DSPTuningDFU"}}},
        {"DaskelDFU", {{"DaskelDFU"}, wirepathTwin("DaskelDFU")}},
        {"FwuApiDFU", {{"FwuApiDFU"}, {reportAdapter("FwuApiDFU")}}},
        {"FwuTuningDFU", {{"FwuTuningDFU"}, {reportAdapter("FwuTuningDFU")}}},
        {"GantryDCXDFU", {{"GantryDCXDFU", "GantryDFU"}, {reportAdapter("GantryDFU")}}},
        {"GantryEEPROMDFU", {{"GantryEEPROMDFU", "GantryDFU"}, {reportAdapter("GantryDFU")}}},
        {"GantryFlashDFU", {{"GantryFlashDFU", "GantryDFU"}, {reportAdapter("GantryDFU")}}},
        {"GantryTM4CDFU", {{"GantryTM4CDFU", "GantryDFU"}, {reportAdapter("GantryDFU")}}},
        {"IloDFU", {{"IloDFU"}, wirepathTwin("IloDFU")}},
        {"LiskDFU", {{"LiskDFU"}, {reportAdapter("LiskDFU")}}},
        {"MirrowDFU", {{"MirrowDFU"}}},
        {"QuorvexDFU", {{"QuorvexDFU"}}},
        {"SetID", {{"SetID"}}},
        {"TIDFU", {{"TIDFU"}, {{"onReportBytes", {"TIDFU", "TIDFU::onReportData"}}}}},
        {"TamberDFU", {{"TamberDFU"}}},
        {"VnyDFU", {{"VnyDFU"}}},
    };
    return names;
}

// The drivers trace under "<>", the frame's own operations under the
// manager's logger. A line under the logger its class's operations belong to
// reads as the drivers' logger; a line under any other says so and fails the
// comparison.
std::string loggerOf(const std::string& function)
{
    return function.rfind("DFUBase::", 0) == 0 ? flashmanager::kManagerLogger : flashmanager::drivers::kDriverLogger;
}

int levelOf(int moduleLevel)
{
    switch (moduleLevel) {
    case flashmanager::kLogTrace:
        return log4cplus::TRACE_LOG_LEVEL;
    case flashmanager::kLogError:
        return log4cplus::ERROR_LOG_LEVEL;
    default:
        return log4cplus::DEBUG_LOG_LEVEL;
    }
}

// The client wrappers an operation takes by value (a Device, a HostCommand)
// are made before it is entered and let go after it has left, by the caller:
// lines of a constructor or a destructor around the call are theirs, never
// the operation's.
bool isArgumentLine(const krvtest::update::LogLine& line)
{
    const auto colons = line.function.rfind("::");
    if (colons == std::string::npos)
        return false;
    const std::string owner = line.function.substr(0, colons);
    const std::string member = line.function.substr(colons + 2);
    const std::string leaf = owner.substr(owner.rfind(':') == std::string::npos ? 0 : owner.rfind(':') + 1);
    return member == leaf || member == "~" + leaf;
}

// The lines this thread wrote during the call (the device manager's threads
// write beside it), without the caller's lines about the arguments.
krvtest::CapturedLines linesOfCall()
{
    auto lines = krvtest::drivers::onThisThread(krvtest::update::takeLog());
    while (!lines.empty() && isArgumentLine(lines.front()))
        lines.erase(lines.begin());
    while (!lines.empty() && isArgumentLine(lines.back()))
        lines.pop_back();
    krvtest::CapturedLines records;
    for (const auto& line : lines) {
        const std::string expected = loggerOf(line.function);
        const std::string logger = line.logger == expected ? std::string(flashmanager::drivers::kDriverLogger)
                                                           : line.logger + " (where " + expected + " was due)";
        records.push_back({levelOf(line.level), logger, line.function + " - " + line.message});
    }
    return records;
}

class DriverSlots : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        krvtest::update::captureModuleLog();
        // No device is there to be given time while a driver waits for one.
        rig_.setPaced(false);
        folder_ = rig_.root() / ("sweep-" + GetParam());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override
    {
        rig_.setPaced(true);
        krvtest::drivers::printLogOnFailure();
    }

    // Made as the manager makes it, for a component whose file is not there
    // and whose device is absent.
    std::unique_ptr<IFWUpdate> make()
    {
        DFUComponent component{};
        component.pid = kAbsentPid;
        component.filename = "absent.bin";
        return std::unique_ptr<IFWUpdate>(
            flashmanager::DFURegistry::Create(GetParam(), component, {}, folder_.string()));
    }

    krvtest::drivers::SimDriverRig& rig_ = krvtest::drivers::SimDriverRig::shared({});
    std::filesystem::path folder_;
};

// One face of a driver swept, the names of its rows added to `swept`.
template <class I>
void sweepFace(I& face, const std::vector<Operation<I>>& rows, const Tracing& tracing, std::set<std::string>& swept)
{
    for (const auto& row : rows)
        swept.insert(row.name);
    sweep<I>(face, rows, {}, tracing, [] { krvtest::update::takeLog(); }, linesOfCall);
}

TEST_P(DriverSlots, EveryOperationTracesUnderItsClassAndLogger)
{
    std::unique_ptr<IFWUpdate> driver = make();
    ASSERT_TRUE(driver) << GetParam() << " is not registered";
    const DriverTracing& names = drivers().at(GetParam());
    Tracing tracing{flashmanager::drivers::kDriverLogger, names.scopes, names.bodies};
    tracing.scopes.push_back("DFUBase");
    std::set<std::string> swept;

    if (auto* ardentc = dynamic_cast<ArdentcHidBoot*>(driver.get())) {
        // Its steps call into the HID boot library: without it there is
        // nothing to sweep (the library is refused where its folder is not safe).
        if (!ardentc->api().loaded()) {
            std::string why;
            for (const auto& line : krvtest::update::takeLog())
                if (line.level < 5)
                    why += "; " + line.message;
            FAIL() << "the HID boot library is not loaded" << why;
        }
        sweepFace<ArdentcHidBoot>(*ardentc, ardentcOperations(), tracing, swept);
    }
    else
        sweepFace<IFWUpdate>(*driver, updateOperations<IFWUpdate>(), tracing, swept);
    if (auto* reports = dynamic_cast<IReportDataCallback*>(driver.get()))
        sweepFace<IReportDataCallback>(*reports, reportOperations(), tracing, swept);
    if (auto* notices = dynamic_cast<IDMCallback*>(driver.get()))
        sweepFace<IDMCallback>(*notices, noticeOperations(), tracing, swept);
    if (auto* events = dynamic_cast<FwuEvents*>(driver.get()))
        sweepFace<FwuEvents>(*events, fwuEventOperations(), tracing, swept);
    for (const auto& [op, body] : names.bodies)
        EXPECT_TRUE(swept.count(op)) << op << " names no operation the sweep met";
}

std::vector<std::string> driverNames()
{
    std::vector<std::string> names;
    for (const auto& [name, tracing] : drivers())
        names.push_back(name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Registered, DriverSlots, ::testing::ValuesIn(driverNames()),
                         [](const auto& info) { return info.param; });

// Every driver the registry knows is in the list above, so none goes unswept;
// the test programs' own driver aside.
TEST(DriverSlotList, NamesEveryRegisteredDriver)
{
    std::vector<std::string> registered;
    for (const auto& [name, creator] : flashmanager::DFURegistry::GetMap())
        if (name != "ProbeDFU")
            registered.push_back(name);
    std::sort(registered.begin(), registered.end());
    EXPECT_EQ(registered, driverNames());
}

// The Mirrow driver's report connection takes the device's reports itself.
TEST(DriverSlotList, MirrowConnectionTracesReportDelivery)
{
    krvtest::drivers::SimDriverRig::shared({});
    krvtest::update::captureModuleLog();
    flashmanager::drivers::UsbHid connection;
    sweep<IReportDataCallback>(connection, reportOperations(), {},
                               {flashmanager::drivers::kDriverLogger, {"UsbHid"}, {reportAdapter("UsbHid")}},
                               [] { krvtest::update::takeLog(); }, linesOfCall);
}

// The client wrappers' virtual operations, each class over nothing and, where
// it forwards to a client, over one that takes each notice and does nothing.
struct QuietClient : IDMCallback {
    void onDeviceAdded(Device, const std::wstring&, const std::wstring&) override {}
    void onDeviceRemoved(const std::wstring&, const std::wstring&) override {}
    void onSystemSuspending() override {}
    void onSystemResuming() override {}
};

TEST(ClientSlots, EveryOperationTracesUnderItsClassAndLogger)
{
    krvtest::update::captureModuleLog();
    const std::function<void()> forget = [] { krvtest::update::takeLog(); };
    const auto tracing = [](std::vector<std::string> scopes) {
        return Tracing{flashmanager::kClientLogger, std::move(scopes)};
    };

    using M = IDeviceManagerCallback;
    const std::vector<Operation<M>> notices = {
        operation<M>("onDeviceAdded", &M::onDeviceAdded),
        operation<M>("onDeviceRemoved", &M::onDeviceRemoved),
        operation<M>("onSystemSuspending", &M::onSystemSuspending),
        operation<M>("onSystemResuming", &M::onSystemResuming),
    };
    QuietClient quiet;
    DevMgrCallback untargeted(nullptr);
    DevMgrCallback targeted(&quiet);
    for (M* callback : {static_cast<M*>(&untargeted), static_cast<M*>(&targeted)})
        sweep<M>(*callback, notices, {}, tracing({"DevMgrCallback"}), forget, linesOfCall);

    using C = IDeviceCallback;
    DeviceEvents events;
    sweep<C>(events, {operation<C>("onDataReceived", &C::onDataReceived)}, {}, tracing({"DeviceEvents"}), forget,
             linesOfCall);

    HostCommand command;
    HostCommandInternal internal(command);
    const std::vector<Operation<HostCommand>> switches = {
        operation<HostCommand>("WPEnable", &HostCommand::WPEnable),
    };
    sweep<HostCommand>(command, switches, {}, tracing({"HostCommand"}), forget, linesOfCall);
    sweep<HostCommand>(internal, switches, {}, tracing({"HostCommandInternal", "HostCommand"}), forget, linesOfCall);
}

} // namespace

namespace {

// The sweep's check of one call: an override traces under its own class's
// name, an inherited operation under the base's, a shared body or an adapter
// only as its driver's entry says. The old check took any of the driver's
// names and DFUBase's, so an override that lost its trace passed on its
// base's pair.
TEST(DriverSlotCheck, AnOverrideThatLostItsTracePassesNotOnItsBasesPair)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "slot numbers are read the x86 Itanium way";
#else
    using namespace krvtest::sweep::fake;
    using driversweepfake::TwinA;
    const Tracing owns{"fake", {"OwnTrace", "Base"}};
    const Tracing lost{"fake", {"LostTrace", "Base"}};
    const Tracing twin{"fake", {"TwinA"}};
    const Tracing twinShared{"fake", {"TwinA"}, {{"second", {"Twin", "TwinA::second"}}}};
    const Tracing twinWrongPair{"fake", {"TwinA"}, {{"second", {"Twin", "TwinB::second"}}}};
    const Tracing staleEntry{"fake", {"OwnTrace", "Base"}, {{"second", {"Twin", "OwnTrace::second"}}}};
    const Tracing relayed{"fake", {"OwnTrace", "Base"}, {{"relay", {"Face", "OwnTrace::second"}}}};
    Base base("");
    OwnTrace ownTrace("");
    LostTrace lostTrace("");
    TwinA twinA;
    const struct {
        const char* what;
        Face& object;
        int (Face::*op)();
        const char* name;
        const Tracing& tracing;
        std::string problem;
    } rows[] = {
        {"the base's own operation", base, &Face::second, "second", lost, ""},
        {"an inherited operation, under the base's name", lostTrace, &Face::first, "first", lost, ""},
        {"an override traced under its own name", ownTrace, &Face::second, "second", owns, ""},
        {"an override that lost its trace", lostTrace, &Face::second, "second", lost,
         "traced as {Base::second - entry}, but the slot runs krvtest::sweep::fake::LostTrace::second"},
        {"a shared body with its entry", twinA, &Face::second, "second", twinShared, ""},
        {"a shared body without an entry", twinA, &Face::second, "second", twin,
         "traced as {TwinA::second - entry}, but the slot runs driversweepfake::Twin::second"},
        {"a shared body whose pair is not its entry's", twinA, &Face::second, "second", twinWrongPair,
         "first line {fake, TwinA::second - entry}, last line {fake, TwinA::second - exit }"},
        {"an entry for a body the slot does not run", ownTrace, &Face::second, "second", staleEntry,
         "the slot runs krvtest::sweep::fake::OwnTrace::second, not the function of Twin its entry names"},
        {"an adapter with its entry", ownTrace, &Face::relay, "relay", relayed, ""},
        {"an adapter without an entry", ownTrace, &Face::relay, "relay", owns,
         "first line {fake, OwnTrace::second - entry}, last line {fake, OwnTrace::second - exit }"},
    };
    for (const auto& row : rows) {
        written().clear();
        const std::string implementer = functionInSlot(row.object, slotOf(row.op));
        (row.object.*row.op)();
        EXPECT_EQ(callProblem(written(), row.tracing, row.name, implementer), row.problem) << row.what;
    }

    // A function that returns a std::string carries an ABI tag in the symbol
    // table, as DFUBase::get_file_path does; it is no part of the name.
    written().clear();
    const std::string text = functionInSlot(static_cast<Face&>(base), slotOf(&Face::text));
    EXPECT_EQ(text, "krvtest::sweep::fake::Base::text");
    base.text();
    EXPECT_EQ(callProblem(written(), lost, "text", text), "");
#endif
}

// Which trace names name which function of the symbol table.
TEST(DriverSlotCheck, ATracedNameNamesTheFunctionByItsLastComponentsWithoutAbiTags)
{
    const struct {
        const char* traced;
        const char* function;
        bool names;
    } rows[] = {
        {"AD05DFU::Start", "flashmanager::AD05DFU::Start", true},
        {"flashmanager::AD05DFU::Start", "flashmanager::AD05DFU::Start", true},
        {"DFUBase::get_file_path", "flashmanager::DFUBase::get_file_path[abi:cxx11]", true},
        {"DFUBase::get_file_path[abi:cxx11]", "flashmanager::DFUBase::get_file_path", true},
        {"DFUBase::Start", "flashmanager::XDFUBase::Start", false},
        {"DFUBase::Start", "XDFUBase::Start", false},
        {"DaskelDFU::onReportData", "flashmanager::drivers::WirepathTransferDriver::onReportData", false},
        {"GantryDCXDFU::Start", "flashmanager::GantryDFU::Start", false},
        {"drivers::AD05DFU::Start", "AD05DFU::Start", false},
        {"", "flashmanager::AD05DFU::Start", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(namesFunction(row.traced, row.function), row.names) << row.traced << " / " << row.function;
    EXPECT_EQ(detail::functionOfSymbol("flashmanager::DFUBase::get_file_path[abi:cxx11]()"),
              "flashmanager::DFUBase::get_file_path");
}

} // namespace
