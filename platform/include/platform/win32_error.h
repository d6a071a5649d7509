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
inline constexpr Win32Error kErrorFileExists = 80;
inline constexpr Win32Error kErrorDirNotEmpty = 145;
inline constexpr Win32Error kErrorAlreadyExists = 183;
inline constexpr Win32Error kErrorInvalidOwner = 1307;
inline constexpr Win32Error kErrorInvalidSecurityDescriptor = 1338;
inline constexpr Win32Error kErrorInsufficientBuffer = 122;
inline constexpr Win32Error kErrorNoUnicodeTranslation = 1113;
inline constexpr Win32Error kErrorNotFound = 1168;
inline constexpr Win32Error kErrorNoSuchLogonSession = 1312;
inline constexpr Win32Error kErrorNetworkUnreachable = 1231;
inline constexpr Win32Error kErrorObjectAlreadyExists = 5010;
inline constexpr Win32Error kWsaErrorAddressInUse = 10048;
inline constexpr Win32Error kErrorNotSupported = 50;
inline constexpr Win32Error kErrorBrokenPipe = 109;
inline constexpr Win32Error kErrorBadExeFormat = 193;
inline constexpr Win32Error kErrorPipeBusy = 231;
inline constexpr Win32Error kErrorNoData = 232;
inline constexpr Win32Error kErrorDirectory = 267;
inline constexpr Win32Error kErrorInvalidData = 13;
inline constexpr Win32Error kErrorServiceRequestTimeout = 1053;
inline constexpr Win32Error kErrorServiceAlreadyRunning = 1056;
inline constexpr Win32Error kErrorServiceDoesNotExist = 1060;
inline constexpr Win32Error kErrorServiceCannotAcceptControl = 1061;
inline constexpr Win32Error kErrorServiceNotActive = 1062;
inline constexpr Win32Error kErrorFailedServiceControllerConnect = 1063;
inline constexpr Win32Error kErrorServiceMarkedForDelete = 1072;
inline constexpr Win32Error kErrorServiceExists = 1073;
inline constexpr Win32Error kErrorTimeout = 1460;
inline constexpr Win32Error kErrorInvalidName = 123;
inline constexpr Win32Error kErrorOperationAborted = 995;
// Filtering-platform statuses (FWP_E_*), as the Fwpm* calls return them.
inline constexpr Win32Error kFwpErrorFilterNotFound = 0x80320003;
inline constexpr Win32Error kFwpErrorSublayerNotFound = 0x80320007;
inline constexpr Win32Error kFwpErrorAlreadyExists = 0x80320009;
inline constexpr Win32Error kFwpErrorInUse = 0x8032000A;
inline constexpr Win32Error kFwpErrorNoTransactionInProgress = 0x8032000D;
inline constexpr Win32Error kFwpErrorTransactionInProgress = 0x8032000E;
inline constexpr Win32Error kFwpErrorTimeout = 0x80320012;
inline constexpr Win32Error kFwpErrorNullDisplayName = 0x80320023;
inline constexpr Win32Error kFwpErrorTypeMismatch = 0x80320027;

// The calling thread's last error, as GetLastError reports it after a failed seam call.
Win32Error LastError();

}  // namespace platform
