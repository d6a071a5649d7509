#pragma once
// Random bytes from the system-preferred generator.

#include <cstdint>
#include <span>

namespace platform {

// NTSTATUS as BCryptGenRandom returns it: 0 on success, negative on failure.
using NtStatus = std::int32_t;

inline constexpr bool NtSuccess(NtStatus status) { return status >= 0; }

// BCryptGenRandom(nullptr, buffer, size, BCRYPT_USE_SYSTEM_PREFERRED_RNG).
NtStatus GenerateSystemRandom(std::span<std::uint8_t> buffer);

}  // namespace platform
