#include "url/ipv6.h"

#include <cstddef>
#include <utility>

#include "base/hex_digits.h"

namespace orvel::url::detail {

namespace {

constexpr int kEnd = -1;

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<Ipv6Address> ParseIpv6(std::string_view text) noexcept {
    Ipv6Address address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&text](std::size_t i) {
        return i < text.size() ? static_cast<int>(static_cast<unsigned char>(text[i])) : kEnd;
    };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEnd) {
        if (piece == address.size()) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && HexDigitValue(at(p)) >= 0) {
            value = value * 16 + static_cast<unsigned>(HexDigitValue(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // A dotted IPv4 address fills the last two pieces.
            if (length == 0 || piece > 6) return std::nullopt;
            p -= length;
            int numbers_seen = 0;
            while (at(p) != kEnd) {
                if (numbers_seen > 0) {
                    if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
                    ++p;
                }
                if (!IsDigit(at(p))) return std::nullopt;
                int number = -1;
                while (IsDigit(at(p))) {
                    const int digit = at(p) - '0';
                    if (number == 0) return std::nullopt;  // no leading zeros
                    number = number < 0 ? digit : number * 10 + digit;
                    if (number > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + number);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == kEnd) return std::nullopt;
        } else if (at(p) != kEnd) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }

    if (compress) {
        // Move the pieces after "::" to the end; the gap is zeros.
        std::size_t swaps = piece - *compress;
        piece = address.size() - 1;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != address.size()) {
        return std::nullopt;
    }
    return address;
}

std::string SerializeIpv6(const Ipv6Address& address) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::size_t size = address.size();
    std::size_t best_start = size;
    std::size_t best_length = 1;  // a run must be longer than this to be compressed
    for (std::size_t i = 0; i < size;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < size && address[end] == 0) ++end;
        if (end - i > best_length) {
            best_start = i;
            best_length = end - i;
        }
        i = end;
    }

    std::string out = "[";
    for (std::size_t i = 0; i < size; ++i) {
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (address[i] >> shift) & 0xF;
            if (nibble == 0 && !started && shift != 0) continue;
            started = true;
            out += kHex[nibble];
        }
        if (i != size - 1) out += ':';
    }
    out += ']';
    return out;
}

}  // namespace orvel::url::detail
