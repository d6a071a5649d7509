#include "lib/vault/device_token.h"

#include "base/hex_digits.h"
#include "lib/vault/credential_entry.h"

namespace orvel {

bool is_valid_device_token(std::string_view token) noexcept { return IsLowerHex64(token); }

// Never an error: a failure is dropped. A value that is not a device credential is not kept.
std::optional<SecretText> load_device_token() {
    auto entry = credential_entry(DEVICE_TOKEN_ENTRY);
    if (!entry) return std::nullopt;
    auto value = entry->get_value();
    if (!value || !is_valid_device_token(value->text())) return std::nullopt;
    return std::move(*value);
}

}  // namespace orvel
