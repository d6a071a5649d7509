#include "wireguard_config.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr auto npos = std::string_view::npos;

constexpr std::string_view kInterfaceHeader = "[Interface]";
constexpr std::string_view kPeerHeader = "[Peer]";
constexpr std::string_view kStealthMtuLine = "MTU = 1280\n";
constexpr std::string_view kStealthKeepaliveLine = "PersistentKeepalive = 20\n";
constexpr std::string_view kStealthEndpointPrefix = "Endpoint = 127.0.0.1:";
constexpr std::uint32_t kMaxPort = 65535;

enum class Section { kNone, kInterface, kPeer };

// The validator's blanks.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// What TrimWhitespace removes.
constexpr bool IsWhitespace(char c) { return IsBlank(c) || c == '\r' || c == '\n'; }

// White space around a key as the engine's own reader sees it.
constexpr bool IsAsciiSpace(char c) { return IsWhitespace(c) || c == '\v' || c == '\f'; }

constexpr char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::string_view TrimLeading(std::string_view text, bool (*strip)(char)) {
    while (!text.empty() && strip(text.front())) text.remove_prefix(1);
    return text;
}

constexpr std::string_view TrimTrailing(std::string_view text, bool (*strip)(char)) {
    while (!text.empty() && strip(text.back())) text.remove_suffix(1);
    return text;
}

constexpr std::string_view Trim(std::string_view text, bool (*strip)(char)) {
    return TrimTrailing(TrimLeading(text, strip), strip);
}

// Splits off the next line. Lines end at LF; the last one need not, and nothing follows a final LF.
inline std::string_view TakeLine(std::string_view& rest) {
    const auto* newline = static_cast<const char*>(std::memchr(rest.data(), '\n', rest.size()));
    const std::string_view line(rest.data(), newline ? static_cast<std::size_t>(newline - rest.data()) : rest.size());
    rest.remove_prefix(line.size() + (newline ? 1 : 0));
    return line;
}

constexpr std::string_view WithoutOneTrailingCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The rules need three things of every line: where it ends, where its first "=" stands, and that it
// holds no NUL. Each is a short search of a short line, and three of them cost more than the line's
// own work, so one pass over the line finds all three, 16 bytes at a time.
class LineScanner {
public:
    explicit LineScanner(std::string_view text) : next_(text.data()), end_(text.data() + text.size()) {}

    bool Done() const { return next_ == end_; }

    // The next line without its LF, and the offset of its first "=" (npos without one). False when a
    // NUL comes first; the scanner is then left where it was.
    bool Next(std::string_view& line, std::size_t& equals) {
        const char* const start = next_;
        const char* firstEquals = nullptr;
        for (const char* at = start;; at += kChunk) {
            const Masks masks = MasksAt(at);
            if (firstEquals == nullptr && masks.equals != 0) firstEquals = at + std::countr_zero(masks.equals);
            if (masks.endOrNul == 0) continue;
            const char* const stop = at + std::countr_zero(masks.endOrNul);
            if (stop != end_ && *stop == '\0') return false;
            line = std::string_view(start, static_cast<std::size_t>(stop - start));
            equals =
                firstEquals != nullptr && firstEquals < stop ? static_cast<std::size_t>(firstEquals - start) : npos;
            next_ = stop == end_ ? end_ : stop + 1;
            return true;
        }
    }

private:
    static constexpr std::ptrdiff_t kChunk = 16;

    // One bit per byte of a chunk: LF or NUL, and "=".
    struct Masks {
        std::uint32_t endOrNul;
        std::uint32_t equals;
    };

    // The chunk at `at`. Past the end of the text it reads as LF, which ends the last line there.
    Masks MasksAt(const char* at) const {
        if (end_ - at >= kChunk) return MasksOf(at);
        std::array<char, kChunk> tail;
        tail.fill('\n');
        std::copy(at, end_, tail.begin());
        return MasksOf(tail.data());
    }

    static Masks MasksOf(const char* chunk) {
#if defined(__SSE2__)
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk));
        const __m128i endOrNul =
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
        return {static_cast<std::uint32_t>(_mm_movemask_epi8(endOrNul)),
                static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('='))))};
#else
        Masks masks{0, 0};
        for (std::ptrdiff_t i = 0; i < kChunk; ++i) {
            if (chunk[i] == '\n' || chunk[i] == '\0') masks.endOrNul |= 1u << i;
            if (chunk[i] == '=') masks.equals |= 1u << i;
        }
        return masks;
#endif
    }

    const char* next_;
    const char* const end_;
};

