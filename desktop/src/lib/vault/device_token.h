// The device credential: the secret the account service issued to this device. A valid one in the
// entry DEVICE_TOKEN_ENTRY is the program's signed-in state. load_device_token, which the account-API
// request command calls, is declared in lib/api/load_device_token.h and defined here.
#pragma once

#include <string_view>

#include "lib/api/load_device_token.h"

namespace orvel {

// Exactly 64 bytes, each '0'-'9' or 'a'-'f'. Nothing is trimmed or folded.
bool is_valid_device_token(std::string_view token) noexcept;

}  // namespace orvel
