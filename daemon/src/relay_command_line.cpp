#include "relay_command_line.h"

#include <limits>

#include "platform/secure_memory.h"
#include "platform/text.h"

namespace {

constexpr std::wstring_view kClientOptions = L" client --log-lvl=off --no-color --tls-verify-certificate";
constexpr std::wstring_view kConnectionOptions = L" --dns-resolver-prefer-ipv4 --websocket-ping-frequency 15s";
constexpr std::wstring_view kLocalOption = L" --connection-retry-max-backoff 3s -L ";
constexpr std::wstring_view kPrefixOption = L" -P ";
constexpr std::wstring_view kServerNameOption = L" --tls-sni-override ";
constexpr std::wstring_view kHeaderOption = L" -H ";
constexpr std::wstring_view kServerSeparator = L" ";

// A quoted argument is at most two units per unit plus its quotes, and UTF-8 text never converts to
// more UTF-16 units than it has bytes.
constexpr std::size_t QuotedCapacity(std::size_t units) { return 2 * units + 2; }

void AppendQuoted(std::wstring& line, std::wstring_view argument) {
    std::wstring quoted = QuoteCommandArgument(argument);
    line += quoted;
    platform::SecureClear(quoted);
}

void AppendConverted(std::wstring& line, std::string_view utf8) {
    std::wstring wide = Utf8ToWide(utf8);
    AppendQuoted(line, wide);
    platform::SecureClear(wide);
}

}  // namespace

std::wstring BuildRelayCommandLine(const RelayCommand& relay) {
    const std::string localSpecification = "udp://127.0.0.1:" + std::to_string(relay.localPort) +
                                           ":127.0.0.1:" + std::to_string(relay.wireguardPort) + "?timeout_sec=0";
    const std::string hostHeader = "Host: " + std::string(relay.host);
    const std::string serverUrl = "wss://" + std::string(relay.serverAddress) + ":" + std::to_string(relay.serverPort);

    // Reserved once, so that no partial copy of the line is left behind by a reallocation.
    std::wstring line;
    line.reserve(QuotedCapacity(relay.program.size()) + kClientOptions.size() + kConnectionOptions.size() +
                 kLocalOption.size() + QuotedCapacity(localSpecification.size()) + kPrefixOption.size() +
                 QuotedCapacity(relay.pathPrefix.size()) + kServerNameOption.size() +
                 QuotedCapacity(relay.host.size()) + kHeaderOption.size() + QuotedCapacity(hostHeader.size()) +
                 kServerSeparator.size() + QuotedCapacity(serverUrl.size()));

    AppendQuoted(line, relay.program);
    line += kClientOptions;
    line += kConnectionOptions;
    line += kLocalOption;
    AppendConverted(line, localSpecification);
    line += kPrefixOption;
    AppendConverted(line, relay.pathPrefix);
    line += kServerNameOption;
    AppendConverted(line, relay.host);
    line += kHeaderOption;
    AppendConverted(line, hostHeader);
    line += kServerSeparator;
    AppendConverted(line, serverUrl);
    return line;
}

std::wstring QuoteCommandArgument(std::wstring_view argument) {
    std::wstring quoted;
    quoted.reserve(2 * argument.size() + 2);
    quoted += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a double quote, so only there are they doubled.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring Utf8ToWide(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
    const int size = static_cast<int>(text.size());
    const int length = platform::ConvertUtf8ToUtf16(text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (platform::ConvertUtf8ToUtf16(text.data(), size, wide.data(), length) != length) return {};
    return wide;
}
