// The rules of an account-API request that need no network: the method, the path, the base URL and
// the joined URL, the body's size, which paths carry the device credential, and how an answer becomes
// the page's result. Pure functions; each check answers what passed, or the page's rejection text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace orvel::api {

// What passed (nothing, for a plain check), or the rejection text, constant data of the program.
template <class T = std::monostate>
using RuleResult = Result<T, std::string_view>;

// A non-empty token of RFC 9110's token characters, and then exactly GET, POST or DELETE.
RuleResult<> CheckMethod(std::string_view method);

// 1 to 2,048 bytes of ASCII letters, digits, "-", ".", "/" and "_", beginning with "/" but not with
// "//", with no "." or ".." between slashes.
RuleResult<> CheckPath(std::string_view path);

// Tests `baseUrl` against the pinned origin (https, `host`, port 443, path /api/v1), then joins the
// path to it and tests that the result stays below the base: the joined URL.
RuleResult<std::string> JoinApiUrl(std::string_view baseUrl, std::string_view host, std::string_view path);

// The body as compact JSON, at most 65,536 bytes.
RuleResult<std::string> SerializeBody(const nlohmann::json& body);

// Every path that begins with "/vpn/profiles", and "/keys/device-token" exactly.
bool IsDeviceTokenPath(std::string_view path);

// The page's result for an answer: success, data (the parsed body, or the substitute object for one
// the JSON reader refuses), status, message.
nlohmann::ordered_json MakeApiResponse(std::uint16_t status, std::string_view body);

}  // namespace orvel::api
