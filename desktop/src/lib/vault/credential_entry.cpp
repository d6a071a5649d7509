#include "lib/vault/credential_entry.h"

#include <mutex>
#include <shared_mutex>

#include "lib/vault/utf16le.h"
#include "platform/credential_store.h"

namespace orvel {
namespace {

// The Credential Manager's limits, in UTF-16 code units.
constexpr std::size_t kMaxTargetNameUnits = 32767;  // CRED_MAX_GENERIC_TARGET_NAME_LENGTH
constexpr std::size_t kMaxUserNameUnits = 513;      // CRED_MAX_USERNAME_LENGTH

// The store new entries are made in: the user's Credential Manager (its stand-in on Linux), written
// as this client. Nothing in the program replaces it; entries are made under its lock for reading.
struct DefaultStore {
    std::string client = "OrvelVPN " ORVELVPN_VERSION;
};

std::shared_mutex gDefaultStoreLock;
DefaultStore gDefaultStore;

CredentialError ErrorOf(platform::CredentialStatus status) {
    return status == platform::CredentialStatus::kNotFound ? CredentialError::NotFound : CredentialError::Failed;
}

std::optional<std::size_t> Utf16Units(std::string_view text) {
    auto bytes = vault::EncodeUtf16Le(text);
    if (!bytes) return std::nullopt;
    return bytes->size() / 2;
}

}  // namespace

CredentialResult<CredentialEntry> credential_entry(std::string_view userName) {
    std::string targetName = std::string(userName) + "." + std::string(CREDENTIAL_SERVICE);
    std::shared_lock lock(gDefaultStoreLock);
    const auto targetUnits = Utf16Units(targetName);
    const auto userUnits = Utf16Units(userName);
    if (!targetUnits || !userUnits || *targetUnits == 0 || *targetUnits > kMaxTargetNameUnits ||
        *userUnits > kMaxUserNameUnits) {
        return CredentialError::Failed;
    }
    std::string comment = "Written by " + gDefaultStore.client + " for service '" + std::string(CREDENTIAL_SERVICE) +
                          "', user '" + std::string(userName) + "'";
    return CredentialEntry(std::move(targetName), std::string(userName), std::move(comment));
}

CredentialResult<CredentialDone> CredentialEntry::set_value(std::string_view text) const {
    platform::GenericCredential record;
    auto blob = vault::EncodeUtf16Le(text);
    if (!blob) return CredentialError::Failed;
    record.blob = std::move(*blob);
    platform::SecureClear(*blob);
    record.targetName = targetName_;
    record.userName = userName_;
    record.comment = comment_;
    const auto status = platform::WriteGenericCredential(record);
    if (status != platform::CredentialStatus::kSuccess) return ErrorOf(status);
    return CredentialDone{};
}

CredentialResult<SecretText> CredentialEntry::get_value() const {
    platform::GenericCredential record;
    const auto status = platform::ReadGenericCredential(targetName_, record);
    if (status != platform::CredentialStatus::kSuccess) return ErrorOf(status);
    auto text = vault::DecodeUtf16Le(record.blob);
    if (!text) return CredentialError::Failed;
    return SecretText(std::move(*text));
}

CredentialResult<CredentialDone> CredentialEntry::delete_value() const {
    const auto status = platform::DeleteGenericCredential(targetName_);
    if (status != platform::CredentialStatus::kSuccess) return ErrorOf(status);
    return CredentialDone{};
}

}  // namespace orvel
