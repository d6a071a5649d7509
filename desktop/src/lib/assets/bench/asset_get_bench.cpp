// get() of the program's own files against brotli's one-shot decompression of the same stored stream
// into a buffer of the known size: what the table's lookup and its growing output cost on top.
#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include "lib/assets/embedded_asset_table.h"

namespace orvel {
namespace {

const char* const kFiles[] = {"/assets/index-DuFuJXdh.css", "/assets/index-B-ho0ldM.js", nullptr};

// The largest stored image.
const AssetEntry& LargestImage() {
    const auto& entries = EmbeddedAssetTable().entries();
    return *std::max_element(entries.begin(), entries.end(), [](const AssetEntry& a, const AssetEntry& b) {
        const bool aImage = a.key.ends_with(".png") || a.key.ends_with(".jpg");
        const bool bImage = b.key.ends_with(".png") || b.key.ends_with(".jpg");
        return aImage != bImage ? bImage : a.stored.size() < b.stored.size();
    });
}

std::string_view KeyOf(int which) { return kFiles[which] != nullptr ? kFiles[which] : LargestImage().key; }

void TableGet(benchmark::State& state) {
    const AssetTable& table = EmbeddedAssetTable();
    const std::string_view key = KeyOf(static_cast<int>(state.range(0)));
    const std::size_t size = table.get(key)->size();
    for (auto _ : state) benchmark::DoNotOptimize(table.get(key));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetLabel(std::string(key));
}

void RawDecompress(benchmark::State& state) {
    const AssetTable& table = EmbeddedAssetTable();
    const std::string_view key = KeyOf(static_cast<int>(state.range(0)));
    const AssetEntry& entry = *table.find(key);
    const std::size_t size = table.get(key)->size();
    for (auto _ : state) {
        std::vector<std::uint8_t> out(size);
        std::size_t outSize = size;
        if (BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &outSize, out.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS)
            state.SkipWithError("stream does not decompress");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetLabel(std::string(key));
}

BENCHMARK(TableGet)->DenseRange(0, 2);
BENCHMARK(RawDecompress)->DenseRange(0, 2);

}  // namespace
}  // namespace orvel
