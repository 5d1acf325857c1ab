#pragma once

// "ScriptedDFU": an update driver for the tests, registered only by them. A
// script per component file name says what its drivers do: fail a number of
// Starts, throw, report from a thread of their own, write the component's
// file to the device through its host command. Every driver's life is
// recorded as text ("create usb.bin", "start usb.bin", "delete usb.bin").
// Drivers made without a folder (those that filter an archive's components
// before the update) keep to the default frame: no record, no exception.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flashmanager/manager/dfu_base.h"

namespace krvtest::update {

inline constexpr unsigned kAlways = ~0u;

struct DriverScript {
    unsigned failures = 0; // Starts that fail before one succeeds (kAlways: none does)
    enum class Throw { Never, OnCreate, OnStart } throws = Throw::Never;
    unsigned throwTimes = kAlways; // how many Creates/Starts throw
    bool reportFromThread = false;
    bool writeToDevice = false; // the component's file into the device's file store
    uint32_t blockSize = 16;
    bool clearsTuning = false; // the answer of setClearTuningFileDirectory
    std::function<void()> onStart; // runs first in Start, on the worker
};

// Drivers whose first `failures` Starts fail.
inline DriverScript failingStarts(unsigned failures)
{
    DriverScript script;
    script.failures = failures;
    return script;
}

class ScriptedDFU : public flashmanager::DFUBase {
public:
    ScriptedDFU(flashmanager::DFUComponent component, flashmanager::DFUConfiguration configuration,
                std::string folder);
    ~ScriptedDFU() override;

    bool Start() override;
    bool setClearTuningFileDirectory() override;

private:
    bool run(bool succeed);
    bool writeFile();
};

// Registers "ScriptedDFU" and forgets earlier scripts and records.
void registerScriptedDFU();
// The script of the drivers of components with this file name.
void setScript(const std::string& filename, DriverScript script);
std::vector<std::string> scriptedEvents();

} // namespace krvtest::update
