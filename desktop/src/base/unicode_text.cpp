#include "base/unicode_text.h"

namespace orvel {
namespace {

constexpr bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& position) noexcept {
    const auto lead = static_cast<unsigned char>(text[position++]);
    if (lead < 0x80) return lead;
    std::size_t length = 0;
    unsigned char secondMin = 0x80;
    unsigned char secondMax = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) secondMin = 0xA0;  // overlong
        if (lead == 0xED) secondMax = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) secondMin = 0x90;  // overlong
        if (lead == 0xF4) secondMax = 0x8F;  // above U+10FFFF
    } else {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (position >= text.size()) return std::nullopt;
        const auto byte = static_cast<unsigned char>(text[position]);
        const bool allowed = k == 1 ? byte >= secondMin && byte <= secondMax : IsContinuation(byte);
        if (!allowed) return std::nullopt;
        value = (value << 6) | (byte & 0x3F);
        ++position;
    }
    return value;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsValidUtf8(std::string_view text) noexcept {
    for (std::size_t position = 0; position < text.size();) {
        // Most texts are ASCII: a byte below 0x80 is a whole character, with no call to decode it.
        if (static_cast<unsigned char>(text[position]) < 0x80) {
            ++position;
        } else if (!DecodeUtf8(text, position)) {
            return false;
        }
    }
    return true;
}

std::string ToValidUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const std::size_t start = position;
        if (DecodeUtf8(text, position)) {
            valid.append(text.substr(start, position - start));
        } else {
            valid.append("\xEF\xBF\xBD");
        }
    }
    return valid;
}

bool IsUnicodeWhiteSpace(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view TrimUnicodeWhiteSpace(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        const std::optional<char32_t> c = DecodeUtf8(text, next);
        if (!c || !IsUnicodeWhiteSpace(*c)) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && IsContinuation(static_cast<unsigned char>(text[start]))) --start;
        std::size_t next = start;
        const std::optional<char32_t> c = DecodeUtf8(text, next);
        if (!c || next != end || !IsUnicodeWhiteSpace(*c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace orvel
