#pragma once
// Translates the errno of a failed Linux call into the Win32 error the corresponding Windows call reports.

#include <cerrno>

#include "backend_hooks.h"
#include "platform/win32_error.h"

namespace platform::host {

inline Win32Error Win32ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return kErrorAccessDenied;
        case EEXIST:
            return kErrorAlreadyExists;
        case EBADF:
            return kErrorInvalidHandle;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case EINVAL:
            return kErrorInvalidParameter;
        case EBUSY:
            return kErrorSharingViolation;
        case ENOSPC:
            return 112;  // ERROR_DISK_FULL
        default:
            return kErrorGenFailure;
    }
}

// Records the current errno as the thread's last error.
inline void SetLastErrorFromErrno() { detail::SetLastErrorValue(Win32ErrorFromErrno(errno)); }

}  // namespace platform::host
