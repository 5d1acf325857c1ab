/*
 * Gives the Wirepath engine its construction, its set-up, its metadata look-ups and the frame that
 * setting and command operations run in. An operation such as getModelIDX passes a body to
 * invokeGuarded, which fills in the context for a routed device; the body then builds its packet
 * with makeRequest and hands it to ResponseX. Support checks read either the metadata copy inside
 * a context or the engine's own sets under metadataMutex. InitDevice negotiates through the same
 * route address, holding requestMutex so that waitRequestIdle can wait it out.
 */
#include "devicecore/wirepath/wp_device_settings.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/exception_barriers.h"
#include "devicecore/wirepath/wp_device_output_port.h"
#include "devicecore/wirepath/wp_engine_clock.h"
#include "devicecore/wirepath/wp_known_ids.h"

namespace KRVDeviceCore {

namespace {
constexpr uint16_t kModelIdSetting = 0x0A11;
constexpr uint16_t kConnectionStatusScratch = 256;

// A null device yields a null port rather than a port around nothing; isWPSupported then answers
// false and InitDevice sends nothing.
std::shared_ptr<WPOutputPort> portFor(IDevice* device)
{
    if (!device)
        return nullptr;
    return std::make_shared<WPDeviceOutputPort>(device);
}
} // namespace

WPDeviceSettings::WPDeviceSettings(IDevice* device, std::shared_ptr<WPAddress> routeAddress)
    : WPDeviceSettings(portFor(device), std::move(routeAddress))
{
    // A delegating constructor may not initialise members itself, so device_ is set here; engines
    // built straight from a port keep it null.
    device_ = device;
}

WPDeviceSettings::WPDeviceSettings(std::shared_ptr<WPOutputPort> port, std::shared_ptr<WPAddress> route)
    : port_(std::move(port)),
      routeAddress(std::move(route)),
      ownAddress(std::make_shared<WPType1Address>()),
      clock_(engineWaitClock())
{
}

WPDeviceSettings::~WPDeviceSettings()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::WPDeviceSettings::~WPDeviceSettings", kLoggerDeviceManager);
}

void WPDeviceSettings::Release()
{
    // The engine lives inside its owner; a holder that follows the
    // IDisposable contract must not free a member of another object.
}

void WPDeviceSettings::setWaitClock(std::shared_ptr<WPWaitClock> clock)
{
    // A null clock installs the steady one, so the pointer a waiter loads is not emptied by this
    // call. The swap is atomic because other threads may be loading the clock at the same time.
    clock_.store(clock ? std::move(clock) : steadyWaitClock());
}

// --- set-up ---

DMResult WPDeviceSettings::InitDevice()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::WPDeviceSettings::InitDevice", kLoggerDeviceManager);
    return DM_xcptnet([this] {
        // Held across both the check and the negotiation, so two callers cannot both find the
        // metadata missing and negotiate twice.
        std::lock_guard request(requestMutex);
        LogWriter_info("Init: WP Device needs init.", "KRVDeviceCore::WPDeviceSettings::InitDevice",
                       kLoggerDeviceManager);
        // Once the metadata is populated, a repeated call gets the same answer as a device that
        // does not speak Wirepath.
        if (!isWPSupported() || metadataPopulated)
            return DM_RESULT_NOT_SUPPORTED;
        int32_t version = -1;
        const DMResult result = WPHostVersionNegotiation(&version, routeAddress);
        // Stored whatever the result: if the negotiation fails without setting a version, the
        // stored one goes back to -1.
        negotiatedVersion = version;
        return result;
    });
}

bool WPDeviceSettings::isWPSupported()
{
    KRV_TRACE_SCOPE("KRVDeviceCore::WPDeviceSettings::isWPSupported", kLoggerDeviceManager);
    return port_ && port_->speaksWirepath();
}

