#pragma once
// The part of SDDL the stand-in understands: a DACL text such as "D:P(A;;GA;;;SY)(A;;GR;;;BU)",
// optionally after an owner ("O:SY").

#include <optional>
#include <string>

namespace platform::host {

struct ParsedDacl {
    std::string text;           // the SDDL text as given
    std::string owner;          // the owner's SID text, empty when the text names none
    bool usersMayRead = false;  // an allow entry reaches a group beyond LocalSystem and Administrators
};

// Empty when the text is not a well-formed DACL of allow/deny entries.
std::optional<ParsedDacl> ParseDaclSddl(const std::string& sddl);

// The POSIX permission bits that stand for the access list: on a file, read for the others when
// users may read; on a folder, read and traverse for them.
inline unsigned ModeForDacl(const ParsedDacl& dacl) { return dacl.usersMayRead ? 0644u : 0600u; }
inline unsigned DirectoryModeForDacl(const ParsedDacl& dacl) { return dacl.usersMayRead ? 0755u : 0700u; }

}  // namespace platform::host
