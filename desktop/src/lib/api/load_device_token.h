// The credential vault's reading of the device credential, as the request command uses it. Defined by
// the vault (desktop/src/lib/vault).
#pragma once

#include <optional>

#include "base/secret_text.h"

namespace orvel {

// The stored device credential (64 characters of [0-9a-f]), or nothing when none is stored, the stored
// value is no device credential, or the store fails. Blocks on the credential store.
std::optional<SecretText> load_device_token();

}  // namespace orvel
