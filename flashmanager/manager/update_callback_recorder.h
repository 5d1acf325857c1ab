/*
 * Formats callbacks into lines of text and stores them through add(), which holds the mutex, so
 * one thread can report calls while another reads them with calls().
 */
#pragma once

// An IDFUCallback that writes every call it gets as one line of text.

#include <mutex>
#include <string>
#include <vector>

#include "flashmanager/manager/flash_manager_interfaces.h"

namespace krvtest::update {

class CallbackRecorder : public flashmanager::IDFUCallback {
public:
    explicit CallbackRecorder(std::string name = "") : name_(std::move(name)) {}

    void DFU_Started(const std::vector<flashmanager::DFUComponent>& components) override
    {
        // Only the number of components is kept: a run of two gives "Started 2".
        add("Started " + std::to_string(components.size()));
    }
    void DFU_Progress(const flashmanager::DFUComponent& component, const uint32_t& code,
                      const uint32_t& percentage) override
    {
        // The pid is written in decimal, so 0xAC40 at code 0 and 100 percent reads "Progress 44096
        // 0 100".
        add("Progress " + std::to_string(component.pid) + " " + std::to_string(code) + " " +
            std::to_string(percentage));
    }
    void DFU_Error(const flashmanager::DFUComponent& component, const flashmanager::DFUPhase& phase) override
    {
        add("Error " + std::to_string(component.pid) + " " + std::to_string(phase));
    }
    void DFU_Failed() override { add("Failed"); }
    void DFU_Completed() override { add("Completed"); }
    void DFU_ActionRequest(const uint32_t& action, const uint16_t& pid) override
    {
        add("ActionRequest " + std::to_string(action) + " " + std::to_string(pid));
    }

    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The copy is made under the lock, so the caller can walk it while further calls are
        // recorded.
        return calls_;
    }

    // Shared between recorders, to see the order across them.
    std::vector<std::string>* shared = nullptr;

private:
    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        // Only the shared list gets the name in front: a recorder named "a:" adds "a:Failed" there
        // and plain "Failed" to its own list.
        if (shared)
            shared->push_back(name_ + call);
    }

    std::string name_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

} // namespace krvtest::update
