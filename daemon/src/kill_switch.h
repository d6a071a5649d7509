#pragma once
// The fail-closed policy: once engaged, the machine connects out only from the two engine programs
// and to 127.0.0.1. Everything lives in a dynamic filtering-engine session, so closing the engine
// handle (at process exit, or by the process's death) removes the policy with it.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/filtering.h"

inline constexpr platform::Guid kFailClosedSublayerKey = {
    0xC6FBE2A5, 0xA9EB, 0x41E9, {0xB2, 0xBE, 0x8B, 0x90, 0x7E, 0xE8, 0x35, 0x69}};

// Closed until OpenSession succeeds; open with no policy; engaged while filterIds is non-empty.
// Every operation holds `mutex` throughout; callers that also hold the tunnel mutex took it first.
class KillSwitch {
public:
    KillSwitch() = default;
    KillSwitch(const KillSwitch&) = delete;
    KillSwitch& operator=(const KillSwitch&) = delete;
    // Closes the session, which ends every sublayer and filter it added.
    ~KillSwitch();

    // True once the dynamic session is open (opening it when it is not yet).
    bool OpenSession();
    // True when the policy is engaged, installing it as a whole unless it already is.
    bool Enable();
    // True when no policy is left installed; on false the policy stays exactly as it was.
    bool Disable();
    // True while the policy is installed, also after a Disable that could not remove it.
    bool IsEngaged();

private:
    platform::FilterEngineHandle engineHandle;
    std::mutex mutex;
    std::vector<std::uint64_t> filterIds;
};
