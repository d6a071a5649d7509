// Decoding of a page call's argument object, one key at a time, by the four rules of the command table.
// Keys a command does not name are never looked at.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/secret_text.h"

namespace orvel {

// Why a key was not accepted, already written as the text the page receives.
struct ArgumentError {
    std::string text;
};

// The key's value when it was accepted, its ArgumentError otherwise.
template <class T>
using Decoded = Result<T, ArgumentError>;

// A context for decoding the arguments of one command; the texts name the command and the key.
class ArgumentReader {
public:
    ArgumentReader(std::string_view command, nlohmann::json& arguments) noexcept
        : command_(command), arguments_(arguments) {}

    // Present, and a JSON string.
    Decoded<std::string> String(std::string_view key) const;
    // The same rule for a secret: the text is moved out of the arguments, which keep an empty string
    // in its place, so the secret has no holder but the one answered.
    Decoded<SecretText> Secret(std::string_view key);
    // Present, and true or false (no other type, strings that spell a boolean included).
    Decoded<bool> Boolean(std::string_view key) const;
    // Absent or null: none; a JSON string: that text; any other type is refused.
    Decoded<std::optional<std::string>> StringOrNull(std::string_view key) const;
    // Absent or null: none; any other value (false, 0, "", [] and {} included) is passed on.
    Decoded<std::optional<nlohmann::json>> AnyOrNull(std::string_view key) const;

private:
    nlohmann::json* Find(std::string_view key) const;
    ArgumentError Missing(std::string_view key) const;
    ArgumentError Mismatch(std::string_view key, const char* reason) const;

    std::string_view command_;
    nlohmann::json& arguments_;
};

}  // namespace orvel
