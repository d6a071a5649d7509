#include "tunnel_stats.h"

#include <algorithm>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::optional<std::uint64_t> ParseCounterValue(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && IsBlank(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    const std::size_t firstDigit = i;
    std::uint64_t number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(value[i] - '0');
        if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    // A counter below zero is no counter: taking it modulo 2^64 would add a huge bogus amount.
    if (i == firstDigit || (negative && number != 0)) return std::nullopt;
    return number;
}

TunnelStats ParseTunnelStats(std::string_view answer) {
    TunnelStats stats;
    while (!answer.empty()) {
        const std::size_t end = answer.find('\n');
        std::string_view line = answer.substr(0, end);
        answer.remove_prefix(end == std::string_view::npos ? answer.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        if (key != "rx_bytes" && key != "tx_bytes" && key != "last_handshake_time_sec") continue;
        const auto value = ParseCounterValue(line.substr(equals + 1));
        if (!value) continue;
        if (key == "rx_bytes") {
            stats.receivedBytes += *value;
        } else if (key == "tx_bytes") {
            stats.sentBytes += *value;
        } else {
            stats.lastHandshake = std::max(stats.lastHandshake, *value);
        }
    }
    return stats;
}
