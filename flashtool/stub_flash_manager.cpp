// A stand-in for libFlashManager.so in FlashTool's tests. It exports the same
// FlashManager_create alias and replays a script read from "stub_script.txt"
// beside the library file; every call it gets is appended to
// "stub_journal.txt" there. StartDFU on an archive it can read keeps a copy
// of the bytes it read then as "stub_archive.bin" there.
//
// Script lines (any order; the callback lines are replayed in order):
//   create null | register false | start CODE | sync | log FUNCTION MESSAGE...
//   started COUNT | progress TYPE PERCENT | error PHASE [TYPE PID] | action KIND PID
//   completed | failed | hold | hang | report TEXT
// "log" writes MESSAGE (the rest of the line) under FUNCTION through the log
// callback of FlashManager_create as StartDFU begins; "sync" replays the
// callbacks before StartDFU returns; "hold" waits there for
// a byte on standard input (or its end), so a test decides when an update
// goes on; "hang" stops the replay there for good, as a driver that keeps
// running would (the process must then be ended from outside); "report"
// logs TEXT (the rest of the line) through the log callback as the manager
// logs a driver's report.

#include <dlfcn.h>
#include <unistd.h>

#include <boost/dll/alias.hpp>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "flashmanager/manager/flash_manager_interfaces.h"

namespace {

using namespace flashmanager;

std::filesystem::path ownFolder()
{
    Dl_info info{};
    ::dladdr(reinterpret_cast<void*>(&ownFolder), &info);
    return std::filesystem::path(info.dli_fname ? info.dli_fname : "").parent_path();
}

struct Script {
    bool createNull = false;
    bool registerFails = false;
    bool sync = false;
    int startCode = 9;
    std::vector<std::vector<std::string>> callbacks;
    std::vector<std::pair<std::string, std::string>> logLines; // function, message
};

Script readScript()
{
    Script script;
    std::ifstream file(ownFolder() / "stub_script.txt");
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::vector<std::string> parts;
        for (std::string word; words >> word;)
            parts.push_back(word);
        if (parts.empty())
            continue;
        if (parts[0] == "report")
            parts = {"report", line.substr(line.find("report") + 7)};
        if (parts[0] == "create")
            script.createNull = true;
        else if (parts[0] == "register")
            script.registerFails = true;
        else if (parts[0] == "sync")
            script.sync = true;
        else if (parts[0] == "start")
            script.startCode = std::stoi(parts.at(1));
        else if (parts[0] == "log" && parts.size() > 2)
            script.logLines.emplace_back(parts[1], line.substr(line.find(parts[1]) + parts[1].size() + 1));
        else
            script.callbacks.push_back(parts);
    }
    return script;
}

void journal(const std::string& line)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::ofstream(ownFolder() / "stub_journal.txt", std::ios::app) << line << "\n";
}

class StubManager final : public IFlashManager {
public:
    StubManager(Script script, LogWriterProxy log) : script_(std::move(script)), log_(log) {}

    void Release() override
    {
        journal("Release");
        if (replay_.joinable())
            replay_.join();
        delete this;
    }
    int StartDFU(const std::string& archive, const std::string& rules, uint16_t language) override
    {
        journal("StartDFU " + archive + "|" + rules + "|" + std::to_string(language));
        for (const auto& [function, message] : script_.logLines)
            if (log_)
                log_(5, message.c_str(), function.c_str(), "FlashManager");
        if (std::ifstream file{archive, std::ios::binary})
            std::ofstream(ownFolder() / "stub_archive.bin", std::ios::binary) << file.rdbuf();
        if (script_.startCode != 9)
            return script_.startCode;
        replay_ = std::thread([this] { replay(); });
        if (script_.sync)
            replay_.join();
        return 9;
    }
    std::set<uint16_t> GetDeviceRecoveryList() override { return {}; }
    std::set<uint16_t> GetBrickedDeviceList() override { return {}; }
    void ContinueDFU() override { journal("ContinueDFU"); }
    void SetRetries(uint32_t retries) override { journal("SetRetries " + std::to_string(retries)); }
    void SetVersionCheck(bool check) override { journal(std::string("SetVersionCheck ") + (check ? "true" : "false")); }
    bool RegisterCallback(IDFUCallback* callback) override
    {
        journal("RegisterCallback");
        callback_ = callback;
        return !script_.registerFails;
    }
    void UnregisterCallback(IDFUCallback*) override { journal("UnregisterCallback"); }
    bool IsDFUInProgress() override { return false; }
    void CancelDFU() override { journal("CancelDFU"); }

private:
    // The callback thread of the real manager, in miniature.
    void replay()
    {
        for (const auto& call : script_.callbacks) {
            DFUComponent component{};
            if (call[0] == "started") {
                callback_->DFU_Started(std::vector<DFUComponent>(std::stoul(call.at(1))));
            } else if (call[0] == "progress") {
                component.type = call.at(1);
                callback_->DFU_Progress(component, DFU_PHASE_TRANSFER, static_cast<uint32_t>(std::stoul(call.at(2))));
            } else if (call[0] == "error") {
                if (call.size() > 3) {
                    component.type = call[2];
                    component.pid = static_cast<uint16_t>(std::stoul(call[3], nullptr, 0));
                }
                callback_->DFU_Error(component, static_cast<DFUPhase>(std::stoul(call.at(1))));
            } else if (call[0] == "action") {
                callback_->DFU_ActionRequest(static_cast<uint32_t>(std::stoul(call.at(1))),
                                             static_cast<uint16_t>(std::stoul(call.at(2), nullptr, 0)));
            } else if (call[0] == "report") {
                if (log_)
                    log_(5, call.at(1).c_str(), kDriverReportLogFunction, "FlashManager");
            } else if (call[0] == "completed") {
                callback_->DFU_Completed();
            } else if (call[0] == "failed") {
                callback_->DFU_Failed();
            } else if (call[0] == "hold") {
                char byte = 0;
                while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
                }
            } else if (call[0] == "hang") {
                for (;;)
                    std::this_thread::sleep_for(std::chrono::hours(1));
            }
        }
    }

    Script script_;
    LogWriterProxy log_;
    IDFUCallback* callback_ = nullptr;
    std::thread replay_;
};

FlashManagerHandle createStub(LogWriterProxy proxy)
{
    journal(std::string("create ") + (proxy ? "proxy" : "null"));
    Script script = readScript();
    if (script.createNull)
        return FlashManagerHandle();
    return FlashManagerHandle(new StubManager(std::move(script), proxy));
}

} // namespace

BOOST_DLL_ALIAS(createStub, FlashManager_create)
