#include "lib/app/command_arguments.h"

namespace orvel {
namespace {

// The JSON reader's own type-mismatch text for reading `value` as T.
template <class T>
std::optional<std::string> TypeMismatch(const nlohmann::json& value, T& out) {
    try {
        value.get_to(out);
        return std::nullopt;
    } catch (const nlohmann::json::type_error& error) {
        return std::string(error.what());
    }
}

}  // namespace

nlohmann::json* ArgumentReader::Find(std::string_view key) const {
    if (!arguments_.is_object()) return nullptr;
    const auto found = arguments_.find(key);
    return found == arguments_.end() ? nullptr : &*found;
}

ArgumentError ArgumentReader::Missing(std::string_view key) const {
    const std::string reason = "command " + std::string(command_) + " is missing the required key " + std::string(key);
    return Mismatch(key, reason.c_str());
}

// "argument <key> of command <command>: <reason>".
ArgumentError ArgumentReader::Mismatch(std::string_view key, const char* reason) const {
    std::string text = "argument ";
    text += key;
    text += " of command ";
    text += command_;
    text += ": ";
    text += reason;
    return ArgumentError{std::move(text)};
}

Decoded<std::string> ArgumentReader::String(std::string_view key) const {
    const nlohmann::json* value = Find(key);
    if (value == nullptr) return Missing(key);
    std::string text;
    if (auto mismatch = TypeMismatch(*value, text)) return Mismatch(key, mismatch->c_str());
    return text;
}

Decoded<SecretText> ArgumentReader::Secret(std::string_view key) {
    nlohmann::json* value = Find(key);
    if (value == nullptr) return Missing(key);
    if (!value->is_string()) {
        std::string unused;
        return Mismatch(key, TypeMismatch(*value, unused)->c_str());
    }
    return SecretText(std::move(value->get_ref<std::string&>()));
}

Decoded<bool> ArgumentReader::Boolean(std::string_view key) const {
    const nlohmann::json* value = Find(key);
    if (value == nullptr) return Missing(key);
    bool flag = false;
    if (auto mismatch = TypeMismatch(*value, flag)) return Mismatch(key, mismatch->c_str());
    return flag;
}

Decoded<std::optional<std::string>> ArgumentReader::StringOrNull(std::string_view key) const {
    const nlohmann::json* value = Find(key);
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    std::string text;
    if (auto mismatch = TypeMismatch(*value, text)) return Mismatch(key, mismatch->c_str());
    return std::optional<std::string>(std::move(text));
}

Decoded<std::optional<nlohmann::json>> ArgumentReader::AnyOrNull(std::string_view key) const {
    const nlohmann::json* value = Find(key);
    if (value == nullptr || value->is_null()) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(*value);
}

}  // namespace orvel
