#include "kernel_objects.h"

#include <mutex>
#include <unordered_map>

namespace platform::host {
namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::intptr_t, std::shared_ptr<KernelObject>> objects;
    std::intptr_t next = 4;
};

// Never destroyed: handles may still be closed by objects destroyed at process exit.
HandleTable& Table() {
    static HandleTable* table = new HandleTable;
    return *table;
}

}  // namespace

std::intptr_t InsertHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    const std::intptr_t handle = table.next;
    table.next += 4;
    table.objects.emplace(handle, std::move(object));
    return handle;
}

std::shared_ptr<KernelObject> LookUpHandle(std::intptr_t handle) {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto found = table.objects.find(handle);
    if (found == table.objects.end()) {
        detail::SetLastErrorValue(kErrorInvalidHandle);
        return nullptr;
    }
    return found->second;
}

bool RemoveHandle(std::intptr_t handle) {
    std::shared_ptr<KernelObject> released;
    {
        HandleTable& table = Table();
        std::lock_guard lock(table.mutex);
        auto found = table.objects.find(handle);
        if (found == table.objects.end()) {
            detail::SetLastErrorValue(kErrorInvalidHandle);
            return false;
        }
        released = std::move(found->second);
        table.objects.erase(found);
    }
    // The object's own clean-up (a job ending its processes, ...) runs outside the table's lock.
    released.reset();
    return true;
}

}  // namespace platform::host
