#pragma once
// The current user's credential store: generic credentials written, read and deleted by target name,
// as the Windows Credential Manager keeps them. On Linux the user's Secret Service stands in: one item
// per credential, the record's fields as the item's attributes and the blob as its secret bytes, so an
// entry another tool wrote with the same attributes is found.
//
// Built as a library of its own (orvelvpn_credential_store): on Linux it brings libsecret and GLib,
// which the service never links. Every call blocks until the store answers: callers keep it off any
// thread that must stay responsive.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/secure_memory.h"
#include "platform/win32_error.h"

namespace platform {

inline constexpr std::uint32_t kCredTypeGeneric = 1;        // CRED_TYPE_GENERIC
inline constexpr std::uint32_t kCredPersistEnterprise = 3;  // CRED_PERSIST_ENTERPRISE

// The fields of CREDENTIALW that a writer sets. Text fields are UTF-8 here and UTF-16 in the call;
// AttributeCount is 0 with no attributes and LastWritten is left to the system. The blob is the raw
// CredentialBlob and is zeroed when the record goes away.
struct GenericCredential {
    GenericCredential() = default;
    GenericCredential(GenericCredential&&) = default;
    GenericCredential& operator=(GenericCredential&&) = default;
    ~GenericCredential() { SecureClear(blob); }

    std::uint32_t flags = 0;
    std::uint32_t type = kCredTypeGeneric;
    std::string targetName;
    std::string comment;
    std::string blob;
    std::uint32_t persist = kCredPersistEnterprise;
    std::string targetAlias;
    std::string userName;
};

// ERROR_NOT_FOUND is kNotFound; every other failure is kFailed. The Win32 error stays available
// through LastError() for diagnostics.
enum class CredentialStatus { kSuccess, kNotFound, kFailed };

// CredWriteW(&credential, 0): creates the credential or replaces the one of the same target name
// and type.
CredentialStatus WriteGenericCredential(const GenericCredential& credential);

// CredReadW(targetName, CRED_TYPE_GENERIC, 0, &record), the record copied out field by field, its
// blob zeroed and the record released with CredFree.
CredentialStatus ReadGenericCredential(std::string_view targetName, GenericCredential& credential);

// CredDeleteW(targetName, CRED_TYPE_GENERIC, 0).
CredentialStatus DeleteGenericCredential(std::string_view targetName);

}  // namespace platform
