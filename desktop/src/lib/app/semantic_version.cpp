#include <charconv>

#include "lib/app/app_context.h"

namespace orvel {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentifierChar(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// A numeric part: digits only, no leading zero unless it is "0" itself.
std::optional<std::uint64_t> Number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Dot-separated non-empty identifiers; in a pre-release, a numeric identifier has no leading zero.
bool ValidIdentifiers(std::string_view text, bool preRelease) {
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view identifier = text.substr(0, dot);
        if (identifier.empty()) return false;
        bool numeric = true;
        for (char c : identifier) {
            if (!IsIdentifierChar(c)) return false;
            numeric = numeric && IsDigit(c);
        }
        if (preRelease && numeric && identifier.size() > 1 && identifier[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

std::optional<SemanticVersion> ParseSemanticVersion(std::string_view text) {
    SemanticVersion version;
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        version.buildMetadata = text.substr(plus + 1);
        if (!ValidIdentifiers(version.buildMetadata, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        version.preRelease = text.substr(dash + 1);
        if (!ValidIdentifiers(version.preRelease, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = i < 2 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const std::optional<std::uint64_t> number = Number(text.substr(0, dot));
        if (!number) return std::nullopt;
        *parts[i] = *number;
        text.remove_prefix(i < 2 ? dot + 1 : dot);
    }
    return version;
}

}  // namespace orvel
