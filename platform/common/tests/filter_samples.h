#pragma once
// Test support: sublayers and filters for the filtering tests of both backends. Those the contract
// adds on a real machine disturb nothing: they block only a documentation address (192.0.2.1) or
// permit loopback.

#include <string>
#include <utility>

#include "platform/filtering.h"

namespace platform {

inline constexpr Guid kSublayerA{0x0A0A0A0A, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr Guid kSublayerB{0x0B0B0B0B, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr std::uint32_t kLoopback = 0x7F000001;
inline constexpr std::uint32_t kDocumentationAddress = 0xC0000201;

inline FilterSublayer Sublayer(const Guid& key, std::wstring description = {}) {
    return FilterSublayer{key, L"test sublayer", std::move(description), 0, 0x100};
}

// Blocks every outbound connect on the layer: for the stand-in's tests only.
inline Filter BlockAll(const Guid& sublayer, FilterLayer layer = FilterLayer::kAleAuthConnectV4) {
    Filter filter;
    filter.name = L"block all";
    filter.layer = layer;
    filter.subLayerKey = sublayer;
    filter.weight = 10;
    filter.action = FilterAction::kBlock;
    return filter;
}

inline Filter BlockDocumentationAddress(const Guid& sublayer) {
    Filter filter = BlockAll(sublayer);
    filter.name = L"block a documentation address";
    filter.conditions = {{FilterField::kIpRemoteAddress, FilterMatch::kEqual, kDocumentationAddress}};
    return filter;
}

inline Filter PermitTo(const Guid& sublayer, std::uint32_t address) {
    Filter filter = BlockAll(sublayer);
    filter.name = L"permit one address";
    filter.weight = 30;
    filter.conditions = {{FilterField::kIpRemoteAddress, FilterMatch::kEqual, address}};
    filter.action = FilterAction::kPermit;
    return filter;
}

}  // namespace platform
