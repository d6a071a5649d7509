#pragma once
// The bearer token of the control endpoint: created afresh at each start, written to ipc.token.

#include <array>
#include <atomic>
#include <string>
#include <string_view>

inline constexpr std::size_t kIpcTokenBytes = 32;

// Written once after the server has started, while handler threads may already read it: a reader sees
// either no token or the whole token. The text lives in the object itself, not on the heap, because
// the RPC library's threads outlive the process-exit destruction: a call that arrives then finds no
// token (and is refused) instead of freed memory. Zeroed when the process ends.
class IpcToken {
public:
    IpcToken() = default;
    IpcToken(const IpcToken&) = delete;
    IpcToken& operator=(const IpcToken&) = delete;
    ~IpcToken();

    // Only the first call of the right length takes effect; the given text is zeroed either way.
    void Publish(std::string token);
    // Empty while no token exists.
    std::string_view View() const;

private:
    std::array<char, 2 * kIpcTokenBytes> value_{};
    std::atomic<bool> published_{false};
};

// 32 random bytes as 64 lower-case hexadecimal digits in gIpcToken, then the data directory's
// lock-down and the token file (users may read it). True when both exist.
bool InitializeIpcToken();

std::string IpcTokenPath();

// Whether a received "authorization" value is "Bearer " followed by the token. The comparison runs
// over the whole length whatever differs, so its time tells nothing about where a guess went wrong.
bool BearerValueMatches(std::string_view received, std::string_view token);
