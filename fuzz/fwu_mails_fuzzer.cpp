// Fuzz target of the FWU update object's receive side. The first byte picks
// the flags, the report size and how far a well-formed exchange with device 0
// goes first (states 0 to 5: off, enabling, enabled, updating, verifying,
// completing) over a generated .fwu and .fws; the rest is a sequence of
// operations: a report into the reassembly (length byte, bytes), a raw mail
// into ApiFwuAxdIndOld (length byte, bytes), a timer expiry, a flush of the
// sending queue. Checks that every report sent is exactly the report size and
// every percentage lies in 0..100.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "flashmanager/drivers/fwu/fwu_api.h"
#include "flashmanager/drivers/fwu/fwu_log.h"
#include "flashmanager/drivers/fwu/fwu_test_files.h"
#include "fuzz/scratch_folder.h"

using namespace flashmanager::drivers::fwu;
using Bytes = std::vector<uint8_t>;

namespace {

struct Checker : FwuEvents {
    size_t reportSize = 64;
    void Status(int, int, unsigned) override {}
    void Progress(int, int, unsigned, int percent) override
    {
        if (percent < 0 || percent > 100)
            std::abort();
    }
    void TxReport(const void*, int length) override
    {
        if (size_t(length) != reportSize)
            std::abort();
    }
};

void put32(Bytes& m, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m.push_back(uint8_t(v >> (8 * i)));
}

const uint8_t kModuleDate[5] = {0x24, 0x01, 0x02, 0x03, 0x04};

// Files the exchange can match: a .fwu for device 0x1234 over 0..0x300 and a .fws.
struct Files {
    krvfuzz::ScratchFolder folder{"krv-fwu-mails-fuzz"};
    std::string fwu, fws;
    Files()
    {
        const std::string base = (folder.path / "input").string();
        testfiles::ImageSpec lo;
        lo.size = 0x300;
        lo.deviceId = 0x1234;
        const uint8_t date[5] = {0x25, 0x01, 0x01, 0x00, 0x00};
        std::copy(date, date + 5, lo.linkDate);
        lo.blocks = {{0x000, Bytes(0x100, 0x11)}, {0x100, Bytes(0x180, 0x22)}, {0x280, Bytes(0x80, 0x33)}};
        testfiles::ImageSpec hi = lo;
        hi.deviceId = 0x9999;
        fwu = base + ".fwu";
        fws = base + ".fws";
        testfiles::writeFile(fwu, testfiles::buildFwu(lo, hi));
        testfiles::writeFile(fws, testfiles::buildFws({}));
    }
};

Bytes deviceMail(uint16_t primitive, bool withContext)
{
    Bytes m = {uint8_t(primitive), uint8_t(primitive >> 8)};
    if (primitive == 0x4F02) { // notify: present, device 0, id, offset, mode, LinkDate, range
        m.push_back(1);
        m.push_back(0);
    } else {
        m.push_back(0);
    }
    if (withContext) {
        put32(m, 1); // the first context the update object numbers
        put32(m, 0);
        put32(m, 0x300);
        return m;
    }
    put32(m, 0x1234);
    put32(m, 0);
    m.push_back(0);
    m.insert(m.end(), kModuleDate, kModuleDate + 5);
    put32(m, 0);
    put32(m, 0x300);
    return m;
}

void mail(FwuApi& api, const Bytes& m) { api.ApiFwuAxdIndOld(m.data(), m.size()); }

void driveTo(FwuApi& api, int state)
{
    if (state >= 1)
        api.SetMode(true);
    if (state >= 2)
        mail(api, {0x01, 0x4F, 0x00});
    if (state >= 3) {
        mail(api, deviceMail(0x4F02, false));
        mail(api, deviceMail(0x4F05, false));
    }
    if (state >= 4)
        mail(api, deviceMail(0x4F09, true)); // the CRC of the whole image
    if (state >= 5) {
        Bytes complete = {0x0B, 0x4F};
        put32(complete, 1);
        mail(api, complete);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Files files = [] {
        setFwuLogPath("/dev/null");
        return Files();
    }();
    if (size == 0)
        return 0;
    const uint8_t setup = data[0];
    Checker checker;
    const size_t sizes[4] = {64, 16, 5, 255};
    checker.reportSize = sizes[(setup >> 3) & 3];
    FwuApi api(&checker, (setup & 0x40) ? FWUAPI_FLAG_DUMP_UNKNOWN | FWUAPI_FLAG_REPEAT : 0);
    api.SetReportInfo(4, uint8_t(checker.reportSize));
    api.setFile(files.fwu.c_str());
    api.setFile((setup & 0x80) ? files.fws.c_str() : files.fwu.c_str());
    driveTo(api, setup % 6);
    size_t at = 1;
    while (at < size) {
        const uint8_t op = data[at++];
        switch (op & 3) {
        case 0:
        case 1: {
            size_t length = 0;
            if (at < size) {
                length = data[at];
                ++at;
                length = std::min(length, size - at);
            }
            if (op & 1)
                api.ApiFwuAxdIndOld(data + at, length);
            else
                api.RxDeviceReport(data + at, length, checker.reportSize);
            at += length;
            break;
        }
        case 2: api.TimerExpired(); break;
        default: api.FlushTx(); break;
        }
    }
    api.Close();
    return 0;
}
