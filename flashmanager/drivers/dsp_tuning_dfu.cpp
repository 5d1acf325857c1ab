/*
 * Writes a tuning file to a device as a fixed series of request and answer exchanges. Start
 * validates the file, reads it into file_, attaches to the device and then runs write_tuning_file,
 * which picks a start token, sends the header and the blocks, has the checksum verified and adds a
 * directory entry. Each request goes through exchange and send_command, which need the host
 * command that attach_device sets up. The tokens, the file position and the block count are
 * members that one step leaves for the next, so the order of the steps matters.
 */
#include "flashmanager/drivers/dsp_tuning_dfu.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "devicecore/commands/base_host_command2.h"
#include "flashmanager/drivers/driver_log.h"
#include "flashmanager/drivers/driver_registration.h"
#include "flashmanager/drivers/start_barrier.h"
#include "flashmanager/drivers/time_seam.h"
#include "flashmanager/drivers/wirepath_transfer_driver.h"
#include "krvdevicecore/ihost_command_features.h"
#include "platform/safefs/whole_file.h"

namespace flashmanager {

using drivers::DriverTrace;
namespace dsp = drivers::dsp_tuning;

namespace {

constexpr uint16_t kDspVendorId = 0x047F;
// Size of the answer buffer and also the longest answer send_command accepts.
constexpr size_t kAnswerCapacity = 128;
constexpr uint16_t kErrorAnswer = 0x00FF;
constexpr uint16_t kNoEntries = 0xFFFF;
constexpr int64_t kBaseTokenRetryMs = 3000;
// Follows each block, so a file of 100 blocks asks for 10 seconds of pauses in total.
constexpr int64_t kBlockPauseMs = 100;

// The first word of a request. The device must send the same value back as the first word of its
// answer, and exchange uses it to look up what that answer has to look like.
enum : uint16_t {
    kInit = 1,
    kBaseToken = 10,
    kFileCount = 11,
    kEntryToken = 12,
    kAddEntry = 13,
    kClearDirectory = 15,
    kHeader = 17,
    kBlock = 19,
    kChecksum = 27,
};

// The function name is given by the caller, so a helper can log under the name of the method it
// works for.
void info(const std::string& text, const char* function) { drivers::logDriverInfo(text, function); }

std::string hex16(uint16_t value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

} // namespace

DSPTuningDFU::DSPTuningDFU(DFUComponent component, DFUConfiguration configuration, std::string extract_folder)
    : DFUBase(std::move(component), std::move(configuration), std::move(extract_folder))
{
    DriverTrace trace("DSPTuningDFU::DSPTuningDFU");
}

DSPTuningDFU::~DSPTuningDFU() { DriverTrace trace("DSPTuningDFU::~DSPTuningDFU"); }

// Only sets a flag, so it has to be called before Start; the clearing itself happens in
// write_tuning_file, once the device is attached.
bool DSPTuningDFU::setClearTuningFileDirectory()
{
    DriverTrace trace("DSPTuningDFU::setClearTuningFileDirectory");
    clear_directory_ = true;
    return true;
}

bool DSPTuningDFU::Start()
{
    DriverTrace trace("DSPTuningDFU::Start");
    return drivers::runStartSteps(*this, "DSPTuningDFU::Start", [this] { return startSteps(); });
}

// The steps build on each other: read_tuning_file fills file_ and attach_device sets
// host_command_, and the write needs both.
bool DSPTuningDFU::startSteps()
{
    return drivers::runStepTable(
        *this,
        {{[this] { return validate_firmware_file(get_file_path()); },
          "The requested firmware file was not found or is invalid."},
         {[this] { return read_tuning_file(); }, "Unable to process the tuning file."},
         {[this] { return attach_device(component.pid); }, "Unable to attach to the device."}},
        "Starting device firmware update.",
        {{[this] {
              // The result is kept so that the device is let go after a failed write as well as
              // after a good one.
              const bool written = write_tuning_file();
              detach_device();
              return written;
          },
          "Unable to write tuning file."}},
        "Firmware update succeeded.");
}

// A file over 65535 bytes does not fit the device's 16-bit positions: refused
// here rather than written with lengths that wrapped.
bool DSPTuningDFU::read_tuning_file()
{
    DriverTrace trace("DSPTuningDFU::read_tuning_file");
    std::error_code error;
    // With an error code this call does not throw. A failure is logged as size 0 and the read
    // below decides whether the step fails.
    const auto size = std::filesystem::file_size(get_file_path(), error);
    info("File size: " + std::to_string(error ? 0 : size), "DSPTuningDFU::read_tuning_file");
    if (!platform::safefs::readWholeFile(get_file_path(), file_))
        return false;
    // Tests the bytes really read, not the size asked for above, since the file could change in
    // between.
    if (file_.size() > dsp::kMaxFileBytes) {
        info("Tuning file too large: " + std::to_string(file_.size()), "DSPTuningDFU::read_tuning_file");
        return false;
    }
    return true;
}

bool DSPTuningDFU::attach_device(uint16_t product_id)
{
    DriverTrace trace("DSPTuningDFU::attach_device");
    device = device_manager.getDevice(kDspVendorId, product_id);
    if (device.empty())
        return false;
    host_command_ = std::make_unique<HostCommandInternal>(device.getHostCommand());
    // Its Wirepath answers are awaited on the drivers' time seam.
    if (auto* newer = dynamic_cast<KRVDeviceCore::BaseHostCommand2*>(host_command_->get()))
        newer->setWirepathWaitClock(drivers::driverWaitClock());
    return true;
}

void DSPTuningDFU::detach_device()
{
    DriverTrace trace("DSPTuningDFU::detach_device");
    device = Device();
}

// Stops at the first step that fails. For a start token of 100 and three blocks, the header goes
// out with 100, the blocks with 101 to 103, and the checksum and the directory entry name 100
// again.
bool DSPTuningDFU::write_tuning_file()
{
    DriverTrace trace("DSPTuningDFU::write_tuning_file");
    const char* const kName = "DSPTuningDFU::write_tuning_file";
    if (!init_tuning_interface()) {
        info("init_tuning_interface failed", kName);
        return false;
    }
    // Comes before the search for a start token, because entries still in the directory would push
    // that token up. prepare_directory logs its own failures, so nothing is added here.
    if (clear_directory_ && !prepare_directory())
        return false;
    if (!find_start_token()) {
        info("get_tuning_file_base_token failed", kName);
        return false;
    }
    if (!extract_tuning_file_header()) {
        info("extract_tuning_file_header failed", kName);
        return false;
    }
    if (!write_tuning_file_header()) {
        info("write_tuning_file_header failed", kName);
        return false;
    }
    // The header used up the start token, so the first block takes the one after it.
    ++current_token_;
    if (!write_tuning_file_blocks()) {
        info("write_tuning_file_blocks failed", kName);
        return false;
    }
    if (!verify_tuning_file_checksum()) {
        info("verify_tuning_file_checksum failed", kName);
        return false;
    }
    // Comes last, so a file whose checksum was not confirmed gets no directory entry.
    if (!add_directory_entry()) {
        info("add_directory_entry failed", kName);
        return false;
    }
    return true;
}

// Cleared, and then clear: no entry left (0, or 0xFFFF for none at all).
bool DSPTuningDFU::prepare_directory()
{
    // Logs under the name of the calling method and writes no trace of its own, so it does not
    // show up as a separate call in the log.
    const char* const kName = "DSPTuningDFU::write_tuning_file";
    if (!clear_tuning_file_directory()) {
        info("clear_tuning_file_directory failed", kName);
        return false;
    }
    uint16_t count = 0;
    // The device is asked for the count again, so a clear it accepted but did not carry out is
    // caught here.
    if (!get_tuning_file_count(count) || (count != 0 && count != kNoEntries)) {
        info("is_tuning_file_directory_clear failed", kName);
        return false;
    }
    return true;
}

// The base token, or the first token after the last entry when that is larger.
bool DSPTuningDFU::find_start_token()
{
    uint16_t base = 0;
    uint16_t count = 0;
    if (!get_tuning_file_base_token(base) || !get_tuning_file_count(count))
        return false;
    start_token_ = base;
    // Must come before the loop, which would otherwise take 0xFFFF as 65535 entries to ask for. It
    // also keeps count below the largest 16-bit value, so index cannot wrap.
    if (count == kNoEntries)
        return true;
    for (uint16_t index = 0; index < count; ++index) {
        uint16_t next = 0;
        if (!get_entry_token(index, next))
            return false;
        // With a base of 100 and entries that end before 104 and 110, the start token becomes 110.
        // The entries need not be in any order.
        start_token_ = std::max(start_token_, next);
    }
    return true;
}

bool DSPTuningDFU::extract_tuning_file_header()
{
    DriverTrace trace("DSPTuningDFU::extract_tuning_file_header");
    const dsp::TuningFileCheck check = dsp::checkTuningFile(file_, header_);
    if (check != dsp::TuningFileCheck::Valid) {
        if (check == dsp::TuningFileCheck::Inconsistent) {
            info("Block size: " + std::to_string(header_.blockWords()), "DSPTuningDFU::extract_tuning_file_header");
            info("Data size: " + std::to_string(header_.dataWords()), "DSPTuningDFU::extract_tuning_file_header");
        }
        return false;
    }
    // Resets the write state for this file: the first block is read right after the header, and
    // tokens count from the start token.
    position_ = static_cast<uint16_t>(dsp::kHeaderBytes);
    current_token_ = start_token_;
    block_count_ = dsp::blockCount(header_);
    return true;
}

bool DSPTuningDFU::write_tuning_file_blocks()
{
    DriverTrace trace("DSPTuningDFU::write_tuning_file_blocks");
    for (uint16_t i = 0; i < block_count_; ++i) {
        // The block starts at position_ and reports in taken how many bytes of the file it used,
        // which moves the position on.
        const dsp::TuningBlock block = dsp::tuningBlock(file_, position_, header_.blockWords());
        if (!write_tuning_file_block(block))
            return false;
        position_ = static_cast<uint16_t>(position_ + block.taken);
        ++current_token_;
        // The share of the whole file, header included: position 250 in a file of 1000 bytes gives
        // 25. The product is formed in 32 bits, as even 65535 * 100 fits there but not in 16.
        report_progress(static_cast<uint32_t>(uint32_t(position_) * 100 / file_.size()), "Writing", DFU_PHASE_TRANSFER);
        drivers::sleepMs(kBlockPauseMs);
    }
    return true;
}

bool DSPTuningDFU::init_tuning_interface()
{
    DriverTrace trace("DSPTuningDFU::init_tuning_interface");
    std::vector<uint8_t> answer;
    return exchange(dsp::tuningRequest(kInit, {}), answer);
}

// Tries twice with the same request and a pause of three seconds in between. The token is set only
// on success, so a caller must not use it after false.
bool DSPTuningDFU::get_tuning_file_base_token(uint16_t& token)
{
    DriverTrace trace("DSPTuningDFU::get_tuning_file_base_token");
    std::vector<uint8_t> answer;
    const auto request = dsp::tuningRequest(kBaseToken, {});
    if (!exchange(request, answer)) {
        info("TIPacketID_GetTuningFileBaseToken failed, try again...", "DSPTuningDFU::get_tuning_file_base_token");
        drivers::sleepMs(kBaseTokenRetryMs);
        if (!exchange(request, answer))
            return false;
    }
    // exchange has already compared the answer's length with the minimum for this packet.
    token = dsp::readU16(answer, 2);
    return true;
}

bool DSPTuningDFU::get_tuning_file_count(uint16_t& count)
{
    DriverTrace trace("DSPTuningDFU::get_tuning_file_count");
    std::vector<uint8_t> answer;
    if (!exchange(dsp::tuningRequest(kFileCount, {}), answer))
        return false;
    count = dsp::readU16(answer, 2);
    return true;
}

bool DSPTuningDFU::get_entry_token(uint16_t index, uint16_t& token)
{
    DriverTrace trace("DSPTuningDFU::get_entry_token");
    std::vector<uint8_t> answer;
    if (!exchange(dsp::tuningRequest(kEntryToken, {index, 1}), answer))
        return false;
    // Gives the first token after this entry: with 100 and 3 in the two words the result is 104,
    // which fits a file that takes one token for its header and one for each block.
    token = static_cast<uint16_t>(dsp::readU16(answer, 10) + dsp::readU16(answer, 12) + 1);
    return true;
}

bool DSPTuningDFU::add_directory_entry()
{
    DriverTrace trace("DSPTuningDFU::add_directory_entry");
    std::vector<uint8_t> answer;
    return exchange(dsp::tuningRequest(kAddEntry, {header_.w[1], header_.w[2], header_.w[3], block_count_, start_token_}),
                    answer);
}

bool DSPTuningDFU::clear_tuning_file_directory()
{
    DriverTrace trace("DSPTuningDFU::clear_tuning_file_directory");
    std::vector<uint8_t> answer;
    const auto request = dsp::tuningRequest(kClearDirectory, {});
    // The second request goes out only if the first failed, and without a pause.
    return exchange(request, answer) || exchange(request, answer);
}

bool DSPTuningDFU::write_tuning_file_header()
{
    DriverTrace trace("DSPTuningDFU::write_tuning_file_header");
    const auto& w = header_.w;
    std::vector<uint8_t> answer;
    // current_token_ still equals start_token_ here; write_tuning_file raises it only after this
    // succeeds.
    return exchange(dsp::tuningRequest(kHeader, {current_token_, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]}),
                    answer);
}

bool DSPTuningDFU::write_tuning_file_block(const dsp::TuningBlock& block)
{
    DriverTrace trace("DSPTuningDFU::write_tuning_file_block");
    std::vector<uint8_t> answer;
    return exchange(dsp::tuningRequest(kBlock, {current_token_, block.words}, block.bytes), answer);
}

bool DSPTuningDFU::verify_tuning_file_checksum()
{
    DriverTrace trace("DSPTuningDFU::verify_tuning_file_checksum");
    std::vector<uint8_t> answer;
    return exchange(dsp::tuningRequest(kChecksum, {start_token_}), answer);
}

// Adds the checks that depend on the packet to those of send_command: a minimum length, and for
// some packets a zero word at offset 2. The callers read fixed offsets from the answer and rely on
// the length check.
bool DSPTuningDFU::exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer)
{
    const dsp::TuningPacket& packet = dsp::tuningPacket(dsp::readU16(request, 0));
    if (!send_command(request, answer))
        return false;
    // A field the answer does not hold is no answer.
    if (answer.size() < packet.answerBytes) {
        info(std::string(packet.name) + ": response too short: " + std::to_string(answer.size()),
             "DSPTuningDFU::send_command");
        return false;
    }
    // Only flagged packets have to carry zero here. The base token and file count requests read
    // their value from this same offset.
    return !packet.zeroAtTwo || dsp::readU16(answer, 2) == 0;
}

