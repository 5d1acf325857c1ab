/*
 * Stands in for devices, device lists, managers and host commands, with answers a test sets
 * through public fields before it hands the double to the code under test. Managers and commands
 * write what they are asked into a CallLog, which the test then drains and compares; a group
 * writes into the log of the manager that made it, so the manager has to outlive it. The fake
 * device keeps no such log: it counts references and registrations and passes reports to its
 * callbacks under a locking scheme of its own. None of the doubles owns the devices, commands or
 * callbacks it points to.
 */
#pragma once

// Doubles of the device manager's interfaces for the client-layer tests: each
// records the calls it gets, in order, as text. Beside them, the building
// blocks of the tables of expected log lines.

#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <cstdint>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "devicecore/manager/filtered_device_lists.h"
#include "krvdevicecore/idevice.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/idevice_manager.h"
#include "krvdevicecore/idevice_settings.h"
#include "krvdevicecore/idevice_usage.h"
#include "krvdevicecore/ihost_command.h"
#include "krvdevicecore/ihost_command_ext.h"
#include "krvdevicecore/ihost_command_features.h"
#include "krvdevicecore/input_report_record.h"

namespace krvtest::client {

// An ordered list of calls that several threads may add to; the mutex makes each entry whole, and
// the order is that in which the threads got the lock.
class CallLog {
public:
    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    // Hands over what was logged and starts afresh, so a second take answers only the calls made
    // since the first. A test can thus drop the lines of its set-up by taking them before the step
    // it checks.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Moved out rather than copied; the clear that follows makes the list empty without
        // leaning on the state a move leaves behind.
        auto calls = std::move(calls_);
        calls_.clear();
        return calls;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A reference-counted device; Release and addRef only count.
class FakeDevice : public IDevice {
public:
    // The parent is kept as a bare pointer with no reference added, so it has to outlive this
    // device for as long as getParent may be used.
    explicit FakeDevice(uint16_t productId = 0x0410, IDevice* parent = nullptr)
        : productId_(productId), parent_(parent)
    {
    }

    // Starts at 1 for the reference of whoever made the device. Reaching 0 destroys nothing, so a
    // test can keep the device on its stack and still read the count after the last Release; a
    // value below 0 shows one Release too many.
    std::atomic<int> refs{1};
    // Only goes up, which tells a reference taken and given back from one never taken: after one
    // addRef and one Release, `refs` is 1 again while this stays 1.
    std::atomic<int> addRefs{0};
    // Carries the vendor ID that getVendorID answers and the default product ID. A product ID
    // given to the constructor does not change this text, so a test that needs the two to agree
    // sets both.
    std::wstring path = L"\\\\?\\hid#vid_047f&pid_0410#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    // Handed out as it stands, null by default, with no reference added for the caller.
    IHostCommand* command = nullptr;
    IDeviceAttributes* attributes = nullptr;
    // One result for both getHostCommand and getDeviceAttributes. The pointer is written out
    // whatever the result is, so a test can pair a failure code with a non-null pointer, or 0 with
    // null.
    DMResult commandResult = DMResult(0);
    // Registrations less cancels, equal to the length of `callbacks_`. Atomic, so that a test may
    // read it without the device's mutex while other threads register; back at 0, everything
    // registered has been cancelled.
    std::atomic<int> registrations{0};

    // Delivers a report to every registered callback (as the reader thread does).
    void deliver(const InputReportRecord& record);

