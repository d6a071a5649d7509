#pragma once
// Test support, the one command runner of the desktop's tests: command bodies started on a runtime's
// workers, as the dispatcher starts them, and their answers shown as the page would see them.

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/command_result.h"
#include "base/runtime.h"

namespace orvel::testing {

// Starts the task (an awaitable, or a callable making one) and hands back its result to come.
template <class T, class Executor, class Task>
std::future<T> StartTask(Executor executor, Task task) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    asio::co_spawn(
        executor,
        [promise, task = std::move(task)]() mutable -> asio::awaitable<void> {
            try {
                if constexpr (std::is_invocable_v<Task&>) {
                    promise->set_value(co_await task());
                } else {
                    promise->set_value(co_await std::move(task));
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        },
        asio::detached);
    return result;
}

// The command's answer to come; `body` is its awaitable, or a callable making one.
template <class Body>
std::future<CommandResult> Start(Runtime& runtime, Body body) {
    return StartTask<CommandResult>(runtime.workers(), std::move(body));
}

// Starts the command and waits for its answer.
template <class Body>
CommandResult Run(Runtime& runtime, Body body) {
    return Start(runtime, std::move(body)).get();
}

// What the page would receive: the value's JSON text, or "rejected: " and the rejection text.
inline std::string Shown(const CommandResult& result) {
    return result.resolved() ? result.value().dump() : "rejected: " + result.rejection();
}

}  // namespace orvel::testing
