// The IPC token as the desktop program reads and accepts it. The service writes the file afresh at
// every start, so the token is read again for every call and kept only for that call.
#pragma once

#include <string_view>

#include "ipc/outcome.h"
#include "base/secret_text.h"

namespace orvel {

inline constexpr const char* IPC_TOKEN_PATH = "C:\\ProgramData\\OrvelVPN\\ipc.token";

// The whole content of IPC_TOKEN_PATH as UTF-8 text, unchecked and untrimmed. On failure, the I/O
// error's text: the system's message with " (os error <number>)", or "stream did not contain valid
// UTF-8". Reads synchronously on the calling thread: the file is local and small.
Outcome<SecretText> read_ipc_token();

// The acceptance rule, applied to the trimmed text: exactly 64 characters of "0"-"9" and "a"-"f".
bool IsAcceptedIpcToken(std::string_view trimmed) noexcept;

}  // namespace orvel