    void Release() override { --refs; }
    void addRef() override
    {
        ++refs;
        ++addRefs;
    }
    // Leaves the counts and the callbacks alone: a disposed device still delivers and still
    // answers.
    void dispose() override {}
    IDevice* getParent() override { return parent_; }
    uint16_t getProductID() override { return productId_; }
    uint16_t getVendorID() override { return 0x047F; }
    uint16_t getVersionNumber() override { return 0x0100; }
    // This and the other text getters that succeed go through copy, which answers 2 and writes
    // nothing when the text and its terminator do not fit.
    DMResult getDevicePath(wchar_t* buffer, int size) override { return copy(path, buffer, size); }
    // The same text stands between the second and third # of the default `path`, there followed by
    // "&0000".
    DMResult getDeviceID(wchar_t* buffer, int size) override { return copy(L"7&1a2b&0", buffer, size); }
    // Answers 1 with the buffer untouched, as getManufacturerName does, so callers meet text that
    // cannot be had beside text that can.
    DMResult getDeviceName(wchar_t*, int) override { return DMResult(1); }
    DMResult getProductName(wchar_t* buffer, int size) override { return copy(L"Headset", buffer, size); }
    DMResult getManufacturerName(wchar_t*, int) override { return DMResult(1); }
    DMResult getSerialNumber(wchar_t* buffer, int size) override { return copy(L"SN42", buffer, size); }
    // Fixed answers: detach does not make isAttached false, and attach may be repeated.
    bool isAttached() override { return true; }
    bool attach() override { return true; }
    bool detach() override { return true; }
    bool isSupported(uint16_t) override { return false; }
    DMResult getDeviceAttributes(IDeviceAttributes** out) override
    {
        *out = attributes;
        return commandResult;
    }
    DMResult getHostCommand(IHostCommand** out) override
    {
        *out = command;
        return commandResult;
    }
    // From here on, a result of 5 marks a call this double does not carry out; the output
    // arguments are left as the caller set them.
    DMResult getDeviceEvents(IDeviceEvents**) override { return DMResult(5); }
    DMResult getDeviceListener(IDeviceListener**) override { return DMResult(5); }
    DMResult reservedQuery(void*, void*) override { return DMResult(5); }
    DMResult reservedRequest(void*, void*, void*, void*) override { return DMResult(5); }
    // Keeps the bare pointer, so the callback has to stay alive until unregisterCallback for it
    // has returned.
    DMResult registerCallback(IDeviceCallback* callback) override;
    // Waits for a delivery to the callback in progress on another thread.
    DMResult unregisterCallback(IDeviceCallback* callback) override;
    DMResult getFeatureKinds(const uint32_t*, uint32_t*) override { return DMResult(5); }
    DMResult getWirepathAddress(void*, int32_t*) override { return DMResult(5); }
    // No link back to a manager, so code that goes from a device to its manager has to cope with
    // null here.
    IDeviceManager* getManager() override { return nullptr; }

private:
    static DMResult copy(const std::wstring& text, wchar_t* buffer, int size);

