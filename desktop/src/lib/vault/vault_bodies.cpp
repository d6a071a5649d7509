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

// The vault's store work, one command at a time in the whole process, so that no store call lands
// between clear_remote_profile_id's comparison and its delete. Taken after the argument checks, so a
// refused argument never waits.
//
// Lock order, fixed: gVaultMutex first, then the default store's lock (taken for reading by
// credential_entry, inside it), then whatever the platform's credential store takes inside its own
// calls. Nothing takes gVaultMutex while holding either of the others, and no other lock of the
// program is held with it.
std::mutex gVaultMutex;

CommandResult Null() { return CommandResult::Resolve(nullptr); }

// The profile entry and the identifier it holds.
struct StoredProfile {
    CredentialEntry entry;
    SecretText text;
};

// The stored identifier, or what the command answers without one: null when none is stored, the
// failure's text otherwise. The caller holds gVaultMutex.
Result<StoredProfile, CommandResult> ReadStoredProfile() {
    auto entry = credential_entry(PROFILE_ID_ENTRY);
    if (!entry) return CommandResult::Reject(kStoreUnavailable);
    auto stored = entry->get_value();
    if (!stored) return stored.error() == CredentialError::NotFound ? Null() : CommandResult::Reject(kProfileNotRead);
    return StoredProfile{std::move(*entry), std::move(*stored)};
}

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
    auto stored = ReadStoredProfile();
    if (!stored) return std::move(stored).error();
    if (!is_valid_profile_id(stored->text.text())) return CommandResult::Reject(kStoredProfileInvalid);
    return CommandResult::Resolve(stored->text.text());
}

CommandResult clear_remote_profile_id_blocking(std::string profileId) {
    if (!is_valid_profile_id(profileId)) return CommandResult::Reject(kInvalidProfileId);
    std::lock_guard lock(gVaultMutex);
    auto stored = ReadStoredProfile();
    if (!stored) return std::move(stored).error();
    // Byte for byte; a stored text that is no valid identifier can never equal a valid argument.
    if (stored->text.text() != profileId) return CommandResult::Reject(kStoredProfileChanged);
    auto deleted = stored->entry.delete_value();
    if (!deleted && deleted.error() == CredentialError::Failed) return CommandResult::Reject(kProfileNotDeleted);
    return Null();
}

}  // namespace orvel
