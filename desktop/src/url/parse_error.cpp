#include "url/parse_error.h"

namespace orvel::url {

std::string_view Describe(ParseError error) noexcept {
    switch (error) {
        case ParseError::kInvalidUtf8:
            return "input is not valid UTF-8";
        case ParseError::kMissingScheme:
            return "no scheme: not an absolute URL";
        case ParseError::kUnsupportedScheme:
            return "scheme is not http, https, ws, wss or ftp";
        case ParseError::kHostMissing:
            return "host is missing";
        case ParseError::kForbiddenHostCodePoint:
            return "host holds a forbidden code point";
        case ParseError::kInvalidDomain:
            return "domain is refused by IDNA processing";
        case ParseError::kInvalidIpv4:
            return "host is not a valid IPv4 address";
        case ParseError::kInvalidIpv6:
            return "host is not a valid IPv6 address";
        case ParseError::kInvalidPort:
            return "port is not a number";
        case ParseError::kPortOutOfRange:
            return "port is above 65535";
    }
    return "unknown URL parse error";
}

}  // namespace orvel::url
