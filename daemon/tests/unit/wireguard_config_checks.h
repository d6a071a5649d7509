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

// The LF-separated lines of a text with the section each lies in, as the rewrite tells sections
// apart. With `dropOneCr`, one trailing CR is taken off each line first.
inline std::vector<SectionedLine> SectionedLines(std::string_view text, bool dropOneCr) {
    std::vector<SectionedLine> lines;
    Section section = Section::kNone;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (dropOneCr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string trimmed = TrimWhitespace(line);
        if (trimmed == "[Interface]") section = Section::kInterface;
        if (trimmed == "[Peer]") section = Section::kPeer;
        lines.push_back({line, section});
    }
    return lines;
}

inline bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The key as the engine reads it: the text before the first "=" without white space around it, in
// lower case; empty without "=".
inline std::string KeyOf(std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::string();
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && IsAsciiSpace(key.front())) key.remove_prefix(1);
    while (!key.empty() && IsAsciiSpace(key.back())) key.remove_suffix(1);
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

inline bool IsRewrittenKey(const std::string& key) {
    return key == "mtu" || key == "endpoint" || key == "persistentkeepalive";
}

inline std::size_t CountKeyLines(const std::vector<SectionedLine>& lines, Section section, std::string_view key) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const SectionedLine& line) {
        return line.section == section && KeyOf(line.text) == key;
    }));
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

    // Apart from the MTU, Endpoint and PersistentKeepalive lines (in any letter case), the text passes
    // through unchanged.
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

    if (result) {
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
    if (crFree && output.size() <= kMaxWireGuardConfigBytes && firstHeader != before.end() &&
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
