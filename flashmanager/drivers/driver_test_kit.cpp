#include "flashmanager/drivers/driver_test_kit.h"

#include <gtest/gtest.h>

#include <memory>

#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/start_barrier.h"

namespace krvtest::drivers {

using namespace flashmanager;
using flashmanager::drivers::DriverTrace;

Device& ProbeDFU::nextDevice()
{
    static Device* device = new Device();
    return *device;
}
std::function<void(ProbeDFU&)> ProbeDFU::step;
std::atomic<int> ProbeDFU::reportsReceived{0};

bool runAsManager(const std::string& name, const DFUComponent& component, const DFUConfiguration& configuration,
                  const std::string& folder, krvtest::update::RecordingSink& sink)
{
    std::unique_ptr<IFWUpdate> driver(DFURegistry::Create(name, component, configuration, folder));
    if (!driver) {
        // A report to look at, so that a test reading the last one fails
        // on this message rather than on an empty list.
        FWUpdateProgress missing;
        missing.message = "dfu::Registry::Create: Class " + name + " not registered.";
        ADD_FAILURE() << missing.message;
        sink.OnDFUProgress(missing);
        return false;
    }
    driver->RegisterCallback(&sink);
    driver->setClearTuningFileDirectory();
    const bool started = driver->Start();
    driver->UnregisterCallback(&sink);
    return started;
}

ProbeDFU::ProbeDFU(DFUComponent component, DFUConfiguration configuration, std::string folder)
    : DFUBase(std::move(component), std::move(configuration), std::move(folder))
{
    DriverTrace trace("ProbeDFU::ProbeDFU");
}

ProbeDFU::~ProbeDFU()
{
    DriverTrace trace("ProbeDFU::~ProbeDFU");
    subscription.end();
}

bool ProbeDFU::Start()
{
    DriverTrace trace("ProbeDFU::Start");
    return flashmanager::drivers::runStartSteps(*this, "ProbeDFU::Start", [this] {
        if (!validate_firmware_file(get_file_path())) {
            report_error("Unable to validate the firmware file.");
            return false;
        }
        device = nextDevice();
        subscription.begin(device.getDeviceEvents(), this);
        report_status(FWU_STATUS_STARTED, "Starting device firmware update.");
        if (step)
            step(*this);
        report_progress(100, "Writing", DFU_PHASE_TRANSFER);
        report_status(FWU_STATUS_COMPLETED, "Firmware update succeeded.");
        return true;
    });
}

void ProbeDFU::onReportData(std::vector<uint8_t> report, std::wstring)
{
    ++reportsReceived;
    replies.deliver(std::move(report));
}

} // namespace krvtest::drivers

using krvtest::drivers::ProbeDFU;
KRV_REGISTER_DFU_DRIVER(ProbeDFU)
