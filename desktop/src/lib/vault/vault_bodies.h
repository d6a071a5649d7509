// The blocking bodies of the six vault commands. Each makes its own entry, runs its store calls and
// answers a JSON value or one text; the commands run them on the runtime's pool for blocking work.
// One process-wide lock serialises their store work, so the read, comparison and delete of
// clear_remote_profile_id_blocking never interleave with another vault command's store call (its
// lock order is written where it is declared, in vault_bodies.cpp).
#pragma once

#include <string>

#include "base/command_result.h"
#include "base/secret_text.h"

namespace orvel {

CommandResult store_device_credential_blocking(SecretText token);
CommandResult has_device_credential_blocking();
CommandResult clear_device_credential_blocking();
CommandResult store_remote_profile_id_blocking(std::string profileId);
CommandResult load_remote_profile_id_blocking();
CommandResult clear_remote_profile_id_blocking(std::string profileId);

}  // namespace orvel
