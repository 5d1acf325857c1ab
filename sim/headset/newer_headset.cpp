#include "sim/headset/newer_headset.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace sim::headset {

const std::vector<uint8_t>& newerHeadsetDescriptor()
{
    static const std::vector<uint8_t> descriptor = {
        0x06, 0xA2, 0xFF,             // Usage Page (0xFFA2)
        0x09, 0x01,                   // Usage (1)
        0xA1, 0x01,                   // Collection (Application)
        0x85, report::kPipe,          //   Report ID (1): the Wirepath pipe
        0x15, 0x00,                   //   Logical Minimum (0)
        0x26, 0xFF, 0x00,             //   Logical Maximum (255)
        0x75, 0x08,                   //   Report Size (8)
        0x95, 0x0F,                   //   Report Count (15)
        0x09, 0xBE, 0x81, 0x02,       //   Usage (0xBE), Input (Data, Variable)
        0x09, 0xBE, 0x91, 0x02,       //   Usage (0xBE), Output (Data, Variable)
        0x85, report::kButtons,       //   Report ID (2)
        0x25, 0x01,                   //   Logical Maximum (1)
        0x75, 0x01,                   //   Report Size (1)
        0x95, 0x01,                   //   Report Count (1)
        0x09, 0x9E, 0x91, 0x02,       //   Usage (0x9E ring), Output
        0x09, 0xF2, 0x91, 0x02,       //   Usage (0xF2 version request), Output
        0x95, 0x06, 0x91, 0x03,       //   6 bits Output (Constant)
        0x85, report::kValues,        //   Report ID (3)
        0x15, 0x80,                   //   Logical Minimum (-128)
        0x25, 0x7F,                   //   Logical Maximum (127)
        0x75, 0x08,                   //   Report Size (8)
        0x95, 0x01,                   //   Report Count (1)
        0x09, 0x8F, 0x91, 0x02,       //   Usage (0x8F sign-on), Output
        0x15, 0x00,                   //   Logical Minimum (0)
        0x26, 0xFF, 0x00,             //   Logical Maximum (255)
        0x09, 0x54, 0x91, 0x02,       //   Usage (0x54 audio), Output
        0x85, report::kState,         //   Report ID (4)
        0x09, 0xA5, 0xB1, 0x02,       //   Usage (0xA5 audio state), Feature
        0x09, 0xB5, 0xB1, 0x02,       //   Usage (0xB5 mute), Feature
        0x09, 0xA1, 0xB1, 0x02,       //   Usage (0xA1 feature bits), Feature
        0x09, 0x80, 0xB1, 0x02,       //   Usage (0x80 battery), Feature
        0x75, 0x10,                   //   Report Size (16)
        0x27, 0xFF, 0xFF, 0x00, 0x00, //   Logical Maximum (65535)
        0x09, 0xC0, 0xB1, 0x02,       //   Usage (0xC0 boot-loader version), Feature
        0x85, report::kFlags,         //   Report ID (5)
        0x25, 0x01,                   //   Logical Maximum (1)
        0x75, 0x01,                   //   Report Size (1)
        0x09, 0xEF, 0xB1, 0x02,       //   Usage (0xEF volume sync), Feature
        0x09, 0x78, 0xB1, 0x02,       //   Usage (0x78 headset plugged), Feature
        0x09, 0x34, 0xB1, 0x02,       //   Usage (0x34 Bluetooth connection), Feature
        0x95, 0x05, 0xB1, 0x03,       //   5 bits Feature (Constant)
        0x85, report::kInputButtons,  //   Report ID (6)
        0x95, 0x01,                   //   Report Count (1)
        0x09, 0xA0, 0x81, 0x02,       //   Usage (0xA0 wireless link), Input
        0x95, 0x07, 0x81, 0x03,       //   7 bits Input (Constant)
        0xC0,                         // End Collection
    };
    return descriptor;
}

DeviceConfig newerHeadsetConfig(std::string id, uint16_t productId)
{
    DeviceConfig config;
    config.id = std::move(id);
    config.productId = productId;
    config.version = 0x0123;
    config.product = L"Simulated newer headset";
    config.manufacturer = L"Korvane";
    config.serial = L"NH-0001";
    config.descriptor = newerHeadsetDescriptor();
    return config;
}

NewerHeadset::NewerHeadset(const std::shared_ptr<DeviceModel>& model)
    : model_(model),
      callRouting_(std::make_shared<wirepath::CallRoutingSettings>()),
      endpoint_(report::kPipe, report::kInputLength, [this](const wirepath::Bytes& r) { pushInput(r); })
{
    setUp();
}

NewerHeadset::NewerHeadset(DeviceModel& owner)
    : owner_(&owner),
      callRouting_(std::make_shared<wirepath::CallRoutingSettings>()),
      endpoint_(report::kPipe, report::kInputLength, [this](const wirepath::Bytes& r) { pushInput(r); })
{
    setUp();
}

