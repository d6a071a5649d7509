// A value, or the error that stands for it: the desktop's one way for portable code to answer either.
// Failures travel as values, never as exceptions; each layer names its own error type (a parse error,
// a credential-store error, a text for the page).
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvel {

template <class T, class E>
class Result {
    static_assert(!std::is_same_v<T, E>, "a value and an error of one type could not be told apart");

public:
    // Success with nothing to carry, for a value type that can be made from nothing (std::monostate).
    Result() requires std::default_initializable<T> : state_(std::in_place_index<0>) {}
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // Preconditions: has_value() for the value accessors, !has_value() for error().
    const T& operator*() const& noexcept { return *std::get_if<0>(&state_); }
    T& operator*() & noexcept { return *std::get_if<0>(&state_); }
    T&& operator*() && noexcept { return std::move(*std::get_if<0>(&state_)); }
    const T* operator->() const noexcept { return std::get_if<0>(&state_); }
    T* operator->() noexcept { return std::get_if<0>(&state_); }
    const E& error() const& noexcept { return *std::get_if<1>(&state_); }
    E&& error() && noexcept { return std::move(*std::get_if<1>(&state_)); }

private:
    std::variant<T, E> state_;
};

}  // namespace orvel
