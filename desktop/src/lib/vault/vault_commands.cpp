// The six vault commands of the page.

#include "lib/vault/vault_commands.h"

#include "lib/commands.h"
#include "lib/vault/vault_bodies.h"

namespace orvel {

asio::awaitable<CommandResult> store_device_credential(Runtime& runtime, SecretText token) {
    return vault::RunVaultBody(
        runtime, [token = std::move(token)]() mutable { return store_device_credential_blocking(std::move(token)); });
}

asio::awaitable<CommandResult> has_device_credential(Runtime& runtime) {
    return vault::RunVaultBody(runtime, [] { return has_device_credential_blocking(); });
}

asio::awaitable<CommandResult> clear_device_credential(Runtime& runtime) {
    return vault::RunVaultBody(runtime, [] { return clear_device_credential_blocking(); });
}

asio::awaitable<CommandResult> store_remote_profile_id(Runtime& runtime, std::string profileId) {
    return vault::RunVaultBody(runtime, [profileId = std::move(profileId)]() mutable {
        return store_remote_profile_id_blocking(std::move(profileId));
    });
}

asio::awaitable<CommandResult> load_remote_profile_id(Runtime& runtime) {
    return vault::RunVaultBody(runtime, [] { return load_remote_profile_id_blocking(); });
}

asio::awaitable<CommandResult> clear_remote_profile_id(Runtime& runtime, std::string profileId) {
    return vault::RunVaultBody(runtime, [profileId = std::move(profileId)]() mutable {
        return clear_remote_profile_id_blocking(std::move(profileId));
    });
}

}  // namespace orvel
