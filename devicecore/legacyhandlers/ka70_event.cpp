/*
 * Turns the adapter's raw input reports into button events, volume steps, and mute and version
 * values for the command. setInputReport takes the lock and routes by report id; a button report
 * is compared with the previous one, and each key that changed is looked up in a table whose row
 * tells handle what to log, do and fire. A volume press steps at once and starts a timer, whose
 * ticks take the same lock to repeat the step. The release moves that timer out to setInputReport,
 * which destroys it after unlocking.
 */
#include "devicecore/legacyhandlers/ka70_event.h"

#include "devicecore/legacyhandlers/ka70_command.h"
#include "devicecore/logwriter/log_writer.h"
#include "krvdevicecore/device_event_args.h"
#include "krvdevicecore/idevice_attributes.h"
#include "krvdevicecore/ihost_command.h"

#include <condition_variable>
#include <sstream>
#include <thread>

#define KA70_NAME(op) "KRVDeviceCore::KA70Event::" op

namespace KRVDeviceCore {

namespace {

constexpr const char* kLog = kLoggerPlain;
constexpr const char* kReportFn = KA70_NAME("setInputReport");
constexpr uint16_t kVendorPage = 0xFFA0;
constexpr uint8_t kButtonReport = 3;
constexpr int kInput = 0;
constexpr USAGE kVolumeUp = 0xB1, kVolumeDown = 0xB2;

// Good for a single run: stopped_ is never reset, so a start after stop would end without a tick.
// The decoder makes a new timer for each hold.
class ThreadRepeatTimer final : public VolumeRepeatTimer {
public:
    ~ThreadRepeatTimer() override { stop(); }

