// The Wirepath engine used from several threads at once (also run under
// ThreadSanitizer).

#include "devicecore/wirepath/wp_device_settings.h"

#include "devicecore/wirepath/wp_engine_test_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace KRVDeviceCore;
using krvtest::EngineRig;
using sim::wirepath::Bytes;
using sim::wirepath::Metadata;

// Raising this count means adding ids to kIds, since missing entries would be zero, and extending
// the index lists in the metadata below.
constexpr int kThreads = 4;
constexpr int kRounds = 25;
// One setting per thread, each holding a value of its own.
constexpr uint16_t kIds[kThreads] = {0x0F0F, 0x0F52, 0x0F53, 0x1100};

TEST(WirepathEngineThreads, ConcurrentRequestsEachGetTheirOwnAnswer)
{
    EngineRig rig({.virtualTime = false});
    Metadata m;
    m.settings = {kIds[0], kIds[1], kIds[2], kIds[3]};
    m.commands = {kIds[0], kIds[1], kIds[2], kIds[3]};
    m.events = {0x0F0A};
    rig.device().setMetadata(m);
    ASSERT_EQ(rig.engine().InitDevice(), DM_RESULT_SUCCESS);
    // The two bytes are the value in big-endian order, so thread 2 stores 00 03 and must later
    // read back 3. A value that belongs to another thread is therefore recognisable.
    for (int t = 0; t < kThreads; ++t)
        rig.device().setSetting(kIds[t], {0x00, static_cast<uint8_t>(t + 1)});

    std::atomic<int> wrong{0};
    std::atomic<bool> stop{false};
    // Events keep arriving between the answers, so the engine has to file both kinds of packet
    // while four exchanges are waiting.
    std::thread events([&] {
        while (!stop) {
            rig.device().sendEvent(0x0F0A, {0x01});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                WPPacket request = WPDeviceSettings::makeRequest(nullptr, kWPGetSetting, kIds[t]);
                // The answer is read from the same packet object that carried the request. The
                // elements are looked at only after success, because || stops at the first
                // failure.
                if (rig.engine().Response(request) != DM_RESULT_SUCCESS ||
                    wp_element_u16(request.element(0)) != kIds[t] || wp_element_u16(request.element(1)) != t + 1)
                    ++wrong;
                WPPacket set = WPDeviceSettings::makeRequest(nullptr, kWPPerformCommand, kIds[t]);
                set.addElement(makeValueElement(static_cast<unsigned short>(t + 1)));
                if (rig.engine().Request(set) != DM_RESULT_SUCCESS)
                    ++wrong;
            }
        });
    }
    for (auto& w : workers)
        w.join();
    // The workers are joined first, so events flow during every exchange. The flag must be set
    // before the join below, or the event loop would never end.
    stop = true;
    events.join();

    EXPECT_EQ(wrong, 0);
    // The count must be exactly 25 for each id, so a lost request fails the test just as a
    // repeated one does.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(rig.device().requestCount(2, kIds[t]), static_cast<size_t>(kRounds));
}

// Sends that take no request lock still leave packet by packet: the reports
// of one packet are never mixed with another's.
TEST(WirepathEngineThreads, ReportsOfOnePacketStayTogether)
{
    EngineRig rig({.virtualTime = false});
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                WPPacket p;
                p.type.value = kWPPacketFileTransfer;
                p.messageType = 1;
                p.addElement(makeValueElement(static_cast<unsigned short>(0x0006)));
                // The payload is filled with the sender's index, which lets the check below tell
                // whose data a report carries.
                p.addElement(makeValueElement(std::vector<unsigned char>(150, static_cast<unsigned char>(t))));
                rig.engine().FileTransferNoResponse(p);
            }
        });
    }
    for (auto& s : senders)
        s.join();

    const auto reports = rig.endpoint().outputReports();
    // Each packet takes three reports, so 4 threads times 25 rounds gives 300. A different payload
    // or report length would change the 3 here and in the loop.
    ASSERT_EQ(reports.size(), static_cast<size_t>(kThreads * kRounds * 3));
    for (size_t i = 0; i < reports.size(); i += 3) {
        for (size_t k = 0; k < 3; ++k) {
            // Segments must run 1, 2, 3 within each group. Two interleaved packets would give 1, 1
            // and fail at k = 1.
            EXPECT_EQ(reports[i + k][1], k + 1);
            EXPECT_EQ(reports[i + k][2], 3);
        }
        // The last report's first data bytes belong to the same sender.
        EXPECT_EQ(reports[i + 2][3], reports[i + 1][3]);
    }
    EXPECT_EQ(rig.device().unreadableCount(), 0u);
}

} // namespace
