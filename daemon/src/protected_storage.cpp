#include "protected_storage.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/files.h"
#include "platform/win32_error.h"

namespace {

// The largest count a single WriteFile call accepts.
constexpr std::size_t kMaxWriteChunk = std::numeric_limits<std::uint32_t>::max();

bool IsProfileIdCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Every step after the open that fails must leave no file behind, also one that existed before.
bool DiscardFile(platform::FileHandle& file, const std::string& path) {
    file.Close();
    platform::DeleteFileAtPath(path);
    return false;
}

bool WriteAllBytes(platform::FileHandle& file, std::string_view bytes) {
    const auto* next = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        const auto chunk = static_cast<std::uint32_t>(std::min(left, kMaxWriteChunk));
        std::uint32_t written = 0;
        if (!platform::WriteFileChunk(file, next, chunk, written) || written != chunk) return false;
        next += chunk;
        left -= chunk;
    }
    return true;
}

// The folder itself, created or found: a link or junction in its place would hand the list to
// whatever it leads to.
bool CreateOwnFolder(const std::string& path, const platform::SecurityDescriptor& descriptor) {
    if (!platform::CreateDirectoryWithDescriptor(path, descriptor) &&
        platform::LastError() != platform::kErrorAlreadyExists) {
        return false;
    }
    platform::FileHandle folder = platform::OpenDirectoryForSecurity(path);
    return folder.IsValid() && platform::SetOwnerAndDacl(folder, descriptor);
}

}  // namespace

bool PrepareDataDirectory() {
    const std::string directory = kDataDirectory;
    const auto descriptor = platform::SecurityDescriptor::FromSddl(kDataDirectorySecurity);
    return descriptor && platform::CreateDirectories(directory.substr(0, directory.rfind('\\'))) &&
           CreateOwnFolder(directory, *descriptor) && CreateOwnFolder(directory + "\\bin", *descriptor);
}

bool WriteProtectedFile(const std::string& path, std::string_view bytes, bool usersMayRead) {
    auto descriptor = platform::SecurityDescriptor::FromSddl(usersMayRead ? kUsersReadableDacl : kAdminOnlyDacl);
    if (!descriptor) return false;

    platform::FileHandle file = platform::CreateProtectedFileForWrite(path, *descriptor);
    if (!file.IsValid()) return false;

    // A file that existed before keeps its old list through CREATE_ALWAYS; set it explicitly.
    if (!platform::SetFileDacl(path, *descriptor)) return DiscardFile(file, path);
    descriptor.reset();

    if (!WriteAllBytes(file, bytes)) return DiscardFile(file, path);

    const bool flushed = platform::FlushFileBuffers(file);
    file.Close();
    if (!flushed) {
        platform::DeleteFileAtPath(path);
        return false;
    }
    return true;
}

std::string EngineBinDirectory() { return std::string(kDataDirectory) + "\\bin\\"; }

std::string TunnelConfigPath() { return std::string(kDataDirectory) + "\\wg0.conf.dpapi"; }

std::string ActiveProfilePath() { return std::string(kDataDirectory) + "\\active_profile.txt"; }

std::string StealthMarkerPath() { return std::string(kDataDirectory) + "\\active_stealth.txt"; }

bool IsValidProfileId(std::string_view profileId) {
    return !profileId.empty() && profileId.size() <= kMaxProfileIdBytes &&
           std::all_of(profileId.begin(), profileId.end(), IsProfileIdCharacter);
}

std::string ReadActiveProfile() {
    // One byte past the longest identifier tells a longer file apart without reading it whole.
    auto content = platform::ReadFileUpTo(ActiveProfilePath(), kMaxProfileIdBytes + 1);
    if (!content || !IsValidProfileId(*content)) return std::string();
    return std::move(*content);
}
