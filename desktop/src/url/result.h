// A value or the reason there is none; parse failures travel as values, never as exceptions.
#pragma once

#include <utility>
#include <variant>

#include "url/parse_error.h"

namespace orvel::url {

template <class T>
class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(ParseError error) : state_(std::in_place_index<1>, error) {}    // NOLINT: implicit by design

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // Preconditions: has_value() for the value accessors, !has_value() for error().
    const T& operator*() const& noexcept { return *std::get_if<0>(&state_); }
    T& operator*() & noexcept { return *std::get_if<0>(&state_); }
    T&& operator*() && noexcept { return std::move(*std::get_if<0>(&state_)); }
    const T* operator->() const noexcept { return std::get_if<0>(&state_); }
    ParseError error() const noexcept { return *std::get_if<1>(&state_); }

private:
    std::variant<T, ParseError> state_;
};

}  // namespace orvel::url
