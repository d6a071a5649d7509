#include "url/host.h"

#include "base/unicode_text.h"
#include "url/domain_to_ascii.h"
#include "url/ipv4.h"
#include "url/ipv6.h"
#include "url/percent_encoding.h"

namespace orvel::url::detail {

Result<std::string> ParseHost(std::string_view input) {
    if (input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return ParseError::kInvalidIpv6;
        const auto address = ParseIpv6(input.substr(1, input.size() - 2));
        if (!address) return ParseError::kInvalidIpv6;
        return SerializeIpv6(*address);
    }

    // Invalid UTF-8 after decoding would become U+FFFD, which UTS #46 refuses.
    const std::string domain = PercentDecode(input);
    if (!orvel::IsValidUtf8(domain)) return ParseError::kInvalidDomain;

    auto ascii = DomainToAscii(domain);
    if (!ascii) return ascii;
    if (!EndsInNumber(*ascii)) return ascii;
    const auto address = ParseIpv4(*ascii);
    if (!address) return ParseError::kInvalidIpv4;
    return SerializeIpv4(*address);
}

}  // namespace orvel::url::detail
