/*
 * Lists the interface paths the platform backend reports for a class, and picks the vendor and
 * product id out of such a path. The parser accepts lower-case text alone, which the listing
 * delivers, so a path from elsewhere has to be lowered before it is parsed. Matching is done by
 * hand, trying vendor parts from the left and product parts from the right.
 */
#include "devicecore/hid/device_paths.h"

#include "devicecore/logwriter/log_writer.h"
#include "devicecore/runtime/text_convert.h"
#include "platform/hid/hid_backend.h"


namespace DMUtility::WinPathUtils {

std::vector<std::wstring> get_all_device_paths(platform::hid::Guid interfaceClass)
{
    KRV_TRACE_SCOPE("DMUtility::WinPathUtils::get_all_device_paths", kLoggerPlain);
    std::vector<std::wstring> paths;
    for (auto& interface : platform::hid::activeBackend()->enumerate(interfaceClass)) {
        if (interface.installState != 0)
            continue;
        paths.push_back(krv::toLower(interface.path));
    }
    return paths;
}

} // namespace DMUtility::WinPathUtils

namespace KRVHID {

std::vector<std::wstring> hidal_get_all_paths()
{
    KRV_TRACE_SCOPE("KRVHID::hidal_get_all_paths", kLoggerPlain);
    return DMUtility::WinPathUtils::get_all_device_paths(platform::hid::kHidInterfaceClass);
}

namespace {

bool isLowerHex(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
}

// What the pattern's "." does not match.
bool isLineTerminator(wchar_t c)
{
    return c == L'\n' || c == L'\r' || c == 0x2028 || c == 0x2029;
}

size_t hexRunLength(const std::wstring& text, size_t from)
{
    size_t n = 0;
    while (from + n < text.size() && isLowerHex(text[from + n]))
        ++n;
    return n;
}

// A hex group read as a 32-bit signed long reads it: too large saturates.
uint16_t low16OfHex(const std::wstring& text, size_t from, size_t length)
{
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        const wchar_t c = text[from + i];
        value = value * 16 + static_cast<uint64_t>(c <= L'9' ? c - L'0' : c - L'a' + 10);
        // Checked after each digit, so the value is at most 0x7FFFFFFF before the next
        // multiplication and the 64-bit sum cannot overflow, however long the group is. The group
        // 1ffffffff saturates and gives 0xFFFF; 12047f stays in range and gives 0x047F.
        if (value > 0x7FFFFFFF) {
            value = 0x7FFFFFFF;
            break;
        }
    }
    return static_cast<uint16_t>(value & 0xFFFF);
}

} // namespace

uint32_t hidal_parse_vid_pid(const std::wstring& path)
{
    // The leftmost match of "vid_([0-9a-f]+)&.*pid_([0-9a-f]+)": the first
    // "vid_<hex>&", then the last "pid_<hex>" before the line ends.
    static const std::wstring kVid = L"vid_", kPid = L"pid_";
    for (size_t vid = path.find(kVid); vid != std::wstring::npos; vid = path.find(kVid, vid + 1)) {
        const size_t vidDigits = vid + kVid.size();
        const size_t vidLength = hexRunLength(path, vidDigits);
        const size_t amp = vidDigits + vidLength;
        if (vidLength == 0 || amp >= path.size() || path[amp] != L'&')
            continue;
        size_t lineEnd = amp + 1;
        while (lineEnd < path.size() && !isLineTerminator(path[lineEnd]))
            ++lineEnd;
        // Goes backwards from the line end and stops at the "&" after the vendor digits. In
        // "vid_047f&pid_0001&x&pid_" the trailing "pid_" has no digits, so the search falls back
        // to the one before it and gives 0x0001047F.
        for (size_t pid = path.rfind(kPid, lineEnd); pid != std::wstring::npos && pid > amp; pid = pid ? path.rfind(kPid, pid - 1) : std::wstring::npos) {
            const size_t pidDigits = pid + kPid.size();
            if (pidDigits > lineEnd)
                continue;
            const size_t pidLength = hexRunLength(path, pidDigits);
            if (pidLength == 0)
                continue;
            const uint16_t vendorId = low16OfHex(path, vidDigits, vidLength);
            const uint16_t productId = low16OfHex(path, pidDigits, pidLength);
            // The product id is widened to unsigned first: 0xC056 promoted to a signed int and
            // shifted by 16 would not fit.
            return (uint32_t{productId} << 16) | vendorId;
        }
    }
    return 0;
}

} // namespace KRVHID
