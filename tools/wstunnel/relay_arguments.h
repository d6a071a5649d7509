#pragma once
// The one command line the tunnel service gives wstunnel, after Windows-rule splitting:
//   client --log-lvl=off --no-color --tls-verify-certificate --dns-resolver-prefer-ipv4
//   --websocket-ping-frequency 15s --connection-retry-max-backoff 3s
//   -L udp://127.0.0.1:<local>:127.0.0.1:<wireguard>?timeout_sec=0 -P <prefix>
//   --tls-sni-override <host> -H "Host: <host>" wss://<IPv4 address>:<port>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RelayArguments {
    std::uint16_t localPort = 0;
    std::uint16_t wireguardPort = 0;
    std::string pathPrefix;
    std::string host;
    std::string serverAddress;  // dotted decimal
    std::uint16_t serverPort = 0;
};

// The arguments after the program name; empty, with the reason in `refusal`, for any other line.
std::optional<RelayArguments> ParseRelayArguments(const std::vector<std::string>& arguments, std::string& refusal);
