/*
 * Runs the unload protocol through agreement, refusal, a null export and a missing one, and checks
 * that the library is freed once or not at all.
 */
#include "devicecore/manager/handler_module.h"

#include <gtest/gtest.h>

namespace {

using KRVDeviceCore::HandlerModule;

bool agree() { return true; }
bool refuse() { return false; }
void otherExport() {}

// tryUnload casts the pointer back to bool (*)() before calling it, and that round trip keeps the
// function's value.
auto asExport(bool (*function)()) { return reinterpret_cast<HandlerModule::ExportedFunction>(function); }

TEST(HandlerModule, UnloadsOnlyWhenCanUnloadAgrees)
{
    const struct {
        const char* name;
        bool hasCanUnload;
        bool (*canUnload)();
        int result;
    } cases[] = {
        {"agrees", true, agree, 0},
        {"refuses", true, refuse, -1},
        {"null export", true, nullptr, -1},
        {"no export", false, nullptr, -1},
    };
    for (const auto& c : cases) {
        int freed = 0;
        HandlerModule module([&] { ++freed; });
        module.addExport("Other", otherExport);
        if (c.hasCanUnload)
            module.addExport("CanUnload", asExport(c.canUnload));
        // Taken before the unload, because a successful one empties the map and findExport could
        // no longer give the cell whose function must be null.
        auto other = module.findExport("Other");
        EXPECT_EQ(c.result, module.tryUnload()) << c.name;
        EXPECT_EQ(c.result == 0 ? 1 : 0, freed) << c.name;
        EXPECT_EQ(c.result != 0, module.isLoaded()) << c.name;
        // A cell held elsewhere sees the export cleared once the library is gone.
        EXPECT_EQ(c.result == 0, other->function == nullptr) << c.name;
        EXPECT_EQ(c.result == 0, module.findExport("Other") == nullptr) << c.name;
    }
}

} // namespace
