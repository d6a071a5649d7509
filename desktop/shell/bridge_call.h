// One page call as it arrives over the command bridge: a POST to "<bridge origin>/<command>" with the
// command name percent-encoded in the path, the bridge key in the request header kInvokeKeyHeader
// and the arguments as one JSON object in the body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/invoke_key.h"

namespace orvel {

inline constexpr std::string_view kInvokeKeyHeader = "Orvel-Invoke-Key";

struct BridgeCall {
    std::string command;
    nlohmann::json arguments;  // always an object
};

// The call, or the text its refusal answers: a missing or wrong key is refused before anything of the
// call is read. An empty body stands for no arguments.
Result<BridgeCall, std::string> ReadBridgeCall(const InvokeKey& key, std::optional<std::string_view> presentedKey,
                                               std::string_view path, std::string_view body);

inline constexpr std::string_view kRefusedWithoutKey = "Call refused: missing or invalid invoke key";

}  // namespace orvel
