#include "ipc/ipc_token.h"

#include <optional>
#include <string>

#include "base/hex_digits.h"
#include "base/unicode_text.h"
#include "platform/files.h"
#include "platform/system_error_message.h"
#include "platform/win32_error.h"

namespace orvel {

Outcome<SecretText> read_ipc_token() {
    std::optional<std::string> content = platform::ReadWholeFile(IPC_TOKEN_PATH);
    if (!content) {
        const platform::Win32Error error = platform::LastError();
        const std::string message = platform::SystemErrorMessage(error);
        const std::string_view trimmed = TrimUnicodeWhiteSpace(message);
        return Failure{std::string(message.data(), trimmed.data() + trimmed.size()) + " (os error " +
                       std::to_string(error) + ")"};
    }
    SecretText token(std::move(*content));
    if (!IsValidUtf8(token.text())) return Failure{"stream did not contain valid UTF-8"};
    return token;
}

bool IsAcceptedIpcToken(std::string_view trimmed) noexcept { return IsLowerHex64(trimmed); }

}  // namespace orvel
