#pragma once
// The part of SDDL the stand-in understands: a DACL-only text such as "D:P(A;;GA;;;SY)(A;;GR;;;BU)".

#include <optional>
#include <string>

namespace platform::host {

struct ParsedDacl {
    std::string text;           // the SDDL text as given
    bool usersMayRead = false;  // an allow entry reaches a group beyond LocalSystem and Administrators
};

// Empty when the text is not a well-formed DACL of allow/deny entries.
std::optional<ParsedDacl> ParseDaclSddl(const std::string& sddl);

// The POSIX permission bits that stand for the access list.
inline unsigned ModeForDacl(const ParsedDacl& dacl) { return dacl.usersMayRead ? 0644u : 0600u; }

}  // namespace platform::host
