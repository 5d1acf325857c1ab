// The ZO20805: command transport, AutoConfigure and the primary interface's
// overrides.

#include "qxaudiohid/zo20805.h"

#include "qxaudiohid/logging.h"
#include "qxaudiohid/time_seam.h"

#include <strings.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace qxaudio {

// The command block travels as it lies in memory: little-endian words.
static_assert(std::endian::native == std::endian::little);

namespace zo20805 {
// name, command id, module, parameter words (data reads: words wanted).
const Zo20805Command kResetStreamer{"reset streamer app", 0x0001, kStreamerModule, 0};
// Shares its id with kI2cConfigure and differs in having no parameter words; kFlashProbe and
// kTunnel are paired the same way. Used through probe(), which looks at how the firmware answers.
const Zo20805Command kI2cProbe{"I2C probe", 0x0008, kModule, 0};
const Zo20805Command kI2cConfigure{"I2C configure", 0x0008, kModule, 8};
const Zo20805Command kI2cSetup{"I2C transfer set-up", 0x0009, kModule, 4};
const Zo20805Command kI2cStart{"I2C transfer start", 0x000A, kModule, 1};
const Zo20805Command kI2cResult{"I2C read result", 0x0109, kModule, 3};
const Zo20805Command kFlashProbe{"flash probe", 0x000C, kModule, 0};
const Zo20805Command kTunnel{"flash tunnel", 0x000C, kModule, 5};
// The word count here covers just the fixed parameter. As the data words vary, the real count has
// to be given to commandWords, since command() sends the count from this table.
const Zo20805Command kTunnelIn{"tunnel data in", 0x000D, kModule, 1};  // + data words
// 13 words are the most that commandWords copies into a block.
const Zo20805Command kTunnelOut{"tunnel data out", 0x010D, kModule, 13};
const Zo20805Command kCommit{"tunnel to flash", 0x000E, kModule, 3};
const Zo20805Command kLoad{"flash to tunnel", 0x010E, kModule, 3};
const Zo20805Command kErase{"erase block", 0x000F, kModule, 2};
const Zo20805Command kProtect{"flash protection", 0x0010, kModule, 2};
const Zo20805Command kFlashId{"flash id", 0x010B, kModule, 2};
const Zo20805Command kVersion{"firmware version", 0x0103, kModule, 4};
const Zo20805Command kReadWord{"read memory word", 0x0106, kModule, 4};
const Zo20805Command kResetSupported{"software reset supported", 0x01AF, kModule, 0};
const Zo20805Command kSoftwareReset{"software reset", 0x00AF, kModule, 0};

namespace {
// Pairs an id with a size in bytes for the lookup in flashSizeOf.
struct FlashSize {
    uint32_t id;
    int32_t bytes;
};
constexpr int32_t kMiB = 1024 * 1024;
const FlashSize kFlashSizes[] = {
    {0x0000481F, 8 * kMiB},   {0x001720C2, 8 * kMiB},   {0x0000861F, 2 * kMiB},   {0x004125BF, 2 * kMiB},
    {0x0000871F, 4 * kMiB},   {0x0001471F, 4 * kMiB},   {0x00150201, 4 * kMiB},   {0x001620C2, 4 * kMiB},
    {0x001640C8, 4 * kMiB},   {0x0001441F, kMiB / 2},   {0x001320C2, kMiB / 2},   {0x001440C8, kMiB},
};
} // namespace

// Returns -1 for an id that isn't in the table. autoConfigure tests for this same value from
// SpimemSize before it falls back to reading the size from the flash contents.
int32_t flashSizeOf(uint32_t flashId)
{
    for (const FlashSize& f : kFlashSizes)
        if (f.id == flashId)
            return f.bytes;
    return -1;
}
} // namespace zo20805

using namespace zo20805;

namespace {
// With a pause of 1 ms between polls this bounds the wait for a reply at roughly a second, plus
// the time of the reads themselves.
constexpr int kReplyPolls = 1000;
constexpr int kPollsBeforeWarning = 10;
// A report is two leading bytes, 1 and 0, followed by 60 bytes of payload. Both constants must
// change together.
constexpr uint32_t kReportLength = 62;
constexpr uint32_t kBlockBytes = 60;

// The parameter is a reference to an array of exactly two, so the loop knows its length and a
// plain pointer won't compile.
void clearChannels(I2cChannelSettings (&channels)[2])
{
    for (auto& c : channels)
        c = {};
}
} // namespace

