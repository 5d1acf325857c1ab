/*
 * Forwards the update side's calls to a device's host command through a borrowed pointer. Most
 * operations cast that pointer at run time to the interface they need, or fetch the Wirepath
 * engine of the newer class, and then hand the command's own result back. A dynamic cast of null
 * gives null, so an empty wrapper takes the same way out as a command without the interface.
 * Copies share the pointer, so the command must outlive all wrappers that are still in use.
 */
#include "flashmanager/client/host_command.h"

#include "devicecore/commands/base_host_command2.h"
#include "flashmanager/manager/module_log.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/ihost_command_features.h"
#include "krvdevicecore/ihost_command_internal.h"
#include "krvdevicecore/isettings_ext.h"
#include "krvdevicecore/iwp_settings.h"

#include <cwchar>
#include <utility>

using flashmanager::kClientLogger;
using flashmanager::TraceScope;

namespace {

// A command's own result of 5 passes through unchanged, so callers cannot tell it from a missing
// interface.
constexpr int kNotSupported = 5;

// The Wirepath commands of the newer command's engine; null for any other class.
IWPCommands* wirepathCommands(IHostCommand* command)
{
    // Also covers an empty wrapper, since casting null yields null. The callers use the returned
    // pointer within one call and do not store it.
    auto* newer = dynamic_cast<KRVDeviceCore::BaseHostCommand2*>(command);
    if (!newer)
        return nullptr;
    return static_cast<IWPCommands*>(&newer->wirepath());
}

} // namespace

HostCommand::HostCommand() { TraceScope trace("HostCommand::HostCommand", kClientLogger); }

HostCommand::HostCommand(IHostCommand* command) : command_(command)
{
    TraceScope trace("HostCommand::HostCommand", kClientLogger);
}

// Copies the pointer and not the command, so both wrappers drive the same device.
HostCommand::HostCommand(const HostCommand& other) : command_(other.command_)
{
    TraceScope trace("HostCommand::HostCommand", kClientLogger);
}

// The argument is already a copy, so exchanging pointers is enough: the old pointer leaves with
// the argument, and assigning a wrapper to itself needs no check.
HostCommand& HostCommand::operator=(HostCommand other)
{
    TraceScope trace("HostCommand::operator =", kClientLogger);
    swap(*this, other);
    return *this;
}

// Leaves the command untouched, so copies of this wrapper keep working.
HostCommand::~HostCommand() { TraceScope trace("HostCommand::~HostCommand", kClientLogger); }

void swap(HostCommand& a, HostCommand& b) noexcept { std::swap(a.command_, b.command_); }

// With no return value, a command that lacks the interface is skipped without a sign to the
// caller.
void HostCommand::WPEnable(bool enable)
{
    TraceScope trace("HostCommand::WPEnable", kClientLogger);
    if (auto* settings = dynamic_cast<IWPSettings*>(command_))
        settings->WPEnable(enable);
}

// Belongs to the base interface, so only a null pointer has to be ruled out and no cast is needed.
int HostCommand::setAudioState(int state)
{
    TraceScope trace("HostCommand::setAudioState", kClientLogger);
    return command_ ? command_->setAudioState(state) : kNotSupported;
}

int HostCommand::getVersion(int kind, std::wstring& version)
{
    TraceScope trace("HostCommand::getVersion", kClientLogger);
    // Cleared before anything can fail, so the caller does not mistake an earlier text for this
    // answer.
    version.clear();
    if (!command_)
        return kNotSupported;
    wchar_t buffer[256] = {};
    const int result = command_->getVersion(kind, buffer, 256);
    if (result == 0) {
        // Ends the text inside the buffer even if the command filled all 256 places, so at most
        // 255 characters come back.
        buffer[255] = L'\0';
        version = buffer;
    }
    return result;
}

bool HostCommand::isSupported(int feature)
{
    TraceScope trace("HostCommand::isSupported", kClientLogger);
    // False means either that there is no command or that the command says no.
    return command_ && command_->isSupported(feature);
}

int HostCommand::getBatteryLevel(int* level)
{
    TraceScope trace("HostCommand::getBatteryLevel", kClientLogger);
    auto* ext = dynamic_cast<IHostCommandExt*>(command_);
    // The command writes its unsigned value straight into the caller's int, so a value above the
    // int range would read as negative.
    return ext ? ext->getBatteryLevel(reinterpret_cast<uint32_t*>(level)) : kNotSupported;
}

int HostCommand::getBatteryInfo(uint32_t* level, uint32_t* life, uint32_t* chargingStatus)
{
    TraceScope trace("HostCommand::getBatteryInfo", kClientLogger);
    auto* ext = dynamic_cast<IHostCommandExt*>(command_);
    return ext ? ext->getBatteryInfo(level, life, chargingStatus) : kNotSupported;
}

