#pragma once
// The stand-in's handle table: a handle value names one reference to a kernel object (process,
// thread, job, service, ...). Closing the handle drops the reference; the object itself lives on
// while a call that looked it up still uses it. Values are multiples of 4 as on Windows, never 0,
// and are not reused, so a stale or forged value fails with ERROR_INVALID_HANDLE instead of
// reaching another object.

#include <cstdint>
#include <memory>

#include "backend_hooks.h"
#include "platform/process.h"
#include "platform/win32_error.h"

namespace platform::host {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

// An object WaitForSingleObject can wait on.
class WaitableObject : public KernelObject {
public:
    virtual WaitResult Wait(std::uint32_t milliseconds) = 0;
};

std::intptr_t InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind the handle, or null when the handle is not open (or names another kind of
// object); the last error is then ERROR_INVALID_HANDLE.
std::shared_ptr<KernelObject> LookUpHandle(std::intptr_t handle);

template <class T>
std::shared_ptr<T> LookUpHandleAs(std::intptr_t handle) {
    auto object = std::dynamic_pointer_cast<T>(LookUpHandle(handle));
    if (!object) detail::SetLastErrorValue(kErrorInvalidHandle);
    return object;
}

// CloseHandle: false (ERROR_INVALID_HANDLE) when the handle is not open.
bool RemoveHandle(std::intptr_t handle);

}  // namespace platform::host
