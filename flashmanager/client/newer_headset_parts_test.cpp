// The simulated newer headset takes the Wirepath device parts a scenario
// names, as the "wirepath" model does.

#include "sim/bus.h"
#include "sim/headset/newer_headset.h"
#include "sim/scenario.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Only the entries of the parts list differ between the two scenarios, so the exception can be put
// down to the unknown part "printer".
TEST(NewerHeadsetParts, ScenarioNamesThemAndUnknownOnesAreRefused)
{
    // Comes before either scenario is loaded, because both name newerHeadset as their model.
    sim::headset::registerNewerHeadsetModel();
    sim::Bus bus;
    sim::loadScenarioText(bus, R"({"devices": [{"productId": "0xAC40", "model": "newerHeadset",
        "descriptor": "06 A2 FF 09 01 A1 01 85 01 15 00 26 FF 00 75 08 95 0F 09 BE 81 02 09 BE 91 02 C0",
        "modelOptions": {"parts": ["callRouting", "deviceManagement", "fileStore"]}}]})");
    ASSERT_EQ(bus.devices().size(), 1u);

    // A second bus keeps the refused scenario apart from the device already on the first.
    sim::Bus refused;
    EXPECT_THROW(sim::loadScenarioText(refused, R"({"devices": [{"productId": "0xAC40", "model": "newerHeadset",
        "descriptor": "06 A2 FF 09 01 A1 01 85 01 15 00 26 FF 00 75 08 95 0F 09 BE 81 02 09 BE 91 02 C0",
        "modelOptions": {"parts": ["printer"]}}]})"),
                 std::exception);
}

} // namespace
