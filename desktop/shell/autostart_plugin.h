// The start-at-logon plugin: "enable", "disable" and "is_enabled", registering the running program to
// start without arguments when the user logs on, under the application's name.
#pragma once

#include <optional>
#include <string_view>

#include "base/command_result.h"

namespace orvel {

// The command's answer (null, null, true or false, or a failure text); none for a name the plugin lacks.
std::optional<CommandResult> RunAutostartCommand(std::string_view command, std::string_view appName);

}  // namespace orvel