DMResult WPDeviceSettings::waitRequestIdle()
{
    // Taking the lock and dropping it at once is the whole wait: it blocks while another thread
    // holds the mutex. The mutex is recursive, so a thread already holding it passes straight
    // through.
    std::lock_guard request(requestMutex);
    return DM_RESULT_SUCCESS;
}

DMResult WPDeviceSettings::WPEnable(bool)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::WPDeviceSettings::WPEnable", kLoggerDeviceManager);
    return DM_RESULT_SUCCESS;
}

DMResult WPDeviceSettings::getConnectionStatusData(std::vector<uint8_t>& data)
{
    std::vector<uint8_t> first(kConnectionStatusScratch, 0);
    uint32_t firstSize = kConnectionStatusScratch;
    // The caller sizes the vector beforehand, as its size is the capacity offered. With 64 bytes
    // offered and 10 reported back, it is cut to 10; a reported 65 is an error and leaves the size
    // at 64.
    uint32_t secondSize = static_cast<uint32_t>(data.size());
    uint8_t scratch = 0;
    const DMResult result = getConnectionStatus(first.data(), &firstSize, data.data(), &secondSize, &scratch);
    if (result != DM_RESULT_SUCCESS || secondSize > data.size())
        return DM_RESULT_ERROR;
    data.resize(secondSize);
    return DM_RESULT_SUCCESS;
}

DMResult WPDeviceSettings::getModelIDX(uint16_t* modelId)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::WPDeviceSettings::getModelIDX", kLoggerDeviceManager);
    WPContext context;
    // The body captures context by reference, so it sees the one invokeGuarded assigns just before
    // running it.
    return invokeGuarded(context, [&] {
        if (!modelId)
            return DM_RESULT_INVALID_ARGUMENT;
        *modelId = 0;
        WPPacket packet = makeRequest(context, kWPGetSetting, kModelIdSetting);
        const DMResult result = ResponseX(packet, context);
        // Element 0 carries the setting id, as in makeRequest, so the value is read from element
        // 1. On a failed exchange the caller keeps the 0 written above.
        if (result == DM_RESULT_SUCCESS)
            *modelId = wp_element_u16(packet.element(1));
        return result;
    });
}

DMResult WPDeviceSettings::setFileTransferMessageType(uint8_t messageType)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::WPDeviceSettings::setFileTransferMessageType", kLoggerDeviceManager);
    fileTransferMessageType = messageType;
    return DM_RESULT_SUCCESS;
}

DMResult WPDeviceSettings::getFileTransferMessageType(uint8_t* messageType)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::WPDeviceSettings::getFileTransferMessageType", kLoggerDeviceManager);
    if (!messageType)
        return DM_RESULT_INVALID_ARGUMENT;
    *messageType = fileTransferMessageType;
    return DM_RESULT_SUCCESS;
}

// --- metadata look-ups ---

bool WPDeviceSettings::isCommandSupported(uint16_t id)
{
    std::lock_guard lock(metadataMutex);
    return metadata.commands.count(id) != 0;
}

bool WPDeviceSettings::isSettingSupported(uint16_t id)
{
    std::lock_guard lock(metadataMutex);
    return metadata.settings.count(id) != 0;
}

bool WPDeviceSettings::isEventSupported(uint16_t id)
{
    std::lock_guard lock(metadataMutex);
    return metadata.events.count(id) != 0;
}

bool WPDeviceSettings::isKnownSetting(uint16_t id)
{
    // Consults the fixed id tables, not the device's metadata, so a known id may still be
    // unsupported by this device.
    return hasKnownId(knownSettings(), id);
}

bool WPDeviceSettings::isKnownCommand(uint16_t id)
{
    return hasKnownId(knownCommands(), id);
}

bool WPDeviceSettings::isKnownEvent(uint16_t id)
{
    return hasKnownId(knownEvents(), id);
}

WPMetadataSets WPDeviceSettings::getMetadata() const
{
    std::lock_guard lock(metadataMutex);
    return metadata;
}

