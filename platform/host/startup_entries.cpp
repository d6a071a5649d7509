// Start at logon on Linux: an XDG autostart entry in the user's autostart folder, which desktop
// sessions read at login, standing for the registry's Run value.

#include "platform/startup_entries.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "errno_mapping.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> AutostartFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return fs::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* user = ::getpwuid(::getuid());
        if (user == nullptr || user->pw_dir == nullptr) return std::nullopt;
        home = user->pw_dir;
    }
    return fs::path(home) / ".config" / "autostart";
}

// The name becomes a file name: one plain path component.
bool IsEntryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// One argument of an Exec line: quoted when it holds a reserved character, with ", `, $ and \ escaped
// inside the quotes; "%" doubled so that it is no field code.
std::string ExecArgument(std::string_view argument) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    bool quote = argument.find_first_of(kReserved) != std::string_view::npos;
    std::string out = quote ? "\"" : "";
    for (char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

// A value of type string in a desktop entry: backslash, line ends and tabs written as escapes.
std::string EntryString(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out;
}

Win32Error ErrorOf(const std::error_code& error) { return host::Win32ErrorFromErrno(error.value()); }

// Writes `text` to `file` through a temporary file beside it, so a reader sees the old entry or the
// new one, never part of one.
Win32Error ReplaceFile(const fs::path& file, const std::string& text) {
    std::string temporary = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return host::Win32ErrorFromErrno(errno);
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    int error = written == text.size() && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return host::Win32ErrorFromErrno(error);
    }
    return kErrorSuccess;
}

std::optional<fs::path> EntryFile(std::string_view name, Win32Error& error) {
    if (!IsEntryName(name)) {
        error = kErrorInvalidName;
        return std::nullopt;
    }
    auto folder = AutostartFolder();
    if (!folder) {
        error = kErrorPathNotFound;
        return std::nullopt;
    }
    return *folder / (std::string(name) + ".desktop");
}

}  // namespace

Win32Error EnableStartupEntry(std::string_view name) {
    Win32Error error = kErrorSuccess;
    auto file = EntryFile(name, error);
    if (!file) return error;
    std::error_code failure;
    fs::path program = fs::read_symlink("/proc/self/exe", failure);
    if (failure) return ErrorOf(failure);
    fs::create_directories(file->parent_path(), failure);
    if (failure) return ErrorOf(failure);
    std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + EntryString(name) +
                        "\nExec=" + EntryString(ExecArgument(program.string())) + "\nTerminal=false\n";
    return ReplaceFile(*file, entry);
}

Win32Error DisableStartupEntry(std::string_view name) {
    Win32Error error = kErrorSuccess;
    auto file = EntryFile(name, error);
    if (!file) return error;
    if (::unlink(file->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return host::Win32ErrorFromErrno(errno);
    return kErrorSuccess;
}

Win32Error QueryStartupEntry(std::string_view name, bool& enabled) {
    enabled = false;
    Win32Error error = kErrorSuccess;
    auto file = EntryFile(name, error);
    if (!file) return error;
    std::ifstream entry(*file);
    if (!entry) {
        struct stat info {};
        return ::stat(file->c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR) ? kErrorSuccess
                                                                                          : kErrorAccessDenied;
    }
    // Hidden=true is the desktop's way of switching an entry off without deleting it.
    for (std::string line; std::getline(entry, line);)
        if (line == "Hidden=true") return kErrorSuccess;
    enabled = true;
    return kErrorSuccess;
}

}  // namespace platform
