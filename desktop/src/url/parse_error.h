// Why a text is not a URL this parser accepts.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace orvel::url {

enum class ParseError : std::uint8_t {
    kInvalidUtf8,             // the input is not well-formed UTF-8
    kMissingScheme,           // no "scheme:" at the start: not an absolute URL
    kUnsupportedScheme,       // not http, https, ws, wss or ftp (file and non-special schemes are refused)
    kHostMissing,             // empty host, e.g. "https://user@/" or "http://:80"
    kForbiddenHostCodePoint,  // the host holds a code point no domain may hold
    kInvalidDomain,           // domain-to-ASCII (UTS #46) refused the domain
    kInvalidIpv4,             // the host ends in a number but is no IPv4 address
    kInvalidIpv6,             // the bracketed host is no IPv6 address
    kInvalidPort,             // the port holds something other than ASCII digits
    kPortOutOfRange,          // the port is above 65535
};

// What the parser's steps answer: a value, or why there is none.
template <class T>
using Result = orvel::Result<T, ParseError>;

// A short English description, for logs and test output.
std::string_view Describe(ParseError error) noexcept;

}  // namespace orvel::url
