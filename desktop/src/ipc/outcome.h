// A value, or the one text that says why there is none: what the tunnel-service client hands back to
// the commands, which pass the text on to the page unchanged.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace orvel {

struct Failure {
    std::string text;
};

// Outcome<> is success or failure with nothing else to carry.
template <class T = std::monostate>
class Outcome {
public:
    Outcome(T value = T{}) : state_(std::in_place_index<0>, std::move(value)) {}           // NOLINT: implicit by design
    Outcome(Failure failure) : state_(std::in_place_index<1>, std::move(failure.text)) {}  // NOLINT: implicit

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // Preconditions: has_value() for the value accessors, !has_value() for error().
    const T& operator*() const& noexcept { return *std::get_if<0>(&state_); }
    T& operator*() & noexcept { return *std::get_if<0>(&state_); }
    const T* operator->() const noexcept { return std::get_if<0>(&state_); }
    T* operator->() noexcept { return std::get_if<0>(&state_); }
    const std::string& error() const noexcept { return *std::get_if<1>(&state_); }

private:
    std::variant<T, std::string> state_;
};

}  // namespace orvel
