#pragma once
// Properties the configuration text rules keep on any input, checked by the unit test on generated
// texts and by the fuzz target on arbitrary bytes. Each check answers an empty text when the
// property holds, otherwise what broke.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wireguard_config.h"

namespace wireguard_config_checks {

enum class Section { kNone, kInterface, kPeer };

struct SectionedLine {
    std::string_view text;
    Section section;  // a header line belongs to the section it opens
};

inline bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A line as the engines read it, taken together: cut at its first "#", every white-space character
// dropped (C's six ASCII ones, which the userspace tool drops anywhere, and Unicode's in UTF-8, which
// WireGuard for Windows trims), letters lowered (ASCII, and the capitals U+0130 and U+212A, which
// lower to "i" and "k").
inline std::string EngineForm(std::string_view line) {
    static constexpr std::string_view kUnicodeSpaces[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    line = line.substr(0, line.find('#'));
    std::string form;
    while (!line.empty()) {
        const auto space = std::find_if(std::begin(kUnicodeSpaces), std::end(kUnicodeSpaces),
                                        [&](std::string_view s) { return line.starts_with(s); });
        if (space != std::end(kUnicodeSpaces)) {
            line.remove_prefix(space->size());
        } else if (line.starts_with("\xC4\xB0")) {
            form += 'i';
            line.remove_prefix(2);
        } else if (line.starts_with("\xE2\x84\xAA")) {
            form += 'k';
            line.remove_prefix(3);
        } else {
            const char c = line.front();
            if (!IsAsciiSpace(c)) form += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            line.remove_prefix(1);
        }
    }
    return form;
}

// The LF-separated lines of a text with the section each lies in, as the engine tells sections apart.
// With `dropOneCr`, one trailing CR is taken off each line first.
inline std::vector<SectionedLine> SectionedLines(std::string_view text, bool dropOneCr) {
    std::vector<SectionedLine> lines;
    Section section = Section::kNone;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (dropOneCr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string form = EngineForm(line);
        if (form == "[interface]") section = Section::kInterface;
        if (form == "[peer]") section = Section::kPeer;
        lines.push_back({line, section});
    }
    return lines;
}

// True when every line the engine takes for a header is one the rules take for it too (the exact
// header between blanks): only then do the rules' sections and the engine's coincide.
inline bool HeadersReadAlike(const std::vector<SectionedLine>& lines) {
    return std::all_of(lines.begin(), lines.end(), [](const SectionedLine& line) {
        const std::string form = EngineForm(line.text);
        if (form != "[interface]" && form != "[peer]") return true;
        const std::string trimmed = TrimWhitespace(line.text);
        return trimmed == "[Interface]" || trimmed == "[Peer]";
    });
}

// The key as the engine reads it: the engine form before its first "="; empty without "=".
inline std::string KeyOf(std::string_view line) {
    const std::string form = EngineForm(line);
    const std::size_t equals = form.find('=');
    return equals == std::string::npos ? std::string() : form.substr(0, equals);
}

inline bool IsRewrittenKey(const std::string& key) {
    return key == "mtu" || key == "endpoint" || key == "persistentkeepalive";
}

inline std::size_t CountKeyLines(const std::vector<SectionedLine>& lines, Section section, std::string_view key) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const SectionedLine& line) {
        return line.section == section && KeyOf(line.text) == key;
    }));
}

inline bool IsHookKey(const std::string& key) {
    return key == "preup" || key == "postup" || key == "predown" || key == "postdown";
}

// `accepted` is what the rules answered for `input`. What they accept, the engines read as a full
// tunnel without hooks: no hook key in any section, exactly one interface and one peer section, and
// both default routes among the peer's allowed addresses.
inline std::string CheckValidate(std::string_view input, bool accepted) {
    if (!accepted) return {};
    if (input.size() > kMaxWireGuardConfigBytes || input.find('\0') != std::string_view::npos) {
        return "an oversized text or one holding NUL was accepted";
    }
    std::size_t interfaces = 0;
    std::size_t peers = 0;
    bool ipv4 = false;
    bool ipv6 = false;
    for (const SectionedLine& line : SectionedLines(input, true)) {
        const std::string form = EngineForm(line.text);
        interfaces += form == "[interface]" ? 1 : 0;
        peers += form == "[peer]" ? 1 : 0;
        const std::string key = KeyOf(line.text);
        if (IsHookKey(key)) return "a hook key was accepted";
        if (line.section != Section::kPeer || key != "allowedips") continue;
        for (std::string_view items = std::string_view(form).substr(key.size() + 1);;) {
            const std::size_t comma = items.find(',');
            const std::string_view item = items.substr(0, comma);
            ipv4 = ipv4 || item == "0.0.0.0/0";
            ipv6 = ipv6 || item == "::/0";
            if (comma == std::string_view::npos) break;
            items.remove_prefix(comma + 1);
        }
    }
    if (interfaces != 1 || peers != 1) return "an accepted text has another count of sections to the engine";
    if (!ipv4 || !ipv6) return "an accepted text routes only part of the traffic through the tunnel";
    return {};
}