    uint16_t productId_;
    IDevice* parent_;
    // Guards the callback list and the two delivery marks below. It is never held while a callback
    // runs.
    std::mutex mutex_;
    // Notified after each callback has returned and the marks are cleared; unregisterCallback
    // waits on it.
    std::condition_variable idle_;
    // In order of registration, which is also the order of delivery.
    std::vector<IDeviceCallback*> callbacks_;
    // The callback being run now, null between two callbacks. There is room for one only, so
    // reports are to be delivered by one thread at a time.
    IDeviceCallback* delivering_ = nullptr;
    // Lets unregisterCallback recognise a call made from inside the running callback, where
    // waiting for that callback to end would never finish. The default value matches no running
    // thread.
    std::thread::id deliveringThread_;
};

// A one-way list over its own copy of the device pointers, so later changes to the manager's
// `devices` do not reach a group already handed out. It has to be made with new, because Release
// deletes it, and it must not be used after that.
class FakeGroup : public IDeviceGroup {
public:
    explicit FakeGroup(std::vector<IDevice*> devices, CallLog& log) : devices_(std::move(devices)), log_(log) {}
    void Release() override
    {
        // Logged before the delete, as `log_` is a member and gone afterwards. The line lets a
        // test check that the caller let go of the group, and when.
        log_.add("group.Release");
        delete this;
    }
    // Answers null once the end is reached and on each call after that, since the cursor stops
    // there. No reference is added to the device handed out.
    IDevice* next() override { return cursor_ < devices_.size() ? devices_[cursor_++] : nullptr; }
    // Counts what is left, not the whole: with 3 devices it answers 3, and 2 after one next. A
    // loop that compares a rising index with a fresh count on each pass would stop early.
    uint32_t count() override { return static_cast<uint32_t>(devices_.size() - cursor_); }

private:
    std::vector<IDevice*> devices_;
    size_t cursor_ = 0;
    // A reference to the manager's log, so lines of a group and of its manager appear in one
    // sequence.
    CallLog& log_;
};

// A device manager that knows only IDeviceManager: lists under its own
// filter setting.
class ManagerWithoutRequestFilters : public IDeviceManager {
public:
    // Shared with the groups this manager hands out; it has to live until the last of them is
    // released.
    CallLog log;
    // What setDeviceFilterEnabled stores and getDeviceFilterEnabled answers. It does not decide
    // what getDevices returns.
    bool filter = true;
    // Goes whole into each new group; the vendor and product IDs of a request are logged but
    // select nothing.
    std::vector<IDevice*> devices;
    // What getDevice by vendor and product ID hands out, whatever IDs are asked for and whatever
    // `singleResult` says.
    IDevice* single = nullptr;
    DMResult singleResult = DMResult(0);
    // Any value but 0 makes registerCallback refuse: the call is logged, the callback is not kept.
    DMResult registerResult = DMResult(0);
    // Open to the test, which can call the registered callbacks itself to play the manager's
    // events. The list has no lock.
    std::vector<IDeviceManagerCallback*> registered;