void NewerHeadset::setUp()
{
    wirepath::Metadata metadata;
    metadata.settings = wirepath::CallRoutingSettings::settingIds();
    metadata.commands = wirepath::CallRoutingSettings::commandIds();
    wirepath().setMetadata(std::move(metadata));
    wirepath().addFeature(callRouting_);
}

void NewerHeadset::pushInput(const wirepath::Bytes& report)
{
    if (owner_) {
        owner_->pushInput(report);
    } else if (auto model = model_.lock()) {
        model->pushInput(report);
    }
}

HeadsetState NewerHeadset::state() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void NewerHeadset::setState(const HeadsetState& state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
}

void NewerHeadset::onReport(DeviceModel&, const WriteRecord& report)
{
    if (report.bytes.empty())
        return;
    switch (report.operation) {
    case Operation::Write:
    case Operation::SetOutputReport:
        if (report.bytes[0] == report::kPipe)
            endpoint_.onOutputReport(report.bytes);
        else
            onOutput(report.bytes);
        break;
    case Operation::SetFeature:
        onFeature(report.bytes);
        break;
    default:
        break;
    }
}

void NewerHeadset::onOutput(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < 3)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes[0] == report::kButtons) {
        state_.ringing = (bytes[1] & 0x01) != 0;
        if (bytes[1] & 0x02)
            ++state_.versionRequests;
    } else if (bytes[0] == report::kValues) {
        if (bytes[1] != 0)
            state_.signOn = static_cast<int8_t>(bytes[1]);
        if (bytes[2] == 1 || bytes[2] == 2)
            state_.audioOn = bytes[2] == 1;
    }
}

void NewerHeadset::onFeature(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes[0] == report::kState && bytes.size() >= report::kFeatureLength) {
        state_.mute = bytes[2];
        state_.featureBits = bytes[3];
        state_.battery = bytes[4];
    } else if (bytes[0] == report::kFlags && bytes.size() >= 2) {
        state_.volumeSync = (bytes[1] & 0x01) != 0;
        state_.headsetPlugged = (bytes[1] & 0x02) != 0;
        state_.btConnection = (bytes[1] & 0x04) != 0;
    }
}

std::optional<std::vector<uint8_t>> NewerHeadset::onGetFeature(DeviceModel&, uint8_t reportId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (reportId == report::kState) {
        return std::vector<uint8_t>{report::kState,
                                    static_cast<uint8_t>(state_.audioOn ? 2 : 1),
                                    state_.mute,
                                    state_.featureBits,
                                    state_.battery,
                                    static_cast<uint8_t>(state_.bootloaderVersion & 0xFF),
                                    static_cast<uint8_t>(state_.bootloaderVersion >> 8)};
    }
    if (reportId == report::kFlags) {
        const uint8_t flags = (state_.volumeSync ? 0x01 : 0) | (state_.headsetPlugged ? 0x02 : 0) |
                              (state_.btConnection ? 0x04 : 0);
        return std::vector<uint8_t>{report::kFlags, flags};
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> NewerHeadset::onGetInputReport(DeviceModel&, uint8_t reportId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (reportId == report::kInputButtons)
        return std::vector<uint8_t>{report::kInputButtons, static_cast<uint8_t>(state_.wirelessButton ? 1 : 0)};
    return std::nullopt;
}

std::shared_ptr<NewerHeadset> attachNewerHeadset(const std::shared_ptr<DeviceModel>& model)
{
    auto headset = std::make_shared<NewerHeadset>(model);
    model->setResponder(headset);
    return headset;
}

void NewerHeadset::addParts(const std::vector<std::string>& names)
{
    for (const auto& name : names) {
        if (name == "deviceManagement" && !hasDeviceManagement_) {
            hasDeviceManagement_ = true;
            wirepath().addFeature(deviceManagement_);
        } else if (name == "fileStore" && !hasFileStore_) {
            hasFileStore_ = true;
            wirepath().addFeature(fileStore_);
        } else if (name != "callRouting" && name != "deviceManagement" && name != "fileStore") {
            throw std::invalid_argument("unknown Wirepath device part: " + name);
        }
    }
    wirepath::Metadata metadata;
    metadata.settings = wirepath::CallRoutingSettings::settingIds();
    metadata.commands = wirepath::CallRoutingSettings::commandIds();
    if (hasDeviceManagement_) {
        const auto settings = wirepath::DeviceManagementModel::settingIds();
        const auto commands = wirepath::DeviceManagementModel::commandIds();
        metadata.settings.insert(metadata.settings.end(), settings.begin(), settings.end());
        metadata.commands.insert(metadata.commands.end(), commands.begin(), commands.end());
    }
    wirepath().setMetadata(std::move(metadata));
}

void registerNewerHeadsetModel()
{
    registerModel("newerHeadset", [](DeviceModel& model, const nlohmann::json& options) -> std::shared_ptr<Responder> {
        auto headset = std::make_shared<NewerHeadset>(model);
        if (options.is_object() && options.contains("parts"))
            headset->addParts(options.at("parts").get<std::vector<std::string>>());
        return headset;
    });
}

} // namespace sim::headset
