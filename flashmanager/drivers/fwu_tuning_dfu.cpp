/*
 * Runs one tuning update as a chain of steps, where a failed step ends the chain: check the file,
 * attach, look up the report id, then parse, raise the audio link and write. Bytes go from the
 * file into tuning_data_, get_version lifts the version pair out, and the rest pass through send
 * to the host command one at a time. Answers arrive through onReportData into replies_, where
 * verify_tuning_datum waits for them. deviceMutex_ guards the device handles; report_id_ is atomic
 * because the callback reads it without that lock.
 */
#include "flashmanager/drivers/fwu_tuning_dfu.h"

#include <algorithm>
#include <sstream>

#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/start_barrier.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/drivers/tuning_reply.h"
#include "platform/safefs/whole_file.h"

namespace flashmanager {

using drivers::DriverTrace;

namespace fwutuning {

constexpr uint16_t kVendorId = 0x047F;
constexpr int kInputReports = 0;
constexpr uint16_t kPipeUsage = 0x30;
constexpr int kPipeDataKind = 9;
constexpr uint16_t kVersion1 = 0x020B;
constexpr uint16_t kVersion2 = 0x020C;
// One attempt sleeps 1000 ms, then 100 ms after audio off, then up to 50 times 100 ms: 6.1 s at
// most, or 30.5 s for all five.
constexpr int kLinkAttempts = 5;
constexpr int kLinkPolls = 50;
constexpr int kLinkAttemptPauseMs = 1000;
constexpr int kLinkPollPauseMs = 100;
constexpr int kWriteAttempts = 3;
constexpr int kVerifyAttempts = 9;
constexpr int kVerifyPauseMs = 500;
constexpr int kReplyWaitMs = 1000;
constexpr int kResetSettleMs = 1000;
// The values also index the table in linkStateName, so the two must change together.
enum : int { kLinkIdle = 0, kLinkPending = 1, kLinkEstablished = 2, kLinkReleasePending = 4 };
enum : int { kAudioOn = 1, kAudioOff = 2 };

const char* linkStateName(int state)
{
    static const char* const kNames[] = {"idle", "pending", "established", "failed", "release pending", "lost"};
    return state >= 0 && state < static_cast<int>(std::size(kNames)) ? kNames[state] : "unknown";
}

void logInfo(const std::string& text, const char* function) { drivers::logDriverInfo(text, function); }

} // namespace fwutuning

//                                                    name          code  addressed
const FwuTuningDFU::PipeCommand FwuTuningDFU::kWriteDatum{"write datum", 0x19, true};
const FwuTuningDFU::PipeCommand FwuTuningDFU::kReadDatum{"read datum", drivers::tuning_reply::kReadDatumCode, true};
const FwuTuningDFU::PipeCommand FwuTuningDFU::kReset{"reset", 0x3F, false};

// Both settings are read before they are changed, since the destructor restores from these saved
// values. Without a host command nothing is touched here or there.
prepare_headset::prepare_headset(HostCommand command) : command_(std::move(command))
{
    DriverTrace trace("prepare_headset::prepare_headset");
    if (!command_.get())
        return;
    command_.getAudioSensing(&audio_sensing_);
    command_.setAudioSensing(0);
    command_.getVOIPBandwidth(&voip_bandwidth_);
    command_.setVOIPBandwidth(1);
}

prepare_headset::~prepare_headset()
{
    DriverTrace trace("prepare_headset::~prepare_headset");
    if (!command_.get())
        return;
    command_.setAudioSensing(audio_sensing_ ? 1 : 0);
    command_.setVOIPBandwidth(voip_bandwidth_);
}

FwuTuningDFU::FwuTuningDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder)
    : DFUBase(std::move(component), std::move(configuration), std::move(extract_folder))
{
    DriverTrace trace("FwuTuningDFU::FwuTuningDFU");
}

// Members are destroyed in reverse order, replies_ before events_, so the subscription has to end
// here, while a report can still be delivered to a live replies_.
FwuTuningDFU::~FwuTuningDFU()
{
    DriverTrace trace("FwuTuningDFU::~FwuTuningDFU");
    detach_from_device();
}

bool FwuTuningDFU::Start()
{
    DriverTrace trace("FwuTuningDFU::Start");
    return drivers::runStartSteps(*this, "FwuTuningDFU::Start", [this] { return startSteps(); });
}

