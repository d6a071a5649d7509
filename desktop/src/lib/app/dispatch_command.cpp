#include "lib/app/dispatch_command.h"

#include <exception>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "lib/app/command_arguments.h"

namespace orvel {

std::optional<CommandName> FindCommand(std::string_view name) noexcept {
    switch (name.size()) {
        case 10:
            if (name == "vpn_status") return CommandName::kVpnStatus;
            break;
        case 11:
            if (name == "vpn_connect") return CommandName::kVpnConnect;
            if (name == "api_request") return CommandName::kApiRequest;
            break;
        case 14:
            if (name == "vpn_disconnect") return CommandName::kVpnDisconnect;
            break;
        case 21:
            if (name == "has_device_credential") return CommandName::kHasDeviceCredential;
            break;
        case 22:
            if (name == "load_remote_profile_id") return CommandName::kLoadRemoteProfileId;
            break;
        case 23:
            if (name == "store_device_credential") return CommandName::kStoreDeviceCredential;
            if (name == "clear_device_credential") return CommandName::kClearDeviceCredential;
            if (name == "store_remote_profile_id") return CommandName::kStoreRemoteProfileId;
            if (name == "clear_remote_profile_id") return CommandName::kClearRemoteProfileId;
            break;
    }
    return std::nullopt;
}

bool CommandBodies::Has(CommandName name) const noexcept {
    switch (name) {
        case CommandName::kVpnStatus:
            return vpn_status != nullptr;
        case CommandName::kVpnConnect:
            return vpn_connect != nullptr;
        case CommandName::kVpnDisconnect:
            return vpn_disconnect != nullptr;
        case CommandName::kApiRequest:
            return api_request != nullptr;
        case CommandName::kStoreDeviceCredential:
            return store_device_credential != nullptr;
        case CommandName::kHasDeviceCredential:
            return has_device_credential != nullptr;
        case CommandName::kClearDeviceCredential:
            return clear_device_credential != nullptr;
        case CommandName::kStoreRemoteProfileId:
            return store_remote_profile_id != nullptr;
        case CommandName::kLoadRemoteProfileId:
            return load_remote_profile_id != nullptr;
        case CommandName::kClearRemoteProfileId:
            return clear_remote_profile_id != nullptr;
    }
    return false;
}

namespace {

CommandResult Rejection(const ArgumentError& error) { return CommandResult::Reject(error.text); }

// Decodes the arguments in the command table's order and runs the body; the first key that fails
// answers the call and the body does not run.
asio::awaitable<CommandResult> DecodeAndRun(CommandName name, PageCall& call, const AppState& state, Runtime& runtime,
                                            const CommandBodies& bodies) {
    ArgumentReader args(call.command, call.arguments);
    switch (name) {
        case CommandName::kVpnStatus:
            co_return co_await bodies.vpn_status(state);
        case CommandName::kVpnDisconnect:
            co_return co_await bodies.vpn_disconnect(state);
        case CommandName::kVpnConnect: {
            auto profileId = args.String("profileId");
            if (!profileId) co_return Rejection(profileId.error());
            auto wireguardConfig = args.Secret("wireguardConfig");
            if (!wireguardConfig) co_return Rejection(wireguardConfig.error());
            auto useStealth = args.Boolean("useStealth");
            if (!useStealth) co_return Rejection(useStealth.error());
            auto stealthUrl = args.StringOrNull("stealthUrl");
            if (!stealthUrl) co_return Rejection(stealthUrl.error());
            auto stealthPathPrefix = args.StringOrNull("stealthPathPrefix");
            if (!stealthPathPrefix) co_return Rejection(stealthPathPrefix.error());
            ConnectArguments arguments{std::move(*profileId), std::move(*wireguardConfig), *useStealth,
                                       std::move(*stealthUrl), std::move(*stealthPathPrefix)};
            co_return co_await bodies.vpn_connect(state, std::move(arguments));
        }
        case CommandName::kApiRequest: {
            auto method = args.String("method");
            if (!method) co_return Rejection(method.error());
            auto url = args.String("url");
            if (!url) co_return Rejection(url.error());
            auto body = args.AnyOrNull("body");
            if (!body) co_return Rejection(body.error());
            co_return co_await bodies.api_request(state, runtime, std::move(*method), std::move(*url),
                                                  std::move(*body));
        }
        case CommandName::kStoreDeviceCredential: {
            auto token = args.Secret("token");
            if (!token) co_return Rejection(token.error());
            co_return co_await bodies.store_device_credential(runtime, std::move(*token));
        }
        case CommandName::kHasDeviceCredential:
            co_return co_await bodies.has_device_credential(runtime);
        case CommandName::kClearDeviceCredential:
            co_return co_await bodies.clear_device_credential(runtime);
        case CommandName::kStoreRemoteProfileId: {
            auto profileId = args.String("profileId");
            if (!profileId) co_return Rejection(profileId.error());
            co_return co_await bodies.store_remote_profile_id(runtime, std::move(*profileId));
        }
        case CommandName::kLoadRemoteProfileId:
            co_return co_await bodies.load_remote_profile_id(runtime);
        case CommandName::kClearRemoteProfileId: {
            auto profileId = args.String("profileId");
            if (!profileId) co_return Rejection(profileId.error());
            co_return co_await bodies.clear_remote_profile_id(runtime, std::move(*profileId));
        }
    }
    co_return CommandResult::Reject(CommandNotFoundText(call.command));
}

// The command frame: the task that owns the call from dispatch until its answer.
asio::awaitable<void> CommandFrame(CommandName name, PageCall call, std::shared_ptr<const AppState> state,
                                   Runtime& runtime, CommandBodies bodies) {
    std::optional<CommandResult> result;
    try {
        result.emplace(co_await DecodeAndRun(name, call, *state, runtime, bodies));
    } catch (...) {
        // Bodies answer their own failures; this is a fault of the program, and the page still gets
        // its one answer instead of a call that never ends.
        result.emplace(CommandResult::Reject("Command " + call.command + " failed unexpectedly"));
    }
    call.respond(std::move(*result));
}

}  // namespace

bool CommandDispatcher::DispatchCommand(PageCall& call) const {
    const std::optional<CommandName> name = FindCommand(call.command);
    if (!name || !bodies_.Has(*name)) return false;
    asio::co_spawn(runtime_.workers(), CommandFrame(*name, std::move(call), state_, runtime_, bodies_), asio::detached);
    return true;
}

std::string CommandNotFoundText(std::string_view name) {
    std::string text = "Command ";
    text += name;
    text += " not found";
    return text;
}

}  // namespace orvel
