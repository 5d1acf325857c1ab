/*
 * Builds the descriptor of the newer headset with an event block added, and sends the input
 * reports that block declares. Each report is put together byte by byte in the order the
 * descriptor gives, so the two must change together. The sending methods end in sendRaw, which
 * reaches the model only while it still exists. The button list is shared by descriptor and
 * sender, which ties an index on the wire to its usage.
 */
#include "sim/headset/newer_headset_reports.h"

#include <algorithm>

namespace sim::headset {

// The order is part of the report format: an entry's position plus one is the index sent. An
// insertion shifts the index of everything after it.
const std::vector<uint16_t>& newerButtonUsages()
{
    static const std::vector<uint16_t> usages = {
        0x05, 0x21, 0x32, 0x34, 0x35, 0x50, 0x52, 0x54, 0x56, 0x5E, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65,
        0x66, 0x67, 0x6A, 0x6B, 0x6C, 0x6F, 0x70, 0x72, 0x73, 0x78, 0x80, 0x81, 0x82, 0x8A, 0x8B, 0x9C,
        0x9D, 0x9E, 0xA0, 0xA1, 0xA4, 0xA6, 0xB1, 0xB2, 0xB3, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC,
        0xBD, 0xBF, 0xC1, 0xC3, 0xC7, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xDD, 0xF8, 0xF9};
    return usages;
}

std::vector<uint8_t> newerEventsDescriptor(const NewerEventsOptions& options)
{
    std::vector<uint8_t> d = newerHeadsetDescriptor(options.headset);
    d.pop_back(); // End Collection, written again after the block
    auto add = [&](std::initializer_list<uint8_t> bytes) { d.insert(d.end(), bytes); };
    const auto& usages = newerButtonUsages();
    for (uint8_t id : {events::kButtons, events::kButtons2}) {
        // The range starts at 1, so a 0 in a slot stands for no button. The maximum is a signed
        // one-byte item, which limits the list to 127 usages.
        add({0x85, id, 0x15, 0x01, 0x25, static_cast<uint8_t>(usages.size()), 0x75, 0x08, 0x95, 0x04});
        for (uint16_t u : usages)
            add({0x09, static_cast<uint8_t>(u)});
        add({0x81, 0x00}); // Input (Data, Array)
    }
    // The dial-pad value follows the array of report 0x10.
    if (options.dialPadValue)
        add({0x85, events::kButtons, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, 0x09, 0x9B, 0x81, 0x02});
    if (options.versionReport) {
        // The maximum takes four bytes because 0xFFFF in two would be read as -1.
        add({0x85, events::kVersion, 0x15, 0x00, 0x27, 0xFF, 0xFF, 0x00, 0x00, 0x75, 0x10, 0x95, 0x01});
        for (uint8_t u : {0x84, 0x85, 0x86, 0x91, 0x8D, 0x49, 0x71, 0xB4}) {
            // The padding keeps the later values at their offsets, so sendVersion can use one
            // layout for both variants.
            if (u == 0x85 && !options.remoteVersion)
                add({0x81, 0x03}); // 16 bits of padding in its place
            else
                add({0x09, u, 0x81, 0x02});
        }
    }
    add({0x85, events::kMoc, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x02, 0x09, 0x8C, 0x81, 0x02});
    // The logical minimum of 0 carries over from the MOC report above, as HID global items hold
    // until changed.
    if (options.muteLocal)
        add({0x85, events::kMuteLocal, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01, 0x09, 0xCE, 0xB1, 0x02, 0x95, 0x07,
             0xB1, 0x03});
    add({0xC0});
    return d;
}

DeviceConfig newerEventsHeadsetConfig(std::string id, uint16_t productId, const NewerEventsOptions& options)
{
    DeviceConfig config = newerHeadsetConfig(std::move(id), productId, options.headset);
    config.descriptor = newerEventsDescriptor(options);
    return config;
}

// Usages 0x21 and 0x32 give the slots 02 03 00 00. A usage outside the list is skipped without
// taking a slot, and those after the fourth match are dropped. An empty list sends a release.
void NewerHeadsetReports::press(const std::vector<uint16_t>& usages, uint8_t reportId, uint8_t dialPad)
{
    std::vector<uint8_t> report = {reportId, 0, 0, 0, 0};
    size_t slot = 1;
    const auto& all = newerButtonUsages();
    for (uint16_t u : usages) {
        auto it = std::find(all.begin(), all.end(), u);
        if (it != all.end() && slot < 5)
            report[slot++] = static_cast<uint8_t>(it - all.begin() + 1);
    }
    if (reportId == events::kButtons)
        report.push_back(dialPad);
    sendRaw(std::move(report));
}

void NewerHeadsetReports::sendVersion(const NewerVersions& v)
{
    std::vector<uint8_t> report = {events::kVersion};
    for (uint16_t value : {v.base, v.remote, v.pic, v.bluetooth, v.tuning, v.voicePromptLanguage,
                           v.voicePromptVersion, v.deviceType}) {
        // Low byte first: 0x0210 goes out as 10 02.
        report.push_back(static_cast<uint8_t>(value));
        report.push_back(static_cast<uint8_t>(value >> 8));
    }
    sendRaw(std::move(report));
}

void NewerHeadsetReports::sendMoc(uint8_t code, uint8_t on) { sendRaw({events::kMoc, code, on}); }

void NewerHeadsetReports::sendPipe(std::vector<uint8_t> bytes)
{
    bytes.insert(bytes.begin(), events::kPipe);
    // Pads only; the maximum keeps a longer report whole.
    bytes.resize(std::max(bytes.size(), events::kInputLength), 0);
    sendRaw(std::move(bytes));
}

void NewerHeadsetReports::sendRaw(std::vector<uint8_t> report)
{
    if (auto model = model_.lock())
        model->pushInput(std::move(report));
}

std::shared_ptr<NewerHeadset> attachNewerEventsHeadset(const std::shared_ptr<DeviceModel>& model,
                                                       const NewerEventsOptions& options)
{
    auto headset = attachNewerHeadset(model, options.headset);
    headset->wirepathEndpoint().setInputReportLength(events::kInputLength);
    return headset;
}

} // namespace sim::headset