bool FwuTuningDFU::startSteps()
{
    return drivers::runStepTable(
        *this,
        {{[this] { return validate_firmware_file(get_file_path()); }, "Unable to validate the firmware file."},
         {[this] { return attach_to_device(); }, "Unable to attach to the device."},
         {[this] { return prepare_for_update(); }, "Update preparations failed."}},
        "Starting device firmware update.",
        {{[this] { return do_update(); }, "Device firmware upgrade failed"}},
        "Firmware update succeeded.");
}

// Subscribes last, once the other handles are in place, because reports can come in from then on.
// An early return leaves the handles already stored; detach_from_device clears them.
bool FwuTuningDFU::attach_to_device()
{
    DriverTrace trace("FwuTuningDFU::attach_to_device");
    std::lock_guard<std::mutex> lock(deviceMutex_);
    device = device_manager.getDevice(fwutuning::kVendorId, component.pid);
    if (device.empty())
        return false;
    DeviceEvents events = device.getDeviceEvents();
    if (!events.device())
        return false;
    host_command_ = device.getHostCommand();
    if (!host_command_.get())
        return false;
    events_.begin(std::move(events), this);
    return events_.active();
}

// onReportData must stay free of deviceMutex_: the subscription is ended with it held, and a
// callback waiting for it could deadlock.
void FwuTuningDFU::detach_from_device()
{
    DriverTrace trace("FwuTuningDFU::detach_from_device");
    std::lock_guard<std::mutex> lock(deviceMutex_);
    events_.end();
    host_command_ = HostCommand();
    device_attributes = DeviceAttributes();
    device = Device();
}

// Hands out a copy, so that callers can sleep and poll without holding the mutex.
HostCommand FwuTuningDFU::hostCommand()
{
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return host_command_;
}

bool FwuTuningDFU::prepare_for_update()
{
    DriverTrace trace("FwuTuningDFU::prepare_for_update");
    DeviceAttributes attributes;
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        device_attributes = device.getDeviceAttributes();
        attributes = device_attributes;
    }
    if (!attributes.get())
        return false;
    DeviceUsage input = attributes.GetDeviceUsage(fwutuning::kInputReports);
    if (input.empty())
        return false;
    // The subscription is already running at this point; reports that came earlier were compared
    // with an id of 0.
    report_id_ = input.GetReportID(attributes.GetDeviceCaps().usagePage, fwutuning::kPipeUsage);
    return true;
}

bool FwuTuningDFU::do_update()
{
    DriverTrace trace("FwuTuningDFU::do_update");
    // Outlives the audio link: wait_for_audio_link switches the audio off before this object puts
    // the settings back.
    prepare_headset settings(hostCommand());
    if (!process_tuning_file())
        return false;
    // Counted before get_version takes the pair out, so the pair has its share of the progress:
    // two ordinary bytes and the pair make 4, and each adds 25 percent.
    total_count_ = static_cast<uint32_t>(tuning_data_.size());
    const bool has_version = get_version();
    return wait_for_audio_link(has_version);
}

// A file that a line refuses (a bad number, a count beyond the line's
// tokens) is refused whole: nothing of it is written.
bool FwuTuningDFU::process_tuning_file()
{
    DriverTrace trace("FwuTuningDFU::process_tuning_file");
    std::string bytes;
    if (!read_tuning_file(bytes))
        return false;
    // The lines read_tuning_file kept, each parsed once.
    static const char* const kParse = "FwuTuningDFU::parse_tuning_file";
    DriverTrace parse(kParse);
    std::string error;
    if (!tuning::parseTuningLines(tuning_lines_, tuning_data_, error)) {
        std::ostringstream text;
        text << "Tuning file refused: " << error;
        drivers::LogErrorStream(text, kParse);
        return false;
    }
    return true;
}

// Fails on an unreadable file or one with no line kept. Lines that are kept but yield no byte
// still pass, and the update then comes down to the reset.
bool FwuTuningDFU::read_tuning_file(std::string& bytes)
{
    DriverTrace trace("FwuTuningDFU::read_tuning_file");
    if (!platform::safefs::readWholeFile(get_file_path(), bytes))
        return false;
    tuning_lines_ = tuning::setNvsLines(bytes);
    return !tuning_lines_.empty();
}

