#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "url/url.h"

namespace orvel::url {

// Readable failure output: the components, then the href.
void PrintTo(const Url& url, std::ostream* os) {
    const auto optional = [](const std::optional<std::string>& part) {
        return part ? '"' + *part + '"' : std::string("none");
    };
    *os << "{scheme \"" << url.scheme << "\", username \"" << url.username << "\", password \"" << url.password
        << "\", host \"" << url.host << "\", port " << (url.port ? std::to_string(*url.port) : "none") << ", path \""
        << url.path << "\", query " << optional(url.query) << ", fragment " << optional(url.fragment) << "} "
        << url.Href();
}

namespace {

struct ComponentCase {
    std::string_view input;
    Url expected;
};

// Parses, compares the components, and checks that the href parses back to the same URL.
void ExpectComponents(const std::vector<ComponentCase>& cases) {
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(std::string("input: ") + std::string(input));
        const auto url = Parse(input);
        ASSERT_TRUE(url) << Describe(url.error());
        EXPECT_EQ(*url, expected);
        const auto again = Parse(url->Href());
        ASSERT_TRUE(again) << Describe(again.error());
        EXPECT_EQ(*again, *url);
    }
}

// The relay URL check reads scheme, host, user name, password, query, fragment and path.
TEST(UrlParse, StealthRelayUrls) {
    ExpectComponents({
        {"wss://relay.example.com/", {.scheme = "wss", .host = "relay.example.com", .path = "/"}},
        {"wss://relay.example.com", {.scheme = "wss", .host = "relay.example.com", .path = "/"}},
        {"WSS://RELAY.Example.COM/", {.scheme = "wss", .host = "relay.example.com", .path = "/"}},
        {"wss://relay.example.com:8443/", {.scheme = "wss", .host = "relay.example.com", .port = 8443, .path = "/"}},
        {"wss://relay.example.com:443/", {.scheme = "wss", .host = "relay.example.com", .path = "/"}},
        {"wss://relay.example.com:0443", {.scheme = "wss", .host = "relay.example.com", .path = "/"}},
        {"wss://relay.example.com:80/", {.scheme = "wss", .host = "relay.example.com", .port = 80, .path = "/"}},
        {"wss://relay.example.com/tunnel", {.scheme = "wss", .host = "relay.example.com", .path = "/tunnel"}},
        {"wss://relay.example.com//", {.scheme = "wss", .host = "relay.example.com", .path = "//"}},
        {"wss://relay.example.com/?", {.scheme = "wss", .host = "relay.example.com", .path = "/", .query = ""}},
        {"wss://relay.example.com#", {.scheme = "wss", .host = "relay.example.com", .path = "/", .fragment = ""}},
        {"wss://relay.example.com?#",
         {.scheme = "wss", .host = "relay.example.com", .path = "/", .query = "", .fragment = ""}},
        {"wss://user@relay.example.com/",
         {.scheme = "wss", .username = "user", .host = "relay.example.com", .path = "/"}},
        {"wss://user:secret@relay.example.com/",
         {.scheme = "wss", .username = "user", .password = "secret", .host = "relay.example.com", .path = "/"}},
        {"wss://:secret@relay.example.com/",
         {.scheme = "wss", .password = "secret", .host = "relay.example.com", .path = "/"}},
        {"wss://user:@relay.example.com/",
         {.scheme = "wss", .username = "user", .host = "relay.example.com", .path = "/"}},
        {"wss://@relay.example.com/", {.scheme = "wss", .host = "relay.example.com", .path = "/"}},
        {"wss://192.168.1.10:8443/", {.scheme = "wss", .host = "192.168.1.10", .port = 8443, .path = "/"}},
        {"wss://0xC0.0250.1.10/", {.scheme = "wss", .host = "192.168.1.10", .path = "/"}},
        {"wss://3232235786/", {.scheme = "wss", .host = "192.168.1.10", .path = "/"}},
        {"wss://[2001:DB8:0:0:0:0:0:1]:8443/", {.scheme = "wss", .host = "[2001:db8::1]", .port = 8443, .path = "/"}},
        {"wss://bücher.example/", {.scheme = "wss", .host = "xn--bcher-kva.example", .path = "/"}},
        {"wss://BÜCHER.example/", {.scheme = "wss", .host = "xn--bcher-kva.example", .path = "/"}},
        {"wss://relay.example.com./", {.scheme = "wss", .host = "relay.example.com.", .path = "/"}},
        {" \t\x01wss://relay.example.com/\n\x1f ", {.scheme = "wss", .host = "relay.example.com", .path = "/"}},
        {"wss://relay.exam\tple.\ncom:84\r43/",
         {.scheme = "wss", .host = "relay.example.com", .port = 8443, .path = "/"}},
        {"wss:\\\\relay.example.com\\", {.scheme = "wss", .host = "relay.example.com", .path = "/"}},
        {"wss:relay.example.com", {.scheme = "wss", .host = "relay.example.com", .path = "/"}},
        {"ws://relay.example.com:80/", {.scheme = "ws", .host = "relay.example.com", .path = "/"}},
        {"https://relay.example.com/", {.scheme = "https", .host = "relay.example.com", .path = "/"}},
    });
}

TEST(UrlParse, PortOrDefaultFollowsTheScheme) {
    const struct {
        std::string_view input;
        std::uint16_t port;
    } cases[] = {
        {"wss://h/", 443}, {"wss://h:443/", 443}, {"wss://h:8443/", 8443}, {"https://h", 443}, {"http://h", 80},
        {"ws://h", 80},    {"ftp://h", 21},       {"ftp://h:21", 21},      {"http://h:0", 0},
    };
    for (const auto& [input, port] : cases) {
        const auto url = Parse(input);
        ASSERT_TRUE(url) << input;
        EXPECT_EQ(url->PortOrDefault(), port) << input;
    }
}

// The account API check parses the base URL, then the base's href without its final "/"
// followed by the page's path.
constexpr std::string_view kApiBase = "https://api.example.com/api/v1";

TEST(UrlParse, AccountApiBaseUrls) {
    ExpectComponents({
        {kApiBase, {.scheme = "https", .host = "api.example.com", .path = "/api/v1"}},
        {"https://API.Example.COM:443/api/v1/", {.scheme = "https", .host = "api.example.com", .path = "/api/v1/"}},
        {"https://api.example.com:8443/api/v1",
         {.scheme = "https", .host = "api.example.com", .port = 8443, .path = "/api/v1"}},
        {"http://api.example.com/api/v1", {.scheme = "http", .host = "api.example.com", .path = "/api/v1"}},
        {"https://user:pw@api.example.com/api/v1",
         {.scheme = "https", .username = "user", .password = "pw", .host = "api.example.com", .path = "/api/v1"}},
        {"https://api.example.com/api/v1?",
         {.scheme = "https", .host = "api.example.com", .path = "/api/v1", .query = ""}},
        {"https://api.example.com/api/v1#",
         {.scheme = "https", .host = "api.example.com", .path = "/api/v1", .fragment = ""}},
        {"https://api.example.com/api/v2/../v1/.", {.scheme = "https", .host = "api.example.com", .path = "/api/v1/"}},
    });
}

std::string JoinedText(std::string_view base, std::string_view path) {
    std::string text = Parse(base)->Href();
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text + std::string(path);
}

TEST(UrlParse, AccountApiJoinedUrls) {
    const std::string long_path = "/" + std::string(2047, 'a');
    const struct {
        std::string_view path;
        std::string expected_path;
        std::optional<std::string> query = std::nullopt;
    } cases[] = {
        {"/", "/api/v1/"},
        {"/vpn/profiles", "/api/v1/vpn/profiles"},
        {"/vpn/profiles/", "/api/v1/vpn/profiles/"},
        {"/keys/device-token", "/api/v1/keys/device-token"},
        {"/a//b", "/api/v1/a//b"},
        {"/...", "/api/v1/..."},
        {"/a_b-c.d", "/api/v1/a_b-c.d"},
        {long_path, "/api/v1" + long_path},
        // What the path rules keep out, and why: these would leave the base path or add parts.
        {"/..", "/api/"},
        {"/a/../../x", "/api/x"},
        {"/%2e%2E/x", "/api/x"},
        {"\\..\\x", "/api/x"},
        {"//evil.example", "/api/v1//evil.example"},
        {"/x?y", "/api/v1/x", "y"},
    };
    for (const auto& [path, expected_path, query] : cases) {
        for (const std::string_view base : {kApiBase, std::string_view("https://api.example.com/api/v1/")}) {
            const std::string text = JoinedText(base, path);
            SCOPED_TRACE("joined: " + text);
            const auto url = Parse(text);
            ASSERT_TRUE(url) << Describe(url.error());
            EXPECT_EQ(*url, (Url{.scheme = "https", .host = "api.example.com", .path = expected_path, .query = query}));
        }
    }
}

// Input and the href it must serialise to: hosts, ports, paths and the percent-encode sets.
TEST(UrlParse, Serialisation) {
    const struct {
        std::string_view input;
        std::string_view href;
    } cases[] = {
        // IPv4 in every numeric form.
        {"http://127.1/", "http://127.0.0.1/"},
        {"http://0x7f000001/", "http://127.0.0.1/"},
        {"http://017700000001/", "http://127.0.0.1/"},
        {"http://0x7F.0.0.01/", "http://127.0.0.1/"},
        {"http://127.0.0.1./", "http://127.0.0.1/"},
        {"http://1.2.0x3000/", "http://1.2.48.0/"},
        {"http://0x/", "http://0.0.0.0/"},
        {"http://4294967295/", "http://255.255.255.255/"},
        {"http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
        {"http://１２７.０.０.１/", "http://127.0.0.1/"},
        // IPv6, compressed: the first longest run of zeros.
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"http://[::]/", "http://[::]/"},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        {"http://[1:0:0:0:2:0:0:3]/", "http://[1::2:0:0:3]/"},
        {"http://[2001:DB8::A:0:0:1]/", "http://[2001:db8::a:0:0:1]/"},
        {"http://[1:0:1:0:1:0:1:0]/", "http://[1:0:1:0:1:0:1:0]/"},
        {"http://[1:2:3:4:5:6:7::]/", "http://[1:2:3:4:5:6:7:0]/"},
        {"http://[::ffff:192.168.0.1]:80/", "http://[::ffff:c0a8:1]/"},
        {"http://[0000:00::0001]/", "http://[::1]/"},
        // Domains: lower-cased, percent-decoded, internationalised.
        {"http://%45xample.COM/", "http://example.com/"},
        {"http://ex%2Eample.com/", "http://ex.ample.com/"},
        {"http://faß.de/", "http://xn--fa-hia.de/"},
        {"http://%C3%BC.de/", "http://xn--tda.de/"},
        {"http://日本語。jp/", "http://xn--wgv71a119e.jp/"},
        {"http://ＥＸＡＭＰＬＥ．com/", "http://example.com/"},
        {"http://XN--BCHER-KVA.de/", "http://xn--bcher-kva.de/"},
        {"http://a\u00ADb.com/", "http://ab.com/"},
        {"http://-a-.b--c.a_b!$&'()*+,;=~/", "http://-a-.b--c.a_b!$&'()*+,;=~/"},
        {"http://a..b/", "http://a..b/"},
        // Ports.
        {"http://h:80/", "http://h/"},
        {"http://h:0080/", "http://h/"},
        {"http://h:/", "http://h/"},
        {"http://h:65535/", "http://h:65535/"},
        {"ws://h:443/", "ws://h:443/"},
        {"ftp://FTP.example.com:21/pub", "ftp://ftp.example.com/pub"},
        // Paths: dot segments, "%2e" forms, the path set.
        {"http://h/a/b/../c", "http://h/a/c"},
        {"http://h/a/./b", "http://h/a/b"},
        {"http://h/a/%2e%2E/b", "http://h/b"},
        {"http://h/a/.%2e", "http://h/"},
        {"http://h/a/..", "http://h/"},
        {"http://h/a/%2E", "http://h/a/"},
        {"http://h/../../x", "http://h/x"},
        {"http://h/x/.a/../b", "http://h/x/b"},
        {"http://h/.../%2e%2e%2e", "http://h/.../%2e%2e%2e"},
        {"http://h\\a\\..\\b", "http://h/b"},
        {"http://h/ \"<>`{}^|%zz%2f", "http://h/%20%22%3C%3E%60%7B%7D%5E|%zz%2f"},
        {"http://h/é\x7f", "http://h/%C3%A9%7F"},
        // Query and fragment, absent versus empty, and their sets.
        {"http://h?", "http://h/?"},
        {"http://h#", "http://h/#"},
        {"http://h/?a b\"'<>`{}#f", "http://h/?a%20b%22%27%3C%3E`{}#f"},
        {"http://h/#a b\"'<>`{}#", "http://h/#a%20b%22'%3C%3E%60{}#"},
        {"http://h/?é#é", "http://h/?%C3%A9#%C3%A9"},
        {"http://h/??##", "http://h/??##"},
        // User information: every "@" but the last is the user's, the first ":" splits.
        {"http://a b:c@d@h/", "http://a%20b:c%40d@h/"},
        {"http://a:b:c@h/", "http://a:b%3Ac@h/"},
        {"http://[u];^|:é@h/", "http://%5Bu%5D%3B%5E%7C:%C3%A9@h/"},
        {"http://:@h/", "http://h/"},
        // Slashes and stray whitespace.
        {"http:h", "http://h/"},
        {"http:/\\/\\h", "http://h/"},
        {"HTTP://H/A", "http://h/A"},
        {"h\ttt\np://h/", "http://h/"},
        {"http://h/a\x01"
         "b\x1f ",
         "http://h/a%01b"},
    };
    for (const auto& [input, href] : cases) {
        const auto url = Parse(input);
        ASSERT_TRUE(url) << input << ": " << Describe(url.error());
        EXPECT_EQ(url->Href(), href) << input;
        const auto again = Parse(url->Href());
        ASSERT_TRUE(again) << href;
        EXPECT_EQ(*again, *url) << input;
    }
}

TEST(UrlParse, Refusals) {
    const std::string too_many_zero_pieces = "http://[" + std::string(20, '0') + "::1]/";
    const struct {
        std::string_view input;
        ParseError error;
    } cases[] = {
        {"", ParseError::kMissingScheme},
        {" \t ", ParseError::kMissingScheme},
        {"relay.example.com", ParseError::kMissingScheme},
        {"//relay.example.com/", ParseError::kMissingScheme},
        {"1wss://h/", ParseError::kMissingScheme},
        {"wss//h/", ParseError::kMissingScheme},
        {"w s://h/", ParseError::kMissingScheme},
        {"file:///etc/passwd", ParseError::kUnsupportedScheme},
        {"mailto:user@example.com", ParseError::kUnsupportedScheme},
        {"javascript:alert(1)", ParseError::kUnsupportedScheme},
        {"wss+x://h/", ParseError::kUnsupportedScheme},
        {"wss://", ParseError::kHostMissing},
        {"wss:///", ParseError::kHostMissing},
        {"wss://user@/", ParseError::kHostMissing},
        {"wss://user:pw@", ParseError::kHostMissing},
        {"wss://:8443/", ParseError::kHostMissing},
        {"wss://?x", ParseError::kHostMissing},
        {"wss://exa mple.com/", ParseError::kForbiddenHostCodePoint},
        {"wss://a<b/", ParseError::kForbiddenHostCodePoint},
        {"wss://a^b/", ParseError::kForbiddenHostCodePoint},
        {"wss://a|b/", ParseError::kForbiddenHostCodePoint},
        {"wss://a%25b/", ParseError::kForbiddenHostCodePoint},
        {"wss://a%00b/", ParseError::kForbiddenHostCodePoint},
        {"wss://a%2Fb/", ParseError::kForbiddenHostCodePoint},
        {"wss://a\x7f"
         "b/",
         ParseError::kForbiddenHostCodePoint},
        {"wss://ex％ample.com/", ParseError::kForbiddenHostCodePoint},
        {"wss://bü%00cher.de/", ParseError::kForbiddenHostCodePoint},
        {"wss://a]b/", ParseError::kForbiddenHostCodePoint},
        {"wss://xn--abc/", ParseError::kInvalidDomain},
        {"wss://xn--/", ParseError::kInvalidDomain},
        {"wss://a\u200Cb/", ParseError::kInvalidDomain},
        {"wss://\u00AD/", ParseError::kInvalidDomain},
        {"wss://%FF.de/", ParseError::kInvalidDomain},
        {"wss://xn--u-ccb.de/", ParseError::kInvalidDomain},
        {"wss://256.0.0.1/", ParseError::kInvalidIpv4},
        {"wss://1.2.3.4.5/", ParseError::kInvalidIpv4},
        {"wss://1..2/", ParseError::kInvalidIpv4},
        {"wss://4294967296/", ParseError::kInvalidIpv4},
        {"wss://0x100000000/", ParseError::kInvalidIpv4},
        {"wss://1.2.3.256/", ParseError::kInvalidIpv4},
        {"wss://1.0x1000000/", ParseError::kInvalidIpv4},
        {"wss://relay.09/", ParseError::kInvalidIpv4},
        {"wss://relay.0x1g.1/", ParseError::kInvalidIpv4},
        {"wss://relay.1/", ParseError::kInvalidIpv4},
        {"wss://[::1/", ParseError::kInvalidIpv6},
        {"wss://[::1]x/", ParseError::kInvalidIpv6},
        {"wss://[]/", ParseError::kInvalidIpv6},
        {"wss://[:1]/", ParseError::kInvalidIpv6},
        {"wss://[1::2::3]/", ParseError::kInvalidIpv6},
        {"wss://[1:2:3:4:5:6:7:8:9]/", ParseError::kInvalidIpv6},
        {"wss://[1:2:3:4:5:6:7]/", ParseError::kInvalidIpv6},
        {"wss://[1:2:3:4:5:6:7:]/", ParseError::kInvalidIpv6},
        {"wss://[12345::1]/", ParseError::kInvalidIpv6},
        {"wss://[g::1]/", ParseError::kInvalidIpv6},
        {"wss://[::1.2.3.04]/", ParseError::kInvalidIpv6},
        {"wss://[::1.2.3]/", ParseError::kInvalidIpv6},
        {"wss://[::256.1.1.1]/", ParseError::kInvalidIpv6},
        {"wss://[1:2:3:4:5:6:7:1.2.3.4]/", ParseError::kInvalidIpv6},
        {"wss://[::1%25eth0]/", ParseError::kInvalidIpv6},
        {too_many_zero_pieces, ParseError::kInvalidIpv6},
        {"wss://h:8a/", ParseError::kInvalidPort},
        {"wss://h:-1/", ParseError::kInvalidPort},
        {"wss://h:+1/", ParseError::kInvalidPort},
        {"wss://h:1:2/", ParseError::kInvalidPort},
        {"wss://[::1]:x/", ParseError::kInvalidPort},
        {"wss://h:65536/", ParseError::kPortOutOfRange},
        {"wss://h:99999999999999999999/", ParseError::kPortOutOfRange},
        {"wss://h/\xFF", ParseError::kInvalidUtf8},
        {"wss://h/\xC0\xAF", ParseError::kInvalidUtf8},
        {"wss://h/\xED\xA0\x80", ParseError::kInvalidUtf8},
        {"wss://h/\xF4\x90\x80\x80", ParseError::kInvalidUtf8},
        {"wss://h/\xE2\x82", ParseError::kInvalidUtf8},
    };
    for (const auto& [input, error] : cases) {
        const auto url = Parse(input);
        ASSERT_FALSE(url) << input << " parsed as " << ::testing::PrintToString(*url);
        EXPECT_EQ(url.error(), error) << input << ": got \"" << Describe(url.error()) << '"';
    }
}

}  // namespace
}  // namespace orvel::url
