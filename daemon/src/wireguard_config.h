#pragma once
// The service's rules on the WireGuard configuration text it hands to the engine.
//
// Pure functions over bytes: no state, no locks, callable from any thread. The text is never decoded;
// lines end at LF, and every comparison is an exact byte comparison except where the engine must not
// read a line otherwise than the service does: the hook keys, the section headers and the rewrite's
// three keys are also recognised as the engines read them (see RewriteConfigForStealth).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Longest configuration text accepted, in bytes.
inline constexpr std::size_t kMaxWireGuardConfigBytes = 65536;

// True for a full-tunnel text: exactly one [Interface] with a private key, exactly one [Peer] with a
// public key, an endpoint and both default routes, and no hook key (PreUp, PostUp, PreDown, PostDown)
// with which the engine would run a command. Where the engines read a line otherwise than these rules,
// the text must pass both readings: a hook key or a header in any spelling the engines read refuses
// it (a header counts only as exactly "[Interface]" or "[Peer]" between blanks), and a default route
// counts only before the first "#" of its line, where the engines end it.
bool ValidateWireGuardConfig(std::string_view config);

// The port (1 to 65535) of the first Endpoint line of the peer section. That line alone decides: on
// false, because it has no usable port or because there is none, `port` is left untouched.
bool ReadPeerEndpointPort(std::string_view config, std::uint32_t& port);

// The text rewritten to send WireGuard through the local relay: the peer's endpoint becomes
// 127.0.0.1:`localPort`, the interface's MTU 1280 and the peer's keepalive 20 s; every other line is
// kept, and every line ends in LF. Headers and those three keys are recognised as the engines read
// them: up to the first "#", with white space anywhere dropped (ASCII, and Unicode's in UTF-8) and
// letters compared without case, so "e n d\tP\vOINT = x" is an endpoint and "\v[Peer]#=" a peer
// header. True when both the MTU and the endpoint were written. `rewritten` is assigned whatever the
// result, except for a port outside 1 to 65535, which leaves it untouched.
bool RewriteConfigForStealth(std::string_view config, std::int32_t localPort, std::string& rewritten);

// The text without leading and trailing space, tab, CR and LF.
std::string TrimWhitespace(std::string_view text);
