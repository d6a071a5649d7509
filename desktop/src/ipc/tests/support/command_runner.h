#pragma once
// Test support: command bodies started on a runtime's workers, as the dispatcher starts them.

#include <chrono>
#include <exception>
#include <future>
#include <memory>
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

template <class Body>
std::future<CommandResult> Start(Runtime& runtime, Body body) {
    return StartTask<CommandResult>(runtime.workers(), std::move(body));
}

template <class Body>
CommandResult Run(Runtime& runtime, Body body) {
    return Start(runtime, std::move(body)).get();
}

// What the page would receive: the value's JSON text, or the rejection text.
inline std::string Answer(const CommandResult& result) {
    return result.resolved() ? result.value().dump() : "rejected: " + result.rejection();
}

}  // namespace orvel::testing
