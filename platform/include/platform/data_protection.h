#pragma once
// DPAPI: data protected under the running account, readable back only by it.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// CryptProtectData(plain, description, no entropy, no reserved value, no prompt,
// CRYPTPROTECT_UI_FORBIDDEN). The protected bytes are copied out of the call's buffer, which is
// then overwritten with zeros and freed with LocalFree.
std::optional<std::string> ProtectData(std::string_view plain, const std::wstring& description);

// CryptUnprotectData(blob, &description, no entropy, no reserved value, no prompt,
// CRYPTPROTECT_UI_FORBIDDEN): the plain bytes (the caller zeroes them after use) and, when asked
// for, the description kept in the blob. The call's buffers are zeroed and freed.
std::optional<std::string> UnprotectData(std::string_view blob, std::wstring* description = nullptr);

}  // namespace platform
