#include "lib/vault/device_token.h"

#include "lib/vault/credential_entry.h"

namespace orvel {

bool is_valid_device_token(std::string_view token) noexcept {
    if (token.size() != 64) return false;
    for (char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::optional<SecretText> load_device_token() {
    auto entry = credential_entry(DEVICE_TOKEN_ENTRY);
    if (!entry) return std::nullopt;
    auto value = entry->get_value();
    if (!value) return std::nullopt;
    SecretText token(std::move(*value));
    if (!is_valid_device_token(token.text())) return std::nullopt;
    return token;
}

}  // namespace orvel