// The length of the Unicode White_Space character, other than an ASCII one, that `text` starts with
// in UTF-8, or 0. WireGuard for Windows trims these from its lines and keys as it trims ASCII space.
constexpr std::size_t UnicodeSpaceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    switch (byte(0)) {
        case 0xC2:  // U+0085, U+00A0
            return byte(1) == 0x85 || byte(1) == 0xA0 ? 2 : 0;
        case 0xE1:  // U+1680
            return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;
        case 0xE2:  // U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
            if (byte(1) == 0x80)
                return (byte(2) >= 0x80 && byte(2) <= 0x8A) || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF
                           ? 3
                           : 0;
            return byte(1) == 0x81 && byte(2) == 0x9F ? 3 : 0;
        case 0xE3:  // U+3000
            return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;
        default:
            return 0;
    }
}

// The ASCII letter that a Unicode capital at the front of `text` lowers to, with its length in UTF-8:
// U+0130 to "i" and the Kelvin sign U+212A to "k", the only two; {0, 0} for anything else.
constexpr std::pair<char, std::size_t> UnicodeCapitalOfAscii(std::string_view text) {
    if (text.starts_with("\xC4\xB0")) return {'i', 2};
    if (text.starts_with("\xE2\x84\xAA")) return {'k', 3};
    return {0, 0};
}

// The engines' white space: the userspace tool drops C's six ASCII spaces anywhere in a line, WireGuard
// for Windows trims Unicode's from a line and a key. `text` without the white space it starts with.
constexpr std::string_view SkipEngineSpace(std::string_view text) {
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        if (c > ' ' && c < 0x80) break;  // most characters: a printable ASCII one
        if (IsAsciiSpace(text.front())) {
            text.remove_prefix(1);
        } else if (const std::size_t space = c >= 0x80 ? UnicodeSpaceLength(text) : 0) {
            text.remove_prefix(space);
        } else {
            break;
        }
    }
    return text;
}

// True when `text` begins with `name` (lower-case ASCII) as one of the engines reads it, and then
// leaves in `after` what follows the name and the white space after it. The userspace tool compares
// without case once white space is dropped; WireGuard for Windows lowers letters the Unicode way.
// Taken together: white space is skipped wherever it stands, and letters compare folded, the two
// Unicode capitals of ASCII letters included. Recognising a spelling that only one of them reads is
// safe: the other refuses the line.
constexpr bool StartsWithEngineName(std::string_view text, std::string_view name, std::string_view& after) {
    for (const char wanted : name) {
        if (text.empty()) return false;
        if (const auto c = static_cast<unsigned char>(text.front()); c <= ' ' || c >= 0x80) {
            text = SkipEngineSpace(text);  // seldom: the first test keeps a plain letter on the fast way
            if (text.empty()) return false;
        }
        if (static_cast<unsigned char>(text.front()) < 0x80) {
            if (ToLowerAscii(text.front()) != wanted) return false;
            text.remove_prefix(1);
        } else {
            const auto [letter, length] = UnicodeCapitalOfAscii(text);
            if (length == 0 || letter != wanted) return false;
            text.remove_prefix(length);
        }
    }
    after = SkipEngineSpace(text);
    return true;
}

// What a line is to the engines, as far as the rules and the stealth rewrite care.
enum class EngineLine { kOther, kInterfaceHeader, kPeerHeader, kMtu, kEndpoint, kKeepalive, kHook };

// Both engines end a line at its first "#" and split a key from its value at the first "=": a name
// is a key when "=" follows it, a header when the line ends or a comment begins after it. The first
// letter picks the names a line could be.
constexpr EngineLine ReadNamedAsEngine(std::string_view line) {
    const std::string_view text = SkipEngineSpace(line);
    if (text.empty()) return EngineLine::kOther;
    std::string_view after;
    const auto isKey = [&](std::string_view name) {
        return StartsWithEngineName(text, name, after) && after.starts_with('=');
    };
    const auto isHeader = [&](std::string_view name) {
        return StartsWithEngineName(text, name, after) && (after.empty() || after.front() == '#');
    };
    switch (ToLowerAscii(text.front())) {
        case '[':
            if (isHeader("[interface]")) return EngineLine::kInterfaceHeader;
            return isHeader("[peer]") ? EngineLine::kPeerHeader : EngineLine::kOther;
        case 'm':
            return isKey("mtu") ? EngineLine::kMtu : EngineLine::kOther;
        case 'e':
            return isKey("endpoint") ? EngineLine::kEndpoint : EngineLine::kOther;
        case 'p':
            if (isKey("persistentkeepalive")) return EngineLine::kKeepalive;
            // The hook keys, with which the engine would run a command.
            return isKey("preup") || isKey("postup") || isKey("predown") || isKey("postdown") ? EngineLine::kHook
                                                                                              : EngineLine::kOther;
        default:
            return EngineLine::kOther;
    }
}

