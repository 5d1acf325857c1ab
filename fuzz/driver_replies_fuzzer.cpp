// Device replies as the update drivers read them, one table entry a reader;
// the first byte picks the entry, the rest is the reply. Each entry checks
// its reader against the reply's layout: nothing is read past the reply's
// end, and a reply too short for what it announces counts as failed.

#include "flashmanager/drivers/gantry_protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "driver reply: %s\n", what);
    std::abort();
}

// Gantry: a long command's reply has its data length in byte 7, its status in
// byte 8 and at most 32 bytes of data from byte 9.
void gantryLong(const Bytes& reply)
{
    namespace g = flashmanager::drivers::gantry;
    const g::Reply read = g::to_structure(reply);
    const size_t announced = reply.size() > g::kLongLengthOffset
                                 ? std::min<size_t>(reply[g::kLongLengthOffset], g::kMaxData)
                                 : 0;
    if (reply.size() < g::kDataOffset || reply.size() < g::kDataOffset + announced) {
        if (read.status != g::kStatusFailed || !read.data.empty())
            fail("Gantry: a short reply is not a failure");
        return;
    }
    if (read.length != reply[g::kLongLengthOffset] || read.status != reply[g::kLongStatusOffset] ||
        read.data.size() != announced ||
        !std::equal(read.data.begin(), read.data.end(), reply.begin() + g::kDataOffset))
        fail("Gantry: the long reply's fields are not the reply's bytes");
}

// Gantry: a short command's reply has its status in byte 3.
void gantryShort(const Bytes& reply)
{
    namespace g = flashmanager::drivers::gantry;
    const uint8_t status = g::short_status(reply);
    if (status != (reply.size() > g::kShortStatusOffset ? reply[g::kShortStatusOffset] : g::kStatusFailed))
        fail("Gantry: the short reply's status is not byte 3");
    // The texts of any command and status a device names.
    if (g::to_status_text(status).empty() || g::to_command_name(reply.empty() ? 0 : reply[0]).empty())
        fail("Gantry: a name without text");
}

constexpr void (*kReaders[])(const Bytes&) = {gantryLong, gantryShort};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const Bytes reply(data + 1, data + size);
    kReaders[data[0] % std::size(kReaders)](reply);
    return 0;
}
