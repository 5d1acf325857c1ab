// The Ravik family's text commands over the HID pipe: the product-name and
// battery queries and their waits, proximity and mobile calls, and the
// hand-over of the decoded answers.

#include "devicecore/legacyhandlers/ravik_command.h"

#include "devicecore/legacyhandlers/family_text.h"
#include "devicecore/hid/hidal_access.h"
#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/constants.h"
#include "devicecore/runtime/exception_barriers.h"
#include "devicecore/runtime/text_convert.h"

#include <algorithm>

// The macro glues its argument to the class prefix at compile time, so the argument must be a
// string literal: RAVIK_NAME("getBatteryInfo") gives
// "KRVDeviceCore::RavikCommandBase::getBatteryInfo".
#define RAVIK_NAME(op) "KRVDeviceCore::RavikCommandBase::" op

namespace KRVDeviceCore {

using namespace std::chrono_literals;
namespace text = krv::constants::ravik;

namespace {
constexpr int32_t kPipeModeText = 5;
constexpr uint16_t kSignOnFeature = 0xCF; // feature button: the host is signed on
// Upper limit for the product-name wait and the battery wait; an answer that comes earlier ends
// the wait at once.
constexpr auto kAnswerWait = 1000ms;
constexpr auto kCallStatusDelay = 1000ms;
} // namespace

// Sets the pipe mode before each line. If that fails nothing is written, so text never goes out
// while the mode is in doubt.
DMResult RavikCommandBase::sendPipeText(const std::string& line, std::chrono::milliseconds delay, bool secret)
{
    return DM_xcptnet(kLoggerPlain, [&] {
        if (const DMResult mode = setHIDPipeModeBase(kPipeModeText); mode != DM_RESULT_SUCCESS)
            return mode;
        const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
        // The length leaves out the string's terminating zero.
        const auto length = static_cast<int32_t>(line.size());
        const DMResult sent = secret ? secretPipeData(bytes, length) : setData(9, bytes, length);
        // The write's result is kept across the pause, so the delay also passes after a failed
        // write; a delay of zero skips the pause.
        if (delay.count() != 0)
            pause(delay);
        return sent;
    });
}

// setData's pipe kind for a dialled number: the same step and trace, with the
// report kept out of the log's dump.
DMResult RavikCommandBase::secretPipeData(const uint8_t* bytes, int32_t length)
{
    KRV_TRACE_SCOPE("KRVDeviceCore::BaseHostCommand::setData", kLoggerDeviceManager);
    return writeRawHidPipeData(bytes, length, KRVHID::ReportSecrecy::Secret);
}

// Only sends the query. The answer comes separately through storeProductName, so success here
// means no more than that the text was sent.
DMResult RavikCommandBase::requestProductName()
{
    if (!isFeatureUsageOn(kSignOnFeature))
        return DM_RESULT_ERROR;
    return sendPipeText(text::kQuery1000_006, 0ms);
}

DMResult RavikCommandBase::requestBatteryInfo()
{
    if (!isFeatureUsageOn(kSignOnFeature))
        return DM_RESULT_ERROR;
    return sendPipeText(text::kQuery1000_022, 0ms);
}

// Name and counter change under one lock, so a waiter that sees the new count also reads the name
// that belongs to it.
void RavikCommandBase::storeProductName(const std::wstring& name)
{
    {
        // The mutex is recursive because getHeadsetProductName holds it while sending: a hand-over
        // on that same thread can enter again instead of blocking itself.
        std::lock_guard<std::recursive_mutex> hold(productNameMutex_);
        productName_ = name;
        // Counting hand-overs, not comparing names, lets a repeat of the same name count as a
        // fresh answer.
        ++productNameCount_;
    }
    productNameArrived_.notify_all();
}

// The three values are replaced together under the lock, so getBatteryInfo cannot pick up a mix of
// two answers.
void RavikCommandBase::storeBatteryInfo(int32_t level, int32_t life, int32_t chargingStatus)
{
    {
        std::lock_guard<std::recursive_mutex> hold(batteryMutex_);
        batteryLevel_ = level;
        batteryLife_ = life;
        chargingStatus_ = chargingStatus;
        ++batteryCount_;
    }
    batteryArrived_.notify_all();
}

DMResult RavikCommandBase::getHeadsetProductName(wchar_t* buffer, uint32_t size)
{
    LogWriterScope scope(RAVIK_NAME("getHeadsetProductName"), kLoggerPlain);
    return DM_xcptnet(kLoggerPlain, [&] {
        if (!buffer)
            return DM_RESULT_INVALID_ARGUMENT;
        // The lock is taken before the count is read and the query sent. A hand-over from another
        // thread then has to wait until the wait below lets go of the mutex, so a very quick
        // answer is not missed.
        WPWaitClock::Lock lock(productNameMutex_);
        // Only a hand-over after this query answers it.
        const uint64_t before = productNameCount_;
        if (const DMResult sent = requestProductName(); sent != DM_RESULT_SUCCESS)
            return sent;
        // With a count of 4 before the query, the hand-over makes it 5 and the condition holds. A
        // wake-up without a new answer leaves it at 4 and the wait goes on.
        if (!waitClock().waitUntil(productNameArrived_, lock, kAnswerWait,
                                   [&] { return productNameCount_ != before; }))
            return DM_RESULT_NO_RESPONSE;
        // The lock is held again here, so the name cannot change during the copy.
        return copyTextWhole(productName_, buffer, size) ? DM_RESULT_SUCCESS : DM_RESULT_BUFFER_TOO_SMALL;
    });
}

// The level pointer may be null, the other two may not. The outputs are written only on success,
// so after an error the caller's variables keep their old values.
DMResult RavikCommandBase::getBatteryInfo(uint32_t* level, uint32_t* life, uint32_t* chargingStatus)
{
    LogWriterScope scope(RAVIK_NAME("getBatteryInfo"), kLoggerPlain);
    if (!life || !chargingStatus)
        return DM_RESULT_INVALID_ARGUMENT;
    WPWaitClock::Lock lock(batteryMutex_);
    const uint64_t before = batteryCount_;
    if (const DMResult sent = requestBatteryInfo(); sent != DM_RESULT_SUCCESS)
        return sent;
    if (!waitClock().waitUntil(batteryArrived_, lock, kAnswerWait, [&] { return batteryCount_ != before; }))
        return DM_RESULT_NO_RESPONSE;
    if (level)
        *level = static_cast<uint32_t>(batteryLevel_);
    *chargingStatus = static_cast<uint32_t>(chargingStatus_);
    *life = static_cast<uint32_t>(batteryLife_);
    return DM_RESULT_SUCCESS;
}

// Returns the result of sending; the proximity state itself is not waited for here.
DMResult RavikCommandBase::getProximity()
{
    return DM_xcptnet(kLoggerPlain, [&] {
        if (!isFeatureUsageOn(kSignOnFeature))
            return DM_RESULT_ERROR;
        return sendPipeText(text::kQuery1000_062_0, 0ms);
    });
}

DMResult RavikCommandBase::enableProximity(bool enable)
{
    return DM_xcptnet(kLoggerPlain, [&] {
        if (!isFeatureUsageOn(kSignOnFeature))
            return DM_RESULT_ERROR;
        return sendPipeText(enable ? text::kSet1000_066_01 : text::kSet1000_066_00, 0ms);
    });
}

// The mobile call commands go out without the sign-on check that the queries and the proximity
// calls make.
DMResult RavikCommandBase::AnswerMobileCall()
{
    return DM_xcptnet(kLoggerPlain, [&] { return sendPipeText(text::kSet1100_031_4, 0ms); });
}

DMResult RavikCommandBase::EndMobileCall()
{
    return DM_xcptnet(kLoggerPlain, [&] { return sendPipeText(text::kSet1100_031_0, 0ms); });
}

// Sends the bare command text. MakeMobileCall starts with the same text and adds the number, so
// the digits alone tell the two apart.
DMResult RavikCommandBase::Redial()
{
    return DM_xcptnet(kLoggerPlain, [&] { return sendPipeText(text::kSet1100_031_2, 0ms); });
}

DMResult RavikCommandBase::MakeMobileCall(const wchar_t* number, uint32_t)
{
    return DM_xcptnet(kLoggerPlain, [&] {
        // The null test comes first, so the validity check never receives a null pointer.
        if (!number || !isMobileNumberValid(number))
            return DM_RESULT_INVALID_ARGUMENT;
        // The number is a secret: the written report is logged by its id only.
        return sendPipeText(std::string(text::kSet1100_031_2) + ::WideToAscii(number), 0ms, true);
    });
}

// Blocks for the one-second delay after the write, and the result tells whether the query was
// sent, not what the call status is.
DMResult RavikCommandBase::GetMobileCallStatus()
{
    return DM_xcptnet(kLoggerPlain, [&] { return sendPipeText(text::kQuery1100_031, kCallStatusDelay); });
}

} // namespace KRVDeviceCore
