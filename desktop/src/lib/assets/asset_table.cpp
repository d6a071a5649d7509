#include "lib/assets/asset_table.h"

#include <algorithm>

#include <brotli/decode.h>

namespace orvel {

const AssetEntry* AssetTable::find(std::string_view key) const noexcept {
    if (lookup_ != nullptr) return lookup_(entries_, key);
    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [&](const AssetEntry& entry) { return entry.key == key; });
    return found == entries_.end() ? nullptr : &*found;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (entry == nullptr) return std::nullopt;
    return DecompressBrotli(entry->stored);
}

std::vector<std::string_view> AssetTable::scriptHashes(std::string_view key) const {
    std::vector<std::string_view> hashes(globalScriptHashes_.begin(), globalScriptHashes_.end());
    for (const PageScriptHashes& page : pageHashLists_) {
        if (page.page == key) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
    }
    return hashes;
}

std::optional<std::vector<std::uint8_t>> DecompressBrotli(std::span<const std::uint8_t> stream) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (decoder == nullptr) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::size_t availableIn = stream.size();
    const std::uint8_t* nextIn = stream.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t availableOut = 0;  // no buffer of ours: the output is taken from the decoder below
        result = BrotliDecoderDecompressStream(decoder, &availableIn, &nextIn, &availableOut, nullptr, nullptr);
        // Take whatever the decoder holds ready, without guessing the final size.
        for (;;) {
            std::size_t outputSize = 0;  // 0: as much as there is
            const std::uint8_t* chunk = BrotliDecoderTakeOutput(decoder, &outputSize);
            if (chunk == nullptr || outputSize == 0) break;
            out.insert(out.end(), chunk, chunk + outputSize);
        }
    }
    BrotliDecoderDestroyInstance(decoder);
    // A stream must end exactly where the input ends; trailing bytes or a truncated stream fail.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || availableIn != 0) return std::nullopt;
    return out;
}

}  // namespace orvel
