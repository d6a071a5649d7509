// vpn_connect: checks everything the page passes, without any input, output or contact with the
// service, then asks the service to start the tunnel.

#include <optional>
#include <string>
#include <string_view>

#include "ipc/call_tunnel_service.h"
#include "base/unicode_text.h"
#include "lib/commands.h"
#include "lib/tunnel/profile_id.h"
#include "lib/tunnel/stealth_checks.h"
#include "orvelvpn.pb.h"
#include "platform/secure_memory.h"

namespace orvel {
namespace {

constexpr std::size_t MAX_WIREGUARD_CONFIG_BYTES = 65536;

struct StealthRoute {
    std::string url;
    std::string pathPrefix;
};

// The relay's URL and path prefix as they are sent, or the check's text.
Outcome<StealthRoute> CheckStealthRoute(const ConnectArguments& arguments) {
    if (!arguments.stealthUrl) return Failure{"Endpoint furtif manquant"};
    const std::string& url = *arguments.stealthUrl;
    if (url.size() > MAX_STEALTH_URL_BYTES) return Failure{"Endpoint furtif invalide"};
    const url::Result<url::Url> parsed = url::Parse(url);
    if (!parsed || !is_valid_stealth_url(*parsed)) return Failure{"Endpoint furtif invalide"};

    if (!arguments.stealthPathPrefix) return Failure{"Route furtive manquante"};
    const std::string_view prefix = TrimUnicodeWhiteSpace(*arguments.stealthPathPrefix);
    if (prefix.empty() || prefix.size() > MAX_STEALTH_PATH_PREFIX_BYTES || has_invalid_route_char(prefix)) {
        return Failure{"Route furtive invalide"};
    }
    // The URL goes as the page gave it, only without its trailing "/"s.
    const std::size_t kept = url.find_last_not_of('/');
    return StealthRoute{url.substr(0, kept == std::string::npos ? 0 : kept + 1), std::string(prefix)};
}

// The request's configuration text is the plain configuration: zeroed once the request is done with.
class ZeroedConnectRequest {
public:
    ~ZeroedConnectRequest() { platform::SecureClear(*message.mutable_wireguard_config()); }
    orvelvpn::ConnectRequest message;
};

}  // namespace

asio::awaitable<CommandResult> vpn_connect(const AppState& state, ConnectArguments arguments) {
    ZeroedConnectRequest request;
    {
        const SecretText config = std::move(arguments.wireguardConfig);
        const std::size_t configBytes = config.text().size();
        if (configBytes < 1 || configBytes > MAX_WIREGUARD_CONFIG_BYTES) {
            co_return CommandResult::Reject("Configuration VPN invalide");
        }
        request.message.set_wireguard_config(config.text());
    }
    if (!is_valid_profile_id(arguments.profileId)) co_return CommandResult::Reject("Identifiant de profil invalide");
    request.message.set_profile_id(arguments.profileId);
    if (arguments.useStealth) {
        Outcome<StealthRoute> route = CheckStealthRoute(arguments);
        if (!route) co_return CommandResult::Reject(route.error().text);
        // Both flags carry the choice: the service refuses a request whose flags disagree.
        request.message.set_legacy_obfuscation_guard(true);
        request.message.set_use_stealth(true);
        request.message.set_stealth_url(std::move(route->url));
        request.message.set_stealth_path_prefix(std::move(route->pathPrefix));
    }

    const Outcome<orvelvpn::ConnectResponse> reply = co_await call_tunnel_service<orvelvpn::ConnectResponse>(
        *state.daemonClient, kStartTunnelMethod, request.message, TUNNEL_CALL_DEADLINE);
    if (!reply) co_return CommandResult::Reject(reply.error().text);
    if (!reply->success()) co_return CommandResult::Reject(reply->error_message());
    co_return CommandResult::Resolve("Tunnel WireGuard établi");
}

}  // namespace orvel