int HostCommand::getLanguage(uint16_t* language)
{
    TraceScope trace("HostCommand::getLanguage", kClientLogger);
    auto* ext = dynamic_cast<IDeviceSettingsExt*>(command_);
    return ext ? ext->getLanguage(language) : kNotSupported;
}

int HostCommand::getHeadsetType(int* type)
{
    TraceScope trace("HostCommand::getHeadsetType", kClientLogger);
    auto* ext = dynamic_cast<IHostCommandExt*>(command_);
    return ext ? ext->getHeadsetType(reinterpret_cast<uint32_t*>(type)) : kNotSupported;
}

int HostCommand::getAudioLinkState(int* state)
{
    TraceScope trace("HostCommand::getAudioLinkState", kClientLogger);
    auto* ext = dynamic_cast<IHostCommandExt*>(command_);
    return ext ? ext->getAudioLinkState(reinterpret_cast<uint32_t*>(state)) : kNotSupported;
}

int HostCommand::setVOIPBandwidth(int value)
{
    TraceScope trace("HostCommand::setVOIPBandwidth", kClientLogger);
    auto* settings = dynamic_cast<IDeviceSettings*>(command_);
    return settings ? settings->setVOIPBandwidth(static_cast<uint32_t>(value)) : kNotSupported;
}

int HostCommand::setData(int kind, std::vector<uint8_t> data)
{
    TraceScope trace("HostCommand::setData", kClientLogger);
    auto* settings = dynamic_cast<IDeviceSettings*>(command_);
    // The bytes belong to this call's own copy of the vector, so the pointer handed down is good
    // only until the call returns.
    return settings ? settings->setData(kind, data.data(), static_cast<int32_t>(data.size())) : kNotSupported;
}

int HostCommand::setAudioSensing(int value)
{
    TraceScope trace("HostCommand::setAudioSensing", kClientLogger);
    auto* settings = dynamic_cast<IAdvanceSettings*>(command_);
    // Reduced to on or off: 2 and -1 both go down as true.
    return settings ? settings->setAudioSensing(value != 0) : kNotSupported;
}

int HostCommand::getAudioSensing(bool* enabled)
{
    TraceScope trace("HostCommand::getAudioSensing", kClientLogger);
    auto* settings = dynamic_cast<IAdvanceSettings*>(command_);
    return settings ? settings->getAudioSensing(enabled) : kNotSupported;
}

int HostCommand::getVOIPBandwidth(int* value)
{
    TraceScope trace("HostCommand::getVOIPBandwidth", kClientLogger);
    auto* settings = dynamic_cast<IDeviceSettings*>(command_);
    if (!settings)
        return kNotSupported;
    // The local starts with the caller's value, so a command that fails without writing leaves
    // that value as it was. The caller must therefore pass a valid pointer to an initialized int.
    uint32_t read = static_cast<uint32_t>(*value);
    const int result = settings->getVOIPBandwidth(&read);
    *value = static_cast<int>(read);
    return result;
}

// Nothing here tracks open files: the caller keeps the handle and is responsible for the order of
// open, write and close.
int HostCommand::OpenFileForWrite(std::string name, uint32_t first, uint32_t size, uint32_t* handle)
{
    auto* commands = wirepathCommands(command_);
    return commands ? commands->OpenFileForWriteX(name.c_str(), first, size, handle) : kNotSupported;
}

int HostCommand::WriteNextBlock(uint32_t handle, uint32_t second, std::vector<uint8_t> block)
{
    auto* commands = wirepathCommands(command_);
    // The length comes from the vector, so an empty block is still sent on, with length 0.
    return commands ? commands->WriteNextBlockX(handle, second, block.data(), static_cast<uint32_t>(block.size()))
                    : kNotSupported;
}

int HostCommand::CloseFile(uint32_t handle)
{
    auto* commands = wirepathCommands(command_);
    return commands ? commands->CloseFileX(handle) : kNotSupported;
}

// The checksum is passed on as given; the wrapper does not compute one from the blocks it has
// sent.
int HostCommand::CloseFileWithCRC(uint32_t handle, uint32_t crc)
{
    auto* commands = wirepathCommands(command_);
    return commands ? commands->CloseFileWithCRCX(handle, crc) : kNotSupported;
}

int HostCommand::setLanguage(uint16_t language)
{
    auto* commands = wirepathCommands(command_);
    return commands ? commands->setLanguageX(language) : kNotSupported;
}

