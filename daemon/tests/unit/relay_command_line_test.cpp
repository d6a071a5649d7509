#include "relay_command_line.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <climits>

#include "relay_command_line_cases.h"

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

TEST(QuoteCommandArgumentTest, QuotesEveryArgumentByTheWindowsRules) {
    for (const auto& c : relay_command_line_cases::QuoteCases()) {
        EXPECT_EQ(QuoteCommandArgument(c.argument), c.quoted);
    }
}

TEST(Utf8ToWideTest, ConvertsValidTextAndRefusesTheRest) {
    for (const auto& c : relay_command_line_cases::Utf8Cases()) {
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.what;
    }
}

TEST(Utf8ToWideTest, TextBeyondTheCallsSizeLimitGivesNothing) {
    // Reserved, never touched: the size alone must decide.
    constexpr std::size_t kSize = std::size_t{INT_MAX} + 1;
    void* text = ::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(text, MAP_FAILED);
    EXPECT_EQ(Utf8ToWide(std::string_view(static_cast<const char*>(text), kSize)), L"");
    ::munmap(text, kSize);
}

}  // namespace
