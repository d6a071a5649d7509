// Arbitrary bytes through all four configuration text rules, checking what they keep on any input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "wireguard_config.h"
#include "wireguard_config_checks.h"

namespace {

void Require(std::string_view broken) {
    if (broken.empty()) return;
    std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(broken.size()), broken.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    Require(wireguard_config_checks::CheckTrimWhitespace(text, TrimWhitespace(text)));

    Require(wireguard_config_checks::CheckValidate(text, ValidateWireGuardConfig(text)));

    constexpr std::uint32_t kUntouched = 0xdeadbeef;
    std::uint32_t port = kUntouched;
    if (ReadPeerEndpointPort(text, port) ? port < 1 || port > 65535 : port != kUntouched) {
        Require("the endpoint port is out of range, or was written on failure");
    }

    for (const std::int32_t outOfRange :
         {0, -1, 65536, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
        std::string output = "untouched";
        if (RewriteConfigForStealth(text, outOfRange, output) || output != "untouched") {
            Require("a relay port outside 1 to 65535 was used");
        }
    }
    for (const std::int32_t localPort : {static_cast<std::int32_t>(1 + size % 65535), 65535}) {
        std::string output = "untouched";
        const bool result = RewriteConfigForStealth(text, localPort, output);
        Require(wireguard_config_checks::CheckRewrite(text, localPort, result, output));
    }
    return 0;
}