int HostCommand::removePartition(uint32_t partition)
{
    auto* commands = wirepathCommands(command_);
    // Only the low 16 bits reach the engine: 65539 would go down as 3.
    return commands ? commands->removePartitionX(static_cast<uint16_t>(partition)) : kNotSupported;
}

int HostCommand::getOTADFUReady(uint32_t* ready)
{
    auto* commands = wirepathCommands(command_);
    if (!commands)
        return kNotSupported;
    bool flag = false;
    const int result = commands->getOTADFUReadyX(&flag);
    // A null pointer is accepted and then only the result is reported. On failure the caller's
    // value stays as it was.
    if (ready && result == 0)
        *ready = flag ? 1u : 0u;
    return result;
}

// Takes over the pointer through the base copy, so a temporary object of this class can add its
// operations to an existing wrapper.
HostCommandInternal::HostCommandInternal(const HostCommand& command) : HostCommand(command)
{
    TraceScope trace("HostCommandInternal::HostCommandInternal", kClientLogger);
}

HostCommandInternal::~HostCommandInternal()
{
    TraceScope trace("HostCommandInternal::~HostCommandInternal", kClientLogger);
}

int HostCommandInternal::setSetIDWriteMode(int mode)
{
    TraceScope trace("HostCommandInternal::setSetIDWriteMode", kClientLogger);
    auto* info = dynamic_cast<IDeviceExtendedInfo*>(command_);
    // As with setAudioSensing, any nonzero mode counts as on.
    return info ? info->setSetIDWriteMode(mode != 0) : kNotSupported;
}

int HostCommandInternal::setSetID(uint16_t first, uint16_t second, uint16_t third, uint16_t fourth)
{
    TraceScope trace("HostCommandInternal::setSetID", kClientLogger);
    auto* info = dynamic_cast<IDeviceExtendedInfo*>(command_);
    // The casts keep all 16 bits and change only how they are read: 0xFFFF goes down as -1.
    return info ? info->setSetID(static_cast<int16_t>(first), static_cast<int16_t>(second), static_cast<int16_t>(third),
                                 static_cast<int16_t>(fourth))
                : kNotSupported;
}

bool HostCommandInternal::isPeripheralDevice()
{
    TraceScope trace("HostCommandInternal::isPeripheralDevice", kClientLogger);
    auto* peripheral = dynamic_cast<IPeripheralDevice*>(command_);
    // False covers three cases: no command, no such interface, or a command that answers no.
    return peripheral && peripheral->isPeripheralDevice();
}

int HostCommandInternal::getHostDeviceProductId(int* productId)
{
    TraceScope trace("HostCommandInternal::getHostDeviceProductId", kClientLogger);
    auto* peripheral = dynamic_cast<IPeripheralDevice*>(command_);
    return peripheral ? peripheral->getHostDeviceProductId(reinterpret_cast<uint32_t*>(productId)) : kNotSupported;
}

int HostCommandInternal::setHostDeviceDFUMode()
{
    TraceScope trace("HostCommandInternal::setHostDeviceDFUMode", kClientLogger);
    auto* peripheral = dynamic_cast<IPeripheralDevice*>(command_);
    return peripheral ? peripheral->setHostDeviceDFUMode() : kNotSupported;
}

int HostCommandInternal::getComponentVersion(int kind, uint32_t* version)
{
    TraceScope trace("HostCommandInternal::getComponentVersion", kClientLogger);
    auto* info = dynamic_cast<IDeviceExtendedInfo*>(command_);
    if (!info)
        return kNotSupported;
    // Cut to one byte, so a kind of 257 would be asked for as 1.
    uint8_t component = static_cast<uint8_t>(kind);
    uint16_t major = 0;
    uint16_t minor = 0; // the second value is not used
    const int result = info->getComponentVersion(component, &major, &minor);
    // The caller's value changes only on success and receives the first number alone.
    if (result == 0)
        *version = major;
    return result;
}

int HostCommandInternal::getVoicePromptLanguage(std::wstring& language)
{
    TraceScope trace("HostCommandInternal::getVoicePromptLanguage", kClientLogger);
    auto* internal = dynamic_cast<IHostCommandInternal2*>(command_);
    if (!internal)
        return kNotSupported;
    wchar_t buffer[256] = {};
    // Tells the command how much room there is. What it writes back is ignored; the text is
    // measured in the buffer instead.
    uint32_t length = 256;
    const int result = internal->getVoicePromptLanguage(buffer, &length);
    // The bounded length lets a full buffer without a terminator yield 256 characters. On failure
    // the caller keeps its old text, unlike getVersion, which clears it first.
    if (result == 0)
        language.assign(buffer, wcsnlen(buffer, 256));
    return result;
}
