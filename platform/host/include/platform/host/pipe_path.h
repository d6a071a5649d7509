#pragma once
// Named pipes in the stand-in are Unix stream sockets: "\\.\pipe\A\b" is "<root>/state/pipes/A/b".
// A pipe server (the engine double) listens there; pipe.h's client connects there.

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::host {

// Empty for a name that is not "\\.\pipe\" and one or more components without "..", or without a
// host root.
std::optional<std::filesystem::path> PipeSocketPath(std::string_view pipeName);

}  // namespace platform::host
