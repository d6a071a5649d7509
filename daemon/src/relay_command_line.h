#pragma once
// The stealth relay's command line: wstunnel in client mode, forwarding a local UDP port over "wss://",
// and the wide (UTF-16) text it is made of.

#include <cstdint>
#include <string>
#include <string_view>

struct RelayCommand {
    std::wstring_view program;        // full path of wstunnel.exe
    std::int32_t localPort = 0;       // UDP port on 127.0.0.1 the relay listens on
    std::uint32_t wireguardPort = 0;  // the server's WireGuard port, on the relay server's own 127.0.0.1
    std::string_view pathPrefix;      // the relay server's path prefix
    std::string_view host;            // server name for TLS and the Host header
    std::string_view serverAddress;   // the host's IPv4 address in dotted decimal
    std::int32_t serverPort = 0;
};

// Every argument in double quotes (the options between them are fixed text). The wide pieces it is
// made of are zeroed here; the caller zeroes the result once the process is created, as it carries
// the path prefix.
std::wstring BuildRelayCommandLine(const RelayCommand& relay);

// The argument in double quotes, escaped so that a Windows program splitting its command line
// (CommandLineToArgvW, the C runtime) gets it back unchanged. An empty argument becomes "".
std::wstring QuoteCommandArgument(std::wstring_view argument);

// The UTF-16 form of UTF-8 text; empty when the text is empty, longer than 2,147,483,647 bytes or
// not valid UTF-8.
std::wstring Utf8ToWide(std::string_view text);
