/*
 * Models a USB adapter whose keys and version numbers are held as input values: a call changes the
 * values first and then sends the whole report containing them. The descriptor and the model take
 * their rows from the same function, so the hostCommand choice has to be the same for both. The
 * only wait is in a held key press, and it runs through a function that can be replaced.
 */
#include "sim/families/ka70_model.h"

#include "sim/model_registry.h"

#include <nlohmann/json.hpp>

#include <thread>

namespace sim::families {

using headset::ReportKind;
using headset::UsageRow;

std::vector<UsageRow> ka70UsageRows(bool hostCommand)
{
    std::vector<UsageRow> rows = {
        {3, ReportKind::Feature, 0x01, true},       {3, ReportKind::Feature, 0x9E, true}, // the ring bit
        {3, ReportKind::Feature, 0x8F, true},       {3, ReportKind::Feature, 0xA1, true},
        {3, ReportKind::Feature, 0x13, true},       {5, ReportKind::Input, 0xE7, false, 8},
        {5, ReportKind::Input, 0x8A, false, 16},    {5, ReportKind::Input, 0x8B, false, 16},
    };
    // The order gives bits 0 to 5 of the key byte; the two filler bits after the loop complete it.
    for (uint16_t key : {0xB7, 0xA1, 0xB1, 0xB2, 0xB5, 0xA5})
        rows.push_back({3, ReportKind::Input, key, true});
    rows.push_back({3, ReportKind::Input, 0, false, 2});
    if (hostCommand)
        rows.push_back({4, ReportKind::Output, 0xE7, false, 8, 2});
    return rows;
}

DeviceConfig ka70Config(std::string id, uint16_t productId, bool hostCommand)
{
    DeviceConfig config;
    config.id = std::move(id);
    config.productId = productId;
    config.product = L"KA70";
    config.descriptor = headset::UsageTable(ka70UsageRows(hostCommand)).descriptor();
    return config;
}

Ka70Model::Ka70Model(DeviceModel& owner, bool hostCommand)
    : UsageTableHeadset(owner, ka70UsageRows(hostCommand)),
      sleep_([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); })
{
}

// The numbers stay set as input values after the call, whichever length is sent.
void Ka70Model::sendVersionReport(uint16_t productId, uint16_t versionNumber, size_t length)
{
    setInput(0x8A, productId);
    setInput(0x8B, versionNumber);
    if (length == 0) {
        sendInput(5);
        return;
    }
    // Starts from the report as it now stands, or an empty one if there is none. A length of 4
    // keeps the id, the unused byte and the product id and drops the version; a length above the
    // full 6 bytes adds zeros.
    auto report = onGetInputReport(owner_, 5).value_or(table().emptyReport(ReportKind::Input, 5));
    report.resize(length);
    owner_.pushInput(std::move(report));
}

void Ka70Model::key(uint16_t usage, bool down)
{
    setInput(usage, down ? 1 : 0);
    sendInput(3);
}

// Blocks the caller for the whole hold, between the key-down and the key-up report.
void Ka70Model::holdKey(uint16_t usage, std::chrono::milliseconds heldFor)
{
    key(usage, true);
    sleep_(heldFor);
    key(usage, false);
}

void registerKa70Model()
{
    registerModel("ka70", [](DeviceModel& model, const nlohmann::json& options) -> std::shared_ptr<Responder> {
        // Options that are not an object count as none given, so the host command is present.
        const bool hostCommand = !options.is_object() || options.value("hostCommand", true);
        auto device = std::make_shared<Ka70Model>(model, hostCommand);
        if (options.is_object() && options.value("peripheral", false))
            device->setFeature(0x13, 1);
        return device;
    });
}

} // namespace sim::families
