// Command keys of the shell's modules and plugins: "plugin:" + plugin + "|" + command.
#pragma once

#include <optional>
#include <string_view>

#include "lib/page_call.h"

namespace orvel {

struct PluginCommand {
    std::string_view plugin;
    std::string_view command;
};

// The two names of a command key; none when the key has no "|" after the prefix.
inline std::optional<PluginCommand> SplitPluginCommand(std::string_view key) {
    if (!key.starts_with(kPluginPrefix)) return std::nullopt;
    key.remove_prefix(kPluginPrefix.size());
    std::size_t bar = key.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    return PluginCommand{key.substr(0, bar), key.substr(bar + 1)};
}

}  // namespace orvel