bool DSPTuningDFU::send_command(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer)
{
    DriverTrace trace("DSPTuningDFU::send_command");
    const char* const kName = "DSPTuningDFU::send_command";
    const uint16_t command = dsp::readU16(request, 0);
    info("Command: " + hex16(command), kName);
    // Null without a host command, or when it does not offer the tuning interface; both are logged
    // with the same text as a timeout.
    auto* tuning = host_command_ ? dynamic_cast<KRVDeviceCore::IDSPTuningCommand*>(host_command_->get()) : nullptr;
    if (!tuning) {
        info("Either the device was disconnected or a timeout occurred", kName);
        return false;
    }
    uint8_t buffer[kAnswerCapacity] = {};
    // Goes in as the room in the buffer and is read back as the length of the answer.
    uint32_t length = kAnswerCapacity;
    if (tuning->setDspTuningCommand(request.data(), static_cast<uint32_t>(request.size()), buffer, &length,
                                    kCommandTimeoutMs) != 0) {
        info("Either the device was disconnected or a timeout occurred", kName);
        return false;
    }
    // An answer of 0 or 1 byte cannot hold the 16-bit response word, and a length above the
    // capacity would make the copy below read past the buffer.
    if (length <= 1 || length > kAnswerCapacity) {
        info("Invalid response from device", kName);
        return false;
    }
    answer.assign(buffer, buffer + length);
    const uint16_t response = dsp::readU16(answer, 0);
    info("Response: " + hex16(response), kName);
    if (response == command)
        return true;
    // The error code takes bytes 4 and 5, hence at least 6 bytes. A shorter error answer fails
    // too, just without a logged code.
    if (response == kErrorAnswer && answer.size() >= 6)
        info("Error code: " + hex16(dsp::readU16(answer, 4)), kName);
    return false;
}

} // namespace flashmanager

using flashmanager::DSPTuningDFU;
KRV_REGISTER_DFU_DRIVER(DSPTuningDFU)
