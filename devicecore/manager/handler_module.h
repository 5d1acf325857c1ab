#pragma once

// One loaded handler module: the library, the exports resolved from it, and
// the unload protocol. A module leaves only when its "CanUnload" export says
// so; the library is then freed and every resolved export cleared, so that a
// copy of an export cell held elsewhere sees a null function.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace KRVDeviceCore {

class HandlerModule {
public:
    using ExportedFunction = void (*)();
    // Frees the library (the platform's unload call for its handle).
    using FreeLibrary = std::function<void()>;

    struct ExportCell {
        std::mutex mutex;
        ExportedFunction function = nullptr;
    };

    explicit HandlerModule(FreeLibrary freeLibrary);
    HandlerModule(const HandlerModule&) = delete;
    HandlerModule& operator=(const HandlerModule&) = delete;

    // Records a resolved export under its name (replacing an earlier one).
    void addExport(const std::string& name, ExportedFunction function);
    // The export's cell, null when the module has no such export.
    std::shared_ptr<ExportCell> findExport(const std::string& name) const;
    bool isLoaded() const;

    // 0: "CanUnload" agreed and the library was freed; -1: the module stays
    // (no "CanUnload", a null one, or it answered false).
    int tryUnload();

private:
    struct LibraryCell {
        FreeLibrary free;
    };

    std::unique_ptr<LibraryCell> library_;
    std::unordered_map<std::string, std::shared_ptr<ExportCell>> exports_;
    mutable std::mutex mutex_;
};

} // namespace KRVDeviceCore