// The version pair is written last; 0x020B without 0x020C is never written.
bool FwuTuningDFU::get_version()
{
    DriverTrace trace("FwuTuningDFU::get_version");
    // With no 0x020B the map is left as it is, so a lone 0x020C is written as an ordinary byte.
    auto first = tuning_data_.find(fwutuning::kVersion1);
    if (first == tuning_data_.end())
        return false;
    version_1_ = {first->first, first->second};
    tuning_data_.erase(first);
    auto second = tuning_data_.find(fwutuning::kVersion2);
    if (second == tuning_data_.end())
        return false;
    version_2_ = {second->first, second->second};
    tuning_data_.erase(second);
    return true;
}

// Sleeps before the first attempt too. Once the link is up, the result of the write is final: a
// failed write is not tried again on a fresh link.
bool FwuTuningDFU::wait_for_audio_link(bool has_version)
{
    static const char* const kName = "FwuTuningDFU::wait_for_audio_link";
    DriverTrace trace(kName);
    for (int attempt = 0; attempt < fwutuning::kLinkAttempts; ++attempt) {
        drivers::sleepMs(fwutuning::kLinkAttemptPauseMs);
        fwutuning::logInfo("bring up audio link attempt: " + std::to_string(attempt), kName);
        if (bring_up_audio_link()) {
            const bool result = write_tuning_data(has_version);
            tear_down_audio_link();
            return result;
        }
    }
    return false;
}

// Starts from audio off. A state other than idle or release pending gives up the attempt and
// leaves the retry to wait_for_audio_link. After audio on, only "established" ends the polling
// early; a link that reads "failed" is still polled 50 times.
bool FwuTuningDFU::bring_up_audio_link()
{
    static const char* const kName = "FwuTuningDFU::bring_up_audio_link";
    DriverTrace trace(kName);
    HostCommand command = hostCommand();
    if (!command.get() || command.setAudioState(fwutuning::kAudioOff) != 0)
        return false;
    drivers::sleepMs(fwutuning::kLinkPollPauseMs);
    int state = 0;
    if (command.getAudioLinkState(&state) != 0)
        return false;
    fwutuning::logInfo(std::string("Audio Link State after = ") + fwutuning::linkStateName(state), kName);
    if (state != fwutuning::kLinkIdle && state != fwutuning::kLinkReleasePending)
        return false;
    if (command.setAudioState(fwutuning::kAudioOn) != 0)
        return false;
    for (int poll = 0; poll < fwutuning::kLinkPolls; ++poll) {
        drivers::sleepMs(fwutuning::kLinkPollPauseMs);
        command.getAudioLinkState(&state);
        fwutuning::logInfo("Audio Link State #" + std::to_string(poll) + " = " + fwutuning::linkStateName(state),
                           kName);
        if (state == fwutuning::kLinkEstablished)
            return true;
    }
    return false;
}

void FwuTuningDFU::tear_down_audio_link()
{
    DriverTrace trace("FwuTuningDFU::tear_down_audio_link");
    HostCommand command = hostCommand();
    if (command.get())
        command.setAudioState(fwutuning::kAudioOff);
}

// The first ordinary byte that cannot be verified ends the update with neither the version pair
// nor the reset sent.
bool FwuTuningDFU::write_tuning_data(bool write_version)
{
    DriverTrace trace("FwuTuningDFU::write_tuning_data");
    for (const auto& [address, value] : tuning_data_)
        if (!write_and_verify_tuning_datum(address, value))
            return false;
    if (write_version)
        this->write_version();
    return reset_headset();
}

// A failed version write does not stop the reset.
bool FwuTuningDFU::write_version()
{
    DriverTrace trace("FwuTuningDFU::write_version");
    if (!write_and_verify_tuning_datum(version_1_.address, version_1_.value))
        return false;
    write_and_verify_tuning_datum(version_2_.address, version_2_.value);
    return true;
}

bool FwuTuningDFU::reset_headset()
{
    DriverTrace trace("FwuTuningDFU::reset_headset");
    if (!send(kReset, 0, 0))
        return false;
    // Nothing answers the reset, so a fixed pause stands between it and the caller's audio off.
    drivers::sleepMs(fwutuning::kResetSettleMs);
    return true;
}

