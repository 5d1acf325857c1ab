// The serial-port lister's reading of a USB device's "product" file and the
// port search over the names it gives:
// - a port's name is the file's first line (or the tty when that is empty),
//   every well-formed sequence kept, then " (<tty>)": one line, ending in the
//   port's own tty;
// - the search for a product finds a port only through that port's own tty
//   ("<product> (<tty>)" in its name): a device that puts another port's tty
//   into its product string never draws the search to itself, and the port
//   found is /dev/<its tty>;
// - the walk over a folder laid out as /sys/class/tty lists exactly the ttys
//   whose "device" leads somewhere, each named as above from the "product"
//   file of the nearest folder among its device's own and the five above it
//   (through the links, as the kernel's are), else from its tty: a tty
//   without a device (a console) and one whose link leads nowhere are left
//   out.
//
// Input: the product file, shown by two ports: ttyUSB0 (listed first) and
// ttyACM3. The search looks for "Korvane Tamber". The walk's folder is made
// of the same text: a chain of eight device folders d0/d1/.../d7, and each
// line (eight at most) one tty "ttyW<n>", its first byte the shape: bits
// 0-2 the level of the chain its device is, bits 3-4 its "device" (a link
// to that level, none, a link to nothing, a folder of its own), bit 5 the
// level's folder gets a "product" file of the rest of the line, bit 6 a
// second line follows in that file.

#include "flashmanager/client/system_utils.h"
#include "platform/serial/port_lister.h"

#include "fuzz/scratch_folder.h"
#include "fuzz/utf8_model.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

namespace fs = std::filesystem;

constexpr int kLevels = 8;

// Writes a file of the made-up sysfs.
void writeFile(const fs::path& file, std::string_view text)
{
    if (!krvfuzz::writeFile(file, text))
        fail("cannot write the walk's folder");
}

fs::path level(const fs::path& root, int depth)
{
    fs::path folder = root / "devices";
    for (int k = 0; k <= depth; ++k)
        folder /= "d" + std::to_string(k);
    return folder;
}

// Lays out the folder; the product file text (empty: none) of each tty the
// walk must list.
std::map<std::string, std::string> layOut(const fs::path& root, std::string_view text)
{
    fs::create_directories(level(root, kLevels - 1));
    std::vector<std::optional<std::string>> products(kLevels);
    struct Tty {
        std::string name;
        int level;
        int device;
    };
    std::vector<Tty> ttys;
    while (!text.empty() && ttys.size() < 8) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty())
            continue;
        const auto shape = static_cast<uint8_t>(line[0]);
        line.remove_prefix(1);
        const Tty tty{"ttyW" + std::to_string(ttys.size()), shape & 7, shape >> 3 & 3};
        if (shape & 0x20) {
            std::string product(line);
            product += (shape & 0x40) ? "\nsecond line\n" : "\n";
            writeFile(level(root, tty.level) / "product", product);
            products[tty.level] = product;
        }
        ttys.push_back(tty);
    }
    std::map<std::string, std::string> expected;
    for (const Tty& tty : ttys) {
        const fs::path folder = root / "class" / "tty" / tty.name;
        fs::create_directory(folder);
        std::string relative = "../../..";
        switch (tty.device) {
        case 0:
            for (const auto& part : fs::relative(level(root, tty.level), root))
                relative += "/" + part.string();
            fs::create_directory_symlink(relative, folder / "device");
            expected[tty.name].clear();
            for (int k = tty.level; k >= 0 && k > tty.level - 6; --k)
                if (products[k]) {
                    expected[tty.name] = *products[k];
                    break;
                }
            break;
        case 1: break;
        case 2: fs::create_directory_symlink(relative + "/devices/gone", folder / "device"); break;
        case 3:
            fs::create_directory(folder / "device");
            expected[tty.name].clear();
            break;
        }
    }
    return expected;
}

void checkWalk(std::string_view text)
{
    // The made-up sysfs, emptied for each input. Its class and device
    // folders lie five empty folders deep, so that no search climbs out of
    // the target's folder.
    static const krvfuzz::ScratchFolder folder("krv-serial-walk");
    const fs::path root = folder.path / "s" / "y" / "s" / "f" / "s";
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::create_directories(root / "class" / "tty");
    const auto expected = layOut(root, text);
    const auto ports = platform::serial::listSysfsPortsIn((root / "class" / "tty").string());
    if (ports.size() != expected.size())
        fail("the walk lists other ttys than those with a device");
    for (const auto& port : ports) {
        const auto product = expected.find(port.tty);
        if (product == expected.end() || !port.node.empty())
            fail("the walk lists a tty without a device, or with a node of its own");
        checkName(product->second, port.tty, port.name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kLongestProductFile)
        return 0;
    const std::string_view product(reinterpret_cast<const char*>(data), size);
    checkWalk(product);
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
