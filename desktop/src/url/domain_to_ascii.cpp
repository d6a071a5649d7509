#include "url/domain_to_ascii.h"

#include <idn2.h>

#include <array>
#include <cstddef>
#include <memory>

namespace orvel::url::detail {

namespace {

// libidn2 runs the UTS #46 mapping, normalisation and validity tests, but it also applies the
// hyphen rules and DNS's length limits to every label it sees, which the URL Standard leaves
// off. Labels that need no IDNA work (ASCII, no "xn--") therefore never reach it: for them
// UTS #46 is exactly ASCII lower-casing. Labels go one at a time, so no domain length applies.
// The A-label round trip stays on: a label is accepted in its Unicode form exactly when its
// "xn--" form is, which keeps a parsed URL's href parsing to the same URL.
constexpr int kUts46Flags = IDN2_NONTRANSITIONAL;

constexpr std::array<bool, 256> kForbiddenDomainCodePoints = [] {
    std::array<bool, 256> set{};
    for (std::size_t b = 0; b <= 0x20; ++b) set[b] = true;
    set[0x7F] = true;
    for (const char c : std::string_view("#%/:<>?@[\\]^|")) set[static_cast<unsigned char>(c)] = true;
    return set;
}();

struct IdnFree {
    void operator()(char* p) const noexcept { idn2_free(p); }
};

bool IsAscii(std::string_view text) noexcept {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool HasAcePrefix(std::string_view label) noexcept {
    return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
           label[2] == '-' && label[3] == '-';
}

bool HasAceLabel(std::string_view domain) noexcept {
    for (std::size_t start = 0;;) {
        if (HasAcePrefix(domain.substr(start))) return true;
        const std::size_t dot = domain.find('.', start);
        if (dot == std::string_view::npos) return false;
        start = dot + 1;
    }
}

void AppendAsciiLowercase(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out.append(text);
    for (std::size_t i = start; i < out.size(); ++i) {
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 0x20);
    }
}

// Length of the label separator at `text[i]`: "." or one of the three full stops that UTS #46
// maps to it (U+3002, U+FF0E, U+FF61); 0 when there is none.
std::size_t SeparatorLength(std::string_view text, std::size_t i) noexcept {
    if (text[i] == '.') return 1;
    const std::string_view rest = text.substr(i, 3);
    if (rest == "\xE3\x80\x82" || rest == "\xEF\xBC\x8E" || rest == "\xEF\xBD\xA1") return 3;
    return 0;
}

bool AppendLabel(std::string& out, std::string_view label) {
    if (IsAscii(label) && !HasAcePrefix(label)) {
        AppendAsciiLowercase(out, label);
        return true;
    }
    const std::string terminated(label);  // holds no NUL: forbidden code points are refused first
    char* converted = nullptr;
    const int rc = idn2_to_ascii_8z(terminated.c_str(), &converted, kUts46Flags);
    const std::unique_ptr<char, IdnFree> owner(converted);
    if (rc != IDN2_OK || converted == nullptr) return false;
    out += converted;
    return true;
}

}  // namespace

bool HasForbiddenDomainCodePoint(std::string_view text) noexcept {
    for (const char c : text) {
        if (kForbiddenDomainCodePoints[static_cast<unsigned char>(c)]) return true;
    }
    return false;
}

Result<std::string> DomainToAscii(std::string_view domain) {
    // UTS #46 keeps every ASCII code point but the upper-case letters, so a forbidden one in the
    // input would only come out again; refusing it first also keeps NUL away from libidn2.
    if (HasForbiddenDomainCodePoint(domain)) return ParseError::kForbiddenHostCodePoint;

    std::string ascii;
    if (IsAscii(domain) && !HasAceLabel(domain)) {
        AppendAsciiLowercase(ascii, domain);
        return ascii;
    }

    ascii.reserve(domain.size() + 16);
    std::size_t label_start = 0;
    for (std::size_t i = 0; i <= domain.size(); ++i) {
        const std::size_t separator = i < domain.size() ? SeparatorLength(domain, i) : 1;
        if (separator == 0) continue;
        if (!AppendLabel(ascii, domain.substr(label_start, i - label_start))) {
            return ParseError::kInvalidDomain;
        }
        if (i < domain.size()) ascii += '.';
        label_start = i + separator;
        i += separator - 1;
    }

    // A domain of ignored code points only (such as U+00AD) maps to nothing.
    if (ascii.empty()) return ParseError::kInvalidDomain;
    // Full-width forms such as U+FF0F map to forbidden ASCII.
    if (HasForbiddenDomainCodePoint(ascii)) return ParseError::kForbiddenHostCodePoint;
    return ascii;
}

}  // namespace orvel::url::detail