// Cuts the data into 60 byte payloads: 130 bytes go out as 60, 60 and 10. It stops at the first
// failing report, and by then the earlier ones have already been sent.
QxAudioHidStatus QxAudioHidDev20805::Write(const uint8_t* data, uint32_t length)
{
    if (!data)
        return 17;
    if (length == 0)
        return 18;
    for (uint32_t offset = 0; offset < length; offset += kBlockBytes) {
        // Built anew for every part, so the unused tail of a short last part is sent as zeros and
        // not as bytes of the part before.
        uint8_t report[kReportLength] = {1, 0};
        std::memcpy(report + 2, data + offset, std::min(kBlockBytes, length - offset));
        uint32_t written = 0;
        if (QxAudioHidStatus status = WriteOutputReport(report, kReportLength, &written))
            return status;
    }
    return 0;
}

// Fetches a single report and drops its two leading bytes. Exactly 60 bytes are written; a larger
// buffer keeps its old contents behind them. A failure of the underlying call is reported as 24
// whatever its cause.
QxAudioHidStatus QxAudioHidDev20805::Read(uint8_t* data, uint32_t size)
{
    if (!data)
        return 17;
    if (size == 0)
        return 18;
    if (size < kBlockBytes)
        return 19;
    uint8_t report[kReportLength] = {1};
    if (QxAudioHidGetInputReport(collections_[0].deviceHandle, report, kReportLength) != 0)
        return 24;
    std::memcpy(data, report + 2, kBlockBytes);
    return 0;
}

// Sends the request and polls input reports until one has the ready bit set. The outputs are
// written only once an answer has arrived: after a transport failure or a timeout they keep their
// old values, so callers should initialise them.
QxAudioHidStatus QxAudioHidDev20805::SendCommand(const QxCommandBlock* request, QxCommandBlock* reply,
                                                 int32_t* firmwareError)
{
    if (!request)
        return 12;
    if (QxAudioHidStatus status = Write(reinterpret_cast<const uint8_t*>(request), sizeof *request))
        return status;
    QxCommandBlock answer{};
    int polls = 0;
    for (;;) {
        if (QxAudioHidStatus status = Read(reinterpret_cast<uint8_t*>(&answer), sizeof answer))
            return status;
        ++polls;
        // A report without this bit is not the finished answer yet, and its contents are thrown
        // away by the next read.
        if (answer.header & kReplyReady)
            break;
        // Tested before the pause, so the last of the 1000 polls fails at once without waiting
        // another millisecond.
        if (polls >= kReplyPolls) {
            LogMessage(LogFlag::kFlash | LogFlag::kError, "QxAudioHidDev20805::SendCommand(no reply)");
            return 24;
        }
        pause(std::chrono::milliseconds(1));
    }
    if (polls > kPollsBeforeWarning)
        LogNumber(LogFlag::kFlash | LogFlag::kWarning, "QxAudioHidDev20805::SendCommand(nTries)", polls);
    int32_t error = 0;
    QxAudioHidStatus result = 0;
    // Bit 15 of the header marks a firmware error, and the low 16 bits are then a negative number
    // in two's complement: 0xFFFE gives -2. Without the error bit the code reported is 0.
    if (answer.header & 0x8000) {
        error = static_cast<int16_t>(answer.header & 0xFFFF);
        logf(LogFlag::kFlash | LogFlag::kError,
             "QxAudioHidDev20805::SendCommand(firmware error %d): command 0x%04X, module 0x%08X, words 0x%04X", error,
             (answer.header >> 16) & 0x7FFF, answer.appModuleId, answer.header & 0xFFFF);
        // Not returned at once, because the caller still gets the error code and the reply;
        // probe() needs the code to judge a 48.
        result = 48;
    }
    if (firmwareError)
        *firmwareError = error;
    if (reply)
        *reply = answer;
    return result;
}

// Builds the request. words is the count announced in the header and count the number of
// parameters copied, and the two may differ: a data read announces the words it wants back.
// Parameters beyond 13 are dropped, and places not filled are sent as zero.
QxAudioHidStatus QxAudioHidDev20805::commandWords(const Zo20805Command& c, uint16_t words, const uint32_t* params,
                                                  uint32_t count, QxCommandBlock* reply, int32_t* firmwareError)
{
    QxCommandBlock request{};
    // The id goes into the upper half and the word count into the lower: id 0x0106 with 4 words
    // gives 0x01060004.
    request.header = (uint32_t(c.id) << 16) | words;
    request.appModuleId = c.module;
    std::copy_n(params, std::min<uint32_t>(count, 13), request.words);
    return SendCommand(&request, reply, firmwareError);
}

