// Test-only: a small asset table built from plain files at run time, compressed with brotli and
// owned by the object, for tests that need pages to serve before the program's own table exists.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/assets/asset_table.h"

namespace orvel::testing {

class OwnedAssetTable {
public:
    struct File {
        std::string key;  // "/index.html"
        std::string content;
    };

    OwnedAssetTable(std::vector<File> files, std::vector<std::string> globalScriptHashes = {},
                    std::vector<std::pair<std::string, std::vector<std::string>>> pageHashLists = {});
    OwnedAssetTable(const OwnedAssetTable&) = delete;
    OwnedAssetTable& operator=(const OwnedAssetTable&) = delete;

    // A view over this object's storage: valid while the object lives.
    const AssetTable& table() const noexcept { return table_; }

private:
    std::vector<std::string> keys_;
    std::vector<std::vector<std::uint8_t>> streams_;
    std::vector<AssetEntry> entries_;
    std::vector<std::string> globalHashStorage_;
    std::vector<std::string_view> globalHashes_;
    std::vector<std::string> pageKeys_;
    std::vector<std::vector<std::string>> pageHashStorage_;
    std::vector<std::vector<std::string_view>> pageHashViews_;
    std::vector<PageScriptHashes> pages_;
    AssetTable table_;
};

// One brotli stream of `content` at the highest quality.
std::vector<std::uint8_t> CompressBrotli(std::string_view content);

}  // namespace orvel::testing
