#include <windows.h>
#include <bcrypt.h>

#include <limits>

#include "backend_hooks.h"
#include "platform/random.h"

namespace platform {

NtStatus GenerateSystemRandom(std::span<std::uint8_t> buffer) {
    constexpr NtStatus kStatusUnsuccessful = static_cast<NtStatus>(0xC0000001u);
    if (detail::FailIfInjected("BCryptGenRandom")) return kStatusUnsuccessful;
    if (buffer.size() > std::numeric_limits<ULONG>::max()) return kStatusUnsuccessful;
    return ::BCryptGenRandom(nullptr, buffer.data(), static_cast<ULONG>(buffer.size()),
                             BCRYPT_USE_SYSTEM_PREFERRED_RNG);
}

}  // namespace platform
