#include "flashmanager/manager/scripted_dfu.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "flashmanager/client/host_command.h"
#include "flashmanager/manager/dfu_registry.h"

namespace krvtest::update {
namespace {

struct Book {
    std::mutex mutex;
    std::map<std::string, DriverScript> scripts;
    std::map<std::string, unsigned> starts;
    std::map<std::string, unsigned> throwsDone;
    std::vector<std::string> events;
};

Book& book()
{
    static Book instance;
    return instance;
}

void record(const std::string& event)
{
    std::lock_guard<std::mutex> lock(book().mutex);
    book().events.push_back(event);
}

DriverScript scriptOf(const std::string& filename)
{
    std::lock_guard<std::mutex> lock(book().mutex);
    return book().scripts[filename];
}

// True when this call is one of the script's throwing ones.
bool throwsNow(const std::string& filename, DriverScript::Throw when)
{
    std::lock_guard<std::mutex> lock(book().mutex);
    const DriverScript& script = book().scripts[filename];
    if (script.throws != when)
        return false;
    unsigned& done = book().throwsDone[filename];
    if (done >= script.throwTimes)
        return false;
    ++done;
    return true;
}

} // namespace

ScriptedDFU::ScriptedDFU(flashmanager::DFUComponent component_, flashmanager::DFUConfiguration configuration_,
                         std::string folder)
    : DFUBase(std::move(component_), std::move(configuration_), std::move(folder))
{
    if (!extract_folder.empty())
        record("create " + component.filename);
}

ScriptedDFU::~ScriptedDFU()
{
    if (!extract_folder.empty())
        record("delete " + component.filename);
}

bool ScriptedDFU::setClearTuningFileDirectory()
{
    record("clear " + component.filename);
    return scriptOf(component.filename).clearsTuning;
}

bool ScriptedDFU::Start()
{
    record("start " + component.filename);
    const DriverScript script = scriptOf(component.filename);
    if (script.onStart)
        script.onStart();
    if (throwsNow(component.filename, DriverScript::Throw::OnStart))
        throw std::runtime_error("scripted exception in Start");
    unsigned attempt = 0;
    {
        std::lock_guard<std::mutex> lock(book().mutex);
        attempt = book().starts[component.filename]++;
    }
    const bool succeed = script.failures == kAlways ? false : attempt >= script.failures;
    if (!script.reportFromThread)
        return run(succeed);
    bool result = false;
    std::thread reporter([&] { result = run(succeed); });
    reporter.join();
    return result;
}

bool ScriptedDFU::run(bool succeed)
{
    report_status(flashmanager::FWU_STATUS_STARTED, "scripted start");
    if (succeed && scriptOf(component.filename).writeToDevice)
        succeed = writeFile();
    else
        report_progress(50, "scripted transfer", flashmanager::DFU_PHASE_TRANSFER);
    if (!succeed) {
        report_error("scripted failure");
        return false;
    }
    report_status(flashmanager::FWU_STATUS_COMPLETED, "scripted completion");
    return true;
}

bool ScriptedDFU::writeFile()
{
    std::ifstream in(std::filesystem::path(extract_folder) / component.filename, std::ios::binary);
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Device target = device_manager.getDevice(0x047F, component.pid);
    HostCommand command = target.getHostCommand();
    if (!in || command.get() == nullptr)
        return false;
    const uint32_t size = static_cast<uint32_t>(data.size());
    const uint32_t block = scriptOf(component.filename).blockSize;
    uint32_t handle = 0;
    if (command.OpenFileForWrite(component.filename, 0, size, &handle) != 0)
        return false;
    for (uint32_t offset = 0; offset < size; offset += block) {
        const uint32_t n = std::min(block, size - offset);
        if (command.WriteNextBlock(handle, offset, std::vector<uint8_t>(data.begin() + offset, data.begin() + offset + n)) != 0)
            return false;
        report_progress((offset + n) * 100 / size, "scripted block", flashmanager::DFU_PHASE_TRANSFER);
    }
    const uint32_t crc = static_cast<uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
    return command.CloseFileWithCRC(handle, crc) == 0;
}

void registerScriptedDFU()
{
    {
        std::lock_guard<std::mutex> lock(book().mutex);
        book().scripts.clear();
        book().starts.clear();
        book().throwsDone.clear();
        book().events.clear();
    }
    flashmanager::DFURegistry::Register(
        "ScriptedDFU", [](flashmanager::DFUComponent component, flashmanager::DFUConfiguration config,
                          std::string folder) -> flashmanager::IFWUpdate* {
            if (!folder.empty() && throwsNow(component.filename, DriverScript::Throw::OnCreate))
                throw std::runtime_error("scripted exception in Create");
            return new ScriptedDFU(std::move(component), std::move(config), std::move(folder));
        });
}

void setScript(const std::string& filename, DriverScript script)
{
    std::lock_guard<std::mutex> lock(book().mutex);
    book().scripts[filename] = std::move(script);
}

std::vector<std::string> scriptedEvents()
{
    std::lock_guard<std::mutex> lock(book().mutex);
    return book().events;
}

} // namespace krvtest::update