// --- request and response faces ---

DMResult WPDeviceSettings::Request(WPPacket packet)
{
    // The null context is passed even when a route address is set; only invokeGuarded and
    // routeContext supply the routed one.
    return DM_xcptnet([&] { return RequestX(packet, nullptr); });
}

DMResult WPDeviceSettings::Response(WPPacket& packet)
{
    return DM_xcptnet([&] { return ResponseX(packet, nullptr); });
}

DMResult WPDeviceSettings::FileTransferResponse(WPPacket& packet)
{
    return DM_xcptnet([&] { return FileTransferResponseX(packet, nullptr); });
}

DMResult WPDeviceSettings::FileTransferNoResponse(WPPacket& packet)
{
    return DM_xcptnet([&] { return FileTransferNoResponseX(packet, nullptr); });
}

// --- cookies ---

DMResult WPDeviceSettings::Add(void*, void*, void*)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::WPDeviceSettings::Add", kLoggerDeviceManager);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult WPDeviceSettings::Remove(void*, void*, void*)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::WPDeviceSettings::Remove", kLoggerDeviceManager);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult WPDeviceSettings::CookieReserved(void*)
{
    return DM_RESULT_NOT_SUPPORTED;
}

// --- the frame of the operations ---

WPContext WPDeviceSettings::contextForRoute()
{
    // The context takes its own copy of the metadata, so a later repopulation does not change
    // checks made through it.
    return std::make_shared<WPConnectedDeviceData>(routeAddress, getMetadata());
}

WPContext WPDeviceSettings::routeContext() { return routeAddress ? contextForRoute() : nullptr; }

DMResult WPDeviceSettings::invokeGuarded(WPContext& context, const std::function<DMResult()>& body)
{
    return DM_xcptnet([&] {
        // Built inside the barrier, so an exception thrown here is handled like one from the body.
        // With a route, the caller's context is replaced; without one, it is left as given.
        if (routeAddress)
            context = contextForRoute();
        return body();
    });
}

bool WPDeviceSettings::checkSupported(const WPContext& context, uint16_t settingId)
{
    // The context's copy is read without metadataMutex, which guards only the engine's own sets.
    if (context)
        return context->metadata.settings.count(settingId) != 0;
    return isSettingSupported(settingId);
}

bool WPDeviceSettings::checkCommandSupported(const WPContext& context, uint16_t commandId)
{
    if (context)
        return context->metadata.commands.count(commandId) != 0;
    return isCommandSupported(commandId);
}

std::optional<uint16_t> WPDeviceSettings::pickSettingId(const WPContext& context, uint16_t newer, uint16_t older)
{
    // The order decides when a device lists both ids: the newer wins. An empty result means
    // neither is listed.
    if (checkSupported(context, newer))
        return newer;
    if (checkSupported(context, older))
        return older;
    return std::nullopt;
}

std::optional<uint16_t> WPDeviceSettings::pickCommandId(const WPContext& context, uint16_t newer, uint16_t older)
{
    if (checkCommandSupported(context, newer))
        return newer;
    if (checkCommandSupported(context, older))
        return older;
    return std::nullopt;
}

WPPacket WPDeviceSettings::makeRequest(const WPContext& context, uint8_t messageType, uint16_t id)
{
    WPPacket packet(context ? context->address : nullptr);
    packet.messageType = messageType;
    // The id must go in first, since values added afterwards follow it as element 1 onwards.
    packet.addElement(makeValueElement(id));
    return packet;
}

size_t WPDeviceSettings::storedPacketCount(const std::shared_ptr<WPAddress>& address) const
{
    std::lock_guard lock(packetMutex);
    // A null address counts the directly attached device's packets, which are filed under
    // ownAddress.
    return receivedPackets_.count(address ? address : ownAddress);
}

} // namespace KRVDeviceCore
