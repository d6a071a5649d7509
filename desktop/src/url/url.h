// URLs with a special scheme, parsed as the WHATWG URL Standard parses them.
//
// Handled: http, https, ws, wss and ftp absolute URLs. Refused with kUnsupportedScheme: file and
// every non-special scheme (those would need opaque paths and hosts, which nothing here uses).
// Relative references are not resolved: a text without a scheme is kMissingScheme.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/parse_error.h"
#include "url/parse_error.h"

namespace orvel::url {

// The components as the standard's serialiser writes them. A URL of a special scheme always has
// a non-empty host and a path that begins with "/", so it never has an opaque path.
struct Url {
    std::string scheme{};                   // lower-case, without the ":"
    std::string username{};                 // percent-encoded; empty when absent
    std::string password{};                 // percent-encoded; empty when absent
    std::string host{};                     // ASCII domain, dotted-decimal IPv4, or compressed IPv6 in brackets
    std::optional<std::uint16_t> port{};    // absent when not written or the scheme's default
    std::string path{};                     // percent-encoded, dot segments resolved, at least "/"
    std::optional<std::string> query{};     // without the "?"; "?" alone gives an empty query
    std::optional<std::string> fragment{};  // without the "#"; "#" alone gives an empty fragment

    // The port, or the scheme's default port when none is written.
    std::uint16_t PortOrDefault() const noexcept;

    // The serialisation ("href"); parsing it again gives the same components.
    std::string Href() const;

    friend bool operator==(const Url&, const Url&) = default;
};

// Parses `input` (UTF-8). Never throws for a malformed input; the error says what is wrong.
Result<Url> Parse(std::string_view input);

}  // namespace orvel::url
