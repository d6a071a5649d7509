#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "backend_hooks.h"
#include "platform/files.h"

namespace platform {
namespace {

HANDLE NativeHandle(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.Native()); }

FileHandle WrapHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? FileHandle() : FileHandle(reinterpret_cast<std::intptr_t>(handle));
}

// What GetFileAttributes answered, read as the kind of entry.
std::optional<PathKind> KindFromAttributes(DWORD attributes) {
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PathKind::kMissing;
        return std::nullopt;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::kDirectory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::kOther;
    return PathKind::kRegularFile;
}

// Whether the running account is the owner: the service runs as LocalSystem, a test as whoever runs it.
bool IsRunningAccount(PSID owner) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    const bool same = size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
                      ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    ::CloseHandle(token);
    return same;
}

}  // namespace

std::optional<SecurityDescriptor> SecurityDescriptor::FromSddl(const std::string& sddl) {
    if (detail::FailIfInjected("ConvertStringSecurityDescriptorToSecurityDescriptorA")) return std::nullopt;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return std::nullopt;
    }
    return SecurityDescriptor(descriptor);
}

SecurityDescriptor::~SecurityDescriptor() {
    if (native_ != nullptr) ::LocalFree(native_);
}

bool FileHandleTraits::Release(NativeType native) { return ::CloseHandle(reinterpret_cast<HANDLE>(native)) != FALSE; }

FileHandle CreateNewProtectedFile(const std::string& path, const SecurityDescriptor& descriptor) {
    if (detail::FailIfInjected("CreateFileA")) return FileHandle();
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor.Native();
    attributes.bInheritHandle = FALSE;
    return WrapHandle(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr));
}

bool SetFileDacl(const std::string& path, const SecurityDescriptor& descriptor) {
    if (detail::FailIfInjected("SetFileSecurityA")) return false;
    return ::SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.Native()) != FALSE;
}

bool WriteFileChunk(FileHandle& file, const std::uint8_t* data, std::uint32_t size, std::uint32_t& written) {
    written = 0;
    if (detail::FailIfInjected("WriteFile")) return false;
    const DWORD allowed = detail::FailIfInjected("WriteFile.short") ? size / 2 : size;
    DWORD done = 0;
    const BOOL ok = ::WriteFile(NativeHandle(file), data, allowed, &done, nullptr);
    written = done;
    return ok != FALSE;
}

bool FlushFileBuffers(FileHandle& file) {
    if (detail::FailIfInjected("FlushFileBuffers")) return false;
    return ::FlushFileBuffers(NativeHandle(file)) != FALSE;
}

bool DeleteFileAtPath(const std::string& path) { return ::DeleteFileA(path.c_str()) != FALSE; }

bool ReplaceFileEntry(const std::string& from, const std::string& to) {
    if (detail::FailIfInjected("MoveFileExA")) return false;
    return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool MoveEntry(const std::string& from, const std::string& to) {
    if (detail::FailIfInjected("MoveFileExA")) return false;
    return ::MoveFileExA(from.c_str(), to.c_str(), 0) != FALSE;
}

bool RemoveEmptyDirectory(const std::string& path) {
    if (detail::FailIfInjected("RemoveDirectoryA")) return false;
    return ::RemoveDirectoryA(path.c_str()) != FALSE;
}

bool CreateDirectoryWithDescriptor(const std::string& path, const SecurityDescriptor& descriptor) {
    if (detail::FailIfInjected("CreateDirectoryA")) return false;
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor.Native();
    attributes.bInheritHandle = FALSE;
    return ::CreateDirectoryA(path.c_str(), &attributes) != FALSE;
}

FileHandle OpenDirectoryForSecurity(const std::string& path) {
    if (detail::FailIfInjected("CreateFileA")) return FileHandle();
    FileHandle folder = WrapHandle(::CreateFileA(
        path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder.IsValid()) return folder;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(NativeHandle(folder), &information)) return FileHandle();
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::SetLastError(ERROR_DIRECTORY);
        return FileHandle();
    }
    return folder;
}

bool SetOwnerAndDacl(FileHandle& file, const SecurityDescriptor& descriptor) {
    if (detail::FailIfInjected("SetKernelObjectSecurity")) return false;
    return ::SetKernelObjectSecurity(NativeHandle(file), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     descriptor.Native()) != FALSE;
}

bool CreateDirectories(const std::string& path) {
    if (detail::FailIfInjected("CreateDirectory")) return false;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path), error);
    if (error) {
        detail::SetLastErrorValue(static_cast<Win32Error>(error.value()));
        return false;
    }
    return true;
}

std::optional<EntryFacts> QueryEntry(const std::string& path) {
    if (detail::FailIfInjected("GetSecurityInfo")) return std::nullopt;
    FileHandle entry = WrapHandle(::CreateFileA(
        path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry.IsValid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return EntryFacts{};
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(NativeHandle(entry), &information)) return std::nullopt;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    const DWORD status = ::GetSecurityInfo(NativeHandle(entry), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                           nullptr, nullptr, nullptr, &security);
    if (status != ERROR_SUCCESS) {
        ::SetLastError(status);
        return std::nullopt;
    }
    EntryFacts facts;
    facts.kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory
                 : (information.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0  ? PathKind::kOther
                                                                                : PathKind::kRegularFile;
    facts.isLink = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts.linkCount = information.nNumberOfLinks;
    facts.ownedByServiceOrAdministrators = ::IsWellKnownSid(owner, WinLocalSystemSid) ||
                                           ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                           IsRunningAccount(owner);
    ::LocalFree(security);
    return facts;
}

std::optional<PathKind> QueryPathKind(const std::string& path) {
    if (detail::FailIfInjected("GetFileAttributesA")) return std::nullopt;
    return KindFromAttributes(::GetFileAttributesA(path.c_str()));
}

std::optional<PathKind> QueryPathKindW(const std::wstring& path) {
    if (detail::FailIfInjected("GetFileAttributesW")) return std::nullopt;
    return KindFromAttributes(::GetFileAttributesW(path.c_str()));
}

std::optional<std::string> ReadFileUpTo(const std::string& path, std::size_t maxBytes) {
    HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    FileHandle file = WrapHandle(handle);
    if (!file.IsValid()) return std::nullopt;
    std::string content;
    char buffer[4096];
    while (content.size() < maxBytes) {
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, maxBytes - content.size()));
        DWORD got = 0;
        if (!::ReadFile(handle, buffer, wanted, &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        content.append(buffer, got);
    }
    return content;
}

}  // namespace platform
