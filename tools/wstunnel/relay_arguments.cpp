#include "relay_arguments.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace {

// The fixed words, by position; an empty entry is a value checked on its own.
constexpr std::array<std::string_view, 18> kShape = {"client",
                                                     "--log-lvl=off",
                                                     "--no-color",
                                                     "--tls-verify-certificate",
                                                     "--dns-resolver-prefer-ipv4",
                                                     "--websocket-ping-frequency",
                                                     "15s",
                                                     "--connection-retry-max-backoff",
                                                     "3s",
                                                     "-L",
                                                     "",
                                                     "-P",
                                                     "",
                                                     "--tls-sni-override",
                                                     "",
                                                     "-H",
                                                     "",
                                                     ""};
constexpr std::size_t kLocal = 10, kPrefix = 12, kHost = 14, kHeader = 16, kServer = 17;

// Decimal without leading zeros, 1 to 65,535; the rest of the text must be `after`.
bool TakePort(std::string_view& text, std::string_view after, std::uint16_t& port) {
    const std::size_t end = after.empty() ? text.size() : text.find(after);
    if (end == std::string_view::npos || end == 0 || text[0] == '0') return false;
    unsigned value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + end, value);
    if (error != std::errc() || stop != text.data() + end || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    text.remove_prefix(end);
    return text.starts_with(after);
}

bool TakeText(std::string_view& text, std::string_view expected) {
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
}

bool IsAsciiAlphanumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool IsValidPrefix(std::string_view prefix) {
    return !prefix.empty() && prefix.size() <= 64 && std::all_of(prefix.begin(), prefix.end(), [](char c) {
        return IsAsciiAlphanumeric(c) || c == '-' || c == '_';
    });
}

bool IsValidHost(std::string_view host) {
    return !host.empty() && host.size() <= 253 && host.front() != '.' && host.back() != '.' &&
           std::all_of(host.begin(), host.end(), [](char c) { return IsAsciiAlphanumeric(c) || c == '-' || c == '.'; });
}

// Exactly as inet_ntop writes it.
bool IsDottedDecimal(const std::string& text) {
    in_addr address{};
    char canonical[INET_ADDRSTRLEN] = {};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1 &&
           ::inet_ntop(AF_INET, &address, canonical, sizeof canonical) != nullptr && text == canonical;
}

}  // namespace

std::optional<RelayArguments> ParseRelayArguments(const std::vector<std::string>& arguments, std::string& refusal) {
    if (arguments.size() != kShape.size()) {
        refusal = "expected " + std::to_string(kShape.size()) + " arguments, got " + std::to_string(arguments.size());
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        if (!kShape[i].empty() && arguments[i] != kShape[i]) {
            refusal = "argument " + std::to_string(i + 1) + " is \"" + arguments[i] + "\", expected \"" +
                      std::string(kShape[i]) + "\"";
            return std::nullopt;
        }
    }

    RelayArguments relay;
    std::string_view local = arguments[kLocal];
    if (!TakeText(local, "udp://127.0.0.1:") || !TakePort(local, ":127.0.0.1:", relay.localPort) ||
        !TakeText(local, ":127.0.0.1:") || !TakePort(local, "?timeout_sec=0", relay.wireguardPort) ||
        local != "?timeout_sec=0") {
        refusal = "bad local forwarding \"" + arguments[kLocal] + "\"";
        return std::nullopt;
    }
    relay.pathPrefix = arguments[kPrefix];
    relay.host = arguments[kHost];
    if (!IsValidPrefix(relay.pathPrefix) || !IsValidHost(relay.host) || arguments[kHeader] != "Host: " + relay.host) {
        refusal = "bad path prefix, server name or Host header";
        return std::nullopt;
    }
    std::string_view server = arguments[kServer];
    const bool hasScheme = TakeText(server, "wss://");
    const std::size_t colon = server.rfind(':');
    if (hasScheme && colon != std::string_view::npos) {
        relay.serverAddress = std::string(server.substr(0, colon));
        server.remove_prefix(colon + 1);
    }
    if (!hasScheme || !IsDottedDecimal(relay.serverAddress) || !TakePort(server, "", relay.serverPort)) {
        refusal = "bad server URL \"" + arguments[kServer] + "\"";
        return std::nullopt;
    }
    return relay;
}
