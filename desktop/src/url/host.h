// The host parser for special schemes: IPv6 in brackets, otherwise a domain, which becomes an
// IPv4 address when it ends in a number.
#pragma once

#include <string>
#include <string_view>

#include "url/parse_error.h"

namespace orvel::url::detail {

// `input` is the raw, non-empty host text of the URL. The answer is the host as serialised.
Result<std::string> ParseHost(std::string_view input);

}  // namespace orvel::url::detail
