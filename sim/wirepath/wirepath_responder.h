#pragma once

// A simulated Wirepath device on the simulated HID bus: the responder plays
// the device's side of Wirepath over the reports of its Wirepath report id,
// and wirepathDescriptor gives a report descriptor with that report.

#include "sim/device_model.h"
#include "sim/wirepath/wirepath_hid_endpoint.h"

#include <memory>

namespace sim::wirepath {

// Report descriptor of a device whose only top-level collection (usage 0x01
// of vendor page 0xFFA2) has input and output report `reportId` carrying
// usage 0xBE: `reportLength` bytes with the report id.
std::vector<uint8_t> wirepathDescriptor(uint8_t reportId, uint8_t reportLength);

class WirepathResponder : public Responder {
public:
    // Input reports go to `model`, held weakly: a test may keep the responder
    // after the model is gone.
    WirepathResponder(const std::shared_ptr<DeviceModel>& model, uint8_t reportId, size_t inputReportLength);
    // For a responder that only its model holds (the scenario registry).
    WirepathResponder(DeviceModel& owner, uint8_t reportId, size_t inputReportLength);

    WirepathDevice& device() { return endpoint_.device(); }
    WirepathHidEndpoint& endpoint() { return endpoint_; }

    void onReport(DeviceModel& model, const WriteRecord& report) override;

private:
    void pushInput(const Bytes& report);

    std::weak_ptr<DeviceModel> model_;
    DeviceModel* owner_ = nullptr;
    WirepathHidEndpoint endpoint_;
};

// Makes `model` a Wirepath device (its responder is set) and returns the
// responder for the test to steer.
std::shared_ptr<WirepathResponder> attachWirepathDevice(const std::shared_ptr<DeviceModel>& model,
                                                        uint8_t reportId, size_t inputReportLength);

// Registers the scenario model "wirepath". Its options, all optional:
//   "reportId": 2, "reportLength": 64, "lowest": 1, "highest": 2,
//   "metadata": {"commands": [...], "settings": [...], "events": [...]},
//   "settings": {"0x0A11": "00 05"}      element bytes of each stored setting
//   "parts": ["callRouting", "deviceManagement", "fileStore", "dspTuning"]
//                                        device parts
//                                        (their ids join the metadata)
void registerWirepathModel();

} // namespace sim::wirepath
