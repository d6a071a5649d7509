#include "lib/vault/vault_bodies.h"

#include <mutex>

#include "lib/tunnel/profile_id.h"
#include "lib/vault/credential_entry.h"
#include "lib/vault/device_token.h"

namespace orvel {
namespace {

constexpr char kInvalidToken[] = "Jeton d’appareil invalide";  // U+2019
constexpr char kInvalidProfileId[] = "Identifiant de profil invalide";
constexpr char kStoreUnavailable[] = "Coffre-fort système indisponible";
constexpr char kTokenNotStored[] = "Impossible de protéger le jeton dans le coffre-fort système";
constexpr char kTokenNotDeleted[] = "Impossible de supprimer le jeton du coffre-fort système";
constexpr char kProfileNotStored[] = "Impossible de protéger le profil VPN dans le coffre-fort système";
constexpr char kProfileNotRead[] = "Impossible de lire le profil VPN du coffre-fort système";
constexpr char kStoredProfileInvalid[] = "Le profil VPN protégé est invalide";
constexpr char kStoredProfileChanged[] = "Le profil VPN protégé a changé ; suppression refusée";
constexpr char kProfileNotDeleted[] = "Impossible de supprimer le profil VPN du coffre-fort système";

// The vault's store work, one command at a time in the whole process. Taken after the argument
// checks, so a refused argument never waits; never held with another lock of the program but the
// default store's, which credential_entry takes inside it.
std::mutex gVaultMutex;

CommandResult Null() { return CommandResult::Resolve(nullptr); }

}  // namespace

CommandResult store_device_credential_blocking(SecretText token) {
    if (!is_valid_device_token(token.text())) return CommandResult::Reject(kInvalidToken);
    std::lock_guard lock(gVaultMutex);
    auto entry = credential_entry(DEVICE_TOKEN_ENTRY);
    if (!entry) return CommandResult::Reject(kStoreUnavailable);
    if (!entry->set_value(token.text())) return CommandResult::Reject(kTokenNotStored);
    return Null();
}

CommandResult has_device_credential_blocking() {
    std::lock_guard lock(gVaultMutex);
    return CommandResult::Resolve(load_device_token().has_value());  // the credential itself is dropped at once
}

CommandResult clear_device_credential_blocking() {
    std::lock_guard lock(gVaultMutex);
    auto entry = credential_entry(DEVICE_TOKEN_ENTRY);
    if (!entry) return CommandResult::Reject(kStoreUnavailable);
    auto deleted = entry->delete_value();
    if (!deleted && deleted.error() == CredentialError::Failed) return CommandResult::Reject(kTokenNotDeleted);
    return Null();
}

CommandResult store_remote_profile_id_blocking(std::string profileId) {
    if (!is_valid_profile_id(profileId)) return CommandResult::Reject(kInvalidProfileId);
    std::lock_guard lock(gVaultMutex);
    auto entry = credential_entry(PROFILE_ID_ENTRY);
    if (!entry) return CommandResult::Reject(kStoreUnavailable);
    if (!entry->set_value(profileId)) return CommandResult::Reject(kProfileNotStored);
    return Null();
}

CommandResult load_remote_profile_id_blocking() {
    std::lock_guard lock(gVaultMutex);
    auto entry = credential_entry(PROFILE_ID_ENTRY);
    if (!entry) return CommandResult::Reject(kStoreUnavailable);
    auto stored = entry->get_value();
    if (!stored) {
        return stored.error() == CredentialError::NotFound ? Null() : CommandResult::Reject(kProfileNotRead);
    }
    if (!is_valid_profile_id(stored->text())) return CommandResult::Reject(kStoredProfileInvalid);
    return CommandResult::Resolve(stored->text());
}

CommandResult clear_remote_profile_id_blocking(std::string profileId) {
    if (!is_valid_profile_id(profileId)) return CommandResult::Reject(kInvalidProfileId);
    std::lock_guard lock(gVaultMutex);
    auto entry = credential_entry(PROFILE_ID_ENTRY);
    if (!entry) return CommandResult::Reject(kStoreUnavailable);
    auto stored = entry->get_value();
    if (!stored) {
        return stored.error() == CredentialError::NotFound ? Null() : CommandResult::Reject(kProfileNotRead);
    }
    // Byte for byte; a stored text that is no valid identifier can never equal a valid argument.
    if (stored->text() != profileId) return CommandResult::Reject(kStoredProfileChanged);
    auto deleted = entry->delete_value();
    if (!deleted && deleted.error() == CredentialError::Failed) return CommandResult::Reject(kProfileNotDeleted);
    return Null();
}

}  // namespace orvel
