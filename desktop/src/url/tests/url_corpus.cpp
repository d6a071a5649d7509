#include "url_corpus.h"

#include <random>
#include <string_view>

namespace orvel::url::testing {

namespace {

using Pool = std::vector<std::string_view>;

// Inputs worth having whatever the generator draws.
const Pool kEdgeCases = {
    "wss://relay.example.com/",
    "WSS://Relay.Example.COM:443/",
    "wss://relay.example.com:8443",
    "wss://relay.example.com:443//",
    "wss://relay.example.com/?",
    "wss://relay.example.com/#",
    "wss://user@relay.example.com/",
    "wss://user:pw@relay.example.com/",
    "wss://:pw@relay.example.com/",
    "wss://:@relay.example.com/",
    "wss://192.168.1.10:8443/",
    "wss://[2001:db8::1]:8443/",
    "wss://bücher.example/",
    "wss://xn--bcher-kva.example/",
    "https://api.orvelvpn.com/api/v1",
    "https://api.orvelvpn.com/api/v1/",
    "https://API.OrvelVPN.com:443/api/v1/vpn/profiles",
    "https://api.orvelvpn.com:444/api/v1",
    "https://api.orvelvpn.com/api/v1/",
    "https://api.orvelvpn.com/api/v1/a//b",
    "https://api.orvelvpn.com/api/v1/...",
    "https://api.orvelvpn.com/api/v1/./x",
    "https://api.orvelvpn.com/api/v1/../x",
    "https://api.orvelvpn.com/api/v1/%2e%2e/x",
    "https://api.orvelvpn.com/api/v1/.%2E/x",
    "http:\\\\example.com\\a\\..\\b",
    "http:example.com",
    "http:/example.com",
    "http:///example.com",
    "http://example.com:/",
    "http://example.com:0/",
    "http://example.com:65535/",
    "http://example.com:65536/",
    "http://example.com:080/",
    "http://@example.com/",
    "http://a@b@example.com/",
    "http://a:b:c@example.com/",
    "http://user@/",
    "http://:80/",
    "http:///",
    "http://",
    "http:",
    "//example.com/",
    "example.com",
    "1http://example.com/",
    "file:///etc/passwd",
    "mailto:user@example.com",
    "ftp://example.com:21/",
    "ftp://example.com:80/",
    "ws://example.com:80/",
    "ws://example.com:443/",
    " \t\nhttp://example.com/\n\t ",
    "\x01http://example.com/\x1f",
    "ht\ttp://exa\nmple.com/pa\rth",
    "http://exa mple.com/",
    "http://0x7f.0.0.1/",
    "http://0177.0.0.1/",
    "http://2130706433/",
    "http://127.1/",
    "http://127.0.0.1./",
    "http://127.0.0.1../",
    "http://1.2.3.4.5/",
    "http://256.0.0.1/",
    "http://0x100000000/",
    "http://4294967295/",
    "http://foo.0x/",
    "http://foo.09/",
    "http://09.foo/",
    "http://[::1]/",
    "http://[::]/",
    "http://[1:0:0:2:0:0:0:3]/",
    "http://[0:0:1:0:0:1:0:0]/",
    "http://[::ffff:192.168.0.1]/",
    "http://[::1.2.3.04]/",
    "http://[1:2:3:4:5:6:7:8:9]/",
    "http://[1::2::3]/",
    "http://[::1/",
    "http://[::1]x/",
    "http://[::1]:8080/",
    "http://%65xample.com/",
    "http://ex%2Eample.com/",
    "http://a%00b.com/",
    "http://a%zzb.com/",
    "http://%C3%BC.de/",
    "http://%FF.de/",
    "http://xn--/",
    "http://xn--abc/",
    "http://ab--c.de/",
    "http://-a-.de/",
    "http://a_b.de/",
    "http://a.b.c./",
    "http://a..b/",
    "http://../",
    "http://./",
    "http://h/a/b/../../..",
    "http://h/%2e%2E",
    "http://h/a/%2e/",
    "http://h/é?é#é",
    "http://h/?'\"<> `{}",
    "http://h/#'\"<> `{}",
    "http://h/ \"<>`{}|",
    "http://h/%zz%2",
    "http://h?#",
    "http://h#?",
    "http://h/??##",
};

const Pool kSchemes = {"http", "https", "ws", "wss", "ftp", "HTTP", "Https", "WsS", "hTtP", "FTP"};
const Pool kRefusedSchemes = {"file", "foo", "mailto", "h2", "x-y.z+w", "javascript"};
const Pool kSlashes = {"//", "//", "//", "//", "//", "/", "", "///", "\\\\", "/\\", "\\/", "\\"};
const Pool kUserinfoParts = {"user",  "USER", "u%40x", "a b", "é",          "a:b",     "a@b", "",   ":",
                             "a;b=c", "[x]",  "^|",    "%",   "~!$&'()*+,", "\"<>`{}", "中",  "%zz"};
const Pool kAsciiLabels = {
    "example", "EXAMPLE",   "a",   "b-c", "-x",  "x-",           "a--b",          "www",
    "Relay",   "123abc",    "a_b", "com", "ORG", "xn--nxasmq6b", "XN--BCHER-KVA", "xn--mnchen-3ya",
    "api",     "localhost", "a~b", "a!b", "a$b", "a&b",          "a'b",           "a(b)",
    "a*b",     "a+b",       "a,b", "a;b", "a=b", "a{b}",         "a`b",           "a\"b",
    "x1",      "0a"};
const Pool kNumericLabels = {"1",
                             "0",
                             "09",
                             "0x",
                             "0X1F",
                             "0x1g",
                             "255",
                             "256",
                             "4294967295",
                             "0377",
                             "08",
                             "00",
                             "0x00000000000001",
                             "99999999999999999999"};
// Internationalised labels on which libidn2 and Node agree (see the known differences in the
// differential test for the kinds left out).
const Pool kIdnLabels = {"bücher",  "BÜCHER",  "faß",      "straße",    "ß",        "日本語",   "例え",    "αβγ",
                         "ΑΒΓ",     "пример",  "ПРИМЕР",   "ایران",     "א",        "ש1ש",      "münchen", "éa",
                         "ａｂｃ",  "ⓔⓧⓐⓜⓟⓛⓔ", "a\u00ADb", "ü\u00AD",   "ب\u200Cت", "a\u200Cb", "l·l",     "xn--zca",
                         "xn--tda", "xn--a",   "xn--",     "xn--u-ccb", "ü_x",      "çé",       "ǅ",       "ﬁ",
                         "①",       "中国",    "한국",     "ไทย",       "ελληνικά", "ａ．ｂ"};
const Pool kIpv4Hosts = {"192.168.0.1",      "127.1",          "0x7f.0.0.1", "0177.0.0.1", "2130706433",
                         "0x7F000001",       "256.1.1.1",      "1.2.3.4.5",  "1.2.3.",     "1..2",
                         "0x100.0.0.0",      "4294967295",     "4294967296", "08.1.1.1",   "0.0.0.0",
                         "255.255.255.255.", "1.256",          "1.65536",    "1.2.65536",  "1.0xffffff",
                         "0x.0x.0",          "00.00.00.00",    "1.2.3.4x",   "1.2.3.0x",   "1.2.3.09",
                         "0xffffffff",       "0x1.0x2.0x3.0x4"};
const Pool kIpv6Hosts = {"[::1]",
                         "[0:0:0:0:0:0:0:1]",
                         "[2001:DB8::1]",
                         "[1:2:3:4:5:6:7:8]",
                         "[::ffff:192.168.0.1]",
                         "[1::]",
                         "[::]",
                         "[1:0:0:2:0:0:0:3]",
                         "[::1:2:3:4:5:6:7]",
                         "[1:2:3:4:5:6:7::]",
                         "[::1.2.3.4]",
                         "[1:2:3:4:5:6:1.2.3.4]",
                         "[1:2:3:4:5:6:7:8:9]",
                         "[:1]",
                         "[1:::2]",
                         "[::1",
                         "[1.2.3.4]",
                         "[::01.2.3.4]",
                         "[::256.1.1.1]",
                         "[g::1]",
                         "[12345::1]",
                         "[::1%25eth0]",
                         "[]",
                         "[::1]x",
                         "x[::1]",
                         "[0000:0000::0001]",
                         "[1:2:3:4:5:6:7:8:]",
                         "[1:2:3:4:5:6:7::8]",
                         "[::1.2.3]",
                         "[::1.2.3.4.5]",
                         "[1:2:3:4:5:6:7:1.2.3.4]",
                         "[a:B:c:D::]",
                         "[::%31]"};
const Pool kPercentHosts = {"%65xample.com", "ex%2Eample", "%C3%BC.de",       "a%00b",     "a%zzb", "a%",
                            "%41%42",        "%2e",        "%31%32%37.0.0.1", "%5B::1%5D", "%20",   "%E2%80%8B"};
const Pool kPorts = {"",   "0",  "80", "443", "21", "8080", "65535", "65536", "0080", "000443", "99999999999999999999",
                     "8a", "-1", "+1", "1:2", "1.5"};
const Pool kSegments = {
    "a",     "B", "index.html", ".",         "..",  "%2e", "%2E", "%2e%2E", ".%2e", "%2e.", "...",
    "",      "é", "中文",       " ",         "%",   "%zz", "%41", "{}",     "|`",   "\"<>", "~!$&'()*+,;=:@",
    "a%2fb", "😀", "a\\b",       "%2e%2e%2e", ".ab", "a."};
const Pool kQueries = {"", "a=1", "a=1&b=2", "'\"<>", " x", "é", "%2", "?", "a=1?b", "`{}|^", "中", "%zz&%41", "/?/"};
const Pool kFragments = {"", "x", " `<>\"", "é", "#", "%zz", "{}|^", "a#b", "?x", "'"};
// Stray characters: every class the parser treats specially somewhere.
const Pool kStrayAnywhere = {"\t",     "\n",
                             "\r",     " ",
                             "\x01",   "\x1f",
                             "\x7f",   "\\",
                             "%",      "/",
                             "?",      "#",
                             "@",      ":",
                             "[",      "]",
                             "é",      "ß",
                             "中",     "😀",
                             "\u00A0", "\uFEFF",
                             "\u3000", "\uFFFD",
                             "\u200B", std::string_view("\0", 1)};
// The user information must reach its "@": an earlier "/", "?", "#" or "\\" would turn it into a
// host full of non-ASCII and punctuation, which is where libidn2 and Node part ways.
const Pool kStrayInUserinfo = {
    "\t", "\n", " ", "\x01", "\x7f", "%", "@", ":", "[", "]", "é", "中", "😀", "\u00A0", std::string_view("\0", 1)};
// Non-ASCII stays out of hosts here: it reaches hosts only through the agreed IDNA labels.
const Pool kStrayInHost = {"\t", "\n", " ", "\x01", "\x7f", "%", "%2", "_", "~", "^", "|",
                           "<",  ">",  "*", "!",    "'",    "A", "Z",  "-", ".", "0", "x"};
const Pool kLeadTrail = {" ", "\t", "\n", "\x01", "\x1f", std::string_view("\0 ", 2)};

class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    std::string Url() {
        std::string url;
        if (Chance(15)) url += Pick(kLeadTrail);
        if (Chance(3)) {
            url += Pick(kRefusedSchemes);
            url += ':';
        } else if (!Chance(2)) {
            url += Pick(kSchemes);
            url += ':';
        }
        url += Pick(kSlashes);
        if (Chance(20)) {
            url += Mutated(Pick(kUserinfoParts), kStrayInUserinfo);
            if (Chance(50)) {
                url += ':';
                url += Mutated(Pick(kUserinfoParts), kStrayInUserinfo);
            }
            url += '@';
        }
        const std::string host = Host();
        url += host;
        if (Chance(30)) {
            url += ':';
            url += Pick(kPorts);
        }
        if (Chance(70)) {
            // Without a host the first segment becomes the host: keep it to the host's characters.
            const bool first_is_host = host.empty();
            const int segments = 1 + static_cast<int>(Below(5));
            std::string path;
            for (int i = 0; i < segments; ++i) {
                path += Chance(10) ? '\\' : '/';
                path += first_is_host && i == 0 ? MutatedHost(Pick(kAsciiLabels))
                                                : Mutated(Pick(kSegments), kStrayAnywhere);
            }
            AvoidNodeDotSegmentDefect(path);
            url += path;
        }
        if (Chance(25)) {
            url += '?';
            url += Mutated(Pick(kQueries), kStrayAnywhere);
        }
        if (Chance(20)) {
            url += '#';
            url += Mutated(Pick(kFragments), kStrayAnywhere);
        }
        if (Chance(15)) url += Pick(kLeadTrail);
        return url;
    }

private:
    std::string Host() {
        switch (Below(10)) {
            case 0:
                return MutatedHost(Pick(kIpv4Hosts));
            case 1:
                return MutatedHost(Pick(kIpv6Hosts));
            case 2:
                return MutatedHost(Pick(kPercentHosts));
            case 3:
                return Labels(kNumericLabels, 1 + Below(4));
            case 4:
            case 5:
                return MixedIdnHost();
            case 6:
                return "";
            default:
                return MutatedHost(Labels(kAsciiLabels, 1 + Below(4)));
        }
    }

