#include "shell/autostart_plugin.h"

#include <string>

#include "platform/startup_entries.h"

namespace orvel {
namespace {

CommandResult Failure(std::string_view what, platform::Win32Error error) {
    return CommandResult::Reject("Failed to " + std::string(what) + " start at logon (error " + std::to_string(error) +
                                 ")");
}

}  // namespace

std::optional<CommandResult> RunAutostartCommand(std::string_view command, std::string_view appName) {
    if (command == "enable") {
        platform::Win32Error error = platform::EnableStartupEntry(appName);
        return error == platform::kErrorSuccess ? CommandResult::Resolve(nullptr) : Failure("enable", error);
    }
    if (command == "disable") {
        platform::Win32Error error = platform::DisableStartupEntry(appName);
        return error == platform::kErrorSuccess ? CommandResult::Resolve(nullptr) : Failure("disable", error);
    }
    if (command == "is_enabled") {
        bool enabled = false;
        platform::Win32Error error = platform::QueryStartupEntry(appName, enabled);
        return error == platform::kErrorSuccess ? CommandResult::Resolve(enabled) : Failure("query", error);
    }
    return std::nullopt;
}

}  // namespace orvel
