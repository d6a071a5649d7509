// The bodies of the ten page commands, as the command frame calls them once the arguments are decoded.
// Each answers one JSON value or one rejection text; none throws for a failure of its own.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/app_state.h"
#include "base/command_result.h"
#include "base/runtime.h"
#include "base/secret_text.h"

namespace orvel {

struct ConnectArguments {
    std::string profileId;
    SecretText wireguardConfig;  // the plain configuration
    bool useStealth = false;
    std::optional<std::string> stealthUrl;
    std::optional<std::string> stealthPathPrefix;
};

// Tunnel commands (desktop/src/lib/tunnel).
asio::awaitable<CommandResult> vpn_status(const AppState& state);
asio::awaitable<CommandResult> vpn_connect(const AppState& state, ConnectArguments arguments);
asio::awaitable<CommandResult> vpn_disconnect(const AppState& state);

// Account API (desktop/src/lib/api). `body` empty stands for an absent key or null.
asio::awaitable<CommandResult> api_request(const AppState& state, Runtime& runtime, std::string method, std::string url,
                                           std::optional<nlohmann::json> body);

// Credential vault (desktop/src/lib/vault): each runs its store work on the runtime's blocking pool.
asio::awaitable<CommandResult> store_device_credential(Runtime& runtime, SecretText token);
asio::awaitable<CommandResult> has_device_credential(Runtime& runtime);
asio::awaitable<CommandResult> clear_device_credential(Runtime& runtime);
asio::awaitable<CommandResult> store_remote_profile_id(Runtime& runtime, std::string profileId);
asio::awaitable<CommandResult> load_remote_profile_id(Runtime& runtime);
asio::awaitable<CommandResult> clear_remote_profile_id(Runtime& runtime, std::string profileId);

}  // namespace orvel