// One attempt is a write, a pause and up to nine reads, so a byte costs at most 3 * (1 + 9) = 30
// commands. A write that send rejects uses up its attempt without pause or read.
bool FwuTuningDFU::write_and_verify_tuning_datum(uint16_t address, uint8_t value)
{
    static const char* const kName = "FwuTuningDFU::write_and_verify_tuning_datum";
    DriverTrace trace(kName);
    for (int attempt = 0; attempt < fwutuning::kWriteAttempts; ++attempt) {
        if (!write_tuning_datum(address, value))
            continue;
        drivers::sleepMs(fwutuning::kVerifyPauseMs);
        for (int check = 0; check < fwutuning::kVerifyAttempts; ++check) {
            if (verify_tuning_datum(address, value)) {
                // Counts verified bytes, so retries do not move the percentage. total_count_ is at
                // least 1 here because this byte was counted; the division truncates, so 1 of 3
                // reports 33.
                ++written_count_;
                report_progress(written_count_ * 100u / total_count_, "Writing tuning data.", DFU_PHASE_TRANSFER);
                return true;
            }
        }
    }
    fwutuning::logInfo("Unable to write and verify tuning data.", kName);
    return false;
}

bool FwuTuningDFU::write_tuning_datum(uint16_t address, uint8_t value)
{
    DriverTrace trace("FwuTuningDFU::write_tuning_datum");
    return send(kWriteDatum, address, value);
}

bool FwuTuningDFU::verify_tuning_datum(uint16_t address, uint8_t value)
{
    DriverTrace trace("FwuTuningDFU::verify_tuning_datum");
    // Armed before the read is sent, so that an answer that comes at once is not missed.
    replies_.arm();
    if (!send(kReadDatum, address, 0))
        return false;
    if (!replies_.waitFor(fwutuning::kReplyWaitMs))
        return false;
    return drivers::tuning_reply::confirms_datum(replies_.reply(), address, value);
}

// Address 0x0301 with value 0x22 becomes 19 03 01 01 22. A command that is not addressed ignores
// both arguments.
bool FwuTuningDFU::send(const PipeCommand& command, uint16_t address, uint8_t value)
{
    std::vector<uint8_t> bytes{command.code, 0x00, 0x00, 0x00, 0x00};
    if (command.addressed) {
        bytes[1] = static_cast<uint8_t>(address >> 8);
        bytes[2] = static_cast<uint8_t>(address & 0xFF);
        bytes[3] = 0x01;
        bytes[4] = value;
    }
    return write_raw_output(bytes);
}

// Holds the mutex through setData so that detach_from_device cannot clear the handle midway. True
// means the call returned 0; whether the headset kept the byte shows at the read-back.
bool FwuTuningDFU::write_raw_output(const std::vector<uint8_t>& bytes)
{
    DriverTrace trace("FwuTuningDFU::write_raw_output");
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return host_command_.get() && host_command_.setData(fwutuning::kPipeDataKind, bytes) == 0;
}

void FwuTuningDFU::onReportData(std::vector<uint8_t> report, std::wstring)
{
    DriverTrace trace("FwuTuningDFU::onReportData");
    if (!drivers::tuning_reply::is_datum_answer(report, report_id_.load()))
        return;
    // Drops the leading report id, so the reply starts with the command code.
    replies_.deliver(std::vector<uint8_t>(report.begin() + 1, report.end()));
}

// Compares the headset id for the types headset and tuning alone; other types stay whatever their
// id, and the order of the rest is kept.
void FwuTuningDFU::FilterDFUComponents(std::vector<DFUComponent>& components, uint16_t, std::string)
{
    DriverTrace trace("FwuTuningDFU::FilterDFUComponents");
    const auto headset = static_cast<uint16_t>(get_headset_id());
    components.erase(std::remove_if(components.begin(), components.end(),
                                    [headset](const DFUComponent& c) {
                                        return (c.type == "headset" || c.type == "tuning") && c.headsetId != headset;
                                    }),
                     components.end());
}

} // namespace flashmanager

using flashmanager::FwuTuningDFU;
KRV_REGISTER_DFU_DRIVER(FwuTuningDFU)
