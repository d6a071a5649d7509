#pragma once
// What the stand-in's filtering engine (filtering.cpp) shares with its published view
// (filtering_policy.cpp): the publication files and the application identifiers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/filtering_policy.h"
#include "platform/win32_error.h"

namespace platform::host {

// A process as the publication names it: its number and its start time (clock ticks after boot),
// so that a later process given the same number is not taken for it.
struct ProcessIdentity {
    int processId = 0;
    std::uint64_t startTime = 0;

    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

std::optional<ProcessIdentity> OwnProcessIdentity();

// The folder under the host root that holds the publications; empty without a host root.
std::optional<std::filesystem::path> PublicationDirectory();

// The text of one session's publication.
std::string FormatPublication(const ProcessIdentity& process, const std::wstring& displayName, std::uint32_t flags,
                              const FilterPolicy& policy);

// Replaces the file in one step (a reader sees the old or the new text, never a mix).
Win32Error WriteWholeFileAtomically(const std::filesystem::path& file, const std::string& text);

// The stand-in's application identifier: the canonical host path of the file, NUL-terminated, so
// that every spelling of one file (C:\..., Z:\..., a link) names the same program, as on Windows.
// Empty when the file cannot be found; `error` tells why.
std::optional<std::vector<std::uint8_t>> AppIdOfWindowsPath(std::string_view windowsPath, Win32Error& error);

}  // namespace platform::host
