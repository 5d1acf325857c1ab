/*
 * Sorts the reports of one device by their first byte and turns them into callbacks, partly on the
 * calling thread and partly on an executor. Construction fetches the host command, looks up the
 * report ids and starts the executor, and setInputReport then compares each report with those ids.
 * Wirepath segments are collected until a packet is whole; its bytes may go to the settings engine
 * at once and are then queued, to be parsed a second time in the task. Tasks hold a bare pointer
 * to the decoder, so the executor must stop before any member goes away.
 */
#include "devicecore/events/base_device_events2.h"
#include "devicecore/events/base_device_events2_names.h"

#include "devicecore/commands/base_host_command2.h"
#include "devicecore/events/event_args_builders.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/manager/connected_device.h"
#include "devicecore/manager/device_manager_internal.h"
#include "devicecore/runtime/exception_barriers.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_manager.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/wirepath/wp_packet.h"
#include "krvdevicecore/wirepath/wp_type1_address.h"

#include <sstream>
#include <stdexcept>

namespace KRVDeviceCore {
namespace {

using namespace events2;

constexpr int32_t kWirepathPacketKind = 10;
constexpr uint16_t kHeadsetConnectedEvent = 0x0C00;
constexpr uint16_t kHeadsetDisconnectedEvent = 0x0C02;

// Parses one packet from the bytes; false when they form none.
bool parsePacket(const std::vector<uint8_t>& bytes, WPPacket& packet)
{
    // The packet is read from a copy, so the caller's bytes stay whole and can be passed on after
    // parsing.
    WPByteQueue queue(bytes.begin(), bytes.end());
    return packet.deserialize(queue) == 0;
}

} // namespace

BaseDeviceEvents2::BaseDeviceEvents2(IDevice* device) : device_(device)
{
    IHostCommand* command = nullptr;
    // With a null device the command stays null and the throw below ends construction, which is
    // why later methods use device_ without a test.
    if (device_) {
        device_->getDeviceAttributes(&attributes_);
        device_->getHostCommand(&command);
    }
    hostCommand_ = dynamic_cast<BaseHostCommand2*>(command);
    // Thrown before the executor exists: a constructor that throws does not get its destructor
    // run, so a worker started earlier would not be stopped by it.
    if (!hostCommand_)
        throw std::runtime_error("Getting host command failed!");
    InitReportIDs();
    executor_ = std::make_shared<Executor>();
    executor_->Start();
    // Must follow InitReportIDs, whose lookup of 0xBE would otherwise overwrite the fixed id.
    takeConnectedDeviceWirepathReport();
}

BaseDeviceEvents2::~BaseDeviceEvents2()
{
    KRV_TRACE_SCOPE(BDE2_NAME("~BaseDeviceEvents2"), kLog);
    // Queued tasks use the subscriber lists and device_ through a captured this, so no task may
    // run past this point.
    executor_->Stop();
    if (audioMixer_) {
        // Detach comes first because the pointer may not be used once this object's hold on the
        // mixer is released.
        audioMixer_->detach();
        audioMixer_->Release();
        audioMixer_ = nullptr;
    }
}

void BaseDeviceEvents2::Release()
{
    KRV_TRACE_SCOPE(BDE2_NAME("Release"), kLog);
    // The object must have been made with new, and the caller may not touch it afterwards.
    delete this;
}

// Without attributes nothing is found: every report takes the usage-list
// road, which then answers 1.
void BaseDeviceEvents2::InitReportIDs()
{
    KRV_TRACE_SCOPE(BDE2_NAME("InitReportIDs"), kLog);
    IDeviceUsage* usage = attributes_ ? attributes_->GetDeviceUsage(kInput) : nullptr;
    if (!usage)
        return;
    // Each call overwrites found, so a second lookup into the same entry replaces the first
    // result, including a success.
    auto find = [&](uint16_t id, ReportEntry& entry) {
        entry.found = usage->GetReportID(kPage, id, &entry.id) == DM_RESULT_SUCCESS;
    };
    // 0x84 takes precedence: a device that has both uses is recognised by the report of 0x84, and
    // 0x85 is tried only when that lookup fails.
    find(0x84, versionReport_);
    if (!versionReport_.found)
        find(0x85, versionReport_);
    find(0x8C, mocReport_);
    find(0xBE, wirepathReport_);
    find(0x30, pipeReport_);
    // This entry does not choose a road; isSecretInputReport alone reads it here, and
    // setInputReport does not compare against it.
    find(0x9B, dialPadReport_);
    // The entries hold copies of the ids, so the usage object is not needed after this.
    usage->Release();
}

void BaseDeviceEvents2::takeConnectedDeviceWirepathReport()
{
    // Both fields are replaced, so it works even when the lookup found nothing. If the lookup gave
    // id 5, reports with id 5 are no longer taken as Wirepath and those with id 7 are.
    if (dynamic_cast<ConnectedDevice*>(device_))
        wirepathReport_ = ReportEntry{true, kConnectedDeviceWirepathReportId};
}

// The answer concerns the calling thread only; false does not mean that the worker is idle.
bool BaseDeviceEvents2::runsOnOwnWorker() const { return executor_ && executor_->runsOnCurrentThread(); }

bool BaseDeviceEvents2::isSecretInputReport(const uint8_t* report, int32_t length) const
{
    // The pointer and length tests must stand before report[0] is read.
    return report && length > 0 && dialPadReport_.found && report[0] == dialPadReport_.id;
}

DMResult BaseDeviceEvents2::setInputReport(const uint8_t* report, int32_t length)
{
    return DM_xcptnet([&]() -> DMResult {
        // Everything below reads the first byte. A length of 1 passes, so a handler can receive an
        // id with no data after it.
        if (!report || length < 1) {
            std::ostringstream text;
            text << "Empty input report dropped (length=" << length << ")";
            LogWriter_warnStream(text, kSetInputReport, kLog);
            return DM_RESULT_ERROR;
        }
        const uint8_t id = report[0];
        // The first match wins, so the order of the tests matters: if the MOC report also had id 7
        // on a device behind a base, it would be taken before the Wirepath report.
        auto is = [id](const ReportEntry& entry) { return entry.found && entry.id == id; };
        if (is(versionReport_)) {
            LogWriter_debug("Device FW Version report received", kSetInputReport, kLog);
            GetVersion(report, length);
            return DM_RESULT_SUCCESS;
        }
        if (is(mocReport_)) {
            LogWriter_debug("MOC report received", kSetInputReport, kLog);
            HandleMOCReport(report, length);
            return DM_RESULT_SUCCESS;
        }
        if (is(wirepathReport_)) {
            // Success is answered even when the segment completes no packet or the packet does not
            // parse, since this road reports nothing back.
            wirepathRoad(report, length);
            return DM_RESULT_SUCCESS;
        }
        if (is(pipeReport_)) {
            LogWriter_debug("HID pipe data report received", kSetInputReport, kLog);
            return hidPipeRoad(report, length);
        }
        return usageListRoad(report, length);
    });
}

// On the reader thread. A reply goes to the settings engine here, before the
// task queued for the same packet can show it to the Quillon subscribers.
void BaseDeviceEvents2::wirepathRoad(const uint8_t* report, int32_t length)
{
    // The length was checked to be at least 1, so the cast cannot turn a negative number into a
    // huge one.
    auto bytes = segments_.add(report, static_cast<size_t>(length));
    // The usual outcome for a segment that does not complete a packet.
    if (!bytes)
        return;
    WPPacket packet;
    if (!parsePacket(*bytes, packet))
        return;
    if (packet.messageType != kWPEvent) {
        IHostCommand* command = nullptr;
        // This has to precede the move in the last line, which takes the bytes out of the buffer
        // that setData is given.
        if (device_->getHostCommand(&command) == DM_RESULT_SUCCESS)
            if (auto* settings = dynamic_cast<IDeviceSettings*>(command))
                settings->setData(kWirepathPacketKind, bytes->data(), static_cast<int32_t>(bytes->size()));
    }
    // The task owns its bytes, so it does not depend on the report buffer, which belongs to the
    // caller.
    executor_->AddTask([this, copy = std::move(*bytes)] { wirepathTask(copy); });
}

// On the executor's worker.
void BaseDeviceEvents2::wirepathTask(const std::vector<uint8_t>& bytes)
{
    WPPacket packet;
    if (!parsePacket(bytes, packet))
        return;
    // An event whose first element is 0x0C00 raises base event 35 and is not given to Quillon
    // subscribers; one with 0x0E99 raises no base event and goes to them whole.
    if (packet.messageType == kWPEvent) {
        // No element, or one of another kind, counts as id 0.
        switch (wp_element_u16(packet.element(0))) {
        case kHeadsetConnectedEvent: fireBase(35); break;
        case kHeadsetDisconnectedEvent: fireBase(36); break;
        default: deliverQuillon(bytes); break;
        }
        return;
    }
    IHostCommand* command = nullptr;
    // The command is only tested here, not called: without a settings interface neither metadata
    // nor replies go further.
    if (device_->getHostCommand(&command) != DM_RESULT_SUCCESS || !dynamic_cast<IDeviceSettings*>(command))
        return;
    switch (packet.messageType) {
    case kWPMetadata: metadataReceived(bytes, packet); break;
    case kWPSettingSuccess:
    case kWPSettingException:
    case kWPCommandSuccess:
    case kWPCommandException: deliverQuillon(bytes); break;
    // Other message types end here, though the settings engine was already offered them in
    // wirepathRoad.
    default: break;
    }
}

// Metadata from another route announces a device behind this one.
void BaseDeviceEvents2::metadataReceived(const std::vector<uint8_t>&, const WPPacket& packet)
{
    const auto address = packet.getAddress();
    // A default-built address stands for the device itself. In the end-to-end test a metadata
    // message with third byte 0x00 announces nothing, while 0x10 announces the device again.
    if (!address || address->equals(WPType1Address()))
        return;
    auto* manager = dynamic_cast<IDeviceManagerInternal*>(device_->getManager());
    if (!manager)
        return;
    // The path and id are those of device_, not values from the packet. Both strings are
    // temporaries that die when the call returns, so a receiver that keeps them must copy them.
    manager->notifyDeviceAdded(device_, deviceText(true).c_str(), deviceText(false).c_str());
}

// A message that a Quillon record cannot hold whole is not handed out cut.
void BaseDeviceEvents2::deliverQuillon(const std::vector<uint8_t>& bytes)
{
    QuillonEventArgs args;
    // A message exactly as long as the record still fits; the check also keeps the copy below
    // inside the array.
    if (bytes.size() > sizeof(args.data)) {
        std::ostringstream text;
        text << "Wirepath message of " << bytes.size() << " bytes is longer than a Quillon record ("
             << sizeof(args.data) << " bytes); not delivered to the Quillon subscribers";
        LogWriter_warnStream(text, BDE2_NAME("wirepathTask"), kLog);
        return;
    }
    std::copy(bytes.begin(), bytes.end(), args.data);
    args.length = static_cast<uint16_t>(bytes.size());
    quillonEvents_.stable_fire(&IQuillonEventsCallback::onQuillonReceived, args);
}

std::wstring BaseDeviceEvents2::deviceText(bool path)
{
    wchar_t buffer[1024] = {};
    const DMResult result = path ? device_->getDevicePath(buffer, 1024) : device_->getDeviceID(buffer, 1024);
    // Failure becomes an empty text, so metadataReceived still announces the device, with that
    // text empty.
    if (result != DM_RESULT_SUCCESS)
        return std::wstring();
    // Ends the text even if the call filled all 1024 places; at most 1023 characters are returned.
    buffer[1023] = L'\0';
    return buffer;
}

void BaseDeviceEvents2::fireButton(uint32_t buttonId, uint16_t usage)
{
    UsageEntry entry;
    entry.usagePage = kPage;
    entry.usage = usage;
    deviceEvents_.stable_fire(&IDeviceEventsCallback::onButtonPressed, makeButtonEventArgs(buttonId, entry));
}

void BaseDeviceEvents2::fireBase(uint32_t type)
{
    // Events 35 and 36 arrive here on the executor's worker, so a base subscriber can be called on
    // a thread other than the one feeding reports.
    baseEvents_.stable_fire(&IBaseEventsCallback::onBaseEventReceived, makeBaseEventArgs(type));
}

// --- registration ---

#define BDE2_REGISTRATION(Interface, list)                                                                          \
    DMResult BaseDeviceEvents2::regCb##Interface(I##Interface##Callback* callback)                                  \
    {                                                                                                               \
        KRV_TRACE_SCOPE(BDE2_NAME("regCb" #Interface), kLog);                                                     \
        return DMUtility::subscribe(list, callback);                                                                \
    }                                                                                                               \
    DMResult BaseDeviceEvents2::unregCb##Interface(I##Interface##Callback* callback)                                \
    {                                                                                                               \
        KRV_TRACE_SCOPE(BDE2_NAME("unregCb" #Interface), kLog);                                                   \
        return DMUtility::unsubscribe(list, callback);                                                              \
    }

// The first argument is pasted into the names: this line defines regCbDeviceEvents and
// unregCbDeviceEvents, both taking an IDeviceEventsCallback pointer. A new family needs a line
// here, its list and the two declarations in the class.
BDE2_REGISTRATION(DeviceEvents, deviceEvents_)
BDE2_REGISTRATION(DeviceEventsExt, deviceEventsExt_)
BDE2_REGISTRATION(BaseEvents, baseEvents_)
BDE2_REGISTRATION(MobilePresenceEvents, presenceEvents_)
BDE2_REGISTRATION(MOCEvents, mocEvents_)
BDE2_REGISTRATION(HIDPipeEvents, hidPipeEvents_)
BDE2_REGISTRATION(AudioSenseEvents, audioSenseEvents_)
BDE2_REGISTRATION(AudioIntelligenceEvents, audioIntelligenceEvents_)
BDE2_REGISTRATION(LinkQualityEvents, linkQualityEvents_)
BDE2_REGISTRATION(QuillonEvents, quillonEvents_)

#undef BDE2_REGISTRATION

DMResult BaseDeviceEvents2::regCbMOCEventsExt(IMOCEventsExtCallback*)
{
    KRV_TRACE_SCOPE(BDE2_NAME("regCbMOCEventsExt"), kLog);
    // Written by hand because this family has no list for the macro to use; the callback is left
    // untouched.
    return DM_RESULT_ERROR;
}

DMResult BaseDeviceEvents2::unregCbMOCEventsExt(IMOCEventsExtCallback*)
{
    KRV_TRACE_SCOPE(BDE2_NAME("unregCbMOCEventsExt"), kLog);
    return DM_RESULT_ERROR;
}

} // namespace KRVDeviceCore
