// The seam between the page and the program's own commands.
//
// The shell hands every page call whose name does not begin with "plugin:" to DispatchCommand. A
// name that is one of the ten commands moves the call into a task on the runtime's workers and is
// reported handled at once; the task decodes the arguments, runs the command's body and answers the
// call. Any other name is not handled and the call stays with the shell, which rejects it with
// CommandNotFoundText. Names are compared exactly: never trimmed, never folded.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/app_state.h"
#include "base/command_result.h"
#include "lib/commands.h"
#include "lib/page_call.h"
#include "base/runtime.h"

namespace orvel {

// The rows of the command table (dispatch_command.cpp), in its order.
enum class CommandName {
    kVpnStatus,
    kVpnConnect,
    kVpnDisconnect,
    kApiRequest,
    kStoreDeviceCredential,
    kHasDeviceCredential,
    kClearDeviceCredential,
    kStoreRemoteProfileId,
    kLoadRemoteProfileId,
    kClearRemoteProfileId,
};

// One length test, then at most four comparisons of that length.
std::optional<CommandName> FindCommand(std::string_view name) noexcept;

// The commands' bodies as the dispatcher calls them, each of the type its declaration in lib/commands.h
// gives it. A body that is not there leaves its name unknown: the program registers no stand-in for a
// command it lacks.
struct CommandBodies {
    decltype(&orvel::vpn_status) vpn_status = nullptr;
    decltype(&orvel::vpn_connect) vpn_connect = nullptr;
    decltype(&orvel::vpn_disconnect) vpn_disconnect = nullptr;
    decltype(&orvel::api_request) api_request = nullptr;
    decltype(&orvel::store_device_credential) store_device_credential = nullptr;
    decltype(&orvel::has_device_credential) has_device_credential = nullptr;
    decltype(&orvel::clear_device_credential) clear_device_credential = nullptr;
    decltype(&orvel::store_remote_profile_id) store_remote_profile_id = nullptr;
    decltype(&orvel::load_remote_profile_id) load_remote_profile_id = nullptr;
    decltype(&orvel::clear_remote_profile_id) clear_remote_profile_id = nullptr;

    bool Has(CommandName name) const noexcept;
};

// The bodies this program is built with (program_commands.cpp).
CommandBodies ProgramCommandBodies();

class CommandDispatcher {
public:
    // `runtime` and the bodies outlive every task; the state is shared with each task.
    CommandDispatcher(Runtime& runtime, std::shared_ptr<const AppState> state, CommandBodies bodies) noexcept
        : runtime_(runtime), state_(std::move(state)), bodies_(bodies) {}

    // dispatch_command. Handled: `call` has been moved into its task, which answers it exactly once.
    // Not handled: `call` is untouched and the shell answers it.
    bool DispatchCommand(PageCall& call) const;

private:
    Runtime& runtime_;
    std::shared_ptr<const AppState> state_;
    CommandBodies bodies_;
};

// "Command " + name + " not found": the shell's answer to a call that was not handled.
std::string CommandNotFoundText(std::string_view name);

}  // namespace orvel
