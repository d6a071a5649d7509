#include "relay_command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(BuildRelayCommandLineTest, IsExactlyTheRelaysCommandLine) {
    RelayCommand relay;
    relay.program = LR"(C:\Program Files\OrvelVPN\wstunnel.exe)";
    relay.localPort = 49152;
    relay.wireguardPort = 51820;
    relay.pathPrefix = "edge_7-a";
    relay.host = "relay.example.net";
    relay.serverAddress = "203.0.113.9";
    relay.serverPort = 8443;
    EXPECT_EQ(BuildRelayCommandLine(relay),
              LR"("C:\Program Files\OrvelVPN\wstunnel.exe" client --log-lvl=off --no-color --tls-verify-certificate)"
              LR"( --dns-resolver-prefer-ipv4 --websocket-ping-frequency 15s --connection-retry-max-backoff 3s)"
              LR"( -L "udp://127.0.0.1:49152:127.0.0.1:51820?timeout_sec=0" -P "edge_7-a")"
              LR"( --tls-sni-override "relay.example.net" -H "Host: relay.example.net" "wss://203.0.113.9:8443")");
}

}  // namespace
