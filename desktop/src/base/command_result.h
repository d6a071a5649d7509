// What a command answers the page: one JSON value that resolves the call, or one text that rejects it.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace orvel {

class CommandResult {
public:
    // Result objects the program writes itself keep the member order they are built in.
    using Value = nlohmann::ordered_json;

    static CommandResult Resolve(Value value) { return CommandResult(std::in_place_index<0>, std::move(value)); }
    static CommandResult Reject(std::string text) { return CommandResult(std::in_place_index<1>, std::move(text)); }

    bool resolved() const noexcept { return state_.index() == 0; }
    // Preconditions: resolved() for value(), !resolved() for rejection().
    const Value& value() const noexcept { return *std::get_if<0>(&state_); }
    const std::string& rejection() const noexcept { return *std::get_if<1>(&state_); }

private:
    template <std::size_t I, class T>
    CommandResult(std::in_place_index_t<I> index, T&& content) : state_(index, std::forward<T>(content)) {}

    std::variant<Value, std::string> state_;
};

}  // namespace orvel
