#include "app_exclusions.h"

#include "path_text.h"

namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the root name that makes the path absolute, or 0 when the path is not absolute.
std::size_t AbsoluteRootNameLength(std::string_view path) {
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
        return path.size() >= 3 && IsSeparator(path[2]) ? 2 : 0;
    }
    // \\?\, \\.\ and \??\ with either kind of slash.
    if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[3])) {
        const std::string_view middle = path.substr(1, 2);
        if ((IsSeparator(middle[0]) && (middle[1] == '?' || middle[1] == '.')) || middle == "??") return 3;
    }
    // \\server
    if (path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
        std::size_t end = 2;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        return end;
    }
    return 0;
}

// The extension runs from the element's last dot to its first colon (an alternate data stream
// follows a colon); a leading dot, "." and ".." give none.
std::string_view Extension(std::string_view element) {
    const std::string_view name = element.substr(0, element.find(':'));
    if (name == "." || name == "..") return {};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

}  // namespace

bool IsValidAppPath(std::string_view path) {
    if (path.empty() || path.size() > kMaxAppPathBytes || path.find('\0') != std::string_view::npos) return false;
    const std::size_t rootName = AbsoluteRootNameLength(path);
    if (rootName == 0) return false;
    const std::string_view relative = path.substr(rootName);
    std::size_t start = relative.size();
    while (start > 0 && !IsSeparator(relative[start - 1])) --start;
    return Extension(relative.substr(start)) == ".exe";
}

std::string_view ExcludedAppsRefusal(const std::vector<std::string>& paths) {
    if (paths.size() > kMaxExcludedApps) return "Too many application paths";
    for (const std::string& path : paths) {
        if (!IsValidAppPath(path)) return "Invalid application path";
    }
    return "Application exclusions are not supported by the verified tunnel engine";
}
