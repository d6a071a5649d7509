#pragma once
// Per-application exclusions: the list is checked, then the feature is refused, because the tunnel
// engine cannot exclude applications.

#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kMaxExcludedApps = 64;
inline constexpr std::size_t kMaxAppPathBytes = 32767;

// An absolute path (drive letter with a separator, or a root name) whose last element ends in ".exe".
bool IsValidAppPath(std::string_view path);

// The refusal text for a list of executable paths.
std::string_view ExcludedAppsRefusal(const std::vector<std::string>& paths);
