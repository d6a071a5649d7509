// The standard's domain-to-ASCII (not strict): UTS #46 processing with CheckHyphens=false,
// CheckBidi=true, CheckJoiners=true, UseSTD3ASCIIRules=false, Transitional_Processing=false and
// VerifyDnsLength=false, followed by the forbidden domain code point test.
#pragma once

#include <string>
#include <string_view>

#include "url/parse_error.h"

namespace orvel::url::detail {

// `domain` is percent-decoded, well-formed UTF-8. The answer is ASCII and lower-case.
Result<std::string> DomainToAscii(std::string_view domain);

// C0 controls, space, # % / : < > ? @ [ \ ] ^ | and DEL.
bool HasForbiddenDomainCodePoint(std::string_view text) noexcept;

}  // namespace orvel::url::detail