    void start(std::function<void()> tick, std::chrono::milliseconds period) override
    {
        // Assigning to a std::thread that is still joinable ends the program, so a second start is
        // ignored.
        if (thread_.joinable())
            return;
        thread_ = std::thread([this, tick = std::move(tick), period] {
            std::unique_lock<std::mutex> lock(mutex_);
            // The wait answers false when a period passes without a stop, and the tick runs; the
            // first one comes a full period after start. A stop wakes the wait early and ends the
            // loop.
            while (!changed_.wait_for(lock, period, [&] { return stopped_; })) {
                // The tick runs without mutex_, so stop can set its flag meanwhile, even when it
                // is called from the tick itself.
                lock.unlock();
                tick();
                lock.lock();
            }
        });
    }
    void stop() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        // A thread cannot join itself. A stop from inside the tick just sets the flag, and the
        // loop ends once the tick returns.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::thread thread_;
};

} // namespace

VolumeRepeatTimers threadVolumeRepeatTimers()
{
    return [](const std::string&) { return std::make_unique<ThreadRepeatTimer>(); };
}

namespace ka70_keys {

using Callback = void (IDeviceEventsCallback::*)(const ButtonEventArgs&);
// Both repeat steps are handled alike; the direction comes from the row's usage.
enum class Step { None, RepeatUp, RepeatDown, EndRepeat, Mute };

// One key, pressed or released: its log text (none: no log), what it does,
// then up to two callbacks with the arguments.
struct KeyRow {
    USAGE usage;
    const char* text;
    Step step;
    ButtonEventArgs args;
    Callback first;
    Callback second;
};

} // namespace ka70_keys

namespace {

using namespace ka70_keys;
constexpr Callback kButton = &IDeviceEventsCallback::onButtonPressed;
constexpr Callback kTalk = &IDeviceEventsCallback::onTalkButtonPressed;
constexpr Callback kMute = &IDeviceEventsCallback::onMuteStateChanged;

// The mute row's onOff value does double duty: it goes to the listeners and is also the state
// passed to muteHandling.
const KeyRow kPressed[] = {
    {0xB7, " Talk", Step::None, {7, 0, false}, kButton, kTalk},
    {0xA1, " RFLink", Step::None, {8, 2, false}, &IDeviceEventsCallback::onAudioStateChanged, nullptr},
    {kVolumeUp, " Volume Up", Step::RepeatUp, {1, 0, false}, kButton, nullptr},
    {kVolumeDown, " Volume Down", Step::RepeatDown, {2, 0, false}, kButton, nullptr},
    {0xB5, " Mute", Step::Mute, {5, 0, true}, kButton, kMute},
};
// Stands in for a pressed key without a row: listeners get button 0 and nothing is logged.
const KeyRow kOtherPressed = {0, nullptr, Step::None, {0, 0, false}, kButton, nullptr};
// 0xA1 has no row here, so its release passes silently. The volume rows end the repeat without
// telling listeners, and the mute release is announced with arguments 8 and 2, not the 5 and 0 of
// its press.
const KeyRow kReleased[] = {
    {0xB7, " Talk", Step::None, {7, 0, false}, kButton, kTalk},
    {kVolumeUp, " Volume Up", Step::EndRepeat, {}, nullptr, nullptr},
    {kVolumeDown, " Volume Down", Step::EndRepeat, {}, nullptr, nullptr},
    {0xB5, " Mute", Step::Mute, {8, 2, false}, kButton, kMute},
};

template <size_t N>
const KeyRow* rowOf(const KeyRow (&table)[N], USAGE usage)
{
    for (const KeyRow& row : table)
        if (row.usage == usage)
            return &row;
    return nullptr;
}

} // namespace

// The host command is fetched once, here, so it must be on the device before the decoder is made.
// A failed lookup leaves a null pointer, and the parts that need it are skipped later.
KA70Event::KA70Event(IDevice* device, VolumeRepeatTimers timers)
    : device_(device), timers_(std::move(timers)), query_(this)
{
    KRV_TRACE_SCOPE(KA70_NAME("KA70Event"), kLog);
    if (!device_)
        return;
    if (device_->getDeviceAttributes(&attributes_) != DM_RESULT_SUCCESS)
        attributes_ = nullptr;
    if (device_->getHostCommand(&hostCommand_) != DM_RESULT_SUCCESS)
        hostCommand_ = nullptr;
    if (IDeviceUsage* usage = attributes_ ? attributes_->GetDeviceUsage(kInput) : nullptr) {
        // The flag is needed beside the id, since the id's default of 0 would otherwise match a
        // report whose first byte is 0.
        versionReportPresent_ = usage->GetReportID(kVendorPage, 0xE7, &versionReportId_) == DM_RESULT_SUCCESS;
        usage->Release();
    }
}

// Only construction traces; destruction writes no line.
KA70Event::~KA70Event()
{
    std::unique_ptr<VolumeRepeatTimer> timer;
    {
        std::lock_guard<std::mutex> lock(lock_);
        timer = std::move(volumeTimer_);
    }
    timer.reset(); // a tick waiting for the lock finds no timer and ends
    // The mixer goes last: until the timer's thread has been joined, a tick may still be using it.
    if (mixer_) {
        mixer_->detach();
        mixer_->Release();
    }
}

// The object must come from new, and the pointer is dead after this call.
void KA70Event::Release() { delete this; }

DMResult KA70Event::setInputReport(const uint8_t* report, int32_t length)
{
    KRV_TRACE_SCOPE(kReportFn, kLog);
    // Must stay declared above the lock guard: locals are destroyed in reverse order, so the mutex
    // is released first and the timer's thread joined afterwards.
    std::unique_ptr<VolumeRepeatTimer> retired; // stopped once the lock is let go
    std::lock_guard<std::mutex> lock(lock_);
    if (!report || length < 1)
        return DM_RESULT_ERROR;
    if (versionReportPresent_ && report[0] == versionReportId_) {
        versionReport(report, length);
        return DM_RESULT_SUCCESS;
    }
    // Other report ids count as success and leave previousUsages_ alone, so the next button report
    // is compared with the last button report.
    if (report[0] != kButtonReport)
        return DM_RESULT_SUCCESS;
    return buttonReport(report, length, retired);
}

// Both numbers arrive low byte first: bytes 0x70 0xAB give product id 0xAB70, and 0x34 0x12 give
// version 0x1234. The last byte read is report[5], hence the minimum length of 6.
void KA70Event::versionReport(const uint8_t* report, int32_t length)
{
    LogWriter_debug("Lisk Version report received", kReportFn, kLog);
    if (length < 6) {
        std::ostringstream text;
        text << "Lisk version report too short (length=" << length << ") dropped";
        LogWriter_warnStream(text, kReportFn, kLog);
        return;
    }
    auto* command = dynamic_cast<KA70Command*>(hostCommand_);
    if (!command)
        return; // another family's command: the report is dropped
    command->setProductId(report[2] | (report[3] << 8));
    command->setVersionNumber(report[4] | (report[5] << 8));
}

// Finds what changed since the last button report and handles presses before releases. Going from
// {0xB1} to {0xB1, 0xB2} yields one press, 0xB2, since the held key is in both lists.
DMResult KA70Event::buttonReport(const uint8_t* report, int32_t length, std::unique_ptr<VolumeRepeatTimer>& retired)
{
    IDeviceUsage* usage = attributes_ ? attributes_->GetDeviceUsage(kInput) : nullptr;
    if (!usage)
        return DM_RESULT_ERROR;
    const uint32_t n = usage->GetMaxUsageListLength(kVendorPage);
    if (previousUsages_.size() != n)
        previousUsages_.resize(n, 0);
    // A zero entry marks the end of a list, so the arrays start zeroed and the loops below stop at
    // the first zero.
    std::vector<USAGE> current(n, 0), makes(n, 0), breaks(n, 0);
    uint32_t count = n;
    if (usage->GetUsages(kVendorPage, current.data(), &count, report, static_cast<uint32_t>(length)) !=
        DM_RESULT_SUCCESS) {
        usage->Release();
        return DM_RESULT_ERROR;
    }
    usage->GetMakeBreakList(previousUsages_.data(), current.data(), makes.data(), breaks.data(), n);
    try {
        for (uint32_t i = 0; i < n && makes[i] != 0; ++i) {
            const KeyRow* row = rowOf(kPressed, makes[i]);
            handle(row ? *row : kOtherPressed, retired);
        }
        for (uint32_t i = 0; i < n && breaks[i] != 0; ++i)
            if (const KeyRow* row = rowOf(kReleased, breaks[i]))
                handle(*row, retired);
    } catch (...) {
        // The usage object must be released on this path too. previousUsages_ is not yet updated,
        // so the next report is compared with the older state.
        usage->Release();
        throw;
    }
    previousUsages_ = std::move(current);
    usage->Release();
    return DM_RESULT_SUCCESS;
}

// Runs with lock_ held, callbacks included, so a listener must not feed a report back into this
// decoder from its callback.
void KA70Event::handle(const ka70_keys::KeyRow& row, std::unique_ptr<VolumeRepeatTimer>& retired)
{
    if (row.text)
        LogWriter_debug((std::string(kReportFn) + row.text).c_str(), kReportFn, kLog);
    switch (row.step) {
    case Step::RepeatUp:
    case Step::RepeatDown:
        // The press itself makes the first step; the timer just adds the repeats.
        startRepeat(row.usage);
        stepVolume(row.usage);
        break;
    case Step::EndRepeat:
        // Both volume keys may be let go in one report: the second finds no
        // timer, and must not end the retired one here, under the lock, where
        // its thread may be waiting for the lock in a tick.
        if (volumeTimer_)
            retired = std::move(volumeTimer_);
        break;
    case Step::Mute: muteHandling(row.args.onOff); break;
    case Step::None: break;
    }
    for (Callback callback : {row.first, row.second})
        if (callback)
            callbacks_.stable_fire(callback, row.args);
}

void KA70Event::startRepeat(USAGE key)
{
    volumeKey_ = key;
    repeatCountdown_ = kRepeatDelayTicks;
    if (volumeTimer_)
        return; // the running timer goes on with the new key and countdown
    volumeTimer_ = timers_("Timer_KA70Event_VolumeTimer");
    // The address serves as the timer's identity in its ticks and is compared, never dereferenced.
    const VolumeRepeatTimer* timer = volumeTimer_.get();
    volumeTimer_->start([this, timer] { volumeTick(timer); }, kRepeatPeriod);
}

// Ticks 1 to 10 bring the countdown from 10 to 0 and the 11th makes the first repeated step, about
// 330 ms after the press at 30 ms a tick. Each later tick steps again.
void KA70Event::volumeTick(const VolumeRepeatTimer* timer)
{
    std::lock_guard<std::mutex> lock(lock_);
    // A retired timer is destroyed only after its thread has been joined, so a new timer cannot
    // have the same address while an old tick still waits here.
    if (volumeTimer_.get() != timer)
        return; // retired: its key was let go
    if (repeatCountdown_ != 0) {
        --repeatCountdown_;
        return;
    }
    stepVolume(volumeKey_);
}

void KA70Event::stepVolume(USAGE key)
{
    if (key != kVolumeUp && key != kVolumeDown)
        return;
    ensureMixer();
    if (!mixer_)
        return;
    if (key == kVolumeUp)
        mixer_->incrementVolume();
    else
        mixer_->decrementVolume();
}

// Pressing mute just records the state in the command. Releasing it also unmutes the microphone,
// which is written to only if it is muted at that moment.
void KA70Event::muteHandling(bool muted)
{
    if (auto* command = dynamic_cast<KA70Command*>(hostCommand_))
        command->setMute(muted);
    if (muted)
        return;
    ensureMixer();
    if (mixer_ && mixer_->getMicrophoneMute())
        mixer_->setMicrophoneMute(false);
}

// Tried again on every use until a mixer is made; kept from then on, whether
// or not it found the adapter's endpoint.
void KA70Event::ensureMixer()
{
    if (mixer_)
        return;
    if (getAudioMixer(&mixer_) == -1) {
        // The null is what makes the next use try again, and what callers test before they step or
        // unmute.
        mixer_ = nullptr;
        return;
    }
    wchar_t name[256] = {};
    if (device_)
        device_->getProductName(name, 256);
    // Forces an end to the text, so attach gets a terminated name even if all 256 places were
    // filled.
    name[255] = L'\0';
    mixer_->attach(name);
}

} // namespace KRVDeviceCore
