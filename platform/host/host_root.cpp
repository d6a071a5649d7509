#include "platform/host/host_root.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "backend_hooks.h"

namespace platform::host {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Appends the Windows path's components below a Linux folder, refusing ".." so that a mapped
// path never leaves the drive it names.
std::optional<std::filesystem::path> AppendComponents(std::filesystem::path base, std::string_view rest) {
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        std::string_view component = rest.substr(start, end - start);
        if (component == "..") return std::nullopt;
        if (!component.empty() && component != ".") base /= std::string(component);
        start = end + 1;
    }
    return base;
}

}  // namespace

std::optional<std::filesystem::path> HostRoot() {
    const char* root = std::getenv("ORVELVPN_HOST_ROOT");
    if (root == nullptr || root[0] != '/') return std::nullopt;
    return std::filesystem::path(root);
}

std::optional<std::filesystem::path> StateDirectory(std::string_view name) {
    auto root = HostRoot();
    if (!root) return std::nullopt;
    return *root / "state" / std::string(name);
}

std::optional<std::filesystem::path> MapWindowsPath(std::string_view windowsPath) {
    if (windowsPath.size() < 3 || windowsPath[1] != ':' || !IsSeparator(windowsPath[2])) return std::nullopt;
    const char drive = windowsPath[0];
    std::string_view rest = windowsPath.substr(3);
    if (drive == 'Z' || drive == 'z') return AppendComponents("/", rest);
    if (drive == 'C' || drive == 'c') {
        auto root = HostRoot();
        if (!root) return std::nullopt;
        return AppendComponents(*root / "drive_c", rest);
    }
    return std::nullopt;
}

std::string ToWindowsPath(const std::filesystem::path& hostPath) {
    std::string text = "Z:" + std::filesystem::absolute(hostPath).lexically_normal().string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

}  // namespace platform::host

namespace platform::detail {

std::optional<Win32Error> TakeExternalFault(std::string_view operation) {
    auto root = host::HostRoot();
    if (!root) return std::nullopt;
    const std::filesystem::path file = *root / "faults" / std::string(operation);
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string count;
    in >> count;
    in.close();
    if (count == "*") return kErrorGenFailure;
    long remaining = std::strtol(count.c_str(), nullptr, 10);
    std::error_code ignored;
    if (remaining <= 1) {
        std::filesystem::remove(file, ignored);
        if (remaining < 1) return std::nullopt;
    } else {
        std::ofstream(file, std::ios::trunc) << (remaining - 1);
    }
    return kErrorGenFailure;
}

}  // namespace platform::detail