    // Only logs, so the manager may be a local of the test and can be looked at after its release.
    void Release() override { log.add("Release"); }
    // The overloads that answer 5 leave no line in the log and do not touch their outputs; a call
    // that strays to one shows only in its result.
    DMResult getDevice(const wchar_t*, IDevice**) override { return DMResult(5); }
    DMResult getDevice(unsigned int, IDevice**) override { return DMResult(5); }
    DMResult getDevice(unsigned int, unsigned int, unsigned short, IDevice**) override { return DMResult(5); }
    DMResult getDevice(unsigned int vendorId, unsigned int productId, IDevice** out) override;
    DMResult getRawDevice(const wchar_t*, IDevice**) override { return DMResult(5); }
    DMResult getDevices(unsigned int vendorId, unsigned int productId, IDeviceGroup** out) override;
    DMResult getDevices(unsigned int, IDeviceGroup**) override { return DMResult(5); }
    DMResult getDevices(IDeviceGroup** out) override;
    DMResult setOption(int, void*) override { return DMResult(5); }
    DMResult getOption(int, void*, uint32_t, uint32_t*) override { return DMResult(5); }
    DMResult registerCallback(IGenericDeviceCallback*) override { return DMResult(5); }
    DMResult registerCallback(IDeviceManagerCallback* callback) override;
    DMResult unregisterCallback(IGenericDeviceCallback*) override { return DMResult(5); }
    DMResult unregisterCallback(IDeviceManagerCallback* callback) override;
    DMResult setDeviceFilterEnabled(bool enabled) override;
    bool getDeviceFilterEnabled() override;
    // Does nothing and is not logged.
    void setCallControl(bool) override {}
};

// The device core's kind: lists with the filter given by the request too.
class RecordingManager : public ManagerWithoutRequestFilters, public KRVDeviceCore::IFilteredDeviceLists {
public:
    // Logged under a name of its own, so a test can tell a filter passed with the request from one
    // set on the manager beforehand. Code that looks for IFilteredDeviceLists with a dynamic_cast
    // finds it here and gets null from the base class alone.
    DMResult getDevicesFiltered(bool filter, IDeviceGroup** out) override;
    DMResult getDevicesFiltered(unsigned int vendorId, unsigned int productId, bool filter,
                                IDeviceGroup** out) override;
};

// A command of an older class: IHostCommand alone.
class OlderCommand : public IHostCommand {
public:
    CallLog log;
    // Null, so a caller gets no further interface by this way.
    IHostCommandQuery* getInterfaceQuery() override { return nullptr; }
    // Answers 0 without a log line, as do getAudioState, getMute and registerCommand; the two
    // getters leave the caller's variable unset, so it needs a value beforehand.
    DMResult setRing(bool) override { return DMResult(0); }
    DMResult getAudioState(int32_t*) override { return DMResult(0); }
    // Logged with its argument: state 1 gives "setAudioState(1)".
    DMResult setAudioState(int32_t state) override;
    DMResult getMute(bool*) override { return DMResult(0); }
    DMResult registerCommand(int32_t) override { return DMResult(0); }
    DMResult getVersion(int32_t kind, wchar_t* buffer, int32_t size) override;
    // Says yes to feature 19 alone, so both answers can be tested; each question is logged with
    // its number.
    bool isSupported(int32_t feature) override;
    std::wstring version = L"1.2.3";
    // Answered by getVersion in each case; any value but 0 also keeps `version` from being copied.
    DMResult versionResult = DMResult(0);
};

// Every interface the wrapper reaches except the newer command class: each
// operation notes its name and answers `code`.
class FullCommand : public OlderCommand,
                    public IHostCommandExt,
                    public IDeviceSettings,
                    public IAdvanceSettings,
                    public IDeviceExtendedInfo,
                    public IPeripheralDevice {
public:
    // Differs from the 0 that the inherited operations answer by default, so a result passed on
    // unchanged can be told from a success made up on the way.
    DMResult code = DMResult(7);
    // Writes to the log inherited from OlderCommand, so calls through the different interfaces end
    // up in one sequence. Operations of IHostCommand itself are not overridden here: setAudioState
    // still answers 0, not `code`.
    DMResult answer(const char* name);

    // IHostCommandExt
    DMResult getBatteryLevel(uint32_t*) override { return answer("getBatteryLevel"); }
    DMResult getHeadsetsInConference(uint32_t*) override { return answer("getHeadsetsInConference"); }
    // Arguments are not recorded: muting and unmuting both log "setHeadsetMute". The getters
    // likewise leave their outputs untouched, even when a test sets `code` to 0.
    DMResult setHeadsetMute(bool) override { return answer("setHeadsetMute"); }
    DMResult getHeadsetType(uint32_t*) override { return answer("getHeadsetType"); }
    DMResult sendVersionRequest() override { return answer("sendVersionRequest"); }
    DMResult setActiveLink(uint32_t, bool) override { return answer("setActiveLink"); }
    DMResult isLineActive(uint32_t, bool*) override { return answer("isLineActive"); }
    DMResult isLineConnected(uint32_t, bool*) override { return answer("isLineConnected"); }
    DMResult hold(uint32_t, bool) override { return answer("hold"); }
    DMResult getHoldState(uint32_t, bool*) override { return answer("getHoldState"); }
    DMResult getAudioLinkState(uint32_t*) override { return answer("getAudioLinkState"); }
    DMResult isHeadsetDocked(bool*) override { return answer("isHeadsetDocked"); }
    DMResult getHeadsetProductName(wchar_t*, uint32_t) override { return answer("getHeadsetProductName"); }
    DMResult getAudioLocation(uint32_t*) override { return answer("getAudioLocation"); }
    DMResult getBatteryInfo(uint32_t*, uint32_t*, uint32_t*) override { return answer("getBatteryInfo"); }
    DMResult sendSerialNumberReq(int32_t) override { return answer("sendSerialNumberReq"); }
    DMResult getSerialNumber(uint32_t, uint8_t*, uint32_t*) override { return answer("getSerialNumber"); }
    // A bool has no room for `code`, so the call is logged, the result dropped and the answer
    // fixed at true; isPeripheralDevice does the same.
    bool isConstant(uint16_t) override { answer("isConstant"); return true; }
    DMResult getProximity() override { return answer("getProximity"); }
    DMResult enableProximity(bool) override { return answer("enableProximity"); }
    DMResult getHeadsetState(uint32_t*) override { return answer("getHeadsetState"); }
    DMResult HeadsetPairing(bool) override { return answer("HeadsetPairing"); }
    // IDeviceSettings
    DMResult getVOIPRing(uint32_t*) override { return answer("getVOIPRing"); }
    // The setters store nothing, so a getter called afterwards does not give the value back; a
    // test can check that a call arrived, not what it changed.
    DMResult setVOIPRing(uint32_t) override { return answer("setVOIPRing"); }
    DMResult getVOIPBandwidth(uint32_t*) override { return answer("getVOIPBandwidth"); }
    DMResult setVOIPBandwidth(uint32_t) override { return answer("setVOIPBandwidth"); }
    DMResult getVOIPRingVolume(uint32_t*) override { return answer("getVOIPRingVolume"); }
    DMResult setVOIPRingVolume(uint32_t) override { return answer("setVOIPRingVolume"); }
    DMResult getVOIPToneControl(uint32_t*) override { return answer("getVOIPToneControl"); }
    DMResult setVOIPToneControl(uint32_t) override { return answer("setVOIPToneControl"); }
    DMResult getPSTNRing(uint32_t*) override { return answer("getPSTNRing"); }
    DMResult setPSTNRing(uint32_t) override { return answer("setPSTNRing"); }
    DMResult getPSTNBandwidth(uint32_t*) override { return answer("getPSTNBandwidth"); }
    DMResult setPSTNBandwidth(uint32_t) override { return answer("setPSTNBandwidth"); }
    DMResult getPSTNRingVolume(uint32_t*) override { return answer("getPSTNRingVolume"); }
    DMResult setPSTNRingVolume(uint32_t) override { return answer("setPSTNRingVolume"); }
    DMResult getPSTNToneControl(uint32_t*) override { return answer("getPSTNToneControl"); }
    DMResult setPSTNToneControl(uint32_t) override { return answer("setPSTNToneControl"); }
    DMResult getMobileRing(uint32_t*) override { return answer("getMobileRing"); }
    DMResult setMobileRing(uint32_t) override { return answer("setMobileRing"); }
    DMResult getMobileBandwidth(uint32_t*) override { return answer("getMobileBandwidth"); }
    DMResult setMobileBandwidth(uint32_t) override { return answer("setMobileBandwidth"); }
    DMResult getMobileRingVolume(uint32_t*) override { return answer("getMobileRingVolume"); }
    DMResult setMobileRingVolume(uint32_t) override { return answer("setMobileRingVolume"); }
    DMResult getMuteTone(uint32_t*) override { return answer("getMuteTone"); }
    DMResult setMuteTone(uint32_t) override { return answer("setMuteTone"); }
    DMResult getToneVolume(uint32_t*) override { return answer("getToneVolume"); }
    DMResult setToneVolume(uint32_t) override { return answer("setToneVolume"); }
    DMResult getMuteToneVolume(uint32_t*) override { return answer("getMuteToneVolume"); }
    DMResult setMuteToneVolume(uint32_t) override { return answer("setMuteToneVolume"); }
    DMResult getActiveCallRing(uint32_t*) override { return answer("getActiveCallRing"); }
    DMResult setActiveCallRing(uint32_t) override { return answer("setActiveCallRing"); }
    DMResult getAntiStartleEnabled(bool*) override { return answer("getAntiStartleEnabled"); }
    DMResult setAntiStartleEnabled(bool) override { return answer("setAntiStartleEnabled"); }
    DMResult getAudioLimit(uint32_t*) override { return answer("getAudioLimit"); }
    DMResult setAudioLimit(uint32_t) override { return answer("setAudioLimit"); }
    DMResult getG616Enabled(bool*) override { return answer("getG616Enabled"); }
    DMResult setG616Enabled(bool) override { return answer("setG616Enabled"); }
    DMResult getOTAEnabled(bool*) override { return answer("getOTAEnabled"); }
    DMResult setOTAEnabled(bool) override { return answer("setOTAEnabled"); }
    DMResult getDocksenseEnabled(bool*) override { return answer("getDocksenseEnabled"); }
    DMResult setDocksenseEnabled(bool) override { return answer("setDocksenseEnabled"); }
    DMResult getPowerMode(uint32_t*) override { return answer("getPowerMode"); }
    DMResult setPowerMode(uint32_t) override { return answer("setPowerMode"); }
    DMResult getData(int32_t) override { return answer("getData"); }
    // Neither the bytes nor their length are looked at, so null and 0 do as well as real data.
    DMResult setData(int32_t, const uint8_t*, int32_t) override { return answer("setData"); }
    DMResult isPasswordProtected(bool*) override { return answer("isPasswordProtected"); }
    DMResult getDECTMode(bool*) override { return answer("getDECTMode"); }
    DMResult getTWAPeriod(uint32_t*) override { return answer("getTWAPeriod"); }
    DMResult setTWAPeriod(uint32_t) override { return answer("setTWAPeriod"); }
    DMResult getPhoneLine(uint32_t*) override { return answer("getPhoneLine"); }
    DMResult setPhoneLine(uint32_t) override { return answer("setPhoneLine"); }
    DMResult getBTInterfaceEnabled(bool*) override { return answer("getBTInterfaceEnabled"); }
    DMResult setBTInterfaceEnabled(bool) override { return answer("setBTInterfaceEnabled"); }
    DMResult getBTAutoConnectEnabled(bool*) override { return answer("getBTAutoConnectEnabled"); }
    DMResult setBTAutoConnectEnabled(bool) override { return answer("setBTAutoConnectEnabled"); }
    DMResult restoreDefaultSettings() override { return answer("restoreDefaultSettings"); }
    DMResult getACLPollingEnabled(bool*) override { return answer("getACLPollingEnabled"); }
    DMResult setACLPollingEnabled(bool) override { return answer("setACLPollingEnabled"); }
    DMResult getBTVoiceCommandEnabled(bool*) override { return answer("getBTVoiceCommandEnabled"); }
    DMResult setBTVoiceCommandEnabled(bool) override { return answer("setBTVoiceCommandEnabled"); }
    DMResult getVolumeControlOrientation(uint32_t*) override { return answer("getVolumeControlOrientation"); }
    DMResult setVolumeControlOrientation(uint32_t) override { return answer("setVolumeControlOrientation"); }
    DMResult getA2DPEnabled(bool*) override { return answer("getA2DPEnabled"); }
    DMResult setA2DPEnabled(bool) override { return answer("setA2DPEnabled"); }
    // IAdvanceSettings
    DMResult getDialTone(bool*) override { return answer("getDialTone"); }
    // The name is logged without its interface, so a name has to differ from those of the other
    // interfaces for a table to tell them apart.
    DMResult setDialTone(bool) override { return answer("setDialTone"); }
    DMResult getAudioSensing(bool*) override { return answer("getAudioSensing"); }
    DMResult setAudioSensing(bool) override { return answer("setAudioSensing"); }
    DMResult getDialToneActive(bool*) override { return answer("getDialToneActive"); }
    DMResult getAnswerOnDon(bool*) override { return answer("getAnswerOnDon"); }
    DMResult setAnswerOnDon(bool) override { return answer("setAnswerOnDon"); }
    DMResult getAutoTransfer(uint32_t*) override { return answer("getAutoTransfer"); }
    DMResult setAutoTransfer(uint32_t) override { return answer("setAutoTransfer"); }
    DMResult getAutoDisconnect(uint32_t*) override { return answer("getAutoDisconnect"); }
    DMResult setAutoDisconnect(uint32_t) override { return answer("setAutoDisconnect"); }
    DMResult getAutoReject(uint32_t*) override { return answer("getAutoReject"); }
    DMResult setAutoReject(uint32_t) override { return answer("setAutoReject"); }
    DMResult getLockHookswitch(uint32_t*) override { return answer("getLockHookswitch"); }
    DMResult setLockHookswitch(uint32_t) override { return answer("setLockHookswitch"); }
    DMResult getAutoPause(uint32_t*) override { return answer("getAutoPause"); }
    DMResult setAutoPause(uint32_t) override { return answer("setAutoPause"); }
    DMResult getVoicePrompt(uint32_t*) override { return answer("getVoicePrompt"); }
    DMResult setVoicePrompt(uint32_t) override { return answer("setVoicePrompt"); }
    // IDeviceExtendedInfo
    DMResult getProductSerialNumber(uint32_t, uint8_t*, uint32_t*) override { return answer("getProductSerialNumber"); }
    DMResult setProductSerialNumber(uint32_t, const uint8_t*, uint32_t) override { return answer("setProductSerialNumber"); }
    DMResult getProductBuildCode(uint32_t, uint8_t*, uint32_t*) override { return answer("getProductBuildCode"); }
    DMResult setProductBuildCode(uint32_t, const uint8_t*, uint32_t) override { return answer("setProductBuildCode"); }
    DMResult getModelID(uint32_t, uint32_t*) override { return answer("getModelID"); }
    DMResult setSetID(int16_t, int16_t, int16_t, int16_t) override { return answer("setSetID"); }
    DMResult getSetID(uint16_t*, uint16_t*, uint16_t*, uint16_t*) override { return answer("getSetID"); }
    DMResult setSetIDWriteMode(bool) override { return answer("setSetIDWriteMode"); }
    DMResult getSetIDWriteMode(bool*) override { return answer("getSetIDWriteMode"); }
    DMResult setBootloaderVersion(int16_t, int16_t) override { return answer("setBootloaderVersion"); }
    DMResult getBootloaderVersion(uint16_t*, uint16_t*) override { return answer("getBootloaderVersion"); }
    DMResult getLanguageVersion(uint16_t*, uint16_t*) override { return answer("getLanguageVersion"); }
    // The component is passed by reference and, like the two version outputs, stays as the caller
    // set it.
    DMResult getComponentVersion(uint8_t&, uint16_t*, uint16_t*) override { return answer("getComponentVersion"); }
    // IPeripheralDevice
    bool isPeripheralDevice() override { answer("isPeripheralDevice"); return true; }
    DMResult getHostDeviceProductId(uint32_t*) override { return answer("getHostDeviceProductId"); }
    DMResult getHostDeviceVersion(uint32_t, uint32_t*) override { return answer("getHostDeviceVersion"); }
    DMResult setHostDeviceDFUMode() override { return answer("setHostDeviceDFUMode"); }
};

} // namespace krvtest::client

namespace krvtest {

// Expected log lines, each "level [logger] function message" as a table writes them.
using LogLines = std::vector<std::string>;
// The parts one after the other.
LogLines joinLines(std::initializer_list<LogLines> parts);
// `inside` between the trace lines (level 6) of `function`: "6 <function> entry"
// and "6 <function> exit ". `function` carries the logger in front where the
// table shows it.
LogLines tracedLines(const std::string& function, LogLines inside = {});
// The client layer's lines ("<>") of an empty Device made (its wrappers built
// in their order) and of the last copy of it let go with its wrappers.
LogLines emptyDeviceMade();
// Five pairs, 10 lines: the Device first, then its four wrappers. The lines fit the last copy
// only, so a test that still holds another copy has to expect them later.
LogLines deviceLetGo();

} // namespace krvtest
