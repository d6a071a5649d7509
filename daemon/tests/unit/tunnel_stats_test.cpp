#include "tunnel_stats.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseCounterValue, ReadsAnUnsignedDecimalAtTheStart) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"0", 0},
        {"42", 42},
        {"  \t42", 42},
        {"+42", 42},
        {"42abc", 42},
        {"42 43", 42},
        {"0042", 42},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-0", 0},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"+", std::nullopt},
        {" ", std::nullopt},
        {"+-1", std::nullopt},
        {"0x10", 0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ParseCounterValue(text), value) << '"' << text << '"';
}

TEST(ParseTunnelStats, SumsTheCountersAndKeepsTheLatestHandshake) {
    struct Case {
        const char* answer;
        std::uint64_t received;
        std::uint64_t sent;
        std::uint64_t handshake;
    };
    const Case cases[] = {
        {"rx_bytes=100\ntx_bytes=50\nrx_bytes=1\nlast_handshake_time_sec=0\nlast_handshake_time_sec=42\nerrno=0\n\n",
         101, 50, 42},
        {"last_handshake_time_sec=42\nlast_handshake_time_sec=7\n", 0, 0, 42},
        {"rx_bytes=abc\ntx_bytes=5\n", 0, 5, 0},
        {"errno=1\n\n", 0, 0, 0},
        {"", 0, 0, 0},
        {"rx_bytes\ntx_bytes\n=5\n", 0, 0, 0},        // no "=", or an empty key
        {"rx_bytes=1\r\ntx_bytes=2\r\r\n", 1, 2, 0},  // one CR removed, the text after the digits ignored
        {" rx_bytes=1\nRX_BYTES=1\nrx_bytes =1\n", 0, 0, 0},
        {"rx_bytes= 9\ntx_bytes=+3\n", 9, 3, 0},
        {"rx_bytes=1=2\n", 1, 0, 0},
        {"rx_bytes=1\n\nrx_bytes=2\n\n", 3, 0, 0},  // lines after the empty line count too
        {"rx_bytes=5", 5, 0, 0},                    // no line end at all
        {"rx_bytes=18446744073709551616\nrx_bytes=3\n", 3, 0, 0},
        {"rx_bytes=-1\ntx_bytes=-0\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const TunnelStats stats = ParseTunnelStats(c.answer);
        EXPECT_EQ(stats.receivedBytes, c.received) << c.answer;
        EXPECT_EQ(stats.sentBytes, c.sent) << c.answer;
        EXPECT_EQ(stats.lastHandshake, c.handshake) << c.answer;
    }
}

}  // namespace