inline bool IsTrimmedAway(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `trimmed` is `input` without its leading and trailing blanks, CRs and LFs.
inline std::string CheckTrimWhitespace(std::string_view input, const std::string& trimmed) {
    if (!trimmed.empty() && (IsTrimmedAway(trimmed.front()) || IsTrimmedAway(trimmed.back()))) {
        return "white space left at an end";
    }
    const std::size_t start =
        static_cast<std::size_t>(std::find_if_not(input.begin(), input.end(), IsTrimmedAway) - input.begin());
    if (input.substr(start, trimmed.size()) != trimmed) return "not the text after the leading white space";
    const std::string_view after = input.substr(start + trimmed.size());
    if (!std::all_of(after.begin(), after.end(), IsTrimmedAway)) return "more than white space removed at the end";
    return {};
}

// `output` and `result` came from rewriting `input` for the relay at `localPort` (1 to 65535).
inline std::string CheckRewrite(std::string_view input, std::int32_t localPort, bool result,
                                const std::string& output) {
    if (!output.empty() && output.back() != '\n') return "the last output line does not end in LF";

    const std::vector<SectionedLine> before = SectionedLines(input, true);
    const std::vector<SectionedLine> after = SectionedLines(output, false);

    // Apart from the MTU, Endpoint and PersistentKeepalive lines (as the engine reads keys), the text
    // passes through unchanged.
    auto kept = [](const std::vector<SectionedLine>& lines) {
        std::vector<std::string_view> texts;
        for (const SectionedLine& line : lines) {
            if (!IsRewrittenKey(KeyOf(line.text))) texts.push_back(line.text);
        }
        return texts;
    };
    if (kept(before) != kept(after)) return "a line other than MTU, Endpoint or PersistentKeepalive changed";

    const std::string endpointLine = "Endpoint = 127.0.0.1:" + std::to_string(localPort);
    for (const SectionedLine& line : after) {
        const std::string key = KeyOf(line.text);
        if (line.section == Section::kInterface && key == "mtu" && line.text != "MTU = 1280") {
            return "an interface MTU line was not rewritten";
        }
        if (line.section == Section::kPeer && key == "endpoint" && line.text != endpointLine) {
            return "a peer Endpoint line was not rewritten";
        }
        if (line.section == Section::kPeer && key == "persistentkeepalive" && line.text != "PersistentKeepalive = 20") {
            return "a peer PersistentKeepalive line was not rewritten";
        }
    }

    // The rules' reader finds the relay only where its sections are the engine's; elsewhere the engine
    // refuses a text whose endpoint it reads in its interface section.
    const bool headersAlike = HeadersReadAlike(before);
    if (result && headersAlike) {
        std::uint32_t port = 0;
        if (!ReadPeerEndpointPort(output, port) || port != static_cast<std::uint32_t>(localPort)) {
            return "the rewritten text does not send the peer to the relay";
        }
    }

    // Each rewrite drops one trailing CR per line; once none is left, rewriting again changes nothing.
    const bool crFree = output.find("\r\n") == std::string::npos;
    if (crFree) {
        std::string again;
        if (RewriteConfigForStealth(output, localPort, again) != result || again != output) {
            return "rewriting the rewritten text changed it";
        }
    }

    // An accepted text whose interface section comes first is accepted again once rewritten, unless
    // the additions push it over the size limit or a line ended in two CRs (only one is removed).
    const auto firstHeader = std::find_if(before.begin(), before.end(),
                                          [](const SectionedLine& line) { return line.section != Section::kNone; });
    if (crFree && headersAlike && output.size() <= kMaxWireGuardConfigBytes && firstHeader != before.end() &&
        firstHeader->section == Section::kInterface && ValidateWireGuardConfig(input)) {
        if (!result) return "the rewrite of an accepted text failed";
        if (!ValidateWireGuardConfig(output)) return "the rewritten text is refused";
        const std::size_t mtuLines = CountKeyLines(before, Section::kInterface, "mtu");
        if (CountKeyLines(after, Section::kInterface, "mtu") != std::max<std::size_t>(mtuLines, 1)) {
            return "the interface section lacks its MTU line or has one too many";
        }
        const std::size_t keepaliveLines = CountKeyLines(before, Section::kPeer, "persistentkeepalive");
        if (CountKeyLines(after, Section::kPeer, "persistentkeepalive") != std::max<std::size_t>(keepaliveLines, 1)) {
            return "the peer section lacks its keepalive line or has one too many";
        }
    }
    return {};
}

}  // namespace wireguard_config_checks
