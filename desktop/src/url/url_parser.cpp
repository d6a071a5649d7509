// The basic URL parser of the standard, for an absolute URL of a special scheme with no base and
// no state override. With those fixed, its state machine reduces to one pass over
// scheme, slashes, authority, host, port, path, query and fragment, which is what follows.
#include <cstddef>
#include <string>

#include "base/unicode_text.h"
#include "url/host.h"
#include "url/percent_encoding.h"
#include "url/special_scheme.h"
#include "url/url.h"

namespace orvel::url {

namespace {

using detail::EncodeSet;

constexpr bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsSchemeChar(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.'; }
constexpr bool IsSlash(char c) { return c == '/' || c == '\\'; }  // "\" counts for special schemes

constexpr bool IsTabOrNewline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Leading and trailing C0 controls and spaces go, and every tab and line break anywhere.
std::string StripIgnorable(std::string_view input) {
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    std::size_t run = begin;  // start of the bytes not yet copied
    for (std::size_t i = begin; i < end; ++i) {
        if (!IsTabOrNewline(input[i])) continue;
        out.append(input, run, i - run);
        run = i + 1;
    }
    out.append(input, run, end - run);
    return out;
}

// Index of the first byte that `stop` accepts, or text.size().
template <class Stop>
std::size_t FindFirst(std::string_view text, Stop stop) {
    std::size_t i = 0;
    while (i < text.size() && !stop(text[i])) ++i;
    return i;
}

bool IsSingleDotSegment(std::string_view s) {
    return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E'));
}

bool IsDoubleDotSegment(std::string_view s) {
    const auto dot_at = [s](std::size_t i) {  // "." or "%2e" at i; answers its length, 0 if none
        if (i < s.size() && s[i] == '.') return std::size_t{1};
        return IsSingleDotSegment(s.substr(i, 3)) ? std::size_t{3} : std::size_t{0};
    };
    const std::size_t first = dot_at(0);
    if (first == 0) return false;
    const std::size_t second = dot_at(first);
    return second != 0 && first + second == s.size();
}

// Everything before the first ":" of the userinfo is the user name; every "@" but the last one
// (which ended the userinfo) belongs to it and is encoded.
void SetUserinfo(Url& url, std::string_view userinfo) {
    const std::size_t colon = userinfo.find(':');
    detail::AppendPercentEncoded(url.username, userinfo.substr(0, colon), EncodeSet::kUserinfo);
    if (colon != std::string_view::npos) {
        detail::AppendPercentEncoded(url.password, userinfo.substr(colon + 1), EncodeSet::kUserinfo);
    }
}

// The ":" that starts the port: the first one outside "[...]".
std::size_t FindPortColon(std::string_view host_and_port) {
    bool in_brackets = false;
    for (std::size_t i = 0; i < host_and_port.size(); ++i) {
        const char c = host_and_port[i];
        if (c == ':' && !in_brackets) return i;
        if (c == '[') in_brackets = true;
        if (c == ']') in_brackets = false;
    }
    return std::string_view::npos;
}

// The digits after the port's ":"; none at all count as no port written.
Result<std::optional<std::uint16_t>> ParsePort(std::string_view digits) {
    for (const char c : digits) {
        if (!IsAsciiDigit(c)) return ParseError::kInvalidPort;
    }
    if (digits.empty()) return std::optional<std::uint16_t>();
    std::uint32_t value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return ParseError::kPortOutOfRange;
    }
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
}

// Splits at "/" and "\", drops "." segments and lets ".." remove the one before; a final "." or
// ".." still leaves the path ending in "/".
std::string ParsePath(std::string_view text) {
    if (!text.empty() && IsSlash(text.front())) text.remove_prefix(1);
    std::string path;
    path.reserve(text.size() + 1);
    while (true) {
        const std::size_t end = FindFirst(text, IsSlash);
        const std::string_view segment = text.substr(0, end);
        const bool last = end == text.size();
        if (IsDoubleDotSegment(segment)) {
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos) path.erase(slash);
            if (last) path += '/';
        } else if (IsSingleDotSegment(segment)) {
            if (last) path += '/';
        } else {
            path += '/';
            detail::AppendPercentEncoded(path, segment, EncodeSet::kPath);
        }
        if (last) return path;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

Result<Url> Parse(std::string_view input) {
    if (!orvel::IsValidUtf8(input)) return ParseError::kInvalidUtf8;
    const std::string text = StripIgnorable(input);
    std::string_view rest = text;
    Url url;

    // Scheme.
    if (rest.empty() || !IsAsciiAlpha(rest.front())) return ParseError::kMissingScheme;
    std::size_t colon = 1;
    while (colon < rest.size() && IsSchemeChar(rest[colon])) ++colon;
    if (colon == rest.size() || rest[colon] != ':') return ParseError::kMissingScheme;
    url.scheme.reserve(colon);
    for (const char c : rest.substr(0, colon)) {
        url.scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
    }
    const auto default_port = detail::DefaultPort(url.scheme);
    if (!default_port) return ParseError::kUnsupportedScheme;
    rest.remove_prefix(colon + 1);

    // Any run of slashes, "//" or not, leads to the authority.
    while (!rest.empty() && IsSlash(rest.front())) rest.remove_prefix(1);

    // Authority: user information up to the last "@", then host and port.
    const std::size_t authority_end = FindFirst(rest, [](char c) { return IsSlash(c) || c == '?' || c == '#'; });
    const std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);
    std::string_view host_and_port = authority;
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        SetUserinfo(url, authority.substr(0, at));
        host_and_port = authority.substr(at + 1);
    }

    const std::size_t port_colon = FindPortColon(host_and_port);
    const std::string_view host_text = host_and_port.substr(0, port_colon);
    if (host_text.empty()) return ParseError::kHostMissing;
    auto host = detail::ParseHost(host_text);
    if (!host) return host.error();
    url.host = std::move(*host);

    if (port_colon != std::string_view::npos) {
        const auto port = ParsePort(host_and_port.substr(port_colon + 1));
        if (!port) return port.error();
        if (const auto written = *port; written != default_port) url.port = written;
    }

    // Path, query, fragment.
    const std::size_t path_end = FindFirst(rest, [](char c) { return c == '?' || c == '#'; });
    url.path = ParsePath(rest.substr(0, path_end));
    rest.remove_prefix(path_end);

    if (!rest.empty() && rest.front() == '?') {
        const std::size_t query_end = FindFirst(rest, [](char c) { return c == '#'; });
        url.query.emplace();
        detail::AppendPercentEncoded(*url.query, rest.substr(1, query_end - 1), EncodeSet::kSpecialQuery);
        rest.remove_prefix(query_end);
    }
    if (!rest.empty() && rest.front() == '#') {
        url.fragment.emplace();
        detail::AppendPercentEncoded(*url.fragment, rest.substr(1), EncodeSet::kFragment);
    }
    return url;
}

}  // namespace orvel::url
