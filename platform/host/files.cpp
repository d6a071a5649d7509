// Files with access lists on Linux: the POSIX mode stands for the access list, and the list text and
// the hidden / not-indexed attributes are kept in extended attributes for tests to read back.

#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "errno_mapping.h"
#include "platform/host/file_security.h"
#include "platform/host/host_root.h"
#include "sddl.h"
#include "utf16_text.h"

namespace platform {
namespace {

constexpr const char* kDaclAttribute = "user.orvelvpn.dacl";
constexpr const char* kFileAttributes = "user.orvelvpn.attributes";
constexpr std::string_view kHiddenNotIndexed = "hidden,not-content-indexed";

const host::ParsedDacl& DaclOf(const SecurityDescriptor& descriptor) {
    return *static_cast<const host::ParsedDacl*>(descriptor.Native());
}

std::optional<std::filesystem::path> MapOrFail(const std::string& path) {
    auto mapped = host::MapWindowsPath(path);
    if (!mapped) detail::SetLastErrorValue(kErrorPathNotFound);
    return mapped;
}

bool SetAttribute(const std::filesystem::path& file, const char* name, std::string_view value) {
    return setxattr(file.c_str(), name, value.data(), value.size(), 0) == 0;
}

std::string GetAttribute(const std::filesystem::path& file, const char* name) {
    char buffer[512];
    ssize_t size = getxattr(file.c_str(), name, buffer, sizeof buffer);
    return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string();
}

std::optional<PathKind> KindOfPath(const std::string& path) {
    auto file = MapOrFail(path);
    if (!file) return std::nullopt;
    struct stat info {};
    if (::stat(file->c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return PathKind::kMissing;
        host::SetLastErrorFromErrno();
        return std::nullopt;
    }
    if (S_ISREG(info.st_mode)) return PathKind::kRegularFile;
    if (S_ISDIR(info.st_mode)) return PathKind::kDirectory;
    return PathKind::kOther;
}

bool Unlinked(const std::filesystem::path& entry) {
    if (::unlink(entry.c_str()) != 0) {
        host::SetLastErrorFromErrno();
        return false;
    }
    return true;
}

// MoveFileExA: renameat2 with the given flags, on the entries themselves.
bool RenameEntry(const std::string& from, const std::string& to, unsigned flags) {
    if (detail::FailIfInjected("MoveFileExA")) return false;
    auto source = MapOrFail(from);
    auto target = MapOrFail(to);
    if (!source || !target) return false;
    if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), flags) != 0) {
        host::SetLastErrorFromErrno();
        return false;
    }
    return true;
}

}  // namespace

std::optional<SecurityDescriptor> SecurityDescriptor::FromSddl(const std::string& sddl) {
    if (detail::FailIfInjected("ConvertStringSecurityDescriptorToSecurityDescriptorA")) return std::nullopt;
    auto parsed = host::ParseDaclSddl(sddl);
    if (!parsed) {
        detail::SetLastErrorValue(kErrorInvalidParameter);
        return std::nullopt;
    }
    return SecurityDescriptor(new host::ParsedDacl(std::move(*parsed)));
}

SecurityDescriptor::~SecurityDescriptor() { delete static_cast<host::ParsedDacl*>(native_); }

bool FileHandleTraits::Release(NativeType native) {
    if (::close(static_cast<int>(native)) != 0) {
        host::SetLastErrorFromErrno();
        return false;
    }
    return true;
}

FileHandle CreateNewProtectedFile(const std::string& path, const SecurityDescriptor& descriptor) {
    if (detail::FailIfInjected("CreateFileA")) return FileHandle();
    auto file = MapOrFail(path);
    if (!file) return FileHandle();
    const host::ParsedDacl& dacl = DaclOf(descriptor);
    // O_EXCL with O_CREAT opens nothing that is there already, a link included.
    const int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, host::ModeForDacl(dacl));
    if (fd < 0) {
        // With O_CREAT a missing entry can only be a missing folder on the way.
        detail::SetLastErrorValue(errno == ENOENT   ? kErrorPathNotFound
                                  : errno == EEXIST ? kErrorFileExists
                                                    : host::Win32ErrorFromErrno(errno));
        return FileHandle();
    }
    // The umask must not widen or narrow the list.
    if (::fchmod(fd, host::ModeForDacl(dacl)) != 0 || !SetAttribute(*file, kDaclAttribute, dacl.text) ||
        !SetAttribute(*file, kFileAttributes, kHiddenNotIndexed)) {
        host::SetLastErrorFromErrno();
        ::close(fd);
        ::unlink(file->c_str());
        return FileHandle();
    }
    return FileHandle(fd);
}

