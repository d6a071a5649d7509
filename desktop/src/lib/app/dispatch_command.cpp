#include "lib/app/dispatch_command.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "lib/app/command_arguments.h"

namespace orvel {

namespace {

// What a row's decoder works with: the call (its arguments are read, and a secret moved out), the
// state and runtime the bodies take, and the bodies.
struct CallContext {
    PageCall& call;
    ArgumentReader args;
    const AppState& state;
    Runtime& runtime;
    const CommandBodies& bodies;
};

using Answer = asio::awaitable<CommandResult>;

// The refusal of the first key, in the row's order, that was not accepted.
template <class... Keys>
std::optional<CommandResult> FirstRefusal(const Keys&... keys) {
    std::optional<CommandResult> refusal;
    ((!keys && !refusal ? (void)refusal.emplace(CommandResult::Reject(keys.error().text)) : (void)0), ...);
    return refusal;
}

template <auto Body>
constexpr bool Has(const CommandBodies& bodies) noexcept {
    return bodies.*Body != nullptr;
}

// An argument key as a template argument.
template <std::size_t N>
struct Key {
    constexpr Key(const char (&text)[N]) noexcept { std::copy_n(text, N, name); }  // NOLINT: implicit by design
    char name[N];
};

// The decoders the rows share: a body of the state alone, of the runtime alone, and of the runtime and
// one key read by `Read`.
template <auto Body>
Answer OfState(CallContext& c) {
    co_return co_await (c.bodies.*Body)(c.state);
}

template <auto Body>
Answer OfRuntime(CallContext& c) {
    co_return co_await (c.bodies.*Body)(c.runtime);
}

template <auto Body, auto Read, Key K>
Answer OfRuntimeAndKey(CallContext& c) {
    auto value = (c.args.*Read)(K.name);
    if (auto refusal = FirstRefusal(value)) co_return std::move(*refusal);
    co_return co_await (c.bodies.*Body)(c.runtime, std::move(*value));
}

Answer DecodeConnect(CallContext& c) {
    auto profileId = c.args.String("profileId");
    auto wireguardConfig = c.args.Secret("wireguardConfig");
    auto useStealth = c.args.Boolean("useStealth");
    auto stealthUrl = c.args.StringOrNull("stealthUrl");
    auto stealthPathPrefix = c.args.StringOrNull("stealthPathPrefix");
    if (auto refusal = FirstRefusal(profileId, wireguardConfig, useStealth, stealthUrl, stealthPathPrefix)) {
        co_return std::move(*refusal);
    }
    ConnectArguments arguments{std::move(*profileId), std::move(*wireguardConfig), *useStealth, std::move(*stealthUrl),
                               std::move(*stealthPathPrefix)};
    co_return co_await c.bodies.vpn_connect(c.state, std::move(arguments));
}

Answer DecodeApiRequest(CallContext& c) {
    auto method = c.args.String("method");
    auto url = c.args.String("url");
    auto body = c.args.AnyOrNull("body");
    if (auto refusal = FirstRefusal(method, url, body)) co_return std::move(*refusal);
    co_return co_await c.bodies.api_request(c.state, c.runtime, std::move(*method), std::move(*url), std::move(*body));
}

// One row per command, in CommandName's order: the name the page calls, whether the program has the
// body, and the decoder, which reads the arguments and runs the body. The first key, in the decoder's
// order, that is not accepted answers the call, and the body does not run.
struct CommandRow {
    std::string_view name;
    bool (*present)(const CommandBodies&) noexcept;
    Answer (*run)(CallContext&);
};

using B = CommandBodies;
using R = ArgumentReader;
constexpr std::array<CommandRow, 10> kCommandTable = {{
    {"vpn_status", Has<&B::vpn_status>, OfState<&B::vpn_status>},
    {"vpn_connect", Has<&B::vpn_connect>, DecodeConnect},
    {"vpn_disconnect", Has<&B::vpn_disconnect>, OfState<&B::vpn_disconnect>},
    {"api_request", Has<&B::api_request>, DecodeApiRequest},
    {"store_device_credential", Has<&B::store_device_credential>,
     OfRuntimeAndKey<&B::store_device_credential, &R::Secret, "token">},
    {"has_device_credential", Has<&B::has_device_credential>, OfRuntime<&B::has_device_credential>},
    {"clear_device_credential", Has<&B::clear_device_credential>, OfRuntime<&B::clear_device_credential>},
    {"store_remote_profile_id", Has<&B::store_remote_profile_id>,
     OfRuntimeAndKey<&B::store_remote_profile_id, &R::String, "profileId">},
    {"load_remote_profile_id", Has<&B::load_remote_profile_id>, OfRuntime<&B::load_remote_profile_id>},
    {"clear_remote_profile_id", Has<&B::clear_remote_profile_id>,
     OfRuntimeAndKey<&B::clear_remote_profile_id, &R::String, "profileId">},
}};

constexpr const CommandRow& RowOf(CommandName name) noexcept { return kCommandTable[static_cast<std::size_t>(name)]; }

// The cost rule of the name lookup: one length test, then at most four comparisons of that length.
constexpr std::optional<CommandName> Find(std::string_view name) noexcept {
    using enum CommandName;
    const auto is = [name](CommandName command) { return name == RowOf(command).name; };
    switch (name.size()) {
        case 10:
            if (is(kVpnStatus)) return kVpnStatus;
            break;
        case 11:
            if (is(kVpnConnect)) return kVpnConnect;
            if (is(kApiRequest)) return kApiRequest;
            break;
        case 14:
            if (is(kVpnDisconnect)) return kVpnDisconnect;
            break;
        case 21:
            if (is(kHasDeviceCredential)) return kHasDeviceCredential;
            break;
        case 22:
            if (is(kLoadRemoteProfileId)) return kLoadRemoteProfileId;
            break;
        case 23:
            if (is(kStoreDeviceCredential)) return kStoreDeviceCredential;
            if (is(kClearDeviceCredential)) return kClearDeviceCredential;
            if (is(kStoreRemoteProfileId)) return kStoreRemoteProfileId;
            if (is(kClearRemoteProfileId)) return kClearRemoteProfileId;
            break;
    }
    return std::nullopt;
}

// Every row is found under its own name, so the switch and the table cannot drift apart.
constexpr bool EveryRowIsFound() {
    for (std::size_t row = 0; row < kCommandTable.size(); ++row) {
        if (Find(kCommandTable[row].name) != static_cast<CommandName>(row)) return false;
    }
    return true;
}
static_assert(EveryRowIsFound());

}  // namespace

std::optional<CommandName> FindCommand(std::string_view name) noexcept { return Find(name); }

bool CommandBodies::Has(CommandName name) const noexcept { return RowOf(name).present(*this); }

namespace {

// The command frame: the task that owns the call from dispatch until its answer.
asio::awaitable<void> CommandFrame(CommandName name, PageCall call, std::shared_ptr<const AppState> state,
                                   Runtime& runtime, CommandBodies bodies) {
    std::optional<CommandResult> result;
    try {
        CallContext context{call, ArgumentReader(call.command, call.arguments), *state, runtime, bodies};
        result.emplace(co_await RowOf(name).run(context));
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
