#include <windows.h>
// after windows.h, whose types it uses
#include <wincred.h>

#include <optional>

#include "backend_hooks.h"
#include "platform/credential_store.h"

namespace platform {
namespace {

// MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, ...); the empty text is the empty wide text.
std::optional<std::wstring> Wide(std::string_view text) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (units == 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), units) != units) {
        return std::nullopt;
    }
    return wide;
}

// WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, ...) of a terminated field; null reads as empty.
std::optional<std::string> Narrow(const wchar_t* wide) {
    if (wide == nullptr || wide[0] == L'\0') return std::string();
    const int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
    if (bytes == 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(bytes), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, text.data(), bytes, nullptr, nullptr) != bytes) {
        return std::nullopt;
    }
    text.pop_back();  // the terminator the call counted
    return text;
}

CredentialStatus StatusOfLastError() {
    return ::GetLastError() == ERROR_NOT_FOUND ? CredentialStatus::kNotFound : CredentialStatus::kFailed;
}

// Copies the record out of the system's buffer, then zeroes the blob and frees the record.
CredentialStatus TakeRecord(PCREDENTIALW record, GenericCredential& credential) {
    GenericCredential copy;
    copy.flags = record->Flags;
    copy.type = record->Type;
    copy.persist = record->Persist;
    copy.blob.assign(reinterpret_cast<const char*>(record->CredentialBlob), record->CredentialBlobSize);
    auto target = Narrow(record->TargetName);
    auto comment = Narrow(record->Comment);
    auto alias = Narrow(record->TargetAlias);
    auto user = Narrow(record->UserName);
    if (record->CredentialBlob != nullptr) ::SecureZeroMemory(record->CredentialBlob, record->CredentialBlobSize);
    ::CredFree(record);
    if (!target || !comment || !alias || !user) {
        ::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return CredentialStatus::kFailed;
    }
    copy.targetName = std::move(*target);
    copy.comment = std::move(*comment);
    copy.targetAlias = std::move(*alias);
    copy.userName = std::move(*user);
    credential = std::move(copy);
    return CredentialStatus::kSuccess;
}

}  // namespace

CredentialStatus WriteGenericCredential(const GenericCredential& credential) {
    if (detail::FailIfInjected("CredWriteW")) return CredentialStatus::kFailed;
    auto target = Wide(credential.targetName);
    auto comment = Wide(credential.comment);
    auto alias = Wide(credential.targetAlias);
    auto user = Wide(credential.userName);
    if (!target || !comment || !alias || !user) return CredentialStatus::kFailed;

    CREDENTIALW record{};
    record.Flags = credential.flags;
    record.Type = credential.type;
    record.TargetName = target->data();
    record.Comment = comment->data();
    record.CredentialBlobSize = static_cast<DWORD>(credential.blob.size());
    record.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(credential.blob.data()));
    record.Persist = credential.persist;
    record.AttributeCount = 0;
    record.Attributes = nullptr;
    record.TargetAlias = alias->data();
    record.UserName = user->data();
    if (!::CredWriteW(&record, 0)) return StatusOfLastError();
    return CredentialStatus::kSuccess;
}

CredentialStatus ReadGenericCredential(std::string_view targetName, GenericCredential& credential) {
    if (detail::FailIfInjected("CredReadW")) return CredentialStatus::kFailed;
    auto target = Wide(targetName);
    if (!target) return CredentialStatus::kFailed;
    PCREDENTIALW record = nullptr;
    if (!::CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &record)) return StatusOfLastError();
    return TakeRecord(record, credential);
}

CredentialStatus DeleteGenericCredential(std::string_view targetName) {
    if (detail::FailIfInjected("CredDeleteW")) return CredentialStatus::kFailed;
    auto target = Wide(targetName);
    if (!target) return CredentialStatus::kFailed;
    if (!::CredDeleteW(target->c_str(), CRED_TYPE_GENERIC, 0)) return StatusOfLastError();
    return CredentialStatus::kSuccess;
}

static_assert(kCredTypeGeneric == CRED_TYPE_GENERIC);
static_assert(kCredPersistEnterprise == CRED_PERSIST_ENTERPRISE);

}  // namespace platform