QxAudioHidStatus QxAudioHidDev20805::command(const Zo20805Command& c, std::initializer_list<uint32_t> params,
                                             QxCommandBlock* reply, int32_t* firmwareError)
{
    return commandWords(c, c.words, params.begin(), static_cast<uint32_t>(params.size()), reply, firmwareError);
}

// Tells whether the firmware knows a command by sending it without parameters. Besides plain
// success, the one error kErrorProbeAnswered counts as a yes, since it too comes from the
// command's handler. Other errors and transport failures count as a no.
bool QxAudioHidDev20805::probe(const Zo20805Command& c)
{
    int32_t error = 0;
    const QxAudioHidStatus status = command(c, {}, nullptr, &error);
    return status == 0 || (status == 48 && error == kErrorProbeAnswered);
}


// Finds out what the device offers. It returns 0 even if nothing was found; the results are in the
// flags that QueryInterface and DeviceReset consult.
QxAudioHidStatus QxAudioHidDev20805::autoConfigure()
{
    // Everything learned earlier is dropped before the first probe, so a second run can't keep the
    // flash or an attached device of the previous one.
    i2cAvailable_ = flashAvailable_ = tunnelOpen_ = infoValid_ = false;
    tunnelSize_ = 0;
    info_ = {};
    clearChannels(channels_);
    attached_.reset();
    i2cAvailable_ = probe(kI2cProbe);
    flashAvailable_ = probe(kFlashProbe);
    if (flashAvailable_) {
        eepromSize_ = SpimemSize();
        // The size of the chip is unknown, so the size of the file system on it is used instead.
        // Its header is looked for in the first two blocks, and the second one serves when the
        // first can't be read or lacks the signature.
        if (eepromSize_ == -1) {
            for (uint32_t block = 0; block < 2; ++block) {
                uint8_t header[64] = {};
                if (EepromRead(block * kBlockSize, sizeof header, header, sizeof header, nullptr) == 0 &&
                    std::memcmp(header, "SFSE", 4) == 0) {
                    // Bytes 6 and 7 hold the size in blocks, low byte first: 0x00 and 0x02 are
                    // 0x0200, that is 512 blocks, multiplied by kBlockSize to get bytes.
                    eepromSize_ = (header[6] | (header[7] << 8)) * int32_t(kBlockSize);
                    LogNumber(LogFlag::kFlash, "QxAudioHidDev20805::AutoConfigure(sfssize)", eepromSize_);
                    break;
                }
            }
        }
        // Comes after the header reads as well as the size query, and runs whether or not a size
        // was found.
        SpimemClose();
    }
    properties_[32] = 1;
    uint32_t word = 0;
    // Whether the read succeeds is what counts; the word itself is not used. If it fails,
    // softwareReset_ keeps the value it had.
    if (MemoryReadDword(1, 0x3F912, &word) == 0)
        softwareReset_ = 1;
    return 0;
}

// Names are compared without regard to case. The I2C and flash interfaces are offered only if
// their probe succeeded in autoConfigure; otherwise, as for unknown names, the base class decides.
IQxAudioBase* QxAudioHidDev20805::QueryInterface(const char* name)
{
    if (!name)
        return nullptr;
    // Each match below is cast to its own interface first, which selects the base part belonging
    // to that interface. A caller can then cast the result back to the interface it asked for.
    IQxAudioBase* found = nullptr;
    if (strcasecmp(name, "IQxAudioHidDevIO") == 0)
        found = static_cast<IQxAudioHidDevIO*>(this);
    else if (strcasecmp(name, "IQxAudioHidDevSendCmd") == 0)
        found = static_cast<IQxAudioHidDevSendCmd*>(this);
    else if (strcasecmp(name, "IQxAudioHidDevI2C") == 0 && i2cAvailable_)
        found = static_cast<IQxAudioHidDevI2C*>(this);
    else if (strcasecmp(name, "IQxAudioHidDevSpimem") == 0 && flashAvailable_)
        found = static_cast<IQxAudioHidDevSpimem*>(this);
    else if (strcasecmp(name, "IQxAudioHidDevSfs") == 0 && flashAvailable_)
        found = static_cast<IQxAudioHidDevSfs*>(this);
    if (!found)
        return QxAudioHidDevice::QueryInterface(name);
    // The caller receives a counted reference and has to release it. The path through the base
    // class doesn't pass here, so the count is not raised twice by this method.
    AddRef();
    return found;
}

