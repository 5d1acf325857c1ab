/*
 * Keeps a library's exports in shared cells, so that a holder of a cell outlives the unload and
 * then reads a null function. One mutex guards the name map and the library, and each cell has its
 * own for its function. The unload takes the module's mutex first, then a cell's.
 */
#include "devicecore/manager/handler_module.h"

namespace KRVDeviceCore {

HandlerModule::HandlerModule(FreeLibrary freeLibrary)
    : library_(std::make_unique<LibraryCell>(LibraryCell{std::move(freeLibrary)}))
{
}

void HandlerModule::addExport(const std::string& name, ExportedFunction function)
{
    auto cell = std::make_shared<ExportCell>();
    cell->function = function;
    std::lock_guard<std::mutex> lock(mutex_);
    exports_[name] = std::move(cell);
}

std::shared_ptr<HandlerModule::ExportCell> HandlerModule::findExport(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = exports_.find(name);
    return it == exports_.end() ? nullptr : it->second;
}

bool HandlerModule::isLoaded() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return library_ != nullptr;
}

int HandlerModule::tryUnload()
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = exports_.find("CanUnload");
    if (it == exports_.end())
        return -1;
    {
        // This lock must end with the block: the loop below locks each cell again, this one
        // included, and a thread cannot lock a std::mutex twice.
        ExportCell& cell = *it->second;
        std::lock_guard<std::mutex> cellLock(cell.mutex);
        if (!cell.function)
            return -1;
        if (!reinterpret_cast<bool (*)()>(cell.function)())
            return -1;
    }
    if (library_) {
        if (library_->free)
            library_->free();
        library_.reset();
    }
    for (auto& [name, cell] : exports_) {
        std::lock_guard<std::mutex> cellLock(cell->mutex);
        cell->function = nullptr;
    }
    exports_.clear();
    return 0;
}

} // namespace KRVDeviceCore
