// SimDriverRig's update through FlashManager, apart from the rig so that only
// the programs that run one link the manager's archive test support.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "flashmanager/drivers/sim_driver_rig.h"
#include "flashmanager/manager/archive_test_support.h"
#include "flashmanager/manager/flash_manager.h"
#include "flashmanager/manager/update_callback_recorder.h"
#include "flashmanager/manager/update_test_support.h"

namespace krvtest::drivers {

namespace fs = std::filesystem;

namespace {

// Records the calls and lets the rig wait for the final one.
class UpdateCaller : public krvtest::update::CallbackRecorder {
public:
    // The base class records the call before ended() wakes the waiter, so once waitEnd() returns
    // true the final call is already in the recorded list.
    void DFU_Failed() override
    {
        CallbackRecorder::DFU_Failed();
        ended();
    }
    void DFU_Completed() override
    {
        CallbackRecorder::DFU_Completed();
        ended();
    }
    // Returns false when 60 seconds pass without a final callback. The predicate reads the
    // counter, so an end that came before the wait began is still seen at once.
    bool waitEnd()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return ends_ > 0; });
    }

private:
    // The counter changes under the mutex, and the inner block lets go of it before the
    // notification, so the woken thread does not run into a lock still held here.
    void ended()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++ends_;
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int ends_ = 0;
};

// Gives four upper-case digits with leading zeros: 0x0170 becomes "0170". A uint16_t needs no more
// than four, so text and its terminator fit in the 8 bytes.
std::string hex4(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%04X", value);
    return text;
}

} // namespace

// Compares whole strings: "Started 1" is not counted when the caller asks for "Started".
int SimDriverRig::UpdateRun::count(const std::string& call) const
{
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

SimDriverRig::UpdateRun SimDriverRig::update(const std::string& driver, uint16_t pid, const std::string& type,
                                             const std::vector<uint8_t>& image, uint32_t retries,
                                             const flashmanager::DFUConfiguration& configuration,
                                             const std::string& filename)
{
    // Shared by every call in the process, so each update writes an archive of its own name:
    // update1.zip, then update2.zip.
    static int updates = 0;
    const fs::path config = root_ / "common" / "Korvane" / "Calder" / "Config" / "dfu.config";
    std::string corrupt;
    // A pid of 0 means no corrupt entry: the JSON then has no "Corrupt" object at all.
    if (configuration.corrupt.pid)
        corrupt = R"(, "Corrupt": {"VID": "0x)" + hex4(configuration.corrupt.vid) + R"(", "PID": "0x)" +
                  hex4(configuration.corrupt.pid) + R"(", "Page": "0x)" + hex4(configuration.corrupt.page) + R"("})";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the reset below. Each handler names the same driver.
    std::ofstream(config) << R"({"devices": [{"PID": "0x)" << hex4(pid) << R"(", "DFUHandlers": {"USB": ")"
                          << driver << R"(", "Base": ")" << driver << R"(", "Headset": ")" << driver
                          << R"(", "Tuning": ")" << driver << R"(", "PIC": ")" << driver
                          << R"("}, "SupportedOS": ["linux"])" << corrupt << "}]}";
    flashmanager::testhooks::resetDfuConfiguration();
    const fs::path archive = root_ / ("update" + std::to_string(++updates) + ".zip");
    // The rule and the second archive entry must carry the same filename, since that is what ties
    // the component to its image.
    archivetest::writeZip(archive, {{"rules.json", R"({"version": "1.0", "components": [{"pid": ")" + hex4(pid) +
                                                       R"(", "type": ")" + type +
                                                       R"(", "transport": "usb", "filename": ")" + filename +
                                                       R"(", "version": ")" + componentVersion + R"("}]})"},
                                    {filename, std::string(image.begin(), image.end())}});
    krvtest::update::takeLog();

    UpdateRun run;
    UpdateCaller caller;
    auto* manager = new flashmanager::FlashManager();
    // Stands in for the wait for a replug and answers true at once, whatever the time-out.
    manager->setReplugWaitForTests([](flashmanager::ManualResetEvent&, int32_t) { return true; });
    manager->RegisterCallback(&caller);
    manager->SetRetries(retries);
    manager->SetVersionCheck(false);
    // Only the result 9 is treated as a started update; after any other there is no final callback
    // to wait for.
    run.started = manager->StartDFU(archive.string(), "", 0);
    if (run.started == 9)
        run.ended = caller.waitEnd();
    // A run that never ended is cancelled; the manager's worker and callback
    // thread end with it.
    if (!run.ended)
        manager->CancelDFU();
    // The caller lives on this stack, so it is unregistered before the manager is released, and
    // its calls are read after both.
    manager->UnregisterCallback(&caller);
    manager->Release();
    run.calls = caller.calls();
    fs::remove(archive);
    flashmanager::testhooks::resetDfuConfiguration();
    endRun();
    return run;
}

} // namespace krvtest::drivers
