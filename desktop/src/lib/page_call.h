// One call of the page as the shell delivers it to the program.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_result.h"

namespace orvel {

// Calls whose names begin with this are the shell's own ("plugin:" + plugin + "|" + command), checked
// against the permissions; every other name is the program's.
inline constexpr std::string_view kPluginPrefix = "plugin:";

struct PageCall {
    std::string command;
    // The call's argument object. Members sorted by key, the last duplicate winning.
    nlohmann::json arguments;
    // Answers the page's call; called exactly once, from any thread.
    std::function<void(CommandResult)> respond;
    std::string windowLabel;
    std::string webviewLabel;
};

}  // namespace orvel