// Returns 6, not implemented, unless softwareReset_ was set by autoConfigure or by
// IsSoftwareResetSupported.
QxAudioHidStatus QxAudioHidDev20805::DeviceReset()
{
    return softwareReset_ ? command(kSoftwareReset, {}) : 6;
}

QxAudioHidStatus QxAudioHidDev20805::EepromPrepareForPatch()
{
    const QxAudioHidStatus status = command(kResetStreamer, {});
    if (status == 0)
        LogMessage(LogFlag::kFlash, "EepromPrepareForPatch: Reset streamer app");
    return status;
}

// Asks the device on each call and stores the answer, so calling it also changes what DeviceReset
// does afterwards. A failed transfer is taken as a no.
int32_t QxAudioHidDev20805::IsSoftwareResetSupported()
{
    softwareReset_ = command(kResetSupported, {}) == 0 ? 1 : 0;
    return softwareReset_;
}

// Accepts spaces 0 and 1 and answers 14 for others without contacting the device. *out is written
// only on success.
QxAudioHidStatus QxAudioHidDev20805::MemoryReadDword(uint32_t space, uint32_t address, uint32_t* out)
{
    if (space > 1)
        return 14;
    if (!out)
        return 17;
    QxCommandBlock reply{};
    const QxAudioHidStatus status = command(kReadWord, {space, address}, &reply);
    if (status == 0)
        *out = reply.words[0];
    return status;
}

// out must have room for four words, 16 bytes. They are cleared first, so they read as zeros if
// the command fails.
QxAudioHidStatus QxAudioHidDev20805::DeviceGetFirmwareVersion(uint32_t* out)
{
    if (QxAudioHidStatus status = CheckAndZeroBuffer(out, 16, 16))
        return status;
    QxCommandBlock reply{};
    const QxAudioHidStatus status = command(kVersion, {}, &reply);
    if (status == 0)
        std::copy_n(reply.words, 4, out);
    return status;
}

// Succeeds with four zero words and sends nothing to the device. DeviceGetPatchVersionString is
// the one that reads the patch registers of an attached device.
QxAudioHidStatus QxAudioHidDev20805::DeviceGetPatchVersion(uint32_t* out) { return CheckAndZeroBuffer(out, 16, 16); }

QxAudioHidStatus QxAudioHidDev20805::DeviceGetChipVersion(uint8_t* out)
{
    if (QxAudioHidStatus status = CheckAndZeroBuffer(out, 1, 1))
        return status;
    // Starts as zeros, so that after a failed query the chip version comes out as 0 beside the
    // error status. Otherwise the first version number decides: 1 and 3 give 0xA0, 2 gives 0xB0
    // and others 0.
    uint32_t version[4] = {};
    const QxAudioHidStatus status = DeviceGetFirmwareVersion(version);
    *out = version[0] == 1 || version[0] == 3 ? 0xA0 : version[0] == 2 ? 0xB0 : 0;
    return status;
}

QxAudioHidStatus QxAudioHidDev20805::DeviceGetChipCode(uint32_t* out)
{
    QxAudioHidStatus status = CheckAndZeroBuffer(out, 4, 4);
    if (status == 0)
        *out = 20805;
    return status;
}

QxAudioHidStatus QxAudioHidDev20805::DeviceGetChipCodeString(char* buffer, uint32_t size)
{
    // Asks for 13 bytes although the text is shorter, so a buffer of 12 is refused with 19.
    if (QxAudioHidStatus status = CheckAndZeroBuffer(buffer, size, 13))
        return status;
    return DeviceCopyString(buffer, static_cast<int32_t>(size), "QX208xx", "DeviceGetChipCodeString");
}

QxAudioHidStatus QxAudioHidDev20805::DeviceGetRomVersionString(char* buffer, uint32_t size)
{
    if (QxAudioHidStatus status = CheckAndZeroBuffer(buffer, size, 1))
        return status;
    uint32_t version[4] = {};
    if (QxAudioHidStatus status = DeviceGetFirmwareVersion(version))
        return status;
    char text[48];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(std::min<uint32_t>(version[0], 2)), 0, 0, 0);
    return DeviceCopyString(buffer, static_cast<int32_t>(size), text, "DeviceGetRomVersionString");
}

// Reads up to three registers of the attached device and prints them. attached_ must be set, and
// count must not exceed 3, the size of values. All three values are passed whatever the format
// uses; surplus arguments are ignored by snprintf, and those not read are 0.
QxAudioHidStatus QxAudioHidDev20805::attachedRegisterText(const char* format, const uint32_t* registers, int count,
                                                          char* buffer, uint32_t size, const char* name)
{
    uint8_t values[3] = {};
    for (int i = 0; i < count; ++i)
        if (QxAudioHidStatus status = attached_->registers().RegisterReadByte(registers[i], &values[i]))
            return status;
    char text[48];
    std::snprintf(text, sizeof text, format, values[0], values[1], values[2]);
    return DeviceCopyString(buffer, static_cast<int32_t>(size), text, name);
}

