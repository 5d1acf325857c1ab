/*
 * Walks the class folder once and makes a record for each entry whose device uevent holds a
 * readable HID_ID line, without opening any device node.
 */
#include "platform/hid/hidraw_nodes.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace platform::hid {

namespace fs = std::filesystem;

std::vector<HidrawNode> listHidrawNodes(const std::string& classFolder, const std::string& devFolder)
{
    std::vector<HidrawNode> nodes;
    std::error_code ec;
    // An error ends the walk without throwing, so a missing class folder gives an empty list.
    for (fs::directory_iterator it(classFolder, ec), end; !ec && it != end; it.increment(ec)) {
        // HID_ID=<bus>:<vendor>:<product>, each in hex.
        std::ifstream uevent(it->path() / "device" / "uevent");
        std::string line;
        unsigned bus = 0, vendor = 0, product = 0;
        bool found = false;
        while (!found && std::getline(uevent, line))
            found = std::sscanf(line.c_str(), "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3;
        // %x takes more than 16 bits; without this test the casts below would cut 12345 to 2345.
        if (!found || vendor > 0xFFFF || product > 0xFFFF)
            continue;
        HidrawNode node;
        node.devnode = (fs::path(devFolder) / it->path().filename()).string();
        node.vendorId = static_cast<uint16_t>(vendor);
        node.productId = static_cast<uint16_t>(product);
        node.openable = ::access(node.devnode.c_str(), R_OK | W_OK) == 0;
        nodes.push_back(std::move(node));
    }
    // Directory order is unspecified. Sorting by text puts hidraw10 before hidraw2.
    std::sort(nodes.begin(), nodes.end(), [](auto& a, auto& b) { return a.devnode < b.devnode; });
    return nodes;
}

} // namespace platform::hid
