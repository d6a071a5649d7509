#pragma once
// Win32 error numbers the service reasons about, as the system reports them through GetLastError.
// Both backends report failures with these values, so portable code compares against one set of names.

#include <cstdint>

namespace platform {

using Win32Error = std::uint32_t;

inline constexpr Win32Error kErrorSuccess = 0;
inline constexpr Win32Error kErrorFileNotFound = 2;
inline constexpr Win32Error kErrorPathNotFound = 3;
inline constexpr Win32Error kErrorAccessDenied = 5;
inline constexpr Win32Error kErrorInvalidHandle = 6;
inline constexpr Win32Error kErrorNotEnoughMemory = 8;
inline constexpr Win32Error kErrorWriteFault = 29;
inline constexpr Win32Error kErrorGenFailure = 31;
inline constexpr Win32Error kErrorSharingViolation = 32;
inline constexpr Win32Error kErrorInvalidParameter = 87;
inline constexpr Win32Error kErrorAlreadyExists = 183;
inline constexpr Win32Error kErrorInvalidSecurityDescriptor = 1338;

// The calling thread's last error, as GetLastError reports it after a failed seam call.
Win32Error LastError();

}  // namespace platform
