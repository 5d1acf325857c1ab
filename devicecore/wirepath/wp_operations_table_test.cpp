// The setting, command and file-transfer operations, one row each: what the
// device lists, the requests the operation must write (literal bytes) with the
// device's scripted answers, and the result and output it must give.

#include "devicecore/wirepath/wp_operations_test_rig.h"
#include "testsupport/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>

namespace {

using namespace KRVDeviceCore;
using krvtest::OperationsRig;

// The result of one call and its output, written as text ("-" for none).
struct Outcome {
    DMResult result;
    std::string out;
};

// One step of the talk with the device. The answer is queued before the operation runs, while the
// request is compared afterwards, so the order of a row's steps is both the order of the answers
// and the order the requests must have.
struct Exchange {
    const char* request;
    const char* answer; // "" for no answer
};

// A row without exchanges is a claim of its own: the test compares the full list of requests, so
// nothing at all may be sent. Rows for unlisted ids and refused arguments depend on that.
struct Row {
    const char* name;
    // A set looks its id up here and a get looks it up in the settings below. The same number may
    // stand in either: SetRingNeitherIdListed lists 0x0F16 as a setting, and the set is still
    // refused as not supported.
    std::vector<uint16_t> commands; // what the device's metadata lists
    std::vector<uint16_t> settings;
    std::vector<Exchange> exchanges;
    std::function<Outcome(WPDeviceSettings&)> call;
    // Checked apart from the output, as the two do not follow from each other: BandwidthZero
    // writes 0 and gives DM_RESULT_NOT_SUPPORTED, and SidetoneVolumeAboveTwo succeeds with its
    // output untouched.
    DMResult result;
    std::string out;
    // When given: every line the call writes under the logger name
    // "DeviceManager", as "<level> <function> - <message>" (T trace, D debug,
    // I info, W warning, E error).
    std::vector<std::string> log = {};
};

// Outputs start at 99 (or 0x99): a row that expects "99" expects the output untouched.
constexpr uint32_t kUntouched = 99;

// Joins the values with commas so that one string comparison covers all outputs of a call. The
// unary plus promotes small types: a uint8_t of 3 is written as 3 and not as a character, and a
// bool as 0 or 1. The separator starts empty, so no comma leads.
template <typename... T>
std::string text(const T&... values)
{
    std::ostringstream out;
    const char* separator = "";
    ((out << separator << +values, separator = ","), ...);
    return out.str();
}

// Calls a get that takes a context, with a null context, and shows the output whatever the result
// was. A failing get is thus held to leaving the 99 in place, or to the value its row names.
Outcome get32(DMResult (WPDeviceSettings::*op)(uint32_t*, WPContext), WPDeviceSettings& e)
{
    uint32_t value = kUntouched;
    const DMResult r = (e.*op)(&value, nullptr);
    return {r, text(value)};
}

// For the gets declared in IWPCommands without a context. The cast makes the call go through that
// face, the way a library holding the interface calls it.
template <typename T>
Outcome plainGet(DMResult (IWPCommands::*op)(T*), WPDeviceSettings& e)
{
    // For a bool the 99 converts to true, so an output that was not written shows as 1. A written
    // false is told apart, as in MobileLineEmptyList, which expects 0.
    T value = static_cast<T>(kUntouched);
    const DMResult r = (static_cast<IWPCommands&>(e).*op)(&value);
    return {r, text(value)};
}

// Binds a call to fixed arguments for operations without an output to show. decay_t keeps the
// second pack out of deduction, so the types come from the operation alone and a plain nullptr can
// stand for a byte pointer, as in SetUserDefinedStorageNull.
template <typename... Args>
std::function<Outcome(WPDeviceSettings&)> result(DMResult (WPDeviceSettings::*op)(Args...),
                                                 std::decay_t<Args>... args)
{
    // The arguments are captured by value because the rows are built long before they run. An
    // operation that takes a reference, like setHeadsetProductIdX, then refers to the copy in the
    // closure. A captured pointer is not followed, so its bytes need static storage.
    return [=](WPDeviceSettings& e) { return Outcome{(e.*op)(args...), "-"}; };
}

// Wraps get32 for a row. With the older ring id the device answers one list for the three lines,
// in the order PSTN, VOIP, mobile: after the count 00 03, the bytes 03 01 00 give 3, 1 and 0. A
// list of two bytes has nothing for mobile, and that get fails.
std::function<Outcome(WPDeviceSettings&)> getX(DMResult (WPDeviceSettings::*op)(uint32_t*, WPContext))
{
    return [op](WPDeviceSettings& e) { return get32(op, e); };
}

// T is deduced from the operation, so the row need not name the output type and the starting value
// follows it.
template <typename T>
std::function<Outcome(WPDeviceSettings&)> getPlain(DMResult (IWPCommands::*op)(T*))
{
    return [op](WPDeviceSettings& e) { return plainGet(op, e); };
}

// The value is taken as 32 bits although a single byte is sent: 0x102 goes out as 02. When both
// ids are listed the newer one is used, as SetPSTNRingNewerId shows: 0F 17 carries the value
// alone, while 0F 02 needs the line, 00, in front of it.
std::function<Outcome(WPDeviceSettings&)> setX(DMResult (WPDeviceSettings::*op)(uint32_t, WPContext), uint32_t v)
{
    return [=](WPDeviceSettings& e) { return Outcome{(e.*op)(v, nullptr), "-"}; };
}

// Goes through the IDeviceSettings slot, which has no context argument. Rows that use it show that
// the slot reaches the same request as the form with a context: RingVolumeThroughSlot reads 0x0F21
// and takes the byte 02 as the volume 2.
std::function<Outcome(WPDeviceSettings&)> getLine(DMResult (IDeviceSettings::*op)(uint32_t*))
{
    return [op](WPDeviceSettings& e) {
        uint32_t value = kUntouched;
        const DMResult r = (static_cast<IDeviceSettings&>(e).*op)(&value);
        return Outcome{r, text(value)};
    };
}

// The count is input and output: it carries the room in the buffer on entry and the number of
// languages on return. Both are shown, so that a refusal can be seen to have changed neither.
Outcome languages(WPDeviceSettings& e, uint32_t capacity)
{
    // One element more than the capacity, so the buffer exists even for a capacity of 0.
    std::vector<uint16_t> buffer(capacity + 1, kUntouched);
    uint32_t count = capacity;
    const DMResult r = e.getSupportedLanguagesX(buffer.data(), &count);
    std::string values;
    // Bounded by the capacity as well as by the returned count, so a count larger than the buffer
    // cannot lead the loop outside it. For three languages and a capacity of 2 the text is "count
    // 2: 99 99": nothing was copied, not even the two that would fit.
    for (uint32_t i = 0; i < std::min<uint32_t>(count, capacity); ++i)
        values += (values.empty() ? "" : " ") + std::to_string(buffer[i]);
    return {r, "count " + std::to_string(count) + (values.empty() ? "" : ": " + values)};
}

// Both directions share their arguments, so the requests differ in the message id alone: 00 01 for
// writing, 00 00 for reading. The 0 and the 1000 follow the name as 32-bit values, 00 00 00 00 and
// 00 00 03 E8.
Outcome openFile(WPDeviceSettings& e, bool forWrite, const char* name)
{
    uint32_t handle = kUntouched;
    const DMResult r =
        forWrite ? e.OpenFileForWriteX(name, 0, 1000, &handle) : e.OpenFileForReadX(name, 0, 1000, &handle);
    // The handle comes from the answer's last four bytes, 00 00 00 07 for 7. After an error answer
    // it has to be the 99 still, so that a caller does not take it for an open file.
    return {r, text(handle)};
}

// Has the signature a row needs and is put into the table without a wrapper. The 7 is the file
// handle, sent as 00 00 00 07, and the answer repeats it before the sum: 12 34 56 78 is 305419896.
Outcome checksum(WPDeviceSettings& e)
{
    uint32_t sum = kUntouched;
    const DMResult r = e.GetFileChecksumX(7, &sum);
    return {r, text(sum)};
}

// A get of any slot of the engine: the output starts at `start`.
template <typename T>
std::function<Outcome(WPDeviceSettings&)> getVia(DMResult (WPDeviceSettings::*op)(T*),
                                                 T start = static_cast<T>(kUntouched))
{
    // The start value is a parameter because the default suits numbers better than flags. As a
    // bool, 99 is true, so a row that expects a true answer passes false and can see the write.
    // Where the default stays, a 1 after a failure means the flag was left alone.
    return [op, start](WPDeviceSettings& e) {
        T value = start;
        const DMResult r = (e.*op)(&value);
        // What is shown is the value after the operation's own mapping, not the raw byte.
        // getAutoPause turns 01 into 3 and 00 into 2, and getVolumeControlOrientation turns 01
        // into 2 and 00 into 1. A silent device leaves 0 for the orientation, which neither answer
        // gives.
        return Outcome{r, text(value)};
    };
}

// V is deduced from the operation and from the value, and both must agree. The rows therefore
// write uint8_t{2} or 4u, since a bare 2 would not compile for a uint8_t or uint32_t parameter.
template <typename V>
std::function<Outcome(WPDeviceSettings&)> setVia(DMResult (WPDeviceSettings::*op)(V), V value)
{
    // The byte sent need not be the argument. setVoicePrompt sends 01 for 3 and 00 for 0, 1 and 2;
    // setVolumeControlOrientation sends 00 for 1 and 01 for 7, and refuses 0 without a request;
    // setCallerNameAnnouncementX sends FF for true.
    return [op, value](WPDeviceSettings& e) { return Outcome{(e.*op)(value), "-"}; };
}

std::function<Outcome(WPDeviceSettings&)> extendedRange()
{
    return [](WPDeviceSettings& e) {
        // Starts true, so the 0 in the failing rows shows that the output is cleared even when the
        // answer is rejected. In the answers 02 means disabled, while 00 and 03 are errors.
        bool enabled = true;
        const DMResult r = e.getExtendedRangeModeEnabledX(&enabled, nullptr);
        return Outcome{r, text(enabled)};
    };
}

std::function<Outcome(WPDeviceSettings&)> bandwidth(uint32_t line)
{
    return [line](WPDeviceSettings& e) { return Outcome{DM_RESULT_SUCCESS, text(e.getAudioBandwidth(line))}; };
}

std::function<Outcome(WPDeviceSettings&)> makeCall(const wchar_t* number)
{
    // Only the pointer is captured. The rows pass string literals, which live as long as the
    // program; a temporary string would be gone by the time the row runs.
    return [number](WPDeviceSettings& e) { return Outcome{e.MakeCallX(number, nullptr), "-"}; };
}

std::function<Outcome(WPDeviceSettings&)> signalStrength()
{
    return [](WPDeviceSettings& e) {
        // 0x99 is 153, so a byte left alone would appear as 153 and the 32-bit state as 99.
        uint8_t first = 0x99, second = 0x99;
        uint32_t state = kUntouched;
        // The leading 1 is sent with the question, as the last byte of its request. The answer's
        // first two bytes are passed on, 03 04 as 3 and 4, while the third is mapped: 07 gives the
        // state 2 and 01 gives 1.
        const DMResult r = e.getCurrentSignalStrengthEventsX(1, &first, &second, &state);
        return Outcome{r, text(first, second, state)};
    };
}

// The three outputs of the host command's form, or the four of the IWPSettings form.
std::function<Outcome(WPDeviceSettings&)> batteryInfo(bool withRawLevel)
{
    // The two forms are overloads in different faces, and the casts select the face before the
    // overload is chosen. They also order the results alike, with the raw level added at the end.
    return [withRawLevel](WPDeviceSettings& e) {
        uint32_t level = kUntouched, life = kUntouched, status = kUntouched, raw = kUntouched;
        if (!withRawLevel) {
            // From the answer 04 05 01 01 E0 00 come the level 5, the life 0x01E0 = 480 and the
            // status 4. The output 5 is scaled from 4 on a range of 5 levels, which is why a range
            // of one level is an error and leaves the three values at 99.
            const DMResult r = static_cast<IHostCommandExt&>(e).getBatteryInfo(&level, &life, &status);
            return Outcome{r, text(level, life, status)};
        }
        // The same answer with its third byte at 00 gives the status 2 instead of 4. The fourth
        // output is the device's first byte before scaling, here 4.
        const DMResult r = static_cast<IWPSettings&>(e).getBatteryInfo(&level, &life, &status, &raw);
        return Outcome{r, text(level, life, status, raw)};
    };
}

// A date get; the outs start at 99.
std::function<Outcome(WPDeviceSettings&)> date(DMResult (WPDeviceSettings::*op)(uint16_t*, uint16_t*, uint32_t*))
{
    // Serves the first-used, last-used and last-connected dates, which share one layout: two
    // 16-bit values and a 32-bit one, high byte first. The bytes 01 2C 00 0C 00 01 86 A0 give 300,
    // 12 and 100000. After an exception the three stay at 99.
    return [op](WPDeviceSettings& e) {
        uint16_t a = kUntouched, b = kUntouched;
        uint32_t c = kUntouched;
        const DMResult r = (e.*op)(&a, &b, &c);
        return Outcome{r, text(a, b, c)};
    };
}

// The 0x0A36 text through its interface slot into `size` characters, shown as textGet shows.
std::function<Outcome(WPDeviceSettings&)> setting0A36(uint32_t size)
{
    // The buffer has 8 units whatever size is announced, so a size of 2 tests the refusal without
    // putting the test's memory at risk. The announced size must not exceed those 8.
    return [size](WPDeviceSettings& e) {
        std::vector<wchar_t> buffer(8, static_cast<wchar_t>(kUntouched));
        const DMResult r = static_cast<IWPCommands&>(e).getSetting0A36(buffer.data(), size);
        std::string shown;
        for (wchar_t unit : buffer) {
            shown += (shown.empty() ? "" : ",") + std::to_string(static_cast<uint32_t>(unit));
            // Stops at the first zero or the first untouched unit, so a refused call shows as a
            // single "99". The letter c has the code 99 as well: a row whose text contains it
            // would end its output there.
            if (unit == 0 || unit == static_cast<wchar_t>(kUntouched))
                break;
        }
        return Outcome{r, shown};
    };
}

// A text getter into a buffer of `size` characters; the units up to the
// first zero, and the zero itself, are shown.
std::function<Outcome(WPDeviceSettings&)> textGet(bool productName, uint32_t size)
{
    // The size counts the closing zero: the two characters 41 and 62 fit into 3 units and are
    // refused for 2 with DM_RESULT_BUFFER_TOO_SMALL. The flag chooses the getter; the second one
    // takes a context and reads setting 0x0A18.
    return [productName, size](WPDeviceSettings& e) {
        // Filled with 99 and not with zeros, so the zero in "65,98,0" is known to have been
        // written by the operation.
        std::vector<wchar_t> buffer(8, static_cast<wchar_t>(kUntouched));
        const DMResult r = productName ? e.getHeadsetProductName(buffer.data(), size)
                                       : e.getSetting0A18Guard(buffer.data(), size, nullptr);
        std::string shown;
        for (wchar_t unit : buffer) {
            // Shown as numbers, since units such as 65513 from the bytes FF E9 have no printable
            // form in a narrow string.
            shown += (shown.empty() ? "" : ",") + std::to_string(static_cast<uint32_t>(unit));
            if (unit == 0 || unit == static_cast<wchar_t>(kUntouched))
                break;
        }
        return Outcome{r, shown};
    };
}

// --- headset identity, link quality, ANC and vibration: outputs start at 99 ---

std::function<Outcome(WPDeviceSettings&)> setID()
{
    // The outputs are unsigned although setSetIDX takes signed values. A -1 goes out as FF FF and
    // the same bytes read back as 65535, which the set and get rows show together. Four different
    // values make a swapped pair visible.
    return [](WPDeviceSettings& e) {
        uint16_t a = kUntouched, b = kUntouched, c = kUntouched, d = kUntouched;
        const DMResult r = e.getSetIDX(&a, &b, &c, &d, nullptr);
        return Outcome{r, text(a, b, c, d)};
    };
}

// Used for versions that come as a major and a minor number. The bootloader sends two binary
// words, 00 05 00 07 for 5 and 7, whereas the language version is text that has to be parsed.
std::function<Outcome(WPDeviceSettings&)> twoWords(DMResult (WPDeviceSettings::*op)(uint16_t*, uint16_t*, WPContext))
{
    return [op](WPDeviceSettings& e) {
        uint16_t major = kUntouched, minor = kUntouched;
        // For the language version eight characters are split into two groups of four: "0102" and
        // "0003" give 102 and 3. Leading spaces are skipped and a letter ends the number, so "
        // 12A" is 12; "-001" is -1 and appears as 65535 in the unsigned output.
        const DMResult r = (e.*op)(&major, &minor, nullptr);
        return Outcome{r, text(major, minor)};
    };
}

std::function<Outcome(WPDeviceSettings&)> componentVersion(uint8_t selector)
{
    return [selector](WPDeviceSettings& e) {
        // A copy is needed because the operation changes its argument, and a captured value is
        // const in this lambda. It is shown after the call: a question for 5 that is answered for
        // 6 gives "6,256,2".
        uint8_t component = selector;
        uint16_t major = kUntouched, minor = kUntouched;
        const DMResult r = e.getComponentVersionX(component, &major, &minor, nullptr);
        return Outcome{r, text(component, major, minor)};
    };
}

// A bool output starts false, so that a true answer shows it was written.
template <typename T>
std::function<Outcome(WPDeviceSettings&)> getCtx(DMResult (WPDeviceSettings::*op)(T*, WPContext))
{
    // Differs from getVia in the context argument and in how a bool starts. Here a 0 after a
    // failure fits both an output left alone and one that was cleared, so such rows settle the
    // result code and not the write.
    return [op](WPDeviceSettings& e) {
        T value = std::is_same_v<T, bool> ? T{} : static_cast<T>(kUntouched);
        // getANCTimeoutX translates the byte: F0, which is 240, gives 4 and 78, which is 120,
        // gives 2. The byte 3C gives 0. The matching set multiplies by 60 and keeps the low byte,
        // so 5 becomes 300 and is sent as 2C, which is 44.
        const DMResult r = (e.*op)(&value, nullptr);
        return Outcome{r, text(value)};
    };
}

std::function<Outcome(WPDeviceSettings&)> setBytes(DMResult (WPDeviceSettings::*op)(const uint8_t*, const uint32_t&,
                                                                                    WPContext),
                                                   std::vector<uint8_t> bytes)
{
    // The bytes are captured as a vector, so the row owns them and no static array is needed. For
    // an empty list data() may or may not be null, and the rows with {} therefore turn on the size
    // of 0.
    return [op, bytes](WPDeviceSettings& e) {
        // The operation takes the length by reference, so it has to be a named variable that lives
        // through the call.
        const uint32_t size = static_cast<uint32_t>(bytes.size());
        return Outcome{(e.*op)(bytes.data(), size, nullptr), "-"};
    };
}

// Static because result() keeps just the pointer in the row. The write requests carry these bytes
// after the handle 7, the offset 0x100 and the count 3: 00 00 00 07 00 00 01 00 00 00 00 03 01 02
// 03.
const uint8_t kBlock[] = {0x01, 0x02, 0x03};

// --- audio intelligence, feature lock, tone and mute, firmware version ---

std::function<Outcome(WPDeviceSettings&)> thresholds()
{
    return [](WPDeviceSettings& e) {
        // Signed, because the level can be below zero. It travels multiplied by 256: -3 is sent as
        // FD 00. Reading divides and drops the fraction toward zero, so FE 80, which is -384,
        // gives -1 and not -2, and 00 FF gives 0.
        int16_t level = kUntouched;
        uint16_t second = kUntouched;
        const DMResult r = e.getAALAcousticIncidentReportingThresholdsX(&level, &second);
        return Outcome{r, text(level, second)};
    };
}

// The answer holds one byte for each output, 02 00 for "2,0". Both start at 99 so that a row can
// show how far the operation got before it rejected a value; 2 is accepted and 3 is not.
std::function<Outcome(WPDeviceSettings&)> muteAlert()
{
    return [](WPDeviceSettings& e) {
        uint32_t first = kUntouched, second = kUntouched;
        const DMResult r = e.getMuteAlertX(&first, &second);
        return Outcome{r, text(first, second)};
    };
}

// The operation returns text and no result code, so success is filled in and an empty string
// stands for failure. A time-out and an unlisted id look the same in the output and are told apart
// by whether a request was sent.
std::function<Outcome(WPDeviceSettings&)> firmwareVersion()
{
    return [](WPDeviceSettings& e) {
        const std::wstring version = e.getFirmwareVersionX(nullptr);
        // Copies wide characters to narrow ones one by one, which is enough for the decimal digits
        // a version consists of: the word 01 02 becomes "258".
        return Outcome{DM_RESULT_SUCCESS, std::string(version.begin(), version.end())};
    };
}

// The count is separate from the vector so that a row can announce more than it holds, and the
// flag replaces the array with a null pointer. The list goes out as a 16-bit count and 16-bit
// values: {1, 0x102} becomes 00 02 00 01 01 02.
std::function<Outcome(WPDeviceSettings&)> setFeatureLock(std::vector<uint16_t> values, uint32_t count, bool null)
{
    return [values, count, null](WPDeviceSettings& e) {
        // A count of 0xFFFFFFFF is treated as negative and sends the empty list without reading
        // the array. 2100 values would take 4200 bytes, more than the 4087 that the log texts give
        // for one packet, and are refused before anything is sent.
        return Outcome{e.setFeatureLockX(null ? nullptr : values.data(), count), "-"};
    };
}

// Two bytes with static storage, since the rows keep the pointer. Some rows announce a length of
// 0xFFFFFFFF for them: the length has to be rejected before a byte is copied, or the read would
// run far past the array.
const uint8_t kAB[] = {0x41, 0x42};

// In the packets below, the second byte counts the bytes that follow it: 10 07 is followed by
// seven. After three zero bytes comes the message type, then the 16-bit id, then the values, high
// byte first. For packets that start with 10, type 02 asks for a setting, 03 answers it and 04 is
// its exception; 05 sends a command, 06 confirms it and 07 is its exception. A list has a 16-bit
// count in front. Row names become test names and must be unique.
const Row kRows[] = {
    // --- call routing: ring type and ring volume ---
    {"VOIPRingNewerId", {}, {0x0F16}, {{"10 06 00 00 00 02 0F 16", "10 07 00 00 00 03 0F 16 02"}},
     getX(&WPDeviceSettings::getVOIPRingX), DM_RESULT_SUCCESS, "2"},
    {"VOIPRingOutOfRange", {}, {0x0F16}, {{"10 06 00 00 00 02 0F 16", "10 07 00 00 00 03 0F 16 04"}},
     getX(&WPDeviceSettings::getVOIPRingX), DM_RESULT_ERROR, "99"},
    {"VOIPRingOlderId", {}, {0x0F02}, {{"10 06 00 00 00 02 0F 02", "10 0B 00 00 00 03 0F 02 00 03 03 01 00"}},
     getX(&WPDeviceSettings::getVOIPRingX), DM_RESULT_SUCCESS, "1"},
    {"PSTNRingOlderId", {}, {0x0F02}, {{"10 06 00 00 00 02 0F 02", "10 0B 00 00 00 03 0F 02 00 03 03 01 00"}},
     getX(&WPDeviceSettings::getPSTNRingX), DM_RESULT_SUCCESS, "3"},
    {"MobileRingOlderId", {}, {0x0F02}, {{"10 06 00 00 00 02 0F 02", "10 0B 00 00 00 03 0F 02 00 03 03 01 00"}},
     getX(&WPDeviceSettings::getMobileRingX), DM_RESULT_SUCCESS, "0"},
    // A list without the line's byte is a failure, not a value.
    {"MobileRingShortList", {}, {0x0F02}, {{"10 06 00 00 00 02 0F 02", "10 0A 00 00 00 03 0F 02 00 02 03 01"}},
     getX(&WPDeviceSettings::getMobileRingX), DM_RESULT_ERROR, "99"},
    {"RingNeitherIdListed", {}, {0x0F19}, {}, getX(&WPDeviceSettings::getVOIPRingX), DM_RESULT_NOT_SUPPORTED, "99"},
    {"RingSettingException", {}, {0x0F16}, {{"10 06 00 00 00 02 0F 16", "10 06 00 00 00 04 0F 16"}},
     getX(&WPDeviceSettings::getVOIPRingX), DM_RESULT_ERROR, "99"},
    {"RingNoAnswer", {}, {0x0F16}, {{"10 06 00 00 00 02 0F 16", ""}}, getX(&WPDeviceSettings::getVOIPRingX),
     DM_RESULT_ERROR, "99"},
    {"RingVolumeThroughSlot", {}, {0x0F21}, {{"10 06 00 00 00 02 0F 21", "10 07 00 00 00 03 0F 21 02"}},
     getLine(&IDeviceSettings::getPSTNRingVolume), DM_RESULT_SUCCESS, "2"},
    {"RingVolumeOutOfRange", {}, {0x0F06}, {{"10 06 00 00 00 02 0F 06", "10 0B 00 00 00 03 0F 06 00 03 00 03 00"}},
     getX(&WPDeviceSettings::getVOIPRingVolumeX), DM_RESULT_ERROR, "99"},
    {"SetPSTNRingOlderId", {0x0F02}, {}, {{"10 08 00 00 00 05 0F 02 00 02", "10 06 00 00 00 06 0F 02"}},
     setX(&WPDeviceSettings::setPSTNRingX, 2), DM_RESULT_SUCCESS, "-"},
    {"SetPSTNRingLowByteOnly", {0x0F02}, {}, {{"10 08 00 00 00 05 0F 02 00 02", "10 06 00 00 00 06 0F 02"}},
     setX(&WPDeviceSettings::setPSTNRingX, 0x102), DM_RESULT_SUCCESS, "-"},
    {"SetPSTNRingNewerId", {0x0F17, 0x0F02}, {}, {{"10 07 00 00 00 05 0F 17 02", "10 06 00 00 00 06 0F 17"}},
     setX(&WPDeviceSettings::setPSTNRingX, 2), DM_RESULT_SUCCESS, "-"},
    {"SetMobileRingVolume", {0x0F1D}, {}, {{"10 07 00 00 00 05 0F 1D 01", "10 06 00 00 00 06 0F 1D"}},
     setX(&WPDeviceSettings::setMobileRingVolumeX, 1), DM_RESULT_SUCCESS, "-"},
    {"SetRingCommandException", {0x0F16}, {}, {{"10 07 00 00 00 05 0F 16 01", "10 06 00 00 00 07 0F 16"}},
     setX(&WPDeviceSettings::setVOIPRingX, 1), DM_RESULT_ERROR, "-"},
    {"SetRingNeitherIdListed", {}, {0x0F16}, {}, setX(&WPDeviceSettings::setVOIPRingX, 1), DM_RESULT_NOT_SUPPORTED,
     "-"},

    // --- call routing: bandwidth ---
    {"BandwidthLineMissing", {}, {0x0F00, 0x0F19}, {{"10 06 00 00 00 02 0F 00", "10 0A 00 00 00 03 0F 00 00 02 00 02"}},
     getX(&WPDeviceSettings::getVOIPBandwidthX), DM_RESULT_NOT_SUPPORTED, "99"},
    {"BandwidthZero",
     {},
     {0x0F00, 0x0F19},
     {{"10 06 00 00 00 02 0F 00", "10 09 00 00 00 03 0F 00 00 01 01"},
      {"10 06 00 00 00 02 0F 19", "10 07 00 00 00 03 0F 19 00"}},
     getX(&WPDeviceSettings::getVOIPBandwidthX), DM_RESULT_NOT_SUPPORTED, "0"},
    {"BandwidthTwo",
     {},
     {0x0F00, 0x0F19},
     {{"10 06 00 00 00 02 0F 00", "10 09 00 00 00 03 0F 00 00 01 01"},
      {"10 06 00 00 00 02 0F 19", "10 07 00 00 00 03 0F 19 02"}},
     getX(&WPDeviceSettings::getVOIPBandwidthX), DM_RESULT_SUCCESS, "2"},
    {"BandwidthOutOfRange",
     {},
     {0x0F00, 0x0F19},
     {{"10 06 00 00 00 02 0F 00", "10 09 00 00 00 03 0F 00 00 01 01"},
      {"10 06 00 00 00 02 0F 19", "10 07 00 00 00 03 0F 19 03"}},
     getX(&WPDeviceSettings::getVOIPBandwidthX), DM_RESULT_ERROR, "99"},
    // The line question and the bandwidth request each time out.
    {"BandwidthDeviceSilent",
     {},
     {0x0F00, 0x0F1B},
     {{"10 06 00 00 00 02 0F 00", ""}, {"10 06 00 00 00 02 0F 1B", ""}},
     getX(&WPDeviceSettings::getPSTNBandwidthX), DM_RESULT_NOT_SUPPORTED, "0"},
    {"BandwidthOlderIdPSTNByte",
     {},
     {0x0F04},
     {{"10 06 00 00 00 02 0F 04", "10 0B 00 00 00 03 0F 04 00 03 01 02 02"}},
     getLine(&IDeviceSettings::getPSTNBandwidth), DM_RESULT_SUCCESS, "1"},
    {"SetBandwidthOlderId",
     {0x0F04},
     {0x0F00},
     {{"10 06 00 00 00 02 0F 00", "10 0B 00 00 00 03 0F 00 00 03 00 01 02"},
      {"10 08 00 00 00 05 0F 04 02 01", "10 06 00 00 00 06 0F 04"}},
     setX(&WPDeviceSettings::setMobileBandwidthX, 1), DM_RESULT_SUCCESS, "-"},
    {"SetBandwidthLineMissing",
     {0x0F19},
     {0x0F00},
     {{"10 06 00 00 00 02 0F 00", "10 08 00 00 00 03 0F 00 00 00"}},
     setX(&WPDeviceSettings::setVOIPBandwidthX, 1), DM_RESULT_NOT_SUPPORTED, "-"},
    // No line list and no bandwidth setting listed: the read-back says not supported.
    {"SetBandwidthNothingListed", {0x0F19}, {}, {}, setX(&WPDeviceSettings::setVOIPBandwidthX, 1),
     DM_RESULT_NOT_SUPPORTED, "-"},

    // --- call routing: tone control, line questions, connection technologies ---
    {"SetVOIPToneControl", {0x0F1A}, {}, {{"10 08 00 00 00 05 0F 1A 01 04", "10 08 00 00 00 06 0F 1A 01 04"}},
     [](WPDeviceSettings& e) { return Outcome{static_cast<IDeviceSettings&>(e).setVOIPToneControl(4), "-"}; },
     DM_RESULT_SUCCESS, "-"},
    {"PSTNToneControl", {}, {0x0F1A}, {{"10 06 00 00 00 02 0F 1A", "10 0A 00 00 00 03 0F 1A 00 02 05 07"}},
     getLine(&IDeviceSettings::getPSTNToneControl), DM_RESULT_SUCCESS, "5"},
    {"VOIPToneControlOutOfRange", {}, {0x0F1A}, {{"10 06 00 00 00 02 0F 1A", "10 0A 00 00 00 03 0F 1A 00 02 05 07"}},
     getLine(&IDeviceSettings::getVOIPToneControl), DM_RESULT_ERROR, "99"},
    {"ToneControlNotListed", {}, {}, {}, getLine(&IDeviceSettings::getVOIPToneControl), DM_RESULT_NOT_SUPPORTED, "99"},
    {"MobileLineListed", {}, {0x0F00}, {{"10 06 00 00 00 02 0F 00", "10 0B 00 00 00 03 0F 00 00 03 00 01 02"}},
     getPlain(&IWPCommands::isMobileSupported), DM_RESULT_SUCCESS, "1"},
    {"MobileLineEmptyList", {}, {0x0F00}, {{"10 06 00 00 00 02 0F 00", "10 08 00 00 00 03 0F 00 00 00"}},
     getPlain(&IWPCommands::isMobileSupported), DM_RESULT_SUCCESS, "0"},
    {"ConnectionTechnologies",
     {},
     {0x0C04},
     {{"10 06 00 00 00 02 0C 04", "10 0E 00 00 00 03 0C 04 00 02 01 02 00 02 05 06"}},
     [](WPDeviceSettings& e) {
         // Both lists start with a single 9, so old content that was kept or appended to would
         // show in the sizes and first elements.
         std::vector<uint8_t> a{9}, b{9};
         const DMResult r = e.getConnectionTechnologies(a, b, nullptr);
         // The answer carries two lists, each behind its own 16-bit count: 00 02 01 02 and 00 02
         // 05 06. Size, first and last element of both give "2,1,2,2,5,6", which also shows that
         // the second list is read from where the first one ends.
         return Outcome{r, text(a.size(), a[0], a.back(), b.size(), b[0], b.back())};
     },
     DM_RESULT_SUCCESS, "2,1,2,2,5,6"},
    {"ConnectionTechnologiesUnequal",
     {},
     {0x0C04},
     {{"10 06 00 00 00 02 0C 04", "10 0D 00 00 00 03 0C 04 00 02 01 02 00 01 05"}},
     [](WPDeviceSettings& e) {
         // Here the counts are 2 and 1. Lists of different length are an error, and the 9 in both
         // shows that the lengths are compared before either output is replaced.
         std::vector<uint8_t> a{9}, b{9};
         const DMResult r = e.getConnectionTechnologies(a, b, nullptr);
         return Outcome{r, text(a.size(), a[0], b.size(), b[0])};
     },
     DM_RESULT_ERROR, "1,9,1,9"},

    // --- audio and device settings ---
    {"ToneVolume", {}, {0x0F28}, {{"10 06 00 00 00 02 0F 28", "10 07 00 00 00 03 0F 28 02"}},
     getVia(&WPDeviceSettings::getToneVolume), DM_RESULT_SUCCESS, "2"},
    {"ToneVolumeOutOfRange", {}, {0x0F28}, {{"10 06 00 00 00 02 0F 28", "10 07 00 00 00 03 0F 28 03"}},
     getVia(&WPDeviceSettings::getToneVolume), DM_RESULT_ERROR, "99"},
    {"MuteToneVolumeReadId", {}, {0x0402}, {{"10 06 00 00 00 02 04 02", "10 07 00 00 00 03 04 02 01"}},
     getVia(&WPDeviceSettings::getMuteToneVolume), DM_RESULT_SUCCESS, "1"},
    {"SetMuteToneVolumeWriteIdLowByte", {0x0400}, {}, {{"10 07 00 00 00 05 04 00 01", "10 06 00 00 00 06 04 00"}},
     setVia(&WPDeviceSettings::setMuteToneVolume, 0x101u), DM_RESULT_SUCCESS, "-"},
    {"AntiStartleFailureLeavesFalse", {}, {0x0F0A}, {{"10 06 00 00 00 02 0F 0A", "10 06 00 00 00 04 0F 0A"}},
     getVia(&WPDeviceSettings::getAntiStartleEnabled), DM_RESULT_ERROR, "0"},
    {"SetG616", {0x0F0C}, {}, {{"10 07 00 00 00 05 0F 0C 01", "10 06 00 00 00 06 0F 0C"}},
     setVia(&WPDeviceSettings::setG616Enabled, true), DM_RESULT_SUCCESS, "-"},
    // 0x0F18 answers a byte, not the bool the question reads: no answer, out untouched.
    {"PasswordAnswerNotABool", {}, {0x0F18}, {{"10 06 00 00 00 02 0F 18", "10 07 00 00 00 03 0F 18 00"}},
     getVia(&WPDeviceSettings::isPasswordProtected), DM_RESULT_ERROR, "1"},
    {"DECTModeSendsNothing", {}, {}, {}, getVia(&WPDeviceSettings::getDECTMode), DM_RESULT_NOT_SUPPORTED, "1",
     {"T KRVDeviceCore::WPDeviceSettings::getDECTMode - entry", "T KRVDeviceCore::WPDeviceSettings::getDECTMode - exit "}},
    {"TWAPeriodFour", {}, {0x0F10}, {{"10 06 00 00 00 02 0F 10", "10 07 00 00 00 03 0F 10 04"}},
     getVia(&WPDeviceSettings::getTWAPeriod), DM_RESULT_SUCCESS, "4"},
    {"TWAPeriodFive", {}, {0x0F10}, {{"10 06 00 00 00 02 0F 10", "10 07 00 00 00 03 0F 10 05"}},
     getVia(&WPDeviceSettings::getTWAPeriod), DM_RESULT_ERROR, "99"},
    {"SetTWAPeriodZeroSendsNothing", {0x0F10}, {}, {}, setVia(&WPDeviceSettings::setTWAPeriod, 0u), DM_RESULT_ERROR,
     "-"},
    {"SetTWAPeriodFour", {0x0F10}, {}, {{"10 07 00 00 00 05 0F 10 04", "10 06 00 00 00 06 0F 10"}},
     setVia(&WPDeviceSettings::setTWAPeriod, 4u), DM_RESULT_SUCCESS, "-"},
    {"OrientationTimeOut", {}, {0x0F2E}, {{"10 06 00 00 00 02 0F 2E", ""}},
     getVia(&WPDeviceSettings::getVolumeControlOrientation), DM_RESULT_ERROR, "0"},
    {"OrientationOn", {}, {0x0F2E}, {{"10 06 00 00 00 02 0F 2E", "10 07 00 00 00 03 0F 2E 01"}},
     getVia(&WPDeviceSettings::getVolumeControlOrientation), DM_RESULT_SUCCESS, "2"},
    {"OrientationOff", {}, {0x0F2E}, {{"10 06 00 00 00 02 0F 2E", "10 07 00 00 00 03 0F 2E 00"}},
     getVia(&WPDeviceSettings::getVolumeControlOrientation), DM_RESULT_SUCCESS, "1"},
    {"SetOrientationZeroSendsNothing", {0x0F2E}, {}, {}, setVia(&WPDeviceSettings::setVolumeControlOrientation, 0u),
     DM_RESULT_INVALID_ARGUMENT, "-"},
    {"SetOrientationOne", {0x0F2E}, {}, {{"10 07 00 00 00 05 0F 2E 00", "10 06 00 00 00 06 0F 2E"}},
     setVia(&WPDeviceSettings::setVolumeControlOrientation, 1u), DM_RESULT_SUCCESS, "-"},
    {"SetOrientationSeven", {0x0F2E}, {}, {{"10 07 00 00 00 05 0F 2E 01", "10 06 00 00 00 06 0F 2E"}},
     setVia(&WPDeviceSettings::setVolumeControlOrientation, 7u), DM_RESULT_SUCCESS, "-"},
    {"A2DPReadId", {}, {0x0A0E}, {{"10 06 00 00 00 02 0A 0E", "10 07 00 00 00 03 0A 0E 01"}},
     getVia(&WPDeviceSettings::getA2DPEnabled, false), DM_RESULT_SUCCESS, "1"},
    {"SetA2DPWriteId", {0x0A0C}, {}, {{"10 07 00 00 00 05 0A 0C 00", "10 06 00 00 00 06 0A 0C"}},
     setVia(&WPDeviceSettings::setA2DPEnabled, false), DM_RESULT_SUCCESS, "-"},
    {"ExtendedRangeDisabled", {}, {0x0F3A}, {{"10 06 00 00 00 02 0F 3A", "10 07 00 00 00 03 0F 3A 02"}},
     extendedRange(), DM_RESULT_SUCCESS, "0"},
    {"ExtendedRangeZero", {}, {0x0F3A}, {{"10 06 00 00 00 02 0F 3A", "10 07 00 00 00 03 0F 3A 00"}},
     extendedRange(), DM_RESULT_ERROR, "0"},
    {"ExtendedRangeThree", {}, {0x0F3A}, {{"10 06 00 00 00 02 0F 3A", "10 07 00 00 00 03 0F 3A 03"}},
     extendedRange(), DM_RESULT_ERROR, "0"},
    {"ModelIdFailureLeavesZero", {}, {0x0A11}, {{"10 06 00 00 00 02 0A 11", "10 06 00 00 00 04 0A 11"}},
     [](WPDeviceSettings& e) {
         // Starts at 99 and is expected as 0: this get clears its output before it asks, unlike
         // getUSBPID, which leaves 99 after the same kind of exception.
         uint16_t model = kUntouched;
         const DMResult r = e.getModelIDX(&model);
         return Outcome{r, text(model)};
     },
     DM_RESULT_ERROR, "0"},
    {"SetExtendedRangeDisabled", {0x0F3A}, {}, {{"10 07 00 00 00 05 0F 3A 02", "10 06 00 00 00 06 0F 3A"}},
     [](WPDeviceSettings& e) { return Outcome{e.setExtendedRangeModeEnabledX(false, nullptr), "-"}; },
     DM_RESULT_SUCCESS, "-"},

    // --- Bluetooth ---
    {"SetACLPolling", {0x0F22}, {}, {{"10 07 00 00 00 05 0F 22 01", "10 06 00 00 00 06 0F 22"}},
     setVia(&WPDeviceSettings::setACLPollingEnabled, true), DM_RESULT_SUCCESS, "-"},
    {"BTInterfaceNotListed", {}, {}, {}, getVia(&WPDeviceSettings::getBTInterfaceEnabled), DM_RESULT_NOT_SUPPORTED,
     "1"},
    {"BTAutoConnectOff", {}, {0x0F20}, {{"10 06 00 00 00 02 0F 20", "10 07 00 00 00 03 0F 20 00"}},
     getVia(&WPDeviceSettings::getBTAutoConnectEnabled), DM_RESULT_SUCCESS, "0"},
    {"BTVoiceCommandSilent", {}, {0x0F2C}, {{"10 06 00 00 00 02 0F 2C", ""}},
     getVia(&WPDeviceSettings::getBTVoiceCommandEnabled), DM_RESULT_ERROR, "1"},

    // --- call handling and audio feedback ---
    {"SetVoicePromptOn", {0x0A2E}, {}, {{"10 07 00 00 00 05 0A 2E 01", "10 06 00 00 00 06 0A 2E"}},
     setVia(&WPDeviceSettings::setVoicePrompt, 3u), DM_RESULT_SUCCESS, "-"},
    {"SetVoicePromptTwo", {0x0A2E}, {}, {{"10 07 00 00 00 05 0A 2E 00", "10 06 00 00 00 06 0A 2E"}},
     setVia(&WPDeviceSettings::setVoicePrompt, 2u), DM_RESULT_SUCCESS, "-"},
    {"SetVoicePromptOne", {0x0A2E}, {}, {{"10 07 00 00 00 05 0A 2E 00", "10 06 00 00 00 06 0A 2E"}},
     setVia(&WPDeviceSettings::setVoicePrompt, 1u), DM_RESULT_SUCCESS, "-"},
    {"SetVoicePromptZero", {0x0A2E}, {}, {{"10 07 00 00 00 05 0A 2E 00", "10 06 00 00 00 06 0A 2E"}},
     setVia(&WPDeviceSettings::setVoicePrompt, 0u), DM_RESULT_SUCCESS, "-"},
    {"AutoPauseOn", {}, {0x020A}, {{"10 06 00 00 00 02 02 0A", "10 07 00 00 00 03 02 0A 01"}},
     getVia(&WPDeviceSettings::getAutoPause), DM_RESULT_SUCCESS, "3"},
    {"AutoPauseOff", {}, {0x020A}, {{"10 06 00 00 00 02 02 0A", "10 07 00 00 00 03 02 0A 00"}},
     getVia(&WPDeviceSettings::getAutoPause), DM_RESULT_SUCCESS, "2"},
    {"AutoTransferSilent", {}, {0x020E}, {{"10 06 00 00 00 02 02 0E", ""}}, getVia(&WPDeviceSettings::getAutoTransfer),
     DM_RESULT_ERROR, "1"},
    {"LockHookswitchSilent", {}, {0x0212}, {{"10 06 00 00 00 02 02 12", ""}},
     getVia(&WPDeviceSettings::getLockHookswitch), DM_RESULT_ERROR, "2"},
    {"DialToneReadId", {}, {0x0A34}, {{"10 06 00 00 00 02 0A 34", "10 07 00 00 00 03 0A 34 01"}},
     getVia(&WPDeviceSettings::getDialTone, false), DM_RESULT_SUCCESS, "1"},
    {"SetDialToneWriteId", {0x0A32}, {}, {{"10 07 00 00 00 05 0A 32 01", "10 06 00 00 00 06 0A 32"}},
     setVia(&WPDeviceSettings::setDialTone, true), DM_RESULT_SUCCESS, "-"},
    {"SetAnswerOnDonWriteId", {0x0204}, {}, {{"10 07 00 00 00 05 02 04 01", "10 06 00 00 00 06 02 04"}},
     setVia(&WPDeviceSettings::setAnswerOnDon, true), DM_RESULT_SUCCESS, "-"},
    {"SidetoneVolumeTwo", {}, {0x0410}, {{"10 06 00 00 00 02 04 10", "10 07 00 00 00 03 04 10 02"}},
     getVia(&WPDeviceSettings::getSidetoneVolumeX), DM_RESULT_SUCCESS, "2"},
    // A level above 2 is no failure: the answer stands, the output keeps its value.
    {"SidetoneVolumeAboveTwo", {}, {0x0410}, {{"10 06 00 00 00 02 04 10", "10 07 00 00 00 03 04 10 03"}},
     getVia(&WPDeviceSettings::getSidetoneVolumeX), DM_RESULT_SUCCESS, "99"},
    {"ActiveCallAudioOnDoffAboveTwo", {}, {0x021B}, {{"10 06 00 00 00 02 02 1B", "10 07 00 00 00 03 02 1B 07"}},
     getVia(&WPDeviceSettings::getActiveCallAudioOnDoffX), DM_RESULT_SUCCESS, "99"},
    {"SetActiveCallAudioOnDoff", {0x021B}, {}, {{"10 07 00 00 00 05 02 1B 02", "10 06 00 00 00 06 02 1B"}},
     setVia(&WPDeviceSettings::setActiveCallAudioOnDoffX, uint8_t{2}), DM_RESULT_SUCCESS, "-"},
    {"NotificationTonesMode", {}, {0x0411}, {{"10 06 00 00 00 02 04 11", "10 07 00 00 00 03 04 11 01"}},
     getVia(&WPDeviceSettings::getNotificationTonesModeX, false), DM_RESULT_SUCCESS, "1"},
    {"AudioBandwidthVOIP", {}, {0x0F04}, {{"10 06 00 00 00 02 0F 04", "10 0B 00 00 00 03 0F 04 00 03 05 01 03"}},
     bandwidth(1), DM_RESULT_SUCCESS, "1"},
    {"AudioBandwidthLineSeven", {}, {0x0F04}, {{"10 06 00 00 00 02 0F 04", "10 0B 00 00 00 03 0F 04 00 03 05 01 03"}},
     bandwidth(7), DM_RESULT_SUCCESS, "0"},
    {"AudioBandwidthShortList", {}, {0x0F04}, {{"10 06 00 00 00 02 0F 04", "10 0A 00 00 00 03 0F 04 00 02 05 01"}},
     bandwidth(2), DM_RESULT_SUCCESS, "0"},
    {"AudioBandwidthNotListed", {}, {}, {}, bandwidth(0), DM_RESULT_SUCCESS, "0"},
    {"SetAudioBandwidthMobile", {0x0F04}, {}, {{"10 08 00 00 00 05 0F 04 02 04", "10 06 00 00 00 06 0F 04"}},
     result(&WPDeviceSettings::setAudioBandwidth, 2u, uint8_t{4}), DM_RESULT_SUCCESS, "-"},
    {"SetAudioBandwidthLineNine", {0x0F04}, {}, {{"10 08 00 00 00 05 0F 04 00 04", "10 06 00 00 00 06 0F 04"}},
     result(&WPDeviceSettings::setAudioBandwidth, 9u, uint8_t{4}), DM_RESULT_SUCCESS, "-"},

    // --- call control and prompts ---
    {"SetCallerNameAnnouncement", {0x0804}, {}, {{"10 07 00 00 00 05 08 04 FF", "10 06 00 00 00 06 08 04"}},
     setVia(&WPDeviceSettings::setCallerNameAnnouncementX, true), DM_RESULT_SUCCESS, "-"},
    {"ClearCallerNameAnnouncement", {0x0804}, {}, {{"10 07 00 00 00 05 08 04 00", "10 06 00 00 00 06 08 04"}},
     setVia(&WPDeviceSettings::setCallerNameAnnouncementX, false), DM_RESULT_SUCCESS, "-"},
    {"SetAnswerIgnoreVoiceCommand", {0x040C}, {}, {{"10 07 00 00 00 05 04 0C 01", "10 06 00 00 00 06 04 0C"}},
     setVia(&WPDeviceSettings::setAnswerIgnoreVoiceCommand, uint8_t{1}), DM_RESULT_SUCCESS, "-"},
    {"SetAnswerIgnoreVoiceCommandAnyNonZero", {0x040C}, {}, {{"10 07 00 00 00 05 04 0C 01", "10 06 00 00 00 06 04 0C"}},
     setVia(&WPDeviceSettings::setAnswerIgnoreVoiceCommand, uint8_t{0x80}), DM_RESULT_SUCCESS, "-"},
    {"AnswerIgnoreVoiceCommandTwo", {}, {0x040C}, {{"10 06 00 00 00 02 04 0C", "10 07 00 00 00 03 04 0C 02"}},
     getVia(&WPDeviceSettings::getAnswerIgnoreVoiceCommand, false), DM_RESULT_SUCCESS, "1"},
    {"SetMutePromptInterval", {0x0A20}, {}, {{"10 08 00 00 00 05 0A 20 00 1E", "10 06 00 00 00 06 0A 20"}},
     setVia(&WPDeviceSettings::setMutePromptIntervalX, uint16_t{30}), DM_RESULT_SUCCESS, "-"},
    {"MutePromptInterval", {}, {0x0A22}, {{"10 06 00 00 00 02 0A 22", "10 08 00 00 00 03 0A 22 00 1E"}},
     getVia(&WPDeviceSettings::getMutePromptIntervalX), DM_RESULT_SUCCESS, "30"},
    {"CallStatus", {}, {0x0E02}, {{"10 06 00 00 00 02 0E 02", "10 09 00 00 00 03 0E 02 04 00 00"}},
     getVia(&WPDeviceSettings::getCallStatus), DM_RESULT_SUCCESS, "4"},
    {"SetPairingMode", {0x0A24}, {}, {{"10 07 00 00 00 05 0A 24 01", "10 06 00 00 00 06 0A 24"}},
     setVia(&WPDeviceSettings::setPairingMode, true), DM_RESULT_SUCCESS, "-"},
    {"SignalStrengthStrong", {}, {0x0800}, {{"10 07 00 00 00 02 08 00 01", "10 09 00 00 00 03 08 00 03 04 07"}},
     signalStrength(), DM_RESULT_SUCCESS, "3,4,2"},
    {"SignalStrengthOne", {}, {0x0800}, {{"10 07 00 00 00 02 08 00 01", "10 09 00 00 00 03 08 00 03 04 01"}},
     signalStrength(), DM_RESULT_SUCCESS, "3,4,1"},
    {"SetSignalStrengthEvents",
     {0x0800},
     {},
     {{"10 11 00 00 00 05 08 00 01 01 00 01 00 00 01 05 06 00 1E", "10 06 00 00 00 06 08 00"}},
     [](WPDeviceSettings& e) {
         // The configuration goes out as eleven bytes in this order: the selector, six flags, two
         // bytes and a word. Flags that are not set below are expected as 00.
         SignalStrengthConfiguration c;
         c.selector = 1;
         // An uneven pattern, 1 0 1 0 0 1, which does not read the same backwards, so flags
         // written in the reverse order would be noticed.
         c.flag1 = c.flag3 = c.flag6 = true;
         c.byte1 = 5;
         c.byte2 = 6;
         // Two bytes on the wire, 00 1E. The length 11 in the request is hexadecimal: 17, made of
         // 6 bytes up to the id and the 11 of the configuration.
         c.word = 30;
         return Outcome{e.setSignalStrengthEventsX(c), "-"};
     },
     DM_RESULT_SUCCESS, "-"},
    // Device identity and status.
    {"USBPID", {}, {0x0A02}, {{"10 06 00 00 00 02 0A 02", "10 08 00 00 00 03 0A 02 01 2C"}},
     getVia(&WPDeviceSettings::getUSBPID), DM_RESULT_SUCCESS, "300"},
    {"USBPIDException", {}, {0x0A02}, {{"10 06 00 00 00 02 0A 02", "10 06 00 00 00 04 0A 02"}},
     getVia(&WPDeviceSettings::getUSBPID), DM_RESULT_ERROR, "99"},
    {"USBPIDNotListed", {}, {}, {}, getVia(&WPDeviceSettings::getUSBPID), DM_RESULT_NOT_SUPPORTED, "99"},
    {"SetGorselGUID", {0x0A1E}, {}, {{"10 0A 00 00 00 05 0A 1E 00 02 AB CD", "10 06 00 00 00 06 0A 1E"}},
     [](WPDeviceSettings& e) {
         // A local array is enough, as the call happens inside the lambda. The request puts the
         // 16-bit count 00 02 before AB CD. The row after this one passes no bytes and still sends
         // a list with the count 0.
         const uint8_t guid[] = {0xAB, 0xCD};
         return Outcome{e.setGorselGUID(guid, 2), "-"};
     },
     DM_RESULT_SUCCESS, "-"},
    {"SetGorselGUIDEmpty", {0x0A1E}, {}, {{"10 08 00 00 00 05 0A 1E 00 00", "10 06 00 00 00 06 0A 1E"}},
     [](WPDeviceSettings& e) { return Outcome{e.setGorselGUID(nullptr, 0), "-"}; }, DM_RESULT_SUCCESS, "-"},
    {"Tombstone", {}, {0x0A38}, {{"10 06 00 00 00 02 0A 38", "10 0A 00 00 00 03 0A 38 00 02 01 02"}},
     [](WPDeviceSettings& e) {
         // The 9 has to disappear: the list is replaced by the answer's two elements and not
         // extended to three.
         std::vector<uint8_t> list{9};
         const DMResult r = e.getTombstone(list);
         // The conditions keep the indexing inside the list if it comes back shorter than
         // expected, so a wrong answer ends as a failed comparison and not as a read past the end.
         return Outcome{r, text(list.size(), list.empty() ? 0 : list[0], list.size() < 2 ? 0 : list[1])};
     },
     DM_RESULT_SUCCESS, "2,1,2"},
    {"TombstoneException", {}, {0x0A38}, {{"10 06 00 00 00 02 0A 38", "10 06 00 00 00 04 0A 38"}},
     [](WPDeviceSettings& e) {
         // After an exception the list keeps its old content, which the size 1 and the value 9
         // show. A caller therefore has to look at the result before using the list.
         std::vector<uint8_t> list{9};
         const DMResult r = e.getTombstone(list);
         return Outcome{r, text(list.size(), list[0])};
     },
     DM_RESULT_ERROR, "1,9"},
    {"SignalStrengthConfiguration",
     {},
     {0x0806},
     {{"10 07 00 00 00 02 08 06 03", "10 11 00 00 00 03 08 06 03 01 00 01 00 00 01 05 06 01 F4"}},
     [](WPDeviceSettings& e) {
         // Zeroed first, so a flag that shows as 1 afterwards was set by the answer. The 3 is the
         // selector: it goes out as the question's last byte and comes back as the first byte of
         // the values.
         SignalStrengthConfiguration c{};
         const DMResult r = e.getSignalStrengthConfiguration(3, &c);
         // The fields are listed in the order of the wire bytes, 03 01 00 01 00 00 01 05 06 01 F4,
         // so a difference in the text points to the byte that was misread. The last two form one
         // word, 0x01F4, which is 500.
         return Outcome{r, text(c.selector, c.flag1, c.flag2, c.flag3, c.flag4, c.flag5, c.flag6, c.byte1, c.byte2,
                                c.word)};
     },
     DM_RESULT_SUCCESS, "3,1,0,1,0,0,1,5,6,500"},
    {"AudioStatus", {}, {0x0E1E}, {{"10 06 00 00 00 02 0E 1E", "10 0A 00 00 00 03 0E 1E 01 02 03 04"}},
     [](WPDeviceSettings& e) {
         // The answer's four bytes differ from one another and from 99, so a swapped or skipped
         // output shows in the text.
         uint8_t a = 99, b = 99, c = 99, d = 99;
         const DMResult r = e.getAudioStatus(&a, &b, &c, &d);
         return Outcome{r, text(a, b, c, d)};
     },
     DM_RESULT_SUCCESS, "1,2,3,4"},
    {"LedStatus", {}, {0x0E20}, {{"10 06 00 00 00 02 0E 20", "10 0C 00 00 00 03 0E 20 00 02 00 01 01 00"}},
     [](WPDeviceSettings& e) {
         // Longer than the answer's list on purpose: the size has to shrink from 3 to 2. The count
         // 00 02 is in 16-bit elements and not in bytes, so 00 01 01 00 gives 1 and 256.
         std::vector<uint16_t> list{9, 9, 9};
         const DMResult r = e.getLedStatus(list);
         return Outcome{r, text(list.size(), list[0], list[1])};
     },
     DM_RESULT_SUCCESS, "2,1,256"},
    // Headset features.
    {"SCOTone", {}, {0x0408}, {{"10 06 00 00 00 02 04 08", "10 07 00 00 00 03 04 08 01"}},
     getVia(&WPDeviceSettings::getSCOToneX, false), DM_RESULT_SUCCESS, "1"},
    {"SetFindHeadsetLEDAlert", {0x0808}, {}, {{"10 07 00 00 00 05 08 08 01", "10 06 00 00 00 06 08 08"}},
     setVia(&WPDeviceSettings::setFindHeadsetLEDAlert, true), DM_RESULT_SUCCESS, "-"},
    {"SetAudioTransmitGain", {0x0E08}, {}, {{"10 08 00 00 00 05 0E 08 00 C8", "10 06 00 00 00 06 0E 08"}},
     setVia(&WPDeviceSettings::setAudioTransmitGainX, uint8_t{200}), DM_RESULT_SUCCESS, "-"},
    {"WearingSensorReadsItsSetting", {}, {0x0214}, {{"10 06 00 00 00 02 02 14", "10 07 00 00 00 03 02 14 01"}},
     getVia(&WPDeviceSettings::getWearingSensorEnabledX, false), DM_RESULT_SUCCESS, "1"},
    {"SetWearingSensorSendsItsCommand", {0x0216}, {}, {{"10 07 00 00 00 05 02 16 01", "10 06 00 00 00 06 02 16"}},
     [](WPDeviceSettings& e) {
         // The value is shown again after the call, so the row also demands that the operation
         // leaves its argument as it was. The command id is 0x0216 while the get reads the setting
         // 0x0214; mixing the two up would change the request or have it refused.
         bool enabled = true;
         const DMResult r = e.setWearingSensorEnabledX(enabled);
         return Outcome{r, text(enabled)};
     },
     DM_RESULT_SUCCESS, "1"},
    // The device lists only the command: the read is refused unsent.
    {"WearingSensorNotListed", {0x0216}, {}, {}, getVia(&WPDeviceSettings::getWearingSensorEnabledX, false),
     DM_RESULT_NOT_SUPPORTED, "0"},
    {"VRCallRejectAnswer", {}, {0x0A0A}, {{"10 06 00 00 00 02 0A 0A", "10 07 00 00 00 03 0A 0A 00"}},
     getVia(&WPDeviceSettings::getVRCallRejectAnswer, true), DM_RESULT_SUCCESS, "0"},
    {"SetVRCallRejectAnswer", {0x0A08}, {}, {{"10 07 00 00 00 05 0A 08 01", "10 06 00 00 00 06 0A 08"}},
     setVia(&WPDeviceSettings::setVRCallRejectAnswer, true), DM_RESULT_SUCCESS, "-"},
    {"SetSpeakerVolume", {0x0808}, {}, {{"10 09 00 00 00 05 08 08 01 01 2C", "10 06 00 00 00 06 08 08"}},
     result(&WPDeviceSettings::setSpeakerVolume, true, uint16_t{300}), DM_RESULT_SUCCESS, "-"},
    {"SetFirstDateUsed", {0x0A07}, {}, {{"10 0E 00 00 00 05 0A 07 01 2C 00 0C 00 01 86 A0", "10 06 00 00 00 06 0A 07"}},
     result(&WPDeviceSettings::setFirstDateUsed, uint16_t{300}, uint16_t{12}, uint32_t{100000}), DM_RESULT_SUCCESS,
     "-"},
    {"FirstDateUsed", {}, {0x0A07}, {{"10 06 00 00 00 02 0A 07", "10 0E 00 00 00 03 0A 07 01 2C 00 0C 00 01 86 A0"}},
     date(&WPDeviceSettings::getFirstDateUsed), DM_RESULT_SUCCESS, "300,12,100000"},
    {"LastDateUsed", {}, {0x0A09}, {{"10 06 00 00 00 02 0A 09", "10 0E 00 00 00 03 0A 09 00 01 00 02 00 00 00 03"}},
     date(&WPDeviceSettings::getLastDateUsed), DM_RESULT_SUCCESS, "1,2,3"},
    {"SetLastDateConnected", {0x0A0B}, {}, {{"10 0E 00 00 00 05 0A 0B 00 01 00 02 00 00 00 03", "10 06 00 00 00 06 0A 0B"}},
     result(&WPDeviceSettings::setLastDateConnected, uint16_t{1}, uint16_t{2}, uint32_t{3}), DM_RESULT_SUCCESS, "-"},
    {"LastDateConnectedException", {}, {0x0A0B}, {{"10 06 00 00 00 02 0A 0B", "10 06 00 00 00 04 0A 0B"}},
     date(&WPDeviceSettings::getLastDateConnected), DM_RESULT_ERROR, "99,99,99"},
    {"SetUserDefinedStorage", {0x0A0F}, {}, {{"10 0B 00 00 00 05 0A 0F 00 03 01 02 03", "10 06 00 00 00 06 0A 0F"}},
     [](WPDeviceSettings& e) {
         // The count goes in front as 16 bits, so the three bytes are sent as 00 03 01 02 03 and
         // the packet length is 6 + 2 + 3 = 11, or 0B.
         const uint8_t bytes[] = {1, 2, 3};
         return Outcome{e.setUserDefinedStorage(bytes, 3), "-"};
     },
     DM_RESULT_SUCCESS, "-"},
    // Refused before anything is read or sent.
    {"SetUserDefinedStorageEmpty", {0x0A0F}, {}, {},
     [](WPDeviceSettings& e) {
         // A length of 0 is refused here with DM_RESULT_INVALID_ARGUMENT, whereas setGorselGUID
         // sends an empty list. The operations differ on empty input, so a check shared between
         // them would break one of the two rows.
         const uint8_t bytes[] = {1};
         return Outcome{e.setUserDefinedStorage(bytes, 0), "-"};
     },
     DM_RESULT_INVALID_ARGUMENT, "-"},
    {"SetUserDefinedStorageNull", {0x0A0F}, {}, {}, result(&WPDeviceSettings::setUserDefinedStorage, nullptr, 5u),
     DM_RESULT_INVALID_ARGUMENT, "-"},
    {"SetUserDefinedStorageTooLong", {0x0A0F}, {}, {},
     [](WPDeviceSettings& e) {
         // One byte with an announced length of 4294967295. The length is rejected while the byte
         // list is being made, by an exception that is caught and logged, so the result is
         // DM_RESULT_ERROR and not the invalid argument given for 0. The expected log holds the
         // entry, the exception's text and the exit, in that order.
         const uint8_t bytes[] = {1};
         return Outcome{e.setUserDefinedStorage(bytes, 0xFFFFFFFF), "-"};
     },
     DM_RESULT_ERROR, "-",
     {"T KRVDeviceCore::WPDeviceSettings::setUserDefinedStorage - entry",
      "D DM_xcptnet - std:: exception: a byte list of 4294967295 bytes does not fit one packet (4087 at most)",
      "T KRVDeviceCore::WPDeviceSettings::setUserDefinedStorage - exit "}},
    {"CallAnswer", {0x0E04}, {}, {{"10 06 00 00 00 05 0E 04", "10 06 00 00 00 06 0E 04"}},
     result(&WPDeviceSettings::callAnswer), DM_RESULT_SUCCESS, "-"},
    {"Redial", {0x0E0E}, {}, {{"10 06 00 00 00 05 0E 0E", "10 06 00 00 00 06 0E 0E"}},
     [](WPDeviceSettings& e) { return Outcome{e.RedialX(nullptr), "-"}; }, DM_RESULT_SUCCESS, "-"},
    // 13 digits, spaces and brackets; each character goes as 00 and the character.
    {"MakeCall",
     {0x0E0C},
     {},
     {{"10 22 00 00 00 05 0E 0C 00 0D 00 28 00 30 00 31 00 29 00 20 00 32 00 33 00 34 00 20 00 35 00 36 00 37 00 38",
       "10 06 00 00 00 06 0E 0C"}},
     makeCall(L"(01) 234 5678"), DM_RESULT_SUCCESS, "-"},
    {"MakeCallDropsHighUnits", {0x0E0C}, {}, {{"10 0A 00 00 00 05 0E 0C 00 01 00 37", "10 06 00 00 00 06 0E 0C"}},
     makeCall(L"\u00E97\u4E2D"), DM_RESULT_SUCCESS, "-"},
    {"MakeCallAllHighUnits", {0x0E0C}, {}, {{"10 08 00 00 00 05 0E 0C 00 00", "10 06 00 00 00 06 0E 0C"}},
     makeCall(L"\u00E9\u4E2D"), DM_RESULT_SUCCESS, "-"},
    // Refused inside the operation's frame.
    {"MakeCallNoNumber", {0x0E0C}, {}, {}, makeCall(nullptr), DM_RESULT_INVALID_ARGUMENT, "-",
     {"T KRVDeviceCore::WPDeviceSettings::MakeCallX - entry", "T KRVDeviceCore::WPDeviceSettings::MakeCallX - exit "}},

    // --- headset status ---
    {"BatteryLevel", {}, {0x0A1A}, {{"10 06 00 00 00 02 0A 1A", "10 0C 00 00 00 03 0A 1A 03 05 00 01 2C 00"}},
     getVia(&WPDeviceSettings::getBatteryLevel), DM_RESULT_SUCCESS, "2"},
    {"BatteryLevelNoLevels", {}, {0x0A1A}, {{"10 06 00 00 00 02 0A 1A", "10 0C 00 00 00 03 0A 1A 02 00 00 01 2C 00"}},
     getVia(&WPDeviceSettings::getBatteryLevel), DM_RESULT_SUCCESS, "5"},
    {"BatteryLevelLowTime", {}, {0x0A1A}, {{"10 06 00 00 00 02 0A 1A", "10 0C 00 00 00 03 0A 1A 05 05 00 00 77 00"}},
     getVia(&WPDeviceSettings::getBatteryLevel), DM_RESULT_SUCCESS, "1"},
    {"BatteryLevelNotListed", {}, {}, {}, getVia(&WPDeviceSettings::getBatteryLevel), DM_RESULT_NOT_SUPPORTED, "0"},
    {"BatteryInfo", {}, {0x0A1A}, {{"10 06 00 00 00 02 0A 1A", "10 0C 00 00 00 03 0A 1A 04 05 01 01 E0 00"}},
     batteryInfo(false), DM_RESULT_SUCCESS, "5,480,4"},
    {"BatteryInfoRawLevel", {}, {0x0A1A}, {{"10 06 00 00 00 02 0A 1A", "10 0C 00 00 00 03 0A 1A 04 05 00 01 E0 00"}},
     batteryInfo(true), DM_RESULT_SUCCESS, "5,480,2,4"},
    // One level cannot be scaled: nothing is written.
    {"BatteryInfoOneLevel", {}, {0x0A1A}, {{"10 06 00 00 00 02 0A 1A", "10 0C 00 00 00 03 0A 1A 00 01 01 01 E0 00"}},
     batteryInfo(false), DM_RESULT_ERROR, "99,99,99"},
    {"HeadsetStateInUse", {}, {0x0202}, {{"10 06 00 00 00 02 02 02", "10 07 00 00 00 03 02 02 01"}},
     getVia(&WPDeviceSettings::getHeadsetState), DM_RESULT_SUCCESS, "6"},
    {"HeadsetStateNotListed", {}, {}, {}, getVia(&WPDeviceSettings::getHeadsetState), DM_RESULT_NOT_SUPPORTED, "0"},
    {"ProductName", {}, {0x0A00}, {{"10 06 00 00 00 02 0A 00", "10 0C 00 00 00 03 0A 00 00 02 00 41 00 62"}},
     textGet(true, 3), DM_RESULT_SUCCESS, "65,98,0"},
    // Two characters and the zero need three units.
    {"ProductNameNoRoomForZero", {}, {0x0A00}, {{"10 06 00 00 00 02 0A 00", "10 0C 00 00 00 03 0A 00 00 02 00 41 00 62"}},
     textGet(true, 2), DM_RESULT_BUFFER_TOO_SMALL, "99"},
    // Bytes above 0x7F become the 16-bit units 0xFF80 to 0xFFFF: 0xE9 is 0xFFE9.
    {"Setting0A18SignExtends", {}, {0x0A18}, {{"10 06 00 00 00 02 0A 18", "10 0A 00 00 00 03 0A 18 00 01 FF E9"}},
     textGet(false, 2), DM_RESULT_SUCCESS, "65513,0"},
    {"ProductNameSignExtends", {}, {0x0A00}, {{"10 06 00 00 00 02 0A 00", "10 0C 00 00 00 03 0A 00 00 02 00 41 FF 80"}},
     textGet(true, 3), DM_RESULT_SUCCESS, "65,65408,0"},
    {"Setting0A36", {}, {0x0A36}, {{"10 06 00 00 00 02 0A 36", "10 0C 00 00 00 03 0A 36 00 02 00 41 00 42"}},
     setting0A36(3), DM_RESULT_SUCCESS, "65,66,0"},
    {"Setting0A36NoRoomForZero", {}, {0x0A36}, {{"10 06 00 00 00 02 0A 36", "10 0C 00 00 00 03 0A 36 00 02 00 41 00 42"}},
     setting0A36(2), DM_RESULT_BUFFER_TOO_SMALL, "99"},
    {"Setting0A36SignExtends", {}, {0x0A36}, {{"10 06 00 00 00 02 0A 36", "10 0A 00 00 00 03 0A 36 00 01 FF E9"}},
     setting0A36(2), DM_RESULT_SUCCESS, "65513,0"},
    {"Setting0A36Exception", {}, {0x0A36}, {{"10 06 00 00 00 02 0A 36", "10 06 00 00 00 04 0A 36"}},
     setting0A36(8), DM_RESULT_ERROR, "99"},
    {"AudioLinkState", {}, {}, {}, getVia(&WPDeviceSettings::getAudioLinkState), DM_RESULT_NOT_SUPPORTED, "3"},
    {"AudioLocation", {}, {}, {}, getVia(&WPDeviceSettings::getAudioLocation), DM_RESULT_NOT_SUPPORTED, "1"},

    // --- device management ---
    {"PartitionInfo",
     {},
     {0x0E1C},
     {{"10 08 00 00 00 02 0E 1C 00 02", "10 0E 00 00 00 03 0E 1C 00 02 00 10 00 20 00 30"}},
     [](WPDeviceSettings& e) {
         // The partition number is sent as 00 02 and repeated at the start of the answer. The
         // three words behind it, 00 10 00 20 00 30, are the outputs 16, 32 and 48, so the
         // repeated number must not be taken for the first of them.
         uint16_t partition = 2, a = 0, b = 0, c = 0;
         const DMResult r = e.getPartitionInfoX(partition, &a, &b, &c);
         return Outcome{r, text(partition, a, b, c)};
     },
     DM_RESULT_SUCCESS, "2,16,32,48"},
    {"PartitionInfoRefused",
     {},
     {0x0E1C},
     {{"10 08 00 00 00 02 0E 1C 00 09", "10 06 00 00 00 04 0E 1C"}},
     [](WPDeviceSettings& e) {
         // The device refuses with a setting exception. The outputs start at 99 here, and not at 0
         // as in the row before, to show that none of them is written.
         uint16_t partition = 9, a = 99, b = 99, c = 99;
         const DMResult r = e.getPartitionInfoX(partition, &a, &b, &c);
         return Outcome{r, text(partition, a, b, c)};
     },
     DM_RESULT_ERROR, "9,99,99,99"},
    {"RemovePartition", {0x0E1C}, {}, {{"10 08 00 00 00 05 0E 1C 00 05", "10 06 00 00 00 06 0E 1C"}},
     result(&WPDeviceSettings::removePartitionX, uint16_t{5}), DM_RESULT_SUCCESS, "-"},
    {"SetTargetPartition", {0x0E24}, {}, {{"10 08 00 00 00 05 0E 24 00 03", "10 06 00 00 00 06 0E 24"}},
     result(&WPDeviceSettings::setTargetPartitionX, uint16_t{3}), DM_RESULT_SUCCESS, "-"},
    {"TargetPartition", {}, {0x0E24}, {{"10 06 00 00 00 02 0E 24", "10 08 00 00 00 03 0E 24 00 03"}},
     getPlain(&IWPCommands::getTargetPartitionX), DM_RESULT_SUCCESS, "3"},
    {"SetPowerState", {0x0814}, {}, {{"10 07 00 00 00 05 08 14 02", "10 06 00 00 00 06 08 14"}},
     result(&WPDeviceSettings::setDevicePowerStateX, uint8_t{2}), DM_RESULT_SUCCESS, "-"},
    {"PowerState",
     {},
     {0x0814},
     {{"10 07 00 00 00 02 08 14 01", "10 09 00 00 00 03 08 14 01 00 2D"}},
     [](WPDeviceSettings& e) {
         // The 1 passed to the get is sent as one byte and comes back in front of the value: 01 00
         // 2D holds the 1 and the word 45. Reading the word one byte too early would give 256.
         uint16_t value = kUntouched;
         const DMResult r = e.getDevicePowerStateX(1, &value);
         return Outcome{r, text(value)};
     },
     DM_RESULT_SUCCESS, "45"},
    {"PowerStateNotListed", {}, {}, {},
     [](WPDeviceSettings& e) {
         // With the setting unlisted the operation ends before a request is made, and the 99 shows
         // that the output is not cleared on that path.
         uint16_t value = kUntouched;
         const DMResult r = e.getDevicePowerStateX(1, &value);
         return Outcome{r, text(value)};
     },
     DM_RESULT_NOT_SUPPORTED, "99"},
    {"OTADFUReady", {}, {0x0818}, {{"10 06 00 00 00 02 08 18", "10 07 00 00 00 03 08 18 01"}},
     getPlain(&IWPCommands::getOTADFUReadyX), DM_RESULT_SUCCESS, "1"},
    {"MountPartition", {0x0E26}, {}, {{"10 0C 00 00 00 05 0E 26 00 01 04 09 00 02", "10 06 00 00 00 06 0E 26"}},
     result(&WPDeviceSettings::mountPartitionX, uint16_t{1}, uint16_t{0x0409}, uint16_t{2}), DM_RESULT_SUCCESS, "-"},
    {"SetLanguage", {0x0E1A}, {}, {{"10 08 00 00 00 05 0E 1A 04 09", "10 06 00 00 00 06 0E 1A"}},
     result(&WPDeviceSettings::setLanguageX, uint16_t{0x0409}), DM_RESULT_SUCCESS, "-"},
    {"Language", {}, {0x0E1A}, {{"10 06 00 00 00 02 0E 1A", "10 08 00 00 00 03 0E 1A 04 0C"}},
     getPlain(&IWPCommands::getLanguageX), DM_RESULT_SUCCESS, "1036"},
    {"SupportedLanguages",
     {},
     {0x0E1B},
     {{"10 06 00 00 00 02 0E 1B", "10 0E 00 00 00 03 0E 1B 00 03 04 09 04 0C 04 07"}},
     [](WPDeviceSettings& e) { return languages(e, 4); },
     DM_RESULT_SUCCESS, "count 3: 1033 1036 1031"},
    {"SupportedLanguagesTooMany",
     {},
     {0x0E1B},
     {{"10 06 00 00 00 02 0E 1B", "10 0E 00 00 00 03 0E 1B 00 03 04 09 04 0C 04 07"}},
     [](WPDeviceSettings& e) { return languages(e, 2); },
     DM_RESULT_INVALID_ARGUMENT, "count 2: 99 99"},
    {"SupportedLanguagesNone",
     {},
     {0x0E1B},
     {{"10 06 00 00 00 02 0E 1B", "10 08 00 00 00 03 0E 1B 00 00"}},
     [](WPDeviceSettings& e) { return languages(e, 4); },
     DM_RESULT_SUCCESS, "count 0"},
    {"ClearTombstone", {0x0A3A}, {}, {{"10 06 00 00 00 05 0A 3A", "10 06 00 00 00 06 0A 3A"}},
     result(&WPDeviceSettings::clearTombstone), DM_RESULT_SUCCESS, "-"},
    {"SetTestInterface", {0x1000}, {}, {{"10 07 00 00 00 05 10 00 01", "10 06 00 00 00 06 10 00"}},
     result(&WPDeviceSettings::setTestInterface, true), DM_RESULT_SUCCESS, "-"},
    {"StackVersion",
     {},
     {0x0A1F},
     {{"10 06 00 00 00 02 0A 1F", "10 0B 00 00 00 03 0A 1F 01 00 02 00 2A"}},
     [](WPDeviceSettings& e) {
         // The values have different widths and no padding on the wire: 01, 00 02 and 00 2A are a
         // byte and two words. Reading the first as a word would shift the two that follow.
         uint8_t a = 0;
         uint16_t b = 0, c = 0;
         const DMResult r = e.getStackVersionX(&a, &b, &c);
         return Outcome{r, text(a, b, c)};
     },
     DM_RESULT_SUCCESS, "1,2,42"},
    {"SingleRemoteLock", {0x0A4C}, {}, {{"10 07 00 00 00 05 0A 4C 01", "10 06 00 00 00 06 0A 4C"}},
     result(&WPDeviceSettings::setSingleRemoteLockX, true), DM_RESULT_SUCCESS, "-"},
    {"SingleRemoteLockException", {0x0A4C}, {}, {{"10 07 00 00 00 05 0A 4C 00", "10 06 00 00 00 07 0A 4C"}},
     result(&WPDeviceSettings::setSingleRemoteLockX, false), DM_RESULT_ERROR, "-"},

    // --- headset identity and versions ---
    {"SetSetID", {0x0A1D}, {}, {{"10 0E 00 00 00 05 0A 1D 00 01 00 02 00 03 FF FF", "10 06 00 00 00 06 0A 1D"}},
     result(&WPDeviceSettings::setSetIDX, int16_t{1}, int16_t{2}, int16_t{3}, int16_t{-1}, WPContext{}),
     DM_RESULT_SUCCESS, "-"},
    {"GetSetID", {}, {0x0A1D}, {{"10 06 00 00 00 02 0A 1D", "10 0E 00 00 00 03 0A 1D 00 01 00 02 00 03 FF FF"}},
     setID(), DM_RESULT_SUCCESS, "1,2,3,65535"},
    {"GetSetIDNoAnswer", {}, {0x0A1D}, {{"10 06 00 00 00 02 0A 1D", ""}}, setID(), DM_RESULT_ERROR,
     "99,99,99,99"},
    {"SetSetIDWriteMode", {0x0A21}, {}, {{"10 07 00 00 00 05 0A 21 01", "10 06 00 00 00 06 0A 21"}},
     result(&WPDeviceSettings::setSetIDWriteModeX, true, WPContext{}), DM_RESULT_SUCCESS, "-"},
    {"SetIDWriteModeNotListed", {0x0A21}, {}, {}, getCtx(&WPDeviceSettings::getSetIDWriteModeX),
     DM_RESULT_NOT_SUPPORTED, "0"},
    {"SetBootloaderVersion", {0x0A23}, {}, {{"10 0A 00 00 00 05 0A 23 00 01 FF FE", "10 06 00 00 00 06 0A 23"}},
     result(&WPDeviceSettings::setBootloaderVersionX, int16_t{1}, int16_t{-2}, WPContext{}), DM_RESULT_SUCCESS,
     "-"},
    {"BootloaderVersion", {}, {0x0A23}, {{"10 06 00 00 00 02 0A 23", "10 0A 00 00 00 03 0A 23 00 05 00 07"}},
     twoWords(&WPDeviceSettings::getBootloaderVersionX), DM_RESULT_SUCCESS, "5,7"},
    {"ComponentVersion", {}, {0x0A27}, {{"10 07 00 00 00 02 0A 27 02", "10 0B 00 00 00 03 0A 27 02 00 01 00 07"}},
     componentVersion(2), DM_RESULT_SUCCESS, "2,1,7"},
    // The answer's component byte replaces the caller's selector.
    {"ComponentVersionOtherComponent", {}, {0x0A27},
     {{"10 07 00 00 00 02 0A 27 05", "10 0B 00 00 00 03 0A 27 06 01 00 00 02"}}, componentVersion(5),
     DM_RESULT_SUCCESS, "6,256,2"},
    {"ComponentVersionException", {}, {0x0A27}, {{"10 07 00 00 00 02 0A 27 02", "10 06 00 00 00 04 0A 27"}},
     componentVersion(2), DM_RESULT_ERROR, "2,99,99"},
    {"LanguageVersion", {}, {0x1202},
     {{"10 06 00 00 00 02 12 02", "10 10 00 00 00 03 12 02 00 08 30 31 30 32 30 30 30 33"}},
     twoWords(&WPDeviceSettings::getLanguageVersionX), DM_RESULT_SUCCESS, "102,3"},
    {"LanguageVersionSpaceAndLetter", {}, {0x1202},
     {{"10 06 00 00 00 02 12 02", "10 10 00 00 00 03 12 02 00 08 20 31 32 41 30 30 30 39"}},
     twoWords(&WPDeviceSettings::getLanguageVersionX), DM_RESULT_SUCCESS, "12,9"},
    {"LanguageVersionNegative", {}, {0x1202},
     {{"10 06 00 00 00 02 12 02", "10 10 00 00 00 03 12 02 00 08 2D 30 30 31 30 30 30 30"}},
     twoWords(&WPDeviceSettings::getLanguageVersionX), DM_RESULT_SUCCESS, "65535,0"},
    // A zero byte ends a group's text; a group without digits is 0.
    {"LanguageVersionZeroByteAndNoDigits", {}, {0x1202},
     {{"10 06 00 00 00 02 12 02", "10 10 00 00 00 03 12 02 00 08 34 00 39 39 41 42 43 44"}},
     twoWords(&WPDeviceSettings::getLanguageVersionX), DM_RESULT_SUCCESS, "4,0"},
    // Nothing is read past the list.
    {"LanguageVersionShortList", {}, {0x1202},
     {{"10 06 00 00 00 02 12 02", "10 0F 00 00 00 03 12 02 00 07 30 31 30 32 30 30 30"}},
     twoWords(&WPDeviceSettings::getLanguageVersionX), DM_RESULT_ERROR, "99,99"},
    // A 32-bit id: its low 16 bits are sent.
    {"SetHeadsetProductId", {0x0A13}, {}, {{"10 08 00 00 00 05 0A 13 23 45", "10 06 00 00 00 06 0A 13"}},
     result(&WPDeviceSettings::setHeadsetProductIdX, 0x12345u, WPContext{}), DM_RESULT_SUCCESS, "-"},
    {"HeadsetProductId", {}, {0x0A13}, {{"10 06 00 00 00 02 0A 13", "10 08 00 00 00 03 0A 13 12 34"}},
     getCtx(&WPDeviceSettings::getHeadsetProductIdX), DM_RESULT_SUCCESS, "4660"},
    {"SetGorselSerialNumberEmpty", {0x0A15}, {}, {{"10 08 00 00 00 05 0A 15 00 00", "10 06 00 00 00 06 0A 15"}},
     setBytes(&WPDeviceSettings::setHeadsetGorselSerialNumberX, {}), DM_RESULT_SUCCESS, "-"},
    {"SetHeadsetVellumSerialNumber", {0x0A17}, {},
     {{"10 0A 00 00 00 05 0A 17 00 02 41 42", "10 06 00 00 00 06 0A 17"}},
     setBytes(&WPDeviceSettings::setHeadsetVellumSerialNumberX, {0x41, 0x42}), DM_RESULT_SUCCESS, "-"},
    {"SetHeadsetVellumSerialNumberEmpty", {0x0A17}, {}, {}, setBytes(&WPDeviceSettings::setHeadsetVellumSerialNumberX, {}),
     DM_RESULT_INVALID_ARGUMENT, "-"},
    {"SetHeadsetVellumBuildCodeEmpty", {0x0A19}, {}, {}, setBytes(&WPDeviceSettings::setHeadsetVellumBuildCodeX, {}),
     DM_RESULT_INVALID_ARGUMENT, "-"},

    // --- link quality, ANC and vibration ---
    {"SetANCTimeoutTwo", {0x040F}, {}, {{"10 07 00 00 00 05 04 0F 78", "10 06 00 00 00 06 04 0F"}},
     result(&WPDeviceSettings::setANCTimeoutX, uint8_t{2}, WPContext{}), DM_RESULT_SUCCESS, "-"},
    {"SetANCTimeoutFour", {0x040F}, {}, {{"10 07 00 00 00 05 04 0F F0", "10 06 00 00 00 06 04 0F"}},
     result(&WPDeviceSettings::setANCTimeoutX, uint8_t{4}, WPContext{}), DM_RESULT_SUCCESS, "-"},
    {"SetANCTimeoutWraps", {0x040F}, {}, {{"10 07 00 00 00 05 04 0F 2C", "10 06 00 00 00 06 04 0F"}},
     result(&WPDeviceSettings::setANCTimeoutX, uint8_t{5}, WPContext{}), DM_RESULT_SUCCESS, "-"},
    {"ANCTimeoutFour", {}, {0x040F}, {{"10 06 00 00 00 02 04 0F", "10 07 00 00 00 03 04 0F F0"}},
     getCtx(&WPDeviceSettings::getANCTimeoutX), DM_RESULT_SUCCESS, "4"},
    {"ANCTimeoutTwo", {}, {0x040F}, {{"10 06 00 00 00 02 04 0F", "10 07 00 00 00 03 04 0F 78"}},
     getCtx(&WPDeviceSettings::getANCTimeoutX), DM_RESULT_SUCCESS, "2"},
    {"ANCTimeoutOtherByte", {}, {0x040F}, {{"10 06 00 00 00 02 04 0F", "10 07 00 00 00 03 04 0F 3C"}},
     getCtx(&WPDeviceSettings::getANCTimeoutX), DM_RESULT_SUCCESS, "0"},
    {"ANCTimeoutNoAnswer", {}, {0x040F}, {{"10 06 00 00 00 02 04 0F", ""}},
     getCtx(&WPDeviceSettings::getANCTimeoutX), DM_RESULT_ERROR, "0"},
    {"FixedPartLinkQualityPeriod", {}, {0x0F53}, {{"10 06 00 00 00 02 0F 53", "10 08 00 00 00 03 0F 53 01 02"}},
     getCtx(&WPDeviceSettings::getFixedPartLinkQualityPeriodX), DM_RESULT_SUCCESS, "258"},
    {"SetPortablePartLinkQualityPeriod", {0x0F52}, {},
     {{"10 08 00 00 00 05 0F 52 01 02", "10 06 00 00 00 06 0F 52"}},
     result(&WPDeviceSettings::setPortablePartLinkQualityPeriodX, uint16_t{258}, WPContext{}), DM_RESULT_SUCCESS,
     "-"},
    {"SetFixedPartLinkQualityEnable", {0x0F55}, {}, {{"10 07 00 00 00 05 0F 55 01", "10 06 00 00 00 06 0F 55"}},
     result(&WPDeviceSettings::setFixedPartLinkQualityEnableX, true, WPContext{}), DM_RESULT_SUCCESS, "-"},
    {"PortablePartLinkQualityEnable", {}, {0x0F54}, {{"10 06 00 00 00 02 0F 54", "10 07 00 00 00 03 0F 54 01"}},
     getCtx(&WPDeviceSettings::getPortablePartLinkQualityEnableX), DM_RESULT_SUCCESS, "1"},
    {"SetVibrateOnRing", {0x040D}, {}, {{"10 07 00 00 00 05 04 0D 00", "10 06 00 00 00 06 04 0D"}},
     result(&WPDeviceSettings::setVibrateOnRingX, false, WPContext{}), DM_RESULT_SUCCESS, "-"},
    {"VibrateOnRingException", {}, {0x040D}, {{"10 06 00 00 00 02 04 0D", "10 06 00 00 00 04 04 0D"}},
     getCtx(&WPDeviceSettings::getVibrateOnRingX), DM_RESULT_ERROR, "0"},
    {"VibrateOnChargeNotListed", {}, {0x040D}, {}, getCtx(&WPDeviceSettings::getVibrateOnChargeX),
     DM_RESULT_NOT_SUPPORTED, "0"},

    // --- file transfer (packet type 3, message type 1, metadata not consulted) ---
    {"CloseFile", {}, {}, {{"30 0A 00 00 00 01 00 02 12 34 56 78", "30 0A 00 00 00 01 80 02 12 34 56 78"}},
     result(&WPDeviceSettings::CloseFileX, uint32_t{0x12345678}), DM_RESULT_SUCCESS, "-"},
    {"CloseFileError", {}, {}, {{"30 0A 00 00 00 01 00 02 00 00 00 07", "30 08 00 00 00 01 40 02 00 01"}},
     result(&WPDeviceSettings::CloseFileX, uint32_t{7}), DM_RESULT_ERROR, "-"},
    {"CloseFileWithCRC",
     {},
     {},
     {{"30 0E 00 00 00 01 00 0A 00 00 00 07 DE AD BE EF", "30 0A 00 00 00 01 80 02 00 00 00 07"}},
     result(&WPDeviceSettings::CloseFileWithCRCX, uint32_t{7}, uint32_t{0xDEADBEEF}), DM_RESULT_SUCCESS, "-"},
    {"OpenFileForWrite",
     {},
     {},
     {{"30 14 00 00 00 01 00 01 00 02 00 61 00 62 00 00 00 00 00 00 03 E8", "30 0A 00 00 00 01 80 01 00 00 00 07"}},
     [](WPDeviceSettings& e) { return openFile(e, true, "ab"); },
     DM_RESULT_SUCCESS, "7"},
    {"OpenFileForReadEmptyName",
     {},
     {},
     {{"30 0E 00 00 00 01 00 00 00 00 00 00 00 00 03 E8", "30 0A 00 00 00 01 80 00 00 00 00 05"}},
     [](WPDeviceSettings& e) { return openFile(e, false, ""); },
     DM_RESULT_SUCCESS, "5"},
    {"OpenFileError",
     {},
     {},
     {{"30 0E 00 00 00 01 00 00 00 00 00 00 00 00 03 E8", "30 08 00 00 00 01 40 00 00 01"}},
     [](WPDeviceSettings& e) { return openFile(e, false, ""); },
     DM_RESULT_ERROR, "99"},
    {"WriteNextBlock",
     {},
     {},
     {{"30 15 00 00 00 01 00 06 00 00 00 07 00 00 01 00 00 00 00 03 01 02 03",
       "30 0E 00 00 00 01 80 06 00 00 00 07 00 00 01 03"}},
     result(&WPDeviceSettings::WriteNextBlockX, uint32_t{7}, uint32_t{0x100}, kBlock, uint32_t{3}),
     DM_RESULT_SUCCESS, "-"},
    {"WriteNextBlockError",
     {},
     {},
     {{"30 15 00 00 00 01 00 06 00 00 00 07 00 00 01 00 00 00 00 03 01 02 03",
       "30 10 00 00 00 01 40 06 00 00 00 07 00 00 00 80 00 01"}},
     result(&WPDeviceSettings::WriteNextBlockX, uint32_t{7}, uint32_t{0x100}, kBlock, uint32_t{3}), DM_RESULT_ERROR,
     "-"},
    // Sent, and nothing awaited.
    {"WriteNextBlockNoAck",
     {},
     {},
     {{"30 15 00 00 00 01 00 09 00 00 00 07 00 00 01 00 00 00 00 03 01 02 03", ""}},
     result(&WPDeviceSettings::WriteNextBlockNoAckX, uint32_t{7}, uint32_t{0x100}, kBlock, uint32_t{3}),
     DM_RESULT_SUCCESS, "-"},
    {"FileChecksum",
     {},
     {},
     {{"30 0A 00 00 00 01 00 07 00 00 00 07", "30 0E 00 00 00 01 80 07 00 00 00 07 12 34 56 78"}},
     checksum, DM_RESULT_SUCCESS, "305419896"},
    // A close acknowledgement is not the checksum's answer: the request times out.
    {"FileChecksumOtherAnswer",
     {},
     {},
     {{"30 0A 00 00 00 01 00 07 00 00 00 07", "30 0A 00 00 00 01 80 02 00 00 00 07"}},
     checksum, DM_RESULT_ERROR, "99"},
    {"ReadNextBlock",
     {},
     {},
     {{"30 0A 00 00 00 01 00 05 00 00 00 07", "30 0E 00 00 00 01 80 05 00 00 00 07 00 00 00 00"}},
     result(&WPDeviceSettings::ReadNextBlockX, uint32_t{7}), DM_RESULT_SUCCESS, "-"},
    {"ResetFileSystem", {}, {}, {{"30 06 00 00 00 01 00 08", "30 06 00 00 00 01 80 08"}},
     result(&WPDeviceSettings::ResetFileSystemX), DM_RESULT_SUCCESS, "-"},
    {"FileTransferSilent", {}, {}, {{"30 06 00 00 00 01 00 08", ""}}, result(&WPDeviceSettings::ResetFileSystemX),
     DM_RESULT_ERROR, "-"},

    // --- audio intelligence, feature lock, tone and mute, firmware version ---
    {"SetAcousticIncidentReporting", {0x0F01}, {}, {{"10 07 00 00 00 05 0F 01 01", "10 06 00 00 00 06 0F 01"}},
     setVia(&WPDeviceSettings::setAALAcousticIncidentReportingEnableX, true), DM_RESULT_SUCCESS, "-"},
    {"ThresholdsMinusOne", {}, {0x0F03}, {{"10 06 00 00 00 02 0F 03", "10 0A 00 00 00 03 0F 03 FF 00 01 F4"}},
     thresholds(), DM_RESULT_SUCCESS, "-1,500"},
    {"ThresholdsRoundTowardZero", {}, {0x0F03}, {{"10 06 00 00 00 02 0F 03", "10 0A 00 00 00 03 0F 03 FE 80 00 00"}},
     thresholds(), DM_RESULT_SUCCESS, "-1,0"},
    {"ThresholdsFraction", {}, {0x0F03}, {{"10 06 00 00 00 02 0F 03", "10 0A 00 00 00 03 0F 03 00 FF 00 01"}},
     thresholds(), DM_RESULT_SUCCESS, "0,1"},
    {"ThresholdsHighest", {}, {0x0F03}, {{"10 06 00 00 00 02 0F 03", "10 0A 00 00 00 03 0F 03 7F FF 00 02"}},
     thresholds(), DM_RESULT_SUCCESS, "127,2"},
    {"ThresholdsException", {}, {0x0F03}, {{"10 06 00 00 00 02 0F 03", "10 06 00 00 00 04 0F 03"}}, thresholds(),
     DM_RESULT_ERROR, "99,99"},
    {"SetThresholds", {0x0F03}, {}, {{"10 0A 00 00 00 05 0F 03 FD 00 00 14", "10 06 00 00 00 06 0F 03"}},
     result(&WPDeviceSettings::setAALAcousticIncidentReportingThresholdsX, int16_t{-3}, uint16_t{20}),
     DM_RESULT_SUCCESS, "-"},
    // Only the low 16 bits of level x 256 go out.
    {"SetThresholdsLevel128", {0x0F03}, {}, {{"10 0A 00 00 00 05 0F 03 80 00 00 00", "10 06 00 00 00 06 0F 03"}},
     result(&WPDeviceSettings::setAALAcousticIncidentReportingThresholdsX, int16_t{128}, uint16_t{0}),
     DM_RESULT_SUCCESS, "-"},
    {"TWAReportingPeriod", {}, {0x0F09}, {{"10 06 00 00 00 02 0F 09", "10 0A 00 00 00 03 0F 09 00 01 86 A0"}},
     getVia(&WPDeviceSettings::getAALTWAReportingTimePeriodX), DM_RESULT_SUCCESS, "100000"},
    {"SetTWAReportingPeriod", {0x0F09}, {}, {{"10 0A 00 00 00 05 0F 09 12 34 56 78", "10 06 00 00 00 06 0F 09"}},
     setVia(&WPDeviceSettings::setAALTWAReportingTimePeriodX, 0x12345678u), DM_RESULT_SUCCESS, "-"},
    {"ConversationDynamicsPeriod", {}, {0x0F0F}, {{"10 06 00 00 00 02 0F 0F", "10 08 00 00 00 03 0F 0F 01 2C"}},
     getVia(&WPDeviceSettings::getConversationDynamicsReportingTimePeriodX), DM_RESULT_SUCCESS, "300"},
    {"SetConversationDynamicsReporting", {0x0F0D}, {}, {{"10 07 00 00 00 05 0F 0D 00", "10 06 00 00 00 06 0F 0D"}},
     setVia(&WPDeviceSettings::setConversationDynamicsReportingEnableX, false), DM_RESULT_SUCCESS, "-"},
    {"RestoreDefaultSettings", {0x0F13}, {}, {{"10 06 00 00 00 05 0F 13", "10 06 00 00 00 06 0F 13"}},
     [](WPDeviceSettings& e) { return Outcome{static_cast<IDeviceSettings&>(e).restoreDefaultSettings(), "-"}; },
     DM_RESULT_SUCCESS, "-"},
    {"SetFeatureLock", {0x0F12}, {}, {{"10 0C 00 00 00 05 0F 12 00 02 00 01 01 02", "10 06 00 00 00 06 0F 12"}},
     setFeatureLock({1, 0x102}, 2, false), DM_RESULT_SUCCESS, "-"},
    // A count of 0 clears the locks with the empty list.
    {"SetFeatureLockNone", {0x0F12}, {}, {{"10 08 00 00 00 05 0F 12 00 00", "10 06 00 00 00 06 0F 12"}},
     setFeatureLock({1}, 0, false), DM_RESULT_SUCCESS, "-"},
    // So does a null array whatever its count, and a count below 0: nothing is read.
    {"SetFeatureLockNullWithCount", {0x0F12}, {}, {{"10 08 00 00 00 05 0F 12 00 00", "10 06 00 00 00 06 0F 12"}},
     setFeatureLock({}, 2, true), DM_RESULT_SUCCESS, "-"},
    {"SetFeatureLockNegativeCount", {0x0F12}, {}, {{"10 08 00 00 00 05 0F 12 00 00", "10 06 00 00 00 06 0F 12"}},
     setFeatureLock({1}, 0xFFFFFFFF, false), DM_RESULT_SUCCESS, "-"},
    // A count no packet carries is refused unsent.
    {"SetFeatureLockTooManyForAPacket", {0x0F12}, {}, {}, setFeatureLock(std::vector<uint16_t>(2100, 1), 2100, false),
     DM_RESULT_INVALID_ARGUMENT, "-"},
    {"HeadsetConnectedState", {}, {0x0E09}, {{"10 06 00 00 00 02 0E 09", "10 07 00 00 00 03 0E 09 01"}},
     getVia(&WPDeviceSettings::getHeadsetConnectedState, false), DM_RESULT_SUCCESS, "1"},
    {"HTopSelectorOne", {}, {0x0401}, {{"10 06 00 00 00 02 04 01", "10 07 00 00 00 03 04 01 01"}},
     getVia(&WPDeviceSettings::getHTopSelector), DM_RESULT_SUCCESS, "1"},
    {"HTopSelectorTwo", {}, {0x0401}, {{"10 06 00 00 00 02 04 01", "10 07 00 00 00 03 04 01 02"}},
     getVia(&WPDeviceSettings::getHTopSelector), DM_RESULT_ERROR, "99"},
    {"SetAutoMuteCallCommandId", {0x0218}, {}, {{"10 07 00 00 00 05 02 18 01", "10 06 00 00 00 06 02 18"}},
     setVia(&WPDeviceSettings::setAutoMuteCallX, true), DM_RESULT_SUCCESS, "-"},
    {"AutoMuteCallSettingId", {}, {0x021A}, {{"10 06 00 00 00 02 02 1A", "10 07 00 00 00 03 02 1A 01"}},
     getVia(&WPDeviceSettings::getAutoMuteCallX, false), DM_RESULT_SUCCESS, "1"},
    {"MuteAlert", {}, {0x040A}, {{"10 06 00 00 00 02 04 0A", "10 08 00 00 00 03 04 0A 02 00"}}, muteAlert(),
     DM_RESULT_SUCCESS, "2,0"},
    // Checked one after the other: the first is written before the second fails.
    {"MuteAlertSecondOutOfRange", {}, {0x040A}, {{"10 06 00 00 00 02 04 0A", "10 08 00 00 00 03 04 0A 01 03"}},
     muteAlert(), DM_RESULT_ERROR, "1,99"},
    {"MuteAlertFirstOutOfRange", {}, {0x040A}, {{"10 06 00 00 00 02 04 0A", "10 08 00 00 00 03 04 0A 03 01"}},
     muteAlert(), DM_RESULT_ERROR, "99,99"},
    {"SetMuteAlert", {0x040A}, {}, {{"10 08 00 00 00 05 04 0A 02 02", "10 06 00 00 00 06 04 0A"}},
     result(&WPDeviceSettings::setMuteAlertX, uint8_t{2}, static_cast<uint8_t>(258)), DM_RESULT_SUCCESS, "-"},
    {"VoiceSilenceDetectionThree", {}, {0x0815}, {{"10 06 00 00 00 02 08 15", "10 07 00 00 00 03 08 15 03"}},
     getVia(&WPDeviceSettings::getVoiceSilenceDetectionMode), DM_RESULT_ERROR, "99"},
    {"VolumeToneZero", {}, {0x0403}, {{"10 06 00 00 00 02 04 03", "10 07 00 00 00 03 04 03 00"}},
     getVia(&WPDeviceSettings::getVolumeToneX), DM_RESULT_ERROR, "99"},
    {"VolumeToneOne", {}, {0x0403}, {{"10 06 00 00 00 02 04 03", "10 07 00 00 00 03 04 03 01"}},
     getVia(&WPDeviceSettings::getVolumeToneX), DM_RESULT_SUCCESS, "1"},
    {"VolumeToneTwo", {}, {0x0403}, {{"10 06 00 00 00 02 04 03", "10 07 00 00 00 03 04 03 02"}},
     getVia(&WPDeviceSettings::getVolumeToneX), DM_RESULT_SUCCESS, "2"},
    {"VolumeToneThree", {}, {0x0403}, {{"10 06 00 00 00 02 04 03", "10 07 00 00 00 03 04 03 03"}},
     getVia(&WPDeviceSettings::getVolumeToneX), DM_RESULT_ERROR, "99"},
    {"SetVolumeTone", {0x0403}, {}, {{"10 07 00 00 00 05 04 03 02", "10 06 00 00 00 06 04 03"}},
     setVia(&WPDeviceSettings::setVolumeToneX, uint8_t{2}), DM_RESULT_SUCCESS, "-"},
    {"MuteToneTypeThree", {}, {0x0405}, {{"10 06 00 00 00 02 04 05", "10 07 00 00 00 03 04 05 03"}},
     getVia(&WPDeviceSettings::getMuteToneType), DM_RESULT_ERROR, "99"},
    {"MuteToneThroughSlot", {}, {0x040B}, {{"10 06 00 00 00 02 04 0B", "10 07 00 00 00 03 04 0B 02"}},
     getLine(&IDeviceSettings::getMuteTone), DM_RESULT_SUCCESS, "2"},
    {"MuteToneThree", {}, {0x040B}, {{"10 06 00 00 00 02 04 0B", "10 07 00 00 00 03 04 0B 03"}},
     getX(&WPDeviceSettings::getMuteToneX), DM_RESULT_ERROR, "99"},
    {"SetMuteToneLowByte", {0x040B}, {}, {{"10 07 00 00 00 05 04 0B 01", "10 06 00 00 00 06 04 0B"}},
     setX(&WPDeviceSettings::setMuteToneX, 0x101), DM_RESULT_SUCCESS, "-"},
    // The second word is the version.
    {"FirmwareVersion", {}, {0x0A04}, {{"10 06 00 00 00 02 0A 04", "10 0A 00 00 00 03 0A 04 00 07 01 02"}},
     firmwareVersion(), DM_RESULT_SUCCESS, "258"},
    {"FirmwareVersionZero", {}, {0x0A04}, {{"10 06 00 00 00 02 0A 04", "10 0A 00 00 00 03 0A 04 FF FF 00 00"}},
     firmwareVersion(), DM_RESULT_SUCCESS, "0"},
    {"FirmwareVersionTimeOut", {}, {0x0A04}, {{"10 06 00 00 00 02 0A 04", ""}}, firmwareVersion(), DM_RESULT_SUCCESS,
     ""},
    {"FirmwareVersionNotListed", {}, {}, {}, firmwareVersion(), DM_RESULT_SUCCESS, ""},

    // --- Vellum data and DSP tuning ---
    {"SetVellumBuildCode", {0x0A03}, {}, {{"10 0A 00 00 00 05 0A 03 00 02 41 42", "10 06 00 00 00 06 0A 03"}},
     result(&WPDeviceSettings::setVellumBuildCode, kAB, 2u), DM_RESULT_SUCCESS, "-"},
    {"SetVellumSerialNumber", {0x0A01}, {}, {{"10 09 00 00 00 05 0A 01 00 01 41", "10 06 00 00 00 06 0A 01"}},
     result(&WPDeviceSettings::setVellumSerialNumber, kAB, 1u), DM_RESULT_SUCCESS, "-"},
    // Refused before anything is read or sent.
    {"SetVellumBuildCodeEmpty", {0x0A03}, {}, {}, result(&WPDeviceSettings::setVellumBuildCode, kAB, 0u),
     DM_RESULT_INVALID_ARGUMENT, "-"},
    {"SetVellumSerialNumberNull", {0x0A01}, {}, {},
     result(&WPDeviceSettings::setVellumSerialNumber, static_cast<const uint8_t*>(nullptr), 2u),
     DM_RESULT_INVALID_ARGUMENT, "-"},
    // A negative length cannot make a byte list: 1 through the barrier, nothing sent.
    {"SetVellumBuildCodeNegativeLength", {0x0A03}, {}, {},
     result(&WPDeviceSettings::setVellumBuildCode, kAB, 0xFFFFFFFFu), DM_RESULT_ERROR, "-",
     {"T KRVDeviceCore::WPDeviceSettings::setVellumBuildCode - entry",
      "D DM_xcptnet - std:: exception: a byte list of 4294967295 bytes does not fit one packet (4087 at most)",
      "T KRVDeviceCore::WPDeviceSettings::setVellumBuildCode - exit "}},
    {"SetHeadsetGorselSerialNumberNegativeLength", {0x0A15}, {}, {},
     [](WPDeviceSettings& e) { return Outcome{e.setHeadsetGorselSerialNumberX(kAB, 0xFFFFFFFFu, nullptr), "-"}; },
     DM_RESULT_ERROR, "-",
     {"T KRVDeviceCore::WPDeviceSettings::setHeadsetGorselSerialNumberX - entry",
      "D DM_xcptnet - std:: exception: a byte list of 4294967295 bytes does not fit one packet (4087 at most)",
      "T KRVDeviceCore::WPDeviceSettings::setHeadsetGorselSerialNumberX - exit "}},
    {"TuningCommandNull", {0x0301}, {}, {},
     result(&WPDeviceSettings::setDspTuningCommand, static_cast<const uint8_t*>(nullptr), 2u,
            static_cast<uint8_t*>(nullptr), static_cast<uint32_t*>(nullptr), 400u),
     DM_RESULT_ERROR, "-"},
    {"TuningCommandEmpty", {0x0301}, {}, {},
     result(&WPDeviceSettings::setDspTuningCommand, kAB, 0u, static_cast<uint8_t*>(nullptr),
            static_cast<uint32_t*>(nullptr), 400u),
     DM_RESULT_ERROR, "-"},
    {"TuningCommandNegativeLength", {0x0301}, {}, {},
     result(&WPDeviceSettings::setDspTuningCommand, kAB, 0xFFFFFFFFu, static_cast<uint8_t*>(nullptr),
            static_cast<uint32_t*>(nullptr), 400u),
     DM_RESULT_ERROR, "-",
     {"T KRVDeviceCore::WPDeviceSettings::setDspTuningCommand - entry",
      "D DM_xcptnet - std:: exception: a byte list of 4294967295 bytes does not fit one packet (4087 at most)",
      "T KRVDeviceCore::WPDeviceSettings::setDspTuningCommand - exit "}},
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Row. Without it a failing test would print the row as raw bytes, because Row has no output
// operator.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// Captures the lines written under the logger name "DeviceManager": that name
// is made a logger of its own beside the main one, which gets them too.
class DeviceManagerLines {
public:
    // Used to create the logger and again to filter the records, so both sides refer to the same
    // name.
    static constexpr const char* kName = "DeviceManager";

    // Starts from a fresh logging state, then installs the capture, then the named logger. The
    // members are optional so that they can be built after the reset; as plain members they would
    // exist before the constructor's body runs.
    DeviceManagerLines()
    {
        krvtest::resetLogging();
        capture_.emplace();
        named_.emplace(std::vector<std::string>{kName});
    }
    // Takes things down in the reverse order, the named logger while the capture is still there.
    // The resets are written out because the members would otherwise be destroyed after this body,
    // that is, after the last resetLogging, and later tests should start from the state that call
    // leaves.
    ~DeviceManagerLines()
    {
        named_.reset();
        capture_.reset();
        krvtest::resetLogging();
    }
    // Drops what was captured so far and leaves the capture running. The test uses it to separate
    // the start of the engine from the call under test.
    void clear() { capture_->clear(); }
    // Gives the captured lines in the form the rows use, for example "T
    // KRVDeviceCore::WPDeviceSettings::getDECTMode - entry".
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const auto& record : capture_->records()) {
            // The main logger receives the same messages, so without this filter a line could be
            // counted twice and lines of other components would be mixed in.
            if (record.logger != kName)
                continue;
            // Levels are numbers in steps of 10000, and the letter is found by the first upper
            // bound that holds: 10000 is D, 29999 is still I, and 40000 and above is E, which
            // takes in levels more severe than an error.
            const char level = record.level < 10000   ? 'T'
                               : record.level < 20000 ? 'D'
                               : record.level < 30000 ? 'I'
                               : record.level < 40000 ? 'W'
                                                      : 'E';
            out.push_back(std::string(1, level) + " " + record.text);
        }
        return out;
    }

private:
    // Declared before the named logger and created first, so that it is already listening when
    // that logger is set up.
    std::optional<krvtest::LogCapture> capture_;
    std::optional<krvtest::ComponentLoggers> named_;
};

