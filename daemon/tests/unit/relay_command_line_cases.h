#pragma once
// Cases of the wide text the relay's command line is made of, shared by the host unit tests and the
// Windows tier.

#include <string>
#include <string_view>
#include <vector>

namespace relay_command_line_cases {

// Expected wide text written as UTF-16, whatever the width of wchar_t.
inline std::wstring Units(std::u16string_view units) { return std::wstring(units.begin(), units.end()); }

struct QuoteCase {
    std::wstring argument;
    std::wstring quoted;
};

inline std::vector<QuoteCase> QuoteCases() {
    return {
        {L"a b", LR"("a b")"},
        {LR"(a\"b)", LR"("a\\\"b")"},
        {LR"(a\)", LR"("a\\")"},
        {L"", LR"("")"},
        {L"plain", LR"("plain")"},
        {LR"(C:\Program Files\OrvelVPN\)", LR"("C:\Program Files\OrvelVPN\\")"},
        {LR"(a\\b)", LR"("a\\b")"},
        {LR"(a\\"b)", LR"("a\\\\\"b")"},
        {LR"(")", LR"("\"")"},
        {L"tab\there", L"\"tab\there\""},
        {L"Host: relay.example.net", LR"("Host: relay.example.net")"},
    };
}

struct Utf8Case {
    const char* what;
    std::string utf8;
    std::wstring wide;  // empty: refused
};

inline std::vector<Utf8Case> Utf8Cases() {
    return {
        {"empty", "", L""},
        {"ASCII", "wss://relay.example.net:443", L"wss://relay.example.net:443"},
        {"two-byte", "caf\xC3\xA9", Units(u"caf\u00E9")},
        {"three-byte", "\xE2\x82\xAC", Units(u"\u20AC")},
        {"four-byte: a surrogate pair", "\xF0\x9F\x98\x80", Units(u"\U0001F600")},
        {"the replacement character itself", "\xEF\xBF\xBD", Units(u"\uFFFD")},
        {"embedded NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"truncated sequence", "ab\xC3", L""},
        {"lone continuation byte", "\x80", L""},
        {"overlong slash", "\xC0\xAF", L""},
        {"encoded surrogate", "\xED\xA0\x80", L""},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", L""},
        {"invalid byte after valid text", "ok\xFF", L""},
    };
}

}  // namespace relay_command_line_cases