// Most lines begin with a printable ASCII character that begins none of the names: they are ruled out
// here, before any white space is looked for.
constexpr EngineLine ReadAsEngine(std::string_view line) {
    if (line.empty()) return EngineLine::kOther;
    const char first = line.front();
    const auto byte = static_cast<unsigned char>(first);
    const char lower = ToLowerAscii(first);
    if (byte > ' ' && byte < 0x80 && first != '[' && lower != 'm' && lower != 'e' && lower != 'p') {
        return EngineLine::kOther;
    }
    return ReadNamedAsEngine(line);
}

// A full tunnel needs both default routes; they may come from one AllowedIPs line or from several.
// The engines end the line at its first "#": no item from there on is a route to them, and the item
// the "#" stands in is no exact route to the rules either, so a route counts only where both see it.
void NoteDefaultRoutes(std::string_view allowedIps, bool& ipv4, bool& ipv6) {
    for (;;) {
        const std::size_t comma = allowedIps.find(',');
        const std::string_view raw = allowedIps.substr(0, comma);
        if (raw.find('#') != npos) return;
        const std::string_view item = Trim(raw, IsBlank);
        if (item == "0.0.0.0/0") ipv4 = true;
        if (item == "::/0") ipv6 = true;
        if (comma == npos) return;
        allowedIps.remove_prefix(comma + 1);
    }
}

// The port is what follows the last ":", so that "[::1]:51820" works: decimal digits only.
bool ParseEndpointPort(std::string_view endpoint, std::uint32_t& port) {
    const std::size_t colon = endpoint.rfind(':');
    if (colon == npos || colon + 1 == endpoint.size()) return false;
    std::uint32_t value = 0;
    for (const char c : endpoint.substr(colon + 1)) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > kMaxPort) return false;
    }
    if (value == 0) return false;
    port = value;
    return true;
}

// The key of a key line as the rewrite and the endpoint reader see it; empty without "=".
constexpr std::string_view LooseKey(std::string_view line) {
    const std::size_t equals = line.find('=');
    return equals == npos ? std::string_view{} : Trim(line.substr(0, equals), IsWhitespace);
}

}  // namespace

bool ValidateWireGuardConfig(std::string_view config) {
    if (config.empty() || config.size() > kMaxWireGuardConfigBytes) return false;

    Section section = Section::kNone;
    bool haveInterface = false;
    bool havePeer = false;
    bool privateKey = false;
    bool publicKey = false;
    bool endpoint = false;
    bool ipv4DefaultRoute = false;
    bool ipv6DefaultRoute = false;

    // The scan refuses a NUL anywhere: every byte lies in some line, and every line is scanned
    // unless an earlier one already refused the text.
    for (LineScanner lines(config); !lines.Done();) {
        std::string_view line;
        std::size_t equals = npos;
        if (!lines.Next(line, equals)) return false;
        // Only a header needs the blanks at the end of its line trimmed: a key line's value is empty
        // exactly when nothing but blanks follows its "=", and the routes' items are trimmed each. The
        // CR and the blanks taken off are no "=", so the offset of the first one only moves.
        line = WithoutOneTrailingCr(line);
        const std::size_t blanks = line.size() - TrimLeading(line, IsBlank).size();
        line.remove_prefix(blanks);
        equals -= equals == npos ? 0 : blanks;
        if (line.empty() || line.front() == '#') continue;

        if (line.front() == '[') {
            const std::string_view header = TrimTrailing(line, IsBlank);
            if (header == kInterfaceHeader) {
                if (haveInterface) return false;
                haveInterface = true;
                section = Section::kInterface;
                continue;
            }
            if (header == kPeerHeader) {
                if (havePeer) return false;
                havePeer = true;
                section = Section::kPeer;
                continue;
            }
            // Any other header, and a known header with anything beside it, such as a comment.
            return false;
        }

        // The engines read a line up to its first "#", with white space dropped wherever it stands and
        // letters folded: a hook key in any spelling they read would run its command, and a header
        // that only they see would move the lines after it into a section the rules never counted.
        const EngineLine read = ReadAsEngine(line);
        if (read == EngineLine::kHook || read == EngineLine::kInterfaceHeader || read == EngineLine::kPeerHeader) {
            return false;
        }

        if (equals == npos || section == Section::kNone) return false;
        const std::string_view key = TrimTrailing(line.substr(0, equals), IsBlank);
        const std::string_view value = TrimLeading(line.substr(equals + 1), IsBlank);
        if (key.empty()) return false;
        if (value.empty()) continue;

        if (section == Section::kInterface) {
            if (key == "PrivateKey") privateKey = true;
        } else if (key == "PublicKey") {
            publicKey = true;
        } else if (key == "Endpoint") {
            endpoint = true;
        } else if (key == "AllowedIPs" && !(ipv4DefaultRoute && ipv6DefaultRoute)) {  // else nothing to learn
            NoteDefaultRoutes(value, ipv4DefaultRoute, ipv6DefaultRoute);
        }
    }
    return haveInterface && havePeer && privateKey && publicKey && endpoint && ipv4DefaultRoute && ipv6DefaultRoute;
}

