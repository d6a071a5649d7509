#include "protected_storage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/files.h"
#include "platform/random.h"
#include "platform/win32_error.h"

namespace {

// The largest count a single WriteFile call accepts.
constexpr std::size_t kMaxWriteChunk = std::numeric_limits<std::uint32_t>::max();

bool IsProfileIdCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Every step after the open that fails must leave no file behind, also one that existed before.
bool DiscardFile(platform::FileHandle& file, const std::string& staged, const std::string& path) {
    file.Close();
    platform::DeleteFileAtPath(staged);
    platform::DeleteFileAtPath(path);
    return false;
}

// The path with a random name part: an entry nobody can have made beforehand, beside the path.
std::optional<std::string> BesidePath(const std::string& path, const char* suffix) {
    std::array<std::uint8_t, 8> random{};
    if (!platform::NtSuccess(platform::GenerateSystemRandom(random))) return std::nullopt;
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string name = path + ".";
    for (std::uint8_t byte : random) {
        name += kHexDigits[byte >> 4];
        name += kHexDigits[byte & 0x0F];
    }
    return name + suffix;
}

// Removes whatever stands at the path, never what a link leads to: a file or a link goes, an empty
// folder too; a folder with something in it is renamed aside (descending into another account's folder
// could be led anywhere by a junction swapped in meanwhile).
bool ClearEntry(const std::string& path) {
    const auto entry = platform::QueryEntry(path);
    if (!entry) return false;
    if (entry->kind == platform::PathKind::kMissing) return true;
    if (entry->kind != platform::PathKind::kDirectory && platform::DeleteFileAtPath(path)) return true;
    if (platform::RemoveEmptyDirectory(path)) return true;
    const auto aside = BesidePath(path, ".planted");
    return aside && platform::MoveEntry(path, *aside);
}

// The staged file replaces the file or link at the path. What stops that (a folder there; on Windows
// also a file marked read-only) is cleared away, and the replacement tried once more.
bool TakePlace(const std::string& staged, const std::string& path) {
    return platform::ReplaceFileEntry(staged, path) || (ClearEntry(path) && platform::ReplaceFileEntry(staged, path));
}

bool IsOwnStateFile(const platform::EntryFacts& entry) {
    return entry.kind == platform::PathKind::kRegularFile && !entry.isLink && entry.linkCount == 1 &&
           entry.ownedByServiceOrAdministrators;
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

bool LockDownDataDirectory() {
    if (!PrepareDataDirectory()) return false;
    for (const std::string& path : {TunnelConfigPath(), ActiveProfilePath(), StealthMarkerPath()}) {
        const auto entry = platform::QueryEntry(path);
        if (!entry) return false;
        if (entry->kind != platform::PathKind::kMissing && !IsOwnStateFile(*entry) && !ClearEntry(path)) return false;
    }
    for (const char* program : {"wireguard.exe", "wstunnel.exe"}) {
        const std::string path = EngineBinDirectory() + program;
        const auto entry = platform::QueryEntry(path);
        if (!entry) return false;
        if (entry->kind != platform::PathKind::kMissing && !IsEngineProgram(path) && !ClearEntry(path)) return false;
    }
    return true;
}

bool WriteProtectedFile(const std::string& path, std::string_view bytes, bool usersMayRead) {
    auto descriptor = platform::SecurityDescriptor::FromSddl(usersMayRead ? kUsersReadableDacl : kAdminOnlyDacl);
    if (!descriptor) return false;

    // Rewriting the file at the path would keep its owner, who can always change its list again.
    const auto staged = BesidePath(path, ".new");
    if (!staged) return false;
    platform::FileHandle file = platform::CreateNewProtectedFile(*staged, *descriptor);
    if (!file.IsValid()) return false;

    if (!platform::SetFileDacl(*staged, *descriptor)) return DiscardFile(file, *staged, path);
    descriptor.reset();

    if (!WriteAllBytes(file, bytes)) return DiscardFile(file, *staged, path);

    const bool flushed = platform::FlushFileBuffers(file);
    file.Close();
    if (!flushed || !TakePlace(*staged, path)) return DiscardFile(file, *staged, path);
    return true;
}

std::string EngineBinDirectory() { return std::string(kDataDirectory) + "\\bin\\"; }

bool IsEngineProgram(const std::string& path) {
    const auto entry = platform::QueryEntry(path);
    return entry && entry->kind == platform::PathKind::kRegularFile && !entry->isLink &&
           entry->ownedByServiceOrAdministrators;
}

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
