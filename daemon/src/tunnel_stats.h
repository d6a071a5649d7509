#pragma once
// The engine's answer to "get=1": lines of key=value, read for the tunnel's counters.

#include <cstdint>
#include <optional>
#include <string_view>

struct TunnelStats {
    std::uint64_t receivedBytes = 0;  // every rx_bytes summed
    std::uint64_t sentBytes = 0;      // every tx_bytes summed
    std::uint64_t lastHandshake = 0;  // the largest last_handshake_time_sec
};

// Every line of the text counts, also after an empty line: split at LF, one trailing CR removed,
// empty lines and lines without "=" skipped, key and value split at the first "=" untrimmed. Other
// keys are ignored, and so is a line whose value is no unsigned 64-bit number.
TunnelStats ParseTunnelStats(std::string_view answer);

// An unsigned 64-bit decimal number at the start of the text: leading blanks and a sign allowed, text
// after the digits ignored. Empty without digits, past 64 bits, or below zero ("-0" is 0).
std::optional<std::uint64_t> ParseCounterValue(std::string_view value);