QxAudioHidStatus QxAudioHidDev20805::DeviceGetFirmwareVersionString(char* buffer, uint32_t size)
{
    if (QxAudioHidStatus status = CheckAndZeroBuffer(buffer, size, 1))
        return status;
    if (attached_) {
        const uint32_t registers[2] = {0x1002, 0x1001};
        return attachedRegisterText("%d.%d.0.0", registers, 2, buffer, size, "DeviceGetFirmwareVersionString");
    }
    uint32_t version[4] = {};
    if (QxAudioHidStatus status = DeviceGetFirmwareVersion(version))
        return status;
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", int(version[0]), int(version[1]), int(version[2]), int(version[3]));
    return DeviceCopyString(buffer, static_cast<int32_t>(size), text, "DeviceGetFirmwareVersionString");
}

QxAudioHidStatus QxAudioHidDev20805::DeviceGetPatchVersionString(char* buffer, uint32_t size)
{
    if (QxAudioHidStatus status = CheckAndZeroBuffer(buffer, size, 1))
        return status;
    if (attached_) {
        const uint32_t registers[3] = {0x1584, 0x1585, 0x1586};
        return attachedRegisterText("%02X-%02X-%02X", registers, 3, buffer, size, "DeviceGetPatchVersionString");
    }
    // Without an attached device the text is fixed and no command is sent.
    return DeviceCopyString(buffer, static_cast<int32_t>(size), "00-00-00", "DeviceGetPatchVersionString");
}

// With an attached device the name is read from its memory; otherwise the base class supplies it.
// sizeBytes counts bytes, not characters, and a name that is too long is cut without an error.
QxAudioHidStatus QxAudioHidDev20805::DeviceGetProductString(wchar_t* buffer, uint32_t sizeBytes)
{
    if (!attached_)
        return QxAudioHidDevice::DeviceGetProductString(buffer, sizeBytes);
    if (QxAudioHidStatus status = CheckAndZeroBuffer(buffer, sizeBytes, sizeof(wchar_t)))
        return status;
    // One byte more than is read, and zeroed, so the text is terminated even if all 100 bytes are
    // filled.
    char text[101] = {};
    if (QxAudioHidStatus status = attached_->windowTransfer(0, 0, attached_->address() + 46u, 100,
                                                            reinterpret_cast<uint8_t*>(text), 100))
        return status;
    std::string ascii(text);
    // Drops the last word along with the space before it: "Audio Device 1.2" becomes "Audio
    // Device". A text without a space becomes empty.
    const size_t space = ascii.rfind(' ');
    ascii.resize(space == std::string::npos ? 0 : space);
    const size_t units = wideUnits(sizeBytes);
    const size_t copied = std::min(ascii.size(), units - 1);
    // Widened one by one through unsigned char, so that a byte of 0x80 or more doesn't become a
    // negative character.
    for (size_t i = 0; i < copied; ++i)
        buffer[i] = static_cast<unsigned char>(ascii[i]);
    buffer[copied] = 0;
    return 0;
}

// Without an attached device this succeeds and leaves an empty string.
QxAudioHidStatus QxAudioHidDev20805::DeviceGetDescriptionString(char* buffer, uint32_t size)
{
    if (QxAudioHidStatus status = CheckAndZeroBuffer(buffer, size, 1))
        return status;
    if (!attached_)
        return 0;
    // Two steps: bytes 32 and 33 hold the address of the text, low byte first, so 0x34 and 0x12
    // mean 0x1234. The text is then read from that address.
    uint8_t pointer[2] = {};
    if (QxAudioHidStatus status = attached_->windowTransfer(0, 0, 32, 2, pointer, 2))
        return status;
    char text[101] = {};
    if (QxAudioHidStatus status = attached_->windowTransfer(0, 0, pointer[0] | (pointer[1] << 8), 100,
                                                            reinterpret_cast<uint8_t*>(text), 100))
        return status;
    // Holds the longest case, 100 characters, ".ptc" and the terminator, which is 105 bytes.
    char name[112];
    std::snprintf(name, sizeof name, "%s.ptc", text);
    return DeviceCopyString(buffer, static_cast<int32_t>(size), name, "DeviceGetDescriptionString");
}

} // namespace qxaudio
