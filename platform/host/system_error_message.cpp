// The stand-in speaks Win32 numbers but Linux words: each number the stand-in reports is turned back
// into the errno it stands for, and strerror gives the text.

#include "platform/system_error_message.h"

#include <cerrno>
#include <cstring>
#include <optional>

namespace platform {
namespace {

std::optional<int> ErrnoFor(Win32Error error) {
    switch (error) {
        case kErrorFileNotFound:
        case kErrorPathNotFound:
            return ENOENT;
        case kErrorAccessDenied:
            return EACCES;
        case kErrorInvalidHandle:
            return EBADF;
        case kErrorNotEnoughMemory:
            return ENOMEM;
        case kErrorWriteFault:
        case kErrorGenFailure:
            return EIO;
        case kErrorSharingViolation:
            return EBUSY;
        case kErrorInvalidParameter:
            return EINVAL;
        case 112:
            return ENOSPC;  // ERROR_DISK_FULL
        case kErrorAlreadyExists:
            return EEXIST;
        case kErrorNotSupported:
            return EOPNOTSUPP;
        case kErrorBrokenPipe:
            return EPIPE;
        case kErrorTimeout:
            return ETIMEDOUT;
        case kErrorNetworkUnreachable:
            return ENETUNREACH;
        case kWsaErrorAddressInUse:
            return EADDRINUSE;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::string SystemErrorMessage(Win32Error error) {
    const std::optional<int> number = ErrnoFor(error);
    if (!number) return "Unknown error " + std::to_string(error);
    char buffer[256];
    return ::strerror_r(*number, buffer, sizeof buffer);  // the GNU form: the text, in `buffer` or static
}

}  // namespace platform
