// Every slot of the library writes its trace pair. Each registered update
// driver, made as the manager makes it, is called through every operation of
// the interfaces it implements (the driver interface, report delivery, the
// device manager's notices, the DECT update object's events, and
// ArdentcHidBoot's own steps), and each call's first and last lines must be
// its entry and exit under the driver's class name and logger. A slot that no
// row names fails the coverage check, and so does a registered driver that
// the list below does not know. The client wrappers' virtual operations (the
// device manager's notices, a device's reports, the host command's switch)
// are swept the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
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
#include "krvdevicecore/input_report_record.h"
#include "testsupport/slot_sweep.h"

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
// delivery of one report, traced as onReportData.
std::vector<Operation<IReportDataCallback>> reportOperations()
{
    using R = IReportDataCallback;
    return {
        operation<R>("onReportData", &R::onReportData),
        operation<R>("onReportData", &R::onReportBytes),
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
    };
}

// Every registered driver and the class names its operations trace under,
// most derived first: the file-transfer twins trace their shared operations
// under their own names, the Gantry targets run GantryDFU's Start. The frame
// (DFUBase) is the last name of each.
const std::map<std::string, std::vector<std::string>>& drivers()
{
    static const std::map<std::string, std::vector<std::string>> names = {
        {"AD05DFU", {"AD05DFU"}},
        {"ArdentcHidBoot", {"ArdentcHidBoot"}},
        {"DSPTuningDFU", {"DSPTuningDFU"}},
        {"DaskelDFU", {"DaskelDFU"}},
        {"FwuApiDFU", {"FwuApiDFU"}},
        {"FwuTuningDFU", {"FwuTuningDFU"}},
        {"GantryDCXDFU", {"GantryDCXDFU", "GantryDFU"}},
        {"GantryEEPROMDFU", {"GantryEEPROMDFU", "GantryDFU"}},
        {"GantryFlashDFU", {"GantryFlashDFU", "GantryDFU"}},
        {"GantryTM4CDFU", {"GantryTM4CDFU", "GantryDFU"}},
        {"IloDFU", {"IloDFU"}},
        {"LiskDFU", {"LiskDFU"}},
        {"MirrowDFU", {"MirrowDFU"}},
        {"QuorvexDFU", {"QuorvexDFU"}},
        {"SetID", {"SetID"}},
        {"TIDFU", {"TIDFU"}},
        {"TamberDFU", {"TamberDFU"}},
        {"VnyDFU", {"VnyDFU"}},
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

TEST_P(DriverSlots, EveryOperationTracesUnderItsClassAndLogger)
{
    std::unique_ptr<IFWUpdate> driver = make();
    ASSERT_TRUE(driver) << GetParam() << " is not registered";
    Tracing tracing{flashmanager::drivers::kDriverLogger, drivers().at(GetParam())};
    tracing.scopes.push_back("DFUBase");
    const std::function<void()> forget = [] { krvtest::update::takeLog(); };

    if (auto* ardentc = dynamic_cast<ArdentcHidBoot*>(driver.get()))
        sweep<ArdentcHidBoot>(*ardentc, ardentcOperations(), {}, tracing, forget, linesOfCall);
    else
        sweep<IFWUpdate>(*driver, updateOperations<IFWUpdate>(), {}, tracing, forget, linesOfCall);
    if (auto* reports = dynamic_cast<IReportDataCallback*>(driver.get()))
        sweep<IReportDataCallback>(*reports, reportOperations(), {}, tracing, forget, linesOfCall);
    if (auto* notices = dynamic_cast<IDMCallback*>(driver.get()))
        sweep<IDMCallback>(*notices, noticeOperations(), {}, tracing, forget, linesOfCall);
    if (auto* events = dynamic_cast<FwuEvents*>(driver.get()))
        sweep<FwuEvents>(*events, fwuEventOperations(), {}, tracing, forget, linesOfCall);
}

std::vector<std::string> driverNames()
{
    std::vector<std::string> names;
    for (const auto& [name, scopes] : drivers())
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
    sweep<IReportDataCallback>(connection, reportOperations(), {}, {flashmanager::drivers::kDriverLogger, {"UsbHid"}},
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
