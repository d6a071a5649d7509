// The device credential: the secret the account service issued to this device. A valid one in the
// entry DEVICE_TOKEN_ENTRY is the program's signed-in state.
#pragma once

#include <optional>
#include <string_view>

#include "lib/vault/secret_text.h"

namespace orvel {

// Exactly 64 bytes, each '0'-'9' or 'a'-'f'. Nothing is trimmed or folded.
bool is_valid_device_token(std::string_view token) noexcept;

// The stored device credential, or none: no entry, an unreachable store, or a stored value that is
// not a device credential. Never an error; a failure is dropped. Blocks on the credential store:
// run it on the runtime's pool for blocking work.
std::optional<SecretText> load_device_token();

}  // namespace orvel
