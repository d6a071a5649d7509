#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "backend_hooks.h"

namespace platform {
namespace {
constexpr NtStatus kStatusUnsuccessful = static_cast<NtStatus>(0xC0000001u);
}

NtStatus GenerateSystemRandom(std::span<std::uint8_t> buffer) {
    if (detail::FailIfInjected("BCryptGenRandom")) return kStatusUnsuccessful;
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        ssize_t got = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return kStatusUnsuccessful;
        }
        filled += static_cast<std::size_t>(got);
    }
    return 0;
}

}  // namespace platform