    std::string MixedIdnHost() {
        std::string host;
        const std::size_t count = 1 + Below(3);
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) host += '.';
            host += Chance(60) ? Pick(kIdnLabels) : Pick(kAsciiLabels);
        }
        if (Chance(30)) host += Chance(50) ? "." + std::string(Pick(kAsciiLabels)) : ".";
        return host;
    }

    std::string Labels(const Pool& pool, std::size_t count) {
        std::string host;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) host += '.';
            host += Pick(pool);
        }
        if (Chance(15)) host += '.';
        return host;
    }

    // A host that goes through IDNA ("xn--" or a percent-encoded non-ASCII byte) stays as written:
    // a stray hyphen or punctuation mark there lands in one of the known libidn2 differences.
    std::string MutatedHost(std::string_view host) {
        constexpr std::string_view kNonAsciiHighNibble = "89ABCDEFabcdef";
        for (std::size_t i = 0; i + 1 < host.size(); ++i) {
            const bool ace = host.substr(i, 4) == "xn--" || host.substr(i, 4) == "XN--";
            const bool escaped_non_ascii =
                host[i] == '%' && kNonAsciiHighNibble.find(host[i + 1]) != std::string_view::npos;
            if (ace || escaped_non_ascii) return std::string(host);
        }
        return Mutated(host, kStrayInHost);
    }

    // Node 20's URL class can leave dot segments unresolved after a segment such as ".a" or ".ab"
    // ("/x/.a/../b" stays as it is), a known difference; the generator drops such a leading ".".
    static void AvoidNodeDotSegmentDefect(std::string& path) {
        for (std::size_t i = 0; i + 2 < path.size(); ++i) {
            if ((path[i] == '/' || path[i] == '\\') && path[i + 1] == '.' &&
                std::string_view("./\\%").find(path[i + 2]) == std::string_view::npos) {
                path.erase(i + 1, 1);
            }
        }
    }

    // Now and then one stray character at a random place.
    std::string Mutated(std::string_view text, const Pool& strays) {
        std::string out(text);
        if (!Chance(20)) return out;
        std::size_t at = Below(out.size() + 1);
        while (at < out.size() && (static_cast<unsigned char>(out[at]) & 0xC0) == 0x80) ++at;
        out.insert(at, Pick(strays));
        return out;
    }

    std::uint32_t Below(std::size_t bound) { return static_cast<std::uint32_t>(rng_() % bound); }
    bool Chance(int percent) { return Below(100) < static_cast<std::uint32_t>(percent); }
    std::string_view Pick(const Pool& pool) { return pool[Below(pool.size())]; }

    std::mt19937 rng_;  // its output sequence is fixed by the standard; distributions are not
};

}  // namespace

std::vector<std::string> MakeUrlCorpus(std::size_t random_count, std::uint32_t seed) {
    std::vector<std::string> corpus(kEdgeCases.begin(), kEdgeCases.end());
    Generator generator(seed);
    for (std::size_t i = 0; i < random_count; ++i) corpus.push_back(generator.Url());
    return corpus;
}

}  // namespace orvel::url::testing
