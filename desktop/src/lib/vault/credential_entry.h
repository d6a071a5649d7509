// The program's two entries in the user's credential store, and the one way to reach them: a
// `CredentialEntry` made by `credential_entry`, used for one blocking call and dropped. Nothing read
// from the store is kept.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/secret_text.h"

namespace orvel {

inline constexpr std::string_view CREDENTIAL_SERVICE = "com.orvelvpn.desktop";
inline constexpr std::string_view DEVICE_TOKEN_ENTRY = "device-token";
inline constexpr std::string_view PROFILE_ID_ENTRY = "remote-vpn-profile-id";

// NotFound: the store has no such entry (ERROR_NOT_FOUND). Failed: every other cause, an unreachable
// store and a blob that is not UTF-16 text among them. The system's error never travels further.
enum class CredentialError { NotFound, Failed };

// A value, or the CredentialError that stands for it.
template <class T>
using CredentialResult = Result<T, CredentialError>;

// The success of an operation that gives no value.
struct CredentialDone {};

class CredentialEntry {
public:
    // Writes `text` as the entry's blob (UTF-16LE, no terminator), replacing what it held.
    CredentialResult<CredentialDone> set_value(std::string_view text) const;
    // The entry's text, held as a secret whatever the entry. An empty blob is the empty text; a blob
    // of odd length or one that is not UTF-16 is Failed.
    CredentialResult<SecretText> get_value() const;
    CredentialResult<CredentialDone> delete_value() const;

    const std::string& target_name() const noexcept { return targetName_; }

private:
    friend CredentialResult<CredentialEntry> credential_entry(std::string_view userName);
    CredentialEntry(std::string targetName, std::string userName, std::string comment)
        : targetName_(std::move(targetName)), userName_(std::move(userName)), comment_(std::move(comment)) {}

    std::string targetName_;  // "<user name>.<service>"
    std::string userName_;
    std::string comment_;
};

// The entry `userName` under CREDENTIAL_SERVICE in the process-wide default store. Failed only when
// the store refuses the names (an empty target name, or one beyond the store's length limits). Makes
// no call to the store; the default store's lock is held for reading while the entry is made.
CredentialResult<CredentialEntry> credential_entry(std::string_view userName);

}  // namespace orvel
