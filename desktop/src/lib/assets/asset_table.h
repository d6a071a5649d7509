// The page's files as the program carries them: constant data of the program file, each file one
// brotli stream (RFC 7932) under its path key ("/index.html", "/assets/app.css"), with the script
// hashes the shell adds to the content security policy of every page it serves.
//
// An AssetTable is a view: it refers to constant data and never copies it, so handing it over (to the
// application context, then to the shell) is free. The data it views must outlive it; the program's
// own table lives in static storage.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvel {

struct AssetEntry {
    std::string_view key;                  // "/" + path below the page folder, "/" as separator
    std::span<const std::uint8_t> stored;  // the file as one brotli stream; shared streams appear once
};

// A page's own inline-script hashes, each a CSP hash source ("'sha256-...'").
struct PageScriptHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

class AssetTable {
public:
    // Finds the entry whose key equals `key` exactly, or nullptr. The program's table uses an index
    // computed when it is built; without one, the entries are searched in order.
    using Lookup = const AssetEntry* (*)(std::span<const AssetEntry> entries, std::string_view key);

    constexpr AssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> globalScriptHashes,
                         std::span<const PageScriptHashes> pageHashLists, Lookup lookup = nullptr) noexcept
        : entries_(entries), globalScriptHashes_(globalScriptHashes), pageHashLists_(pageHashLists), lookup_(lookup) {}

    // The entry with exactly this key (case-sensitive, no normalisation), or nullptr.
    const AssetEntry* find(std::string_view key) const noexcept;

    // The decompressed bytes of the file with exactly this key; none when no entry has it, or when its
    // stored stream does not decompress (a fault of the build, never of the request).
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

    // Every entry with its stored value, in table order.
    std::span<const AssetEntry> entries() const noexcept { return entries_; }

    // The hashes added to script-src of every page served from the table.
    std::span<const std::string_view> globalScriptHashes() const noexcept { return globalScriptHashes_; }
    std::span<const PageScriptHashes> pageHashLists() const noexcept { return pageHashLists_; }

    // globalScriptHashes() followed by `key`'s own list (an absent key adds nothing).
    std::vector<std::string_view> scriptHashes(std::string_view key) const;

private:
    std::span<const AssetEntry> entries_;
    std::span<const std::string_view> globalScriptHashes_;
    std::span<const PageScriptHashes> pageHashLists_;
    Lookup lookup_;
};

// Decompresses one brotli stream; none when it is not a complete, valid stream.
std::optional<std::vector<std::uint8_t>> DecompressBrotli(std::span<const std::uint8_t> stream);

}  // namespace orvel
