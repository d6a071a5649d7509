#pragma once
// Files with access lists, and the few plain file-system queries the service makes.
// Paths are narrow (ANSI code page) Windows paths such as "C:\ProgramData\OrvelVPN\ipc.token".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/unique_handle.h"

namespace platform {

// A self-relative security descriptor converted from SDDL text (SDDL revision 1); released with LocalFree.
class SecurityDescriptor {
public:
    // ConvertStringSecurityDescriptorToSecurityDescriptorA. Empty on failure (LastError tells why).
    static std::optional<SecurityDescriptor> FromSddl(const std::string& sddl);

    SecurityDescriptor(SecurityDescriptor&& other) noexcept;
    SecurityDescriptor& operator=(SecurityDescriptor&& other) noexcept;
    SecurityDescriptor(const SecurityDescriptor&) = delete;
    SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
    ~SecurityDescriptor();

    void* Native() const { return native_; }

private:
    explicit SecurityDescriptor(void* native) : native_(native) {}
    void* native_ = nullptr;
};

// An open file (a HANDLE on Windows), closed on destruction if still open.
struct FileHandleTraits {
    using NativeType = std::intptr_t;
    static constexpr NativeType kInvalid = -1;  // INVALID_HANDLE_VALUE
    static constexpr bool kNothingOpen = false;
    // CloseHandle; false when the close failed.
    static bool Release(NativeType native);
};
using FileHandle = UniqueHandle<FileHandleTraits>;

// CreateFileA(path, GENERIC_WRITE, no sharing, {descriptor, not inheritable}, CREATE_NEW,
//             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, no template).
// ERROR_FILE_EXISTS when anything stands at the path: nothing already there is ever opened, so the
// file is the caller's own (its owner on Windows, its user in the stand-in) with the descriptor's list.
FileHandle CreateNewProtectedFile(const std::string& path, const SecurityDescriptor& descriptor);

// SetFileSecurityA(path, DACL_SECURITY_INFORMATION, descriptor).
bool SetFileDacl(const std::string& path, const SecurityDescriptor& descriptor);

// WriteFile(file, data, size, &written, no overlap).
bool WriteFileChunk(FileHandle& file, const std::uint8_t* data, std::uint32_t size, std::uint32_t& written);

// FlushFileBuffers(file).
bool FlushFileBuffers(FileHandle& file);

// DeleteFileA(path).
bool DeleteFileAtPath(const std::string& path);

// MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH): the file at `from` takes
// the place of whatever file or link stands at `to`, as a whole; nothing is written through what was
// there, and a link's target is left as it was. ERROR_ACCESS_DENIED when a folder stands at `to`.
bool ReplaceFileEntry(const std::string& from, const std::string& to);

// MoveFileExA(from, to, 0): the entry itself (a file, a folder, a link) is renamed; ERROR_ALREADY_EXISTS
// when something stands at `to`.
bool MoveEntry(const std::string& from, const std::string& to);

// RemoveDirectoryA(path): an empty folder, or a link or junction to a folder (the link, never what it
// leads to). ERROR_DIR_NOT_EMPTY for a folder with anything in it.
bool RemoveEmptyDirectory(const std::string& path);

// CreateDirectoryA(path, {descriptor, not inheritable}): the one folder, whose parent must exist.
// ERROR_ALREADY_EXISTS when anything is at the path already; the descriptor then has no effect.
bool CreateDirectoryWithDescriptor(const std::string& path, const SecurityDescriptor& descriptor);

// The folder at the path, opened to change its owner and access list, never what a link or junction
// there leads to: CreateFileA(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER, sharing read, write and
// delete, no security attributes, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
// no template), then GetFileInformationByHandle: ERROR_DIRECTORY unless it is a folder and no
// reparse point.
FileHandle OpenDirectoryForSecurity(const std::string& path);

// SetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor):
// the descriptor's owner and access list (with its protection from inheritance) replace the object's.
bool SetOwnerAndDacl(FileHandle& file, const SecurityDescriptor& descriptor);

// Creates the directory and any missing parents; an existing directory is success.
// Errors are reported as a result, never thrown.
bool CreateDirectories(const std::string& path);

enum class PathKind { kMissing, kRegularFile, kDirectory, kOther };

// The entry at a path itself, never what a link or junction there leads to.
struct EntryFacts {
    PathKind kind = PathKind::kMissing;
    bool isLink = false;          // a symbolic link, junction or other reparse point
    std::uint32_t linkCount = 0;  // names the file has (hard links), 1 for a file that has only this one
    // Owned by the running account (the service's, LocalSystem), LocalSystem or the built-in
    // Administrators; in the stand-in, the running account or root. Whoever else owns a file can
    // always rewrite its access list, and so its content.
    bool ownedByServiceOrAdministrators = false;
};

// CreateFileA(path, READ_CONTROL | FILE_READ_ATTRIBUTES, sharing read, write and delete, no security
// attributes, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, no template),
// GetFileInformationByHandle, GetSecurityInfo(SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION), then
// IsWellKnownSid (WinLocalSystemSid, WinBuiltinAdministratorsSid) or EqualSid with the TokenUser of
// OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY). kind kMissing when nothing is at the
// path; empty when the query failed for another reason (LastError tells why).
std::optional<EntryFacts> QueryEntry(const std::string& path);

// The kind of file-system entry at the path; empty when the query itself failed for a reason
// other than the entry's absence (LastError tells why).
std::optional<PathKind> QueryPathKind(const std::string& path);

// GetFileAttributesW: the same query for a wide (UTF-16) path.
std::optional<PathKind> QueryPathKindW(const std::wstring& path);

// At most the first `maxBytes` of a file opened for reading in binary mode (CreateFileA with
// GENERIC_READ, sharing read, write and delete with other openers, then ReadFile until the limit or
// the end); empty when it cannot be opened or read. A file anyone could have filled is read with a
// limit of what its reader can accept, never whole.
std::optional<std::string> ReadFileUpTo(const std::string& path, std::size_t maxBytes);

// The whole content, for files of a known, small size.
inline std::optional<std::string> ReadWholeFile(const std::string& path) {
    return ReadFileUpTo(path, static_cast<std::size_t>(-1));
}

}  // namespace platform
