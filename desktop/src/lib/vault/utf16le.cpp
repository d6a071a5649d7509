#include "lib/vault/utf16le.h"

#include <cstdint>

#include "base/unicode_text.h"
#include "platform/secure_memory.h"

namespace orvel::vault {
namespace {

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUnit(std::string& out, char32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

// A failure halfway may leave part of a secret in the output: it is zeroed, not just dropped.
std::optional<std::string> Refuse(std::string& partial) {
    platform::SecureClear(partial);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> EncodeUtf16Le(std::string_view text) {
    std::string out;
    out.reserve(2 * text.size());  // every UTF-8 byte gives at most two bytes of UTF-16
    for (std::size_t at = 0; at < text.size();) {
        const auto c = DecodeUtf8(text, at);
        if (!c) return Refuse(out);
        if (*c < 0x10000) {
            AppendUnit(out, *c);
        } else {
            AppendUnit(out, 0xD800 + ((*c - 0x10000) >> 10));
            AppendUnit(out, 0xDC00 + ((*c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::optional<std::string> DecodeUtf16Le(std::string_view bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    auto unitAt = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    const std::size_t units = bytes.size() / 2;
    std::string out;
    out.reserve(3 * units);  // a unit gives at most three bytes of UTF-8, a surrogate pair four
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t unit = unitAt(i);
        if (IsLowSurrogate(unit)) return Refuse(out);
        if (!IsHighSurrogate(unit)) {
            AppendUtf8(out, unit);
            continue;
        }
        if (i + 1 == units || !IsLowSurrogate(unitAt(i + 1))) return Refuse(out);
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (unitAt(++i) - 0xDC00));
    }
    return out;
}

}  // namespace orvel::vault
