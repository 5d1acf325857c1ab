// The serial-port lister's reading of a USB device's "product" file and the
// port search over the names it gives:
// - a port's name is the file's first line (or the tty when that is empty),
//   every well-formed sequence kept, then " (<tty>)": one line, ending in the
//   port's own tty;
// - the search for a product finds a port only through that port's own tty
//   ("<product> (<tty>)" in its name): a device that puts another port's tty
//   into its product string never draws the search to itself, and the port
//   found is /dev/<its tty>.
//
// Input: the product file, shown by two ports: ttyUSB0 (listed first) and
// ttyACM3. The search looks for "Korvane Tamber".

#include "flashmanager/client/system_utils.h"
#include "platform/serial/port_lister.h"

#include "fuzz/utf8_model.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "serial ports: %s\n", what);
    std::abort();
}

// A USB string descriptor holds at most 126 UTF-16 units: the kernel's
// product file at most three bytes for each and a line end.
constexpr size_t kLongestProductFile = 126 * 3 + 1;

std::u32string withoutReplacements(std::u32string text)
{
    std::erase(text, char32_t{0xFFFD});
    return text;
}

void checkName(std::string_view product, const std::string& tty, const std::wstring& name)
{
    std::string_view line = product.substr(0, product.find('\n'));
    if (line.empty())
        line = tty;
    const std::wstring ending = L" (" + std::wstring(tty.begin(), tty.end()) + L")";
    if (!name.ends_with(ending))
        fail("a port's name does not end in its own tty");
    const std::wstring shown = name.substr(0, name.size() - ending.size());
    if (withoutReplacements(std::u32string(shown.begin(), shown.end())) !=
        withoutReplacements(utf8model::decode(line, false)))
        fail("a port's name is not its product's first line");
    if (utf8model::wellFormed(line) && std::u32string(shown.begin(), shown.end()) != utf8model::decode(line, false))
        fail("a well-formed product string is changed");
    if (shown.find(L'\n') != std::wstring::npos)
        fail("a port's name holds a line end");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kLongestProductFile)
        return 0;
    const std::string_view product(reinterpret_cast<const char*>(data), size);
    const std::vector<platform::serial::SerialPort> ports = {
        {platform::serial::portName(product, "ttyUSB0"), "ttyUSB0", {}},
        {platform::serial::portName(product, "ttyACM3"), "ttyACM3", {}},
    };
    for (const auto& port : ports)
        checkName(product, port.tty, port.name);

    platform::serial::testhooks::setPortLister([&ports] { return ports; });
    std::wstring found;
    const bool any = korvane::utility::System::FindSerialPort(found, L"Korvane Tamber");
    platform::serial::testhooks::setPortLister({});
    std::wstring expected;
    if (ports[0].name.find(L"Korvane Tamber (ttyUSB0)") != std::wstring::npos)
        expected = L"/dev/ttyUSB0";
    else if (ports[1].name.find(L"Korvane Tamber (ttyACM3)") != std::wstring::npos)
        expected = L"/dev/ttyACM3";
    if (any != !expected.empty() || found != expected)
        fail(expected.empty() ? "the search finds a port whose own tty is not named with the product"
                              : "the search misses the port or takes another one");
    return 0;
}