bool ReadPeerEndpointPort(std::string_view config, std::uint32_t& port) {
    bool inPeer = false;
    for (std::string_view rest = config; !rest.empty();) {
        const std::string_view line = Trim(TakeLine(rest), IsWhitespace);
        if (line == kInterfaceHeader) {
            inPeer = false;
        } else if (line == kPeerHeader) {
            inPeer = true;
        } else if (inPeer && LooseKey(line) == "Endpoint") {
            // The first endpoint decides; a later one never rescues an unusable first.
            return ParseEndpointPort(Trim(line.substr(line.find('=') + 1), IsWhitespace), port);
        }
    }
    return false;
}

bool RewriteConfigForStealth(std::string_view config, std::int32_t localPort, std::string& rewritten) {
    if (localPort < 1 || static_cast<std::uint32_t>(localPort) > kMaxPort) return false;

    std::array<char, kStealthEndpointPrefix.size() + 6> endpointBuffer{};  // up to five digits and LF
    char* end = std::copy(kStealthEndpointPrefix.begin(), kStealthEndpointPrefix.end(), endpointBuffer.data());
    end = std::to_chars(end, endpointBuffer.data() + endpointBuffer.size(), localPort).ptr;
    *end++ = '\n';
    const std::string_view endpointLine(endpointBuffer.data(), static_cast<std::size_t>(end - endpointBuffer.data()));

    // No line grows more than threefold ("Endpoint=" becomes the 27 bytes of endpointLine). With
    // that reserved the buffer never moves, so no copy of the private key is left in freed memory.
    std::string out;
    out.reserve(3 * config.size() + kStealthMtuLine.size() + kStealthKeepaliveLine.size());

    Section section = Section::kNone;
    bool mtuWritten = false;
    bool endpointWritten = false;
    bool keepaliveWritten = false;

    // Sections and keys are told apart as the engine reads them, not as the rules above do: a line the
    // engine takes for Endpoint, or for a header that moves the next lines into another section, would
    // otherwise reach it unchanged and could send WireGuard straight to the server.
    for (std::string_view rest = config; !rest.empty();) {
        const std::string_view line = WithoutOneTrailingCr(TakeLine(rest));
        const EngineLine read = ReadAsEngine(line);

        if (read == EngineLine::kInterfaceHeader) {
            section = Section::kInterface;
        } else if (read == EngineLine::kPeerHeader) {
            // The MTU goes in as the interface section ends, just before the peer header: an
            // interface section that comes last and has no MTU line of its own gets none.
            if (section == Section::kInterface && !mtuWritten) {
                out += kStealthMtuLine;
                mtuWritten = true;
            }
            section = Section::kPeer;
        } else if (section == Section::kInterface && read == EngineLine::kMtu) {
            out += kStealthMtuLine;
            mtuWritten = true;
            continue;
        } else if (section == Section::kPeer && read == EngineLine::kEndpoint) {
            out += endpointLine;
            endpointWritten = true;
            continue;
        } else if (section == Section::kPeer && read == EngineLine::kKeepalive) {
            out += kStealthKeepaliveLine;
            keepaliveWritten = true;
            continue;
        }
        out += line;
        out += '\n';
    }
    if (section == Section::kPeer && !keepaliveWritten) out += kStealthKeepaliveLine;

    rewritten = std::move(out);
    return mtuWritten && endpointWritten;
}

std::string TrimWhitespace(std::string_view text) { return std::string(Trim(text, IsWhitespace)); }
