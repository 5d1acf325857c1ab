/*
 * Writes the four fields of a component's version text into the attached device as its set ID.
 * Start hands startSteps to a shared step runner, and the steps keep a fixed order: attach, parse,
 * write mode on, value, write mode off. The first step that fails reports one error and returns
 * false, so none of the later ones runs.
 */
#include "flashmanager/drivers/set_id.h"

#include "flashmanager/client/host_command.h"
#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/start_barrier.h"

namespace flashmanager {

using drivers::DriverTrace;

namespace setid {

constexpr uint16_t kVendorId = 0x047F;

} // namespace setid

SetID::SetID(DFUComponent component, DFUConfiguration configuration, std::string extract_folder)
    : DFUBase(std::move(component), std::move(configuration), std::move(extract_folder))
{
    DriverTrace trace("SetID::SetID");
}

SetID::~SetID() { DriverTrace trace("SetID::~SetID"); }

bool SetID::Start()
{
    DriverTrace trace("SetID::Start");
    return drivers::runStartSteps(*this, "SetID::Start", [this] { return startSteps(); });
}

bool SetID::startSteps()
{
    report_status(FWU_STATUS_STARTED, "Performing SetID update.");
    {
        // The block ends this trace before the host command is made, so the two are traced side by
        // side, not nested.
        DriverTrace trace("SetID::attach_device");
        device = device_manager.getDevice(setid::kVendorId, component.pid);
    }
    if (device.empty()) {
        report_error("Could not attach to device.");
        return false;
    }
    HostCommandInternal command(device.getHostCommand());
    const auto fields = parseSetID(component.version);
    if (!fields) {
        report_error("Failed to get SetID components");
        return false;
    }
    if (command.setSetIDWriteMode(1) != 0) {
        report_error("Failed to enable SetID write mode");
        return false;
    }
    // A refused value leaves the write mode on, as the device has it.
    if (command.setSetID((*fields)[0], (*fields)[1], (*fields)[2], (*fields)[3]) != 0) {
        report_error("Failed to set setID");
        return false;
    }
    // A refusal here fails the run although the device has already accepted the value.
    if (command.setSetIDWriteMode(0) != 0) {
        report_error("Failed to disable SetID write mode");
        return false;
    }
    report_status(FWU_STATUS_COMPLETED, "SetID update succeeded.");
    return true;
}

} // namespace flashmanager

using flashmanager::SetID;
KRV_REGISTER_DFU_DRIVER(SetID)