bool SetFileDacl(const std::string& path, const SecurityDescriptor& descriptor) {
    if (detail::FailIfInjected("SetFileSecurityA")) return false;
    auto file = MapOrFail(path);
    if (!file) return false;
    const host::ParsedDacl& dacl = DaclOf(descriptor);
    if (::chmod(file->c_str(), host::ModeForDacl(dacl)) != 0 || !SetAttribute(*file, kDaclAttribute, dacl.text)) {
        host::SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool WriteFileChunk(FileHandle& file, const std::uint8_t* data, std::uint32_t size, std::uint32_t& written) {
    written = 0;
    if (detail::FailIfInjected("WriteFile")) return false;
    // A short write: the call succeeds but reports fewer bytes than it was given.
    const std::uint32_t allowed = detail::FailIfInjected("WriteFile.short") ? size / 2 : size;
    while (written < allowed) {
        ssize_t done = ::write(static_cast<int>(file.Native()), data + written, allowed - written);
        if (done < 0) {
            if (errno == EINTR) continue;
            host::SetLastErrorFromErrno();
            return false;
        }
        written += static_cast<std::uint32_t>(done);
    }
    return true;
}

bool FlushFileBuffers(FileHandle& file) {
    if (detail::FailIfInjected("FlushFileBuffers")) return false;
    if (::fsync(static_cast<int>(file.Native())) != 0) {
        host::SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool DeleteFileAtPath(const std::string& path) {
    auto file = MapOrFail(path);
    if (!file) return false;
    struct stat info {};
    if (::lstat(file->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        detail::SetLastErrorValue(kErrorAccessDenied);
        return false;
    }
    return Unlinked(*file);
}

bool ReplaceFileEntry(const std::string& from, const std::string& to) {
    // rename(2) replaces a link itself, never its target, and refuses a folder (EISDIR), as Windows does.
    return RenameEntry(from, to, 0);
}

bool MoveEntry(const std::string& from, const std::string& to) { return RenameEntry(from, to, RENAME_NOREPLACE); }

bool RemoveEmptyDirectory(const std::string& path) {
    if (detail::FailIfInjected("RemoveDirectoryA")) return false;
    auto folder = MapOrFail(path);
    if (!folder) return false;
    struct stat info {};
    // A link to a folder stands for a junction: RemoveDirectoryA removes the link itself.
    if (::lstat(folder->c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        struct stat target {};
        if (::stat(folder->c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
            detail::SetLastErrorValue(kErrorDirectory);
            return false;
        }
        return Unlinked(*folder);
    }
    if (::rmdir(folder->c_str()) != 0) {
        detail::SetLastErrorValue(errno == ENOTEMPTY || errno == EEXIST ? kErrorDirNotEmpty
                                  : errno == ENOTDIR                    ? kErrorDirectory
                                                                        : host::Win32ErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool CreateDirectoryWithDescriptor(const std::string& path, const SecurityDescriptor& descriptor) {
    if (detail::FailIfInjected("CreateDirectoryA")) return false;
    auto folder = MapOrFail(path);
    if (!folder) return false;
    const host::ParsedDacl& dacl = DaclOf(descriptor);
    if (::mkdir(folder->c_str(), host::DirectoryModeForDacl(dacl)) != 0) {
        detail::SetLastErrorValue(errno == EEXIST   ? kErrorAlreadyExists
                                  : errno == ENOENT ? kErrorPathNotFound
                                                    : host::Win32ErrorFromErrno(errno));
        return false;
    }
    // The umask must not widen or narrow the list.
    if (::chmod(folder->c_str(), host::DirectoryModeForDacl(dacl)) != 0 ||
        !SetAttribute(*folder, kDaclAttribute, dacl.text)) {
        host::SetLastErrorFromErrno();
        ::rmdir(folder->c_str());
        return false;
    }
    return true;
}

FileHandle OpenDirectoryForSecurity(const std::string& path) {
    if (detail::FailIfInjected("CreateFileA")) return FileHandle();
    auto folder = MapOrFail(path);
    if (!folder) return FileHandle();
    // A symbolic link stands for a junction: it is refused, not followed.
    const int fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP) {
            detail::SetLastErrorValue(kErrorDirectory);
        } else {
            host::SetLastErrorFromErrno();
        }
        return FileHandle();
    }
    return FileHandle(fd);
}

bool SetOwnerAndDacl(FileHandle& file, const SecurityDescriptor& descriptor) {
    if (detail::FailIfInjected("SetKernelObjectSecurity")) return false;
    const host::ParsedDacl& dacl = DaclOf(descriptor);
    if (dacl.owner.empty()) {
        detail::SetLastErrorValue(kErrorInvalidOwner);
        return false;
    }
    const int fd = static_cast<int>(file.Native());
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        host::SetLastErrorFromErrno();
        return false;
    }
    // The service's own account stands for the owner the list names.
    const unsigned mode = S_ISDIR(info.st_mode) ? host::DirectoryModeForDacl(dacl) : host::ModeForDacl(dacl);
    if (::fchown(fd, ::geteuid(), ::getegid()) != 0 || ::fchmod(fd, mode) != 0 ||
        ::fsetxattr(fd, kDaclAttribute, dacl.text.data(), dacl.text.size(), 0) != 0) {
        host::SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool CreateDirectories(const std::string& path) {
    if (detail::FailIfInjected("CreateDirectory")) return false;
    auto directory = MapOrFail(path);
    if (!directory) return false;
    std::error_code error;
    std::filesystem::create_directories(*directory, error);
    if (error) {
        detail::SetLastErrorValue(host::Win32ErrorFromErrno(error.value()));
        return false;
    }
    return true;
}

std::optional<EntryFacts> QueryEntry(const std::string& path) {
    if (detail::FailIfInjected("GetSecurityInfo")) return std::nullopt;
    auto entry = MapOrFail(path);
    if (!entry) return std::nullopt;
    struct stat info {};
    if (::lstat(entry->c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return EntryFacts{};
        host::SetLastErrorFromErrno();
        return std::nullopt;
    }
    EntryFacts facts;
    facts.isLink = S_ISLNK(info.st_mode);
    struct stat kind = info;
    // A junction or folder link reports itself as a folder on Windows, a file link as a file.
    if (facts.isLink && ::stat(entry->c_str(), &kind) != 0) kind.st_mode = S_IFREG;
    facts.kind = S_ISREG(kind.st_mode)   ? PathKind::kRegularFile
                 : S_ISDIR(kind.st_mode) ? PathKind::kDirectory
                                         : PathKind::kOther;
    facts.linkCount = static_cast<std::uint32_t>(info.st_nlink);
    // The service's own account stands for LocalSystem, root for the Administrators.
    facts.ownedByServiceOrAdministrators = info.st_uid == ::geteuid() || info.st_uid == 0;
    return facts;
}

std::optional<PathKind> QueryPathKind(const std::string& path) {
    if (detail::FailIfInjected("GetFileAttributesA")) return std::nullopt;
    return KindOfPath(path);
}

std::optional<PathKind> QueryPathKindW(const std::wstring& path) {
    if (detail::FailIfInjected("GetFileAttributesW")) return std::nullopt;
    return KindOfPath(host::Utf8FromUtf16(path));
}

std::optional<std::string> ReadFileUpTo(const std::string& path, std::size_t maxBytes) {
    auto file = MapOrFail(path);
    if (!file) return std::nullopt;
    // Non-blocking only for the open: a planted FIFO must not hold the reader, as no file on Windows can.
    const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        host::SetLastErrorFromErrno();
        return std::nullopt;
    }
    FileHandle handle(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        detail::SetLastErrorValue(kErrorAccessDenied);  // CreateFileA refuses a folder
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    while (content.size() < maxBytes) {
        const ssize_t got = ::read(fd, buffer, std::min<std::size_t>(sizeof buffer, maxBytes - content.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            host::SetLastErrorFromErrno();
            return std::nullopt;
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

}  // namespace platform

namespace platform::host {

std::optional<RecordedFileSecurity> ReadRecordedFileSecurity(std::string_view windowsPath) {
    auto file = MapWindowsPath(windowsPath);
    struct stat info {};
    if (!file || ::stat(file->c_str(), &info) != 0) return std::nullopt;
    const std::string attributes = GetAttribute(*file, kFileAttributes);
    return RecordedFileSecurity{
        GetAttribute(*file, kDaclAttribute),
        attributes.find("hidden") != std::string::npos,
        attributes.find("not-content-indexed") != std::string::npos,
        static_cast<unsigned>(info.st_mode & 07777),
    };
}

}  // namespace platform::host