// Has no state of its own. The rig and the log capture are made inside the test, so rows share
// nothing and can run alone or in any order.
class OperationTable : public ::testing::TestWithParam<Row> {};

// Runs one row: script the answers, make the call, then compare the requests, the result, the
// output and, where the row asks for it, the log.
TEST_P(OperationTable, WritesTheRequestsAndReadsTheAnswer)
{
    const Row& row = GetParam();
    // Declared before the rig and therefore destroyed after it, so the capture is in place from
    // the moment the engine is created until it is gone.
    std::optional<DeviceManagerLines> log;
    // An empty list means that the log is not checked. A row therefore cannot demand that nothing
    // is logged; it can only leave the question open.
    if (!row.log.empty())
        log.emplace();
    OperationsRig rig;
    // Sets the device up with the row's ids before the answers are queued. Operations are refused
    // or allowed by these two lists, except for the file transfers, whose rows leave both empty.
    rig.start(row.commands, row.settings);
    std::vector<std::string> expected;
    // The answers have to be queued before the call, because the operation waits for its answer
    // before it returns and leaves no moment to supply one.
    for (const Exchange& exchange : row.exchanges) {
        expected.emplace_back(exchange.request);
        // Called for a step without an answer as well, so that the queue stays in line with the
        // requests: in BandwidthDeviceSilent the first question and the second each have an empty
        // one.
        rig.answer(exchange.answer);
    }
    // Starting the engine may log under the same name. Clearing at this point limits the
    // comparison to the lines written by the call.
    if (log)
        log->clear();

    // The row's function chooses the arguments, the starting values of the outputs and the face to
    // call through, so this body is the same for a get, a set and a file transfer.
    const Outcome outcome = row.call(rig.engine());

    // Compares the complete sequence: a request too many, a missing one or a changed order fails
    // even if the result is right. With no exchanges in the row the expected list is empty and
    // nothing may have been sent.
    EXPECT_THAT(rig.takeRequests(), ::testing::ElementsAreArray(expected));
    // EXPECT and not ASSERT, so that a wrong result does not hide the output and the log, which
    // often tell why it is wrong.
    EXPECT_EQ(outcome.result, row.result);
    EXPECT_EQ(outcome.out, row.out);
    if (log)
        EXPECT_THAT(log->lines(), ::testing::ElementsAreArray(row.log));
}

// ValuesIn copies the rows, so the tests do not refer back to the table. The row's name becomes
// the end of the test's name, as in
// Wirepath/OperationTable.WritesTheRequestsAndReadsTheAnswer/ToneVolume. GoogleTest accepts
// letters, digits and underscores there and stops on a duplicate, so a new row needs a name of its
// own in that form.
INSTANTIATE_TEST_SUITE_P(Wirepath, OperationTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
