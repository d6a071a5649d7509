// How a vault command runs its blocking body: one task on the runtime's pool for blocking work,
// awaited without occupying a worker thread.
#pragma once

#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/command_result.h"
#include "base/runtime.h"

namespace orvel::vault {

inline constexpr char kVaultFailure[] = "Échec du coffre-fort système";

namespace detail {

// The pool's task hands its result over as an optional: a spawned task's result needs an empty
// state, which a command result has not.
template <class Body>
struct OptionalAnswer {
    Body body;
    std::optional<CommandResult> operator()() { return body(); }
};

}  // namespace detail

// Answers what `body` gives; a body that throws, or a task that is cancelled, answers kVaultFailure.
template <class Body>
asio::awaitable<CommandResult> RunVaultBody(Runtime& runtime, Body body) {
    // Made before the co_await: GCC 12 copies a temporary built inside a co_await operand bit for bit,
    // and the body's captures would then be destroyed twice.
    detail::OptionalAnswer<Body> work{std::move(body)};
    try {
        auto answer = co_await runtime.RunBlocking(std::move(work));
        if (answer) co_return std::move(*answer);
    } catch (...) {
        // The failure itself is dropped: it is neither reported nor logged.
    }
    co_return CommandResult::Reject(kVaultFailure);
}

}  // namespace orvel::vault
