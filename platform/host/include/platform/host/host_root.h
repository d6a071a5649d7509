#pragma once
// The Linux stand-in's view of a Windows machine: a host root folder (ORVELVPN_HOST_ROOT) that holds
// drive C:, the stand-in's own state, and the fault files of tests. Paths map as Wine maps them:
// "C:\..." to "<root>/drive_c/..." and "Z:\..." to "/...". Windows paths are case-sensitive here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::host {

// The host root from ORVELVPN_HOST_ROOT; empty when it is unset or not absolute.
std::optional<std::filesystem::path> HostRoot();

// Folder of the stand-in's own state below the host root ("<root>/state/<name>"); empty without a root.
std::optional<std::filesystem::path> StateDirectory(std::string_view name);

// The Linux path for a Windows path; empty when the path is not on C: or Z: or C: has no root.
std::optional<std::filesystem::path> MapWindowsPath(std::string_view windowsPath);

// The Windows path ("Z:\...") under which Windows code sees a Linux path.
std::string ToWindowsPath(const std::filesystem::path& hostPath);

}  // namespace platform::host
