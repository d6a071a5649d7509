#include "testing/owned_asset_table.h"

#include <stdexcept>

#include <brotli/encode.h>

namespace orvel::testing {

std::vector<std::uint8_t> CompressBrotli(std::string_view content) {
    std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(content.size()));
    std::size_t size = stream.size();
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                              reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                              stream.data()) != BROTLI_TRUE) {
        throw std::runtime_error("brotli compression failed");
    }
    stream.resize(size);
    return stream;
}

OwnedAssetTable::OwnedAssetTable(std::vector<File> files, std::vector<std::string> globalScriptHashes,
                                 std::vector<std::pair<std::string, std::vector<std::string>>> pageHashLists)
    : globalHashStorage_(std::move(globalScriptHashes)), table_({}, {}, {}) {
    // Storage first, views after: no vector below grows once a view into it exists.
    for (File& file : files) {
        streams_.push_back(CompressBrotli(file.content));
        keys_.push_back(std::move(file.key));
    }
    for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], streams_[i]});
    globalHashes_.assign(globalHashStorage_.begin(), globalHashStorage_.end());
    for (auto& [page, hashes] : pageHashLists) {
        pageKeys_.push_back(std::move(page));
        pageHashStorage_.push_back(std::move(hashes));
    }
    for (const auto& hashes : pageHashStorage_) pageHashViews_.emplace_back(hashes.begin(), hashes.end());
    for (std::size_t i = 0; i < pageKeys_.size(); ++i) pages_.push_back({pageKeys_[i], pageHashViews_[i]});
    table_ = AssetTable(entries_, globalHashes_, pages_);
}

}  // namespace orvel::testing
