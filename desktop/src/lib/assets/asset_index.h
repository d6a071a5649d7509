// The hash behind the asset table's index. The generator (generate_asset_table.py) computes the same
// function when the program is built and picks a seed under which every key has a slot of its own, so
// a lookup is one hash, one slot read and one key comparison.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvel {

// FNV-1a over the key's bytes, started from the seed, with a final mix so the low bits depend on all.
constexpr std::uint32_t AssetKeyHash(std::string_view key, std::uint32_t seed) noexcept {
    std::uint32_t hash = 2166136261u ^ seed;
    for (const char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    hash ^= hash >> 15;
    hash *= 0x2c1b3c6du;
    hash ^= hash >> 12;
    return hash;
}

}  // namespace orvel
