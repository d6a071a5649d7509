#include "sddl.h"

#include <array>
#include <string_view>
#include <utility>

namespace platform::host {
namespace {

// Splits "a;b;c;d;e;f" into its six fields; an entry of another shape is refused.
std::optional<std::array<std::string_view, 6>> SplitAce(std::string_view ace) {
    std::array<std::string_view, 6> fields;
    std::size_t index = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= ace.size(); ++i) {
        if (i == ace.size() || ace[i] == ';') {
            if (index == fields.size()) return std::nullopt;
            fields[index++] = ace.substr(start, i - start);
            start = i + 1;
        }
    }
    if (index != fields.size()) return std::nullopt;
    return fields;
}

bool IsKnownTrustee(std::string_view sid) {
    return sid == "SY" || sid == "BA" || sid == "BU" || sid == "AU" || sid == "WD" || sid == "OW";
}

}  // namespace

std::optional<ParsedDacl> ParseDaclSddl(const std::string& sddl) {
    std::string_view rest = sddl;
    std::string owner;
    if (rest.substr(0, 2) == "O:") {
        const std::size_t dacl = rest.find("D:");
        if (dacl == std::string_view::npos || !IsKnownTrustee(rest.substr(2, dacl - 2))) return std::nullopt;
        owner = std::string(rest.substr(2, dacl - 2));
        rest.remove_prefix(dacl);
    }
    if (rest.substr(0, 2) != "D:") return std::nullopt;
    rest.remove_prefix(2);
    while (!rest.empty() && rest.front() != '(') {
        if (rest.substr(0, 2) == "AI" || rest.substr(0, 2) == "AR") {
            rest.remove_prefix(2);
        } else if (rest.front() == 'P') {
            rest.remove_prefix(1);
        } else {
            return std::nullopt;
        }
    }
    ParsedDacl parsed{sddl, std::move(owner), false};
    while (!rest.empty()) {
        if (rest.front() != '(') return std::nullopt;
        std::size_t close = rest.find(')');
        if (close == std::string_view::npos) return std::nullopt;
        auto fields = SplitAce(rest.substr(1, close - 1));
        if (!fields) return std::nullopt;
        const auto& [type, flags, rights, object, inherited, sid] = *fields;
        (void)flags;
        if ((type != "A" && type != "D") || rights.empty() || !object.empty() || !inherited.empty() ||
            !IsKnownTrustee(sid)) {
            return std::nullopt;
        }
        if (type == "A" && sid != "SY" && sid != "BA") parsed.usersMayRead = true;
        rest.remove_prefix(close + 1);
    }
    return parsed;
}

}  // namespace platform::host
