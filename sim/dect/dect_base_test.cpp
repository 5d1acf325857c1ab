// The DECT base's return after it left the bus at a step: what it owes the
// host, and when.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/bus.h"
#include "sim/dect/dect_base.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A mail in the one 64-byte output report it fits.
Bytes mailReport(const Bytes& mail)
{
    Bytes report(64, 0);
    report[0] = 4;
    report[1] = 0x20;
    report[2] = uint8_t(mail.size());
    std::copy(mail.begin(), mail.end(), report.begin() + 3);
    return report;
}

const Bytes kEnable = {0x00, 0x4F, 0x01, 0x07};

// The first report of a mail the base sent: {4, 0x20, length, mail...}.
Bytes mailOf(const Bytes& report)
{
    if (report.size() < 3 || report[0] != 4 || report[1] != 0x20)
        return {};
    return Bytes(report.begin() + 3, report.begin() + 3 + std::min<size_t>(report[2], report.size() - 3));
}

// The base leaves at the enable, comes back, and is read again only when
// the host gets to it, however late: until a reader opens and the host
// answers, the base is busy (a test's clock stands still), the reader gets
// the reset indication as it opens, again until a mail comes, and the host's
// mail ends it.
TEST(DectBase, ABaseBackOnTheBusOwesItsResetIndicationUntilTheHostAnswers)
{
    auto bus = std::make_shared<sim::Bus>();
    sim::dect::DectSwitches switches;
    switches.productId = 0x0AC1;
    switches.unplugAt = sim::dect::DectStep::Enable;
    auto base = std::make_shared<sim::dect::DectBase>(bus, switches);
    auto device = base->plug();
    device->receive(sim::Operation::Write, mailReport(kEnable));
    device->waitIdle();
    bus->waitForRestarts(); // gone and back
    ASSERT_NE(device->generation(), 0u);
    EXPECT_EQ(base->resets(), 1);

    // No reader yet: owed, so not quiet.
    EXPECT_FALSE(bus->quiet());

    auto reader = device->openInputQueue();
    ASSERT_GE(reader->size(), 1u); // at once, as the reader opens
    Bytes report;
    const Bytes resetInd = {0x01, 0x40, 0x00};
    ASSERT_EQ(reader->pop(report), sim::InputQueue::Wait::Report);
    EXPECT_EQ(mailOf(report), resetInd);
    // Lost on the way to a listener that is not there yet: it comes again.
    ASSERT_EQ(reader->pop(report), sim::InputQueue::Wait::Report);
    EXPECT_EQ(mailOf(report), resetInd);

    device->closeInputQueue(reader);
    reader.reset();
    device->receive(sim::Operation::Write, mailReport(kEnable));
    device->waitIdle();
    EXPECT_TRUE(bus->quiet());
    bus->unplug(device);
}

} // namespace
