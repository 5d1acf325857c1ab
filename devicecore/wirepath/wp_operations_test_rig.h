#pragma once

// Test rig of the setting and command operations: the engine's test rig
// (wp_engine_test_rig.h) with a device that answers each request from a script
// of literal messages, and the requests the engine wrote, read back from its
// output reports as whole messages.

#include "devicecore/wirepath/wp_engine_test_rig.h"
#include "devicecore/wirepath/wp_test_bytes.h"
#include "sim/wirepath/wirepath_feature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace krvtest {

// Answers every get, command and file-transfer request with the next scripted
// message (hex text; an empty text: no answer at all).
class ScriptedAnswers final : public sim::wirepath::WirepathFeature {
public:
    void push(std::string hex)
    {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(hex));
    }

    bool onRequest(const sim::wirepath::SimMessage&, std::vector<sim::wirepath::SimMessage>& answers) override
    {
        std::lock_guard lock(mutex_);
        if (script_.empty())
            return true;
        const std::string hex = script_.front();
        script_.pop_front();
        if (hex.empty())
            return true;
        const WPByteQueue queue = wptest::hexQueue(hex);
        const sim::wirepath::Bytes bytes(queue.begin(), queue.end());
        auto message = sim::wirepath::SimMessage::decode(bytes);
        EXPECT_TRUE(message) << "scripted answer does not read: " << hex;
        if (message)
            answers.push_back(*message);
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<std::string> script_;
};

class OperationsRig {
public:
    explicit OperationsRig(const EngineRigOptions& options = {}) : rig_(options) {}

    KRVDeviceCore::WPDeviceSettings& engine() { return rig_.engine(); }
    sim::wirepath::WirepathDevice& device() { return rig_.device(); }
    EngineRig& base() { return rig_; }

    // Negotiates with the device, which lists these ids; from then on every
    // request is answered from the script.
    void start(std::vector<uint16_t> commands, std::vector<uint16_t> settings)
    {
        sim::wirepath::Metadata metadata;
        metadata.commands = std::move(commands);
        metadata.settings = std::move(settings);
        startWith(std::move(metadata), script_);
    }

    // Negotiates with the device and adds `feature` to it.
    void startWith(sim::wirepath::Metadata metadata, std::shared_ptr<sim::wirepath::WirepathFeature> feature)
    {
        rig_.device().setMetadata(std::move(metadata));
        ASSERT_EQ(rig_.engine().InitDevice(), DM_RESULT_SUCCESS);
        rig_.settle();
        if (feature)
            rig_.device().addFeature(std::move(feature));
        mark_ = rig_.endpoint().outputReports().size();
    }

    void answer(std::string hex) { script_->push(std::move(hex)); }

    // The messages the engine wrote since the start or the last call, as hex.
    std::vector<std::string> takeRequests()
    {
        const auto reports = rig_.endpoint().outputReports();
        std::vector<std::string> requests;
        sim::wirepath::SegmentJoiner joiner;
        for (size_t i = mark_; i < reports.size(); ++i) {
            auto message = joiner.add(reports[i]);
            if (!message || message->size() < 2)
                continue;
            const size_t length = (static_cast<size_t>((*message)[0] & 0x0F) << 8) | (*message)[1];
            message->resize(std::min(message->size(), length + 2));
            requests.push_back(wptest::hexOf(WPByteQueue(message->begin(), message->end())));
        }
        mark_ = reports.size();
        return requests;
    }

    void settle() { rig_.settle(); }

private:
    EngineRig rig_;
    std::shared_ptr<ScriptedAnswers> script_ = std::make_shared<ScriptedAnswers>();
    size_t mark_ = 0;
};

} // namespace krvtest
