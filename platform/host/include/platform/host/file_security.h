#pragma once
// What the stand-in recorded about a file's access list and attributes, so tests can read it back.
// The access list text is kept in the extended attribute "user.orvelvpn.dacl", the attributes in
// "user.orvelvpn.attributes"; the POSIX mode stands for the list (0600 admin-only, 0644 users may read).

#include <optional>
#include <string>
#include <string_view>

namespace platform::host {

struct RecordedFileSecurity {
    std::string dacl;  // the SDDL text last applied, empty when none was
    bool hidden = false;
    bool notContentIndexed = false;
    unsigned mode = 0;  // permission bits
};

std::optional<RecordedFileSecurity> ReadRecordedFileSecurity(std::string_view windowsPath);

}  // namespace platform::host
