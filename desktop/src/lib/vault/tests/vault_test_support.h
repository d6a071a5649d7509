// Running vault commands to their answer on a real runtime, and showing answers as one text.
#pragma once

#include <future>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "base/command_result.h"
#include "base/runtime.h"

namespace orvel::testing {

// Starts the command as a task on the runtime's workers; its answer arrives through the future.
// (A spawned task's result must have an empty state, which a command result has not: an optional.)
inline std::future<std::optional<CommandResult>> Start(Runtime& runtime, asio::awaitable<CommandResult> command) {
    return asio::co_spawn(
        runtime.workers(),
        [command = std::move(command)]() mutable -> asio::awaitable<std::optional<CommandResult>> {
            co_return co_await std::move(command);
        },
        asio::use_future);
}

// Starts the command and waits for its answer.
inline CommandResult Answer(Runtime& runtime, asio::awaitable<CommandResult> command) {
    return *Start(runtime, std::move(command)).get();
}

// A resolved answer as its JSON text, a rejection as "rejected: " and its text.
inline std::string Shown(const CommandResult& answer) {
    return answer.resolved() ? answer.value().dump() : "rejected: " + answer.rejection();
}

}  // namespace orvel::testing
