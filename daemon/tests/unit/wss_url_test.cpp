#include "wss_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ParseWssUrlTest, AcceptsAHostWithOrWithoutPort) {
    struct Case {
        std::string url;
        std::string host;
        int port;
    };
    const std::string longestHost = std::string(249, 'a') + ".com";  // 253 bytes
    for (const Case& c : {
             Case{"wss://203.0.113.9", "203.0.113.9", 443},
             Case{"wss://203.0.113.9:8443", "203.0.113.9", 8443},
             Case{"wss://relay.example.net:1", "relay.example.net", 1},
             Case{"wss://relay.example.net:65535", "relay.example.net", 65535},
             Case{"wss://relay.example.net:0443", "relay.example.net", 443},
             Case{"wss://a", "a", 443},
             Case{"wss://-relay-.Example-1.NET-", "-relay-.Example-1.NET-", 443},
             Case{"wss://" + longestHost, longestHost, 443},
         }) {
        WssEndpoint endpoint;
        ASSERT_TRUE(ParseWssUrl(c.url, endpoint)) << c.url;
        EXPECT_EQ(endpoint.host, c.host) << c.url;
        EXPECT_EQ(endpoint.port, c.port) << c.url;
    }
}

TEST(ParseWssUrlTest, RefusesEverythingElse) {
    const std::string longUrl = "wss://" + std::string(2043, 'a');  // 2,049 bytes
    for (const std::string& url : {
             // port
             std::string("wss://203.0.113.9:0"),
             std::string("wss://203.0.113.9:65536"),
             std::string("wss://203.0.113.9:"),
             std::string("wss://203.0.113.9:x"),
             std::string("wss://203.0.113.9:+443"),
             std::string("wss://203.0.113.9:4294967296"),
             std::string("wss://203.0.113.9:44 3"),
             // scheme and length
             std::string("WSS://203.0.113.9"),
             std::string("ws://203.0.113.9"),
             std::string("https://203.0.113.9"),
             std::string("wss://"),
             std::string(" wss://203.0.113.9"),
             longUrl,
             // authority characters
             std::string("wss://203.0.113.9/"),
             std::string("wss://203.0.113.9/path"),
             std::string("wss://h?q"),
             std::string("wss://h#f"),
             std::string("wss://user@h"),
             std::string("wss://h\\x"),
             std::string("wss://h\r"),
             std::string("wss://h\n"),
             std::string("wss://h\tx"),
             // host
             std::string("wss://.relay.example.net"),
             std::string("wss://relay.example.net."),
             std::string("wss://relay_host"),
             std::string("wss://[2001:db8::1]:443"),
             std::string("wss://[::1]"),
             std::string("wss://:443"),
             std::string("wss://a:b:443"),
             std::string("wss://caf\xC3\xA9.net"),
             std::string("wss://h\0x", 8),
             "wss://" + std::string(250, 'a') + ".com",
         }) {
        WssEndpoint endpoint;
        EXPECT_FALSE(ParseWssUrl(url, endpoint)) << url;
    }
}

}  // namespace
