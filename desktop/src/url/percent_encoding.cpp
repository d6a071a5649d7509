#include "url/percent_encoding.h"

#include <array>
#include <cstddef>

#include "base/hex_digits.h"

namespace orvel::url::detail {

namespace {

using ByteSet = std::array<bool, 256>;

constexpr ByteSet MakeSet(std::string_view extra) {
    ByteSet set{};
    for (std::size_t b = 0; b < set.size(); ++b) set[b] = b < 0x20 || b > 0x7E;
    for (const char c : extra) set[static_cast<unsigned char>(c)] = true;
    return set;
}

constexpr ByteSet kFragmentSet = MakeSet(" \"<>`");
constexpr ByteSet kSpecialQuerySet = MakeSet(" \"#<>'");
constexpr ByteSet kPathSet = MakeSet(" \"#<>?^`{}");
constexpr ByteSet kUserinfoSet = MakeSet(" \"#<>?^`{}/:;=@[\\]|");

constexpr const ByteSet& SetFor(EncodeSet set) {
    switch (set) {
        case EncodeSet::kFragment:
            return kFragmentSet;
        case EncodeSet::kSpecialQuery:
            return kSpecialQuerySet;
        case EncodeSet::kPath:
            return kPathSet;
        case EncodeSet::kUserinfo:
            return kUserinfoSet;
    }
    return kUserinfoSet;
}

}  // namespace

void AppendPercentEncoded(std::string& out, std::string_view bytes, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const ByteSet& encode = SetFor(set);
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (!encode[byte]) continue;
        out.append(bytes.data() + run, i - run);
        const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
        out.append(escaped, 3);
        run = i + 1;
    }
    out.append(bytes.data() + run, bytes.size() - run);
}

std::string PercentDecode(std::string_view text) {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace orvel::url::detail
