#include "shell/bridge_call.h"

#include "base/hex_digits.h"

namespace orvel {
namespace {

// Strict percent-decoding: a "%" must introduce two hexadecimal digits.
std::optional<std::string> PercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int high = HexDigitValue(text[i + 1]);
        int low = HexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace

Result<BridgeCall, std::string> ReadBridgeCall(const InvokeKey& key, std::optional<std::string_view> presentedKey,
                                               std::string_view path, std::string_view body) {
    if (!presentedKey || !key.Matches(*presentedKey)) return std::string(kRefusedWithoutKey);
    if (!path.starts_with('/')) return std::string("Invalid command name");
    std::optional<std::string> command = PercentDecoded(path.substr(1));
    if (!command || command->empty()) return std::string("Invalid command name");
    nlohmann::json arguments = body.empty() ? nlohmann::json::object() : nlohmann::json::parse(body, nullptr, false);
    if (!arguments.is_object()) return std::string("Invalid command arguments: a JSON object is expected");
    return BridgeCall{std::move(*command), std::move(arguments)};
}

}  // namespace orvel
