#pragma once
// Tables of configuration texts with the answers the rules must give. The unit test checks them and
// the fuzz seed corpus is written from them, so every input here is also a starting point for the fuzzer.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wireguard_config.h"

namespace wireguard_config_cases {

struct ValidateCase {
    std::string name;
    std::string text;
    bool accepted;
};

struct EndpointCase {
    std::string name;
    std::string text;
    std::optional<std::uint32_t> port;  // nullopt: no port read
};

struct RewriteCase {
    std::string name;
    std::string text;
    std::int32_t localPort;
    bool result;
    std::optional<std::string> output;  // nullopt: the output is left untouched
};

// Each given line followed by LF.
inline std::string Lines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (const std::string_view line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

inline std::string Crlf(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

inline const std::string kPrivateKeyLine = "PrivateKey = yH3sWm1ZP0bq9tJ8vK2xR6uLq5nE4cT7aD0fG9hI2jY=";
inline const std::string kPublicKeyLine = "PublicKey = Zb7nQ1c5kV8xW3mT6yR0pL9sH2gF4dJ7aE1uI5oK3lM=";
inline const std::string kAllowedIpsLine = "AllowedIPs = 0.0.0.0/0, ::/0";
inline const std::string kEndpointLine = "Endpoint = 203.0.113.5:51820";

inline const std::string kInterface = Lines({"[Interface]", kPrivateKeyLine, "Address = 10.64.0.2/32"});
inline const std::string kPeer = Lines({"[Peer]", kPublicKeyLine, kAllowedIpsLine, kEndpointLine});
inline const std::string kValid = kInterface + kPeer;

// A valid text with extra lines at the end of the interface and of the peer section.
inline std::string ValidWith(std::string_view interfaceExtra, std::string_view peerExtra = "") {
    return kInterface + std::string(interfaceExtra) + kPeer + std::string(peerExtra);
}

// A valid text whose peer section holds the given lines in place of its endpoint line.
inline std::string PeerWith(std::string_view peerLines) {
    return kInterface + Lines({"[Peer]", kPublicKeyLine, kAllowedIpsLine}) + std::string(peerLines);
}

// A valid text whose peer section takes its allowed addresses from the given lines.
inline std::string PeerAllowing(std::string_view allowedIpsLines) {
    return kInterface + Lines({"[Peer]", kPublicKeyLine}) + std::string(allowedIpsLines) + Lines({kEndpointLine});
}

// A valid text padded with a comment to exactly `size` bytes.
inline std::string ValidOfSize(std::size_t size) {
    std::string text = kValid + "#";
    text.append(size - text.size() - 1, 'x');
    return text + "\n";
}

inline std::vector<ValidateCase> ValidateCases() {
    using namespace std::string_literals;
    return {
        {"minimal", kValid, true},
        {"peer_section_first", kPeer + kInterface, true},
        {"last_line_without_lf", kInterface + Lines({"[Peer]", kPublicKeyLine, kAllowedIpsLine}) + kEndpointLine, true},
        {"crlf_line_ends", Crlf(kValid), true},
        {"blank_and_blank_only_lines", Lines({"", " ", "\t \t"}) + ValidWith("\n  \n", " \r\n\t\n"), true},
        {"indented_comments", Lines({"# issued profile"}) + ValidWith(Lines({"  # note", "\t#PostUp = x"})), true},
        {"comment_before_first_header", "#x = y\n" + kValid, true},
        {"semicolon_comment", ValidWith(";comment\n"), false},
        {"bare_word", ValidWith("word\n"), false},
        {"key_before_first_header", "DNS = 10.64.0.1\n" + kValid, false},

        {"lower_case_header", "[interface]" + kInterface.substr(11) + kPeer, false},
        {"blanks_inside_header", "[ Interface ]" + kInterface.substr(11) + kPeer, false},
        {"comment_after_header", "[Interface] # main" + kInterface.substr(11) + kPeer, false},
        {"blanks_around_peer_header", kInterface + "  [Peer]\t \n" + kPeer.substr(7), true},
        {"unknown_header", ValidWith("[Other]\n"), false},
        {"second_cr_stays_in_header", kInterface + "[Peer]\r\r\n" + kPeer.substr(7), false},
        {"second_interface", kValid + kInterface, false},
        {"second_peer", kValid + kPeer, false},
        {"no_peer", kInterface, false},
        {"no_interface", kPeer, false},

        {"lower_case_private_key", Lines({"[Interface]", "privatekey" + kPrivateKeyLine.substr(10)}) + kPeer, false},
        {"empty_private_key", Lines({"[Interface]", "PrivateKey ="}) + kPeer, false},
        {"private_key_in_peer", Lines({"[Interface]"}) + kPeer + kPrivateKeyLine + "\n", false},
        {"no_public_key", kInterface + Lines({"[Peer]", kAllowedIpsLine, kEndpointLine}), false},
        {"empty_endpoint", PeerWith("Endpoint = \n"), false},
        {"endpoint_in_interface_only",
         Lines({"[Interface]", kPrivateKeyLine, kEndpointLine}) + Lines({"[Peer]", kPublicKeyLine, kAllowedIpsLine}),
         false},
        {"endpoint_with_comment", PeerWith("Endpoint = 192.0.2.7:51820 # home\n"), true},
        {"empty_key", ValidWith("= value\n"), false},
        {"blanks_around_key_and_value", Lines({"[Interface]", "\tPrivateKey\t=\tyH3s="}) + kPeer, true},
        {"unknown_and_misplaced_keys", ValidWith("Table = off\nEndpoint = x\n", "MTU = 1400\nPresharedKey = a=\n"),
         true},

        {"hook_pre_up", ValidWith("PreUp = x\n"), false},
        {"hook_post_up", ValidWith("PostUp = x\n"), false},
        {"hook_pre_down", ValidWith("PreDown = x\n"), false},
        {"hook_post_down", ValidWith("PostDown = x\n"), false},
        {"hook_in_peer_section", ValidWith("", "PostUp = x\n"), false},
        {"hook_without_value", ValidWith("PostUp =\n"), false},
        // The engine reads keys without regard to case or surrounding white space.
        {"hook_lower_case", ValidWith("postup = x\n"), false},
        {"hook_upper_case", ValidWith("", "PREDOWN = x\n"), false},
        {"hook_with_vertical_tab", ValidWith("PostUp\v= x\n"), false},
        {"hook_with_inner_cr", ValidWith("PostUp\r = x\n"), false},
        {"hook_like_key", ValidWith("PostUpScript = x\n"), true},
        // The engines read a line up to its first "#", with white space dropped wherever it stands
        // (ASCII, and Unicode's in UTF-8) and letters folded: to them each of these is a hook key.
        {"hook_after_no_break_space", ValidWith("\xC2\xA0PostUp = x\n"), false},
        {"hook_after_unicode_spaces", ValidWith("", "\xE2\x80\x83\xE3\x80\x80PreUp\xE2\x80\xAF= x\n"), false},
        {"hook_after_next_line", ValidWith("\xC2\x85postdown = x\n"), false},
        {"hook_with_a_space_inside", ValidWith("Post Up = x\n"), false},
        {"hook_with_tabs_inside", ValidWith("", "P\tre\tDown\t= x\n"), false},
        {"hook_with_vertical_tabs", ValidWith("\vPre\vUp\v=x\n"), false},
        {"hook_with_form_feed_and_no_break_space",
         ValidWith("",
                   "\fpost\xC2\xA0"
                   "down = x\n"),
         false},
        {"hook_with_comment_after", ValidWith("\xC2\xA0PostUp = x # note\n"), false},
        {"hook_whose_value_is_a_comment", ValidWith("\vPostUp =# x\n"), false},
        // A "#" before the "=" ends the engine's line there: no key is left (the engines refuse it).
        {"hash_inside_hook_key", ValidWith("Post#Up = x\n"), true},
        {"hash_after_hook_key", ValidWith("", "\xC2\xA0PostUp # = x\n"), true},
        {"hook_commented_after_no_break_space", ValidWith("\xC2\xA0#PostUp = x\n"), true},
        // A line the engines take for a header opens a section the rules would not have counted.
        {"engine_peer_header_after_vertical_tab", ValidWith("", "\v[Peer]#=\n" + kPublicKeyLine + "\n"), false},
        {"engine_interface_header_after_no_break_space", ValidWith("", "\xC2\xA0[Interface] # =x\n"), false},
        {"engine_header_spaced_out", ValidWith("", "\f[ P e e r ]\v#=\n"), false},
        {"bracket_key_is_no_header", ValidWith("\v[Peer]=x\n"), true},
        // Two bytes of a three-byte space, where the text ends: no space, and nothing read beyond.
        {"unicode_space_cut_short_at_the_end", kValid + "PostUp\xE2\x80", false},

        {"allowed_ips_two_lines", PeerAllowing(Lines({"AllowedIPs = 0.0.0.0/0", "AllowedIPs = ::/0"})), true},
        {"allowed_ips_empty_items", PeerAllowing(Lines({"AllowedIPs = , ,::/0,0.0.0.0/0"})), true},
        {"allowed_ips_split_ipv4", PeerAllowing(Lines({"AllowedIPs = 0.0.0.0/1, 128.0.0.0/1, ::/0"})), false},
        {"allowed_ips_ipv4_only", PeerAllowing(Lines({"AllowedIPs = 0.0.0.0/0"})), false},
        {"allowed_ips_ipv6_only", PeerAllowing(Lines({"AllowedIPs = ::/0"})), false},
        {"allowed_ips_without_comma", PeerAllowing(Lines({"AllowedIPs = 0.0.0.0/0 ::/0"})), false},
        // Only space and tab are blanks around an item.
        {"allowed_ips_vertical_tab_before_item", PeerAllowing(Lines({"AllowedIPs = 0.0.0.0/0,\v::/0"})), false},
        // The engines end a line at its first "#": a route after it is no route to them, and the
        // item the "#" stands in is no exact route to the rules.
        {"allowed_ips_default_routes_in_comment", PeerAllowing(Lines({"AllowedIPs = 10.0.0.0/8 #,0.0.0.0/0,::/0"})),
         false},
        {"allowed_ips_ipv6_in_comment", PeerAllowing(Lines({"AllowedIPs = 0.0.0.0/0 #, ::/0"})), false},
        {"allowed_ips_comment_after_no_break_space",
         PeerAllowing(Lines({"AllowedIPs = 10.0.0.0/8\xC2\xA0#\xC2\xA0,0.0.0.0/0,\t::/0"})), false},
        {"allowed_ips_comment_after_tab",
         PeerAllowing(Lines({"AllowedIPs = 10.0.0.0/8,\t#0.0.0.0/0", "AllowedIPs = ::/0"})), false},
        {"allowed_ips_comment_after_vertical_tab", PeerAllowing(Lines({"AllowedIPs =\v#0.0.0.0/0, ::/0"})), false},
        {"allowed_ips_hash_inside_item", PeerAllowing(Lines({"AllowedIPs = 0.0.0.0/0#, ::/0", "AllowedIPs = ::/0"})),
         false},
        {"allowed_ips_comment_after_both_routes", PeerAllowing(Lines({"AllowedIPs = 0.0.0.0/0, ::/0, # issued"})),
         true},
        {"allowed_ips_comment_after_another_route",
         PeerAllowing(Lines({"AllowedIPs = 0.0.0.0/0,::/0, 10.0.0.0/8 # office"})), true},
        {"allowed_ips_comment_on_a_later_line",
         PeerAllowing(Lines({"AllowedIPs = 0.0.0.0/0, ::/0", "AllowedIPs = 10.0.0.0/8 #,::/0"})), true},
        {"allowed_ips_in_interface",
         Lines({"[Interface]", kPrivateKeyLine, kAllowedIpsLine}) + Lines({"[Peer]", kPublicKeyLine, kEndpointLine}),
         false},

        {"empty", "", false},
        {"nul_first", "\0"s + kValid, false},
        {"nul_inside_value", ValidWith("DNS = 10.64.0.1\0\n"s), false},
        {"nul_in_comment", ValidWith("# \0\n"s), false},
        {"nul_last", kValid + "\0"s, false},
        {"largest_size", ValidOfSize(kMaxWireGuardConfigBytes), true},
        {"one_byte_too_large", ValidOfSize(kMaxWireGuardConfigBytes + 1), false},
    };
}

inline std::vector<EndpointCase> EndpointCases() {
    return {
        {"ipv4", kValid, 51820},
        {"ipv6_literal", PeerWith("Endpoint = [::1]:51820\n"), 51820},
        {"host_name", PeerWith("Endpoint = vpn.example.net:443\n"), 443},
        {"blanks_and_cr", PeerWith(" \tEndpoint\t=  host:51820 \r\n"), 51820},
        {"no_port", PeerWith("Endpoint = 203.0.113.5\n"), std::nullopt},
        {"port_zero", PeerWith("Endpoint = host:0\n"), std::nullopt},
        {"port_one", PeerWith("Endpoint = host:1\n"), 1},
        {"port_largest", PeerWith("Endpoint = host:65535\n"), 65535},
        {"port_too_large", PeerWith("Endpoint = host:65536\n"), std::nullopt},
        {"port_beyond_32_bits", PeerWith("Endpoint = host:4294967297\n"), std::nullopt},
        {"port_empty", PeerWith("Endpoint = host:\n"), std::nullopt},
        {"port_signed", PeerWith("Endpoint = host:+5\n"), std::nullopt},
        {"port_leading_zeros", PeerWith("Endpoint = host:00080\n"), 80},
        {"port_with_comment", PeerWith("Endpoint = 192.0.2.7:51820 # home\n"), std::nullopt},
        {"value_empty", PeerWith("Endpoint =\n"), std::nullopt},
        {"first_endpoint_fails", PeerWith("Endpoint = host:0\nEndpoint = host:51820\n"), std::nullopt},
        {"first_endpoint_wins", PeerWith("Endpoint = a:1\nEndpoint = b:2\n"), 1},
        {"interface_endpoint_ignored", ValidWith("Endpoint = a:1\n"), 51820},
        {"endpoint_before_header_ignored", "Endpoint = a:1\n" + kValid, 51820},
        {"interface_endpoint_only", kInterface + "Endpoint = a:1\n", std::nullopt},
        {"lower_case_key", PeerWith("endpoint = a:1\n"), std::nullopt},
        {"peer_header_with_comment", kInterface + "[Peer] # main\nEndpoint = a:1\n", std::nullopt},
        {"interface_after_peer", kInterface + "[Peer]\n[Interface]\nEndpoint = a:1\n", std::nullopt},
    };
}

inline std::vector<RewriteCase> RewriteCases() {
    const std::string interfaceLines = Lines({"[Interface]", kPrivateKeyLine, "Address = 10.64.0.2/32"});
    const std::string peerLines = Lines({"[Peer]", kPublicKeyLine, kAllowedIpsLine, kEndpointLine});
    const std::string rewrittenPeer =
        Lines({"[Peer]", kPublicKeyLine, kAllowedIpsLine, "Endpoint = 127.0.0.1:40000", "PersistentKeepalive = 20"});
    const std::string expected = interfaceLines + "MTU = 1280\n" + rewrittenPeer;
    return {
        {"inserts_mtu_and_keepalive", kInterface + kPeer, 40000, true, expected},
        {"crlf_becomes_lf", Crlf(kInterface + kPeer), 40000, true, expected},
        {"last_line_gets_lf", kInterface + kPeer.substr(0, kPeer.size() - 1), 40000, true, expected},
        {"replaces_in_place",
         Lines({"[Interface]", "MTU = 1420", kPrivateKeyLine, "[Peer]", "PersistentKeepalive = 25", kEndpointLine,
                kPublicKeyLine}),
         40000, true,
         Lines({"[Interface]", "MTU = 1280", kPrivateKeyLine, "[Peer]", "PersistentKeepalive = 20",
                "Endpoint = 127.0.0.1:40000", kPublicKeyLine})},
        {"replaces_every_mtu_and_endpoint",
         Lines({"[Interface]", "MTU=1420", "\tMTU\t=\t1500", "[Peer]", "Endpoint=a:1", "  Endpoint = b:2  "}), 40000,
         true,
         Lines({"[Interface]", "MTU = 1280", "MTU = 1280", "[Peer]", "Endpoint = 127.0.0.1:40000",
                "Endpoint = 127.0.0.1:40000", "PersistentKeepalive = 20"})},
        {"keeps_other_lines_verbatim",
         Lines({"# MTU = 9000", " [Interface] ", "  PrivateKey = k=  ", "Endpoint = x:1", "MTU", "", "\t",
                "#Endpoint = y:2", "[Peer]", "MTU = 9000", "PersistentKeepaliveX = 1", "Endpoint = a:1"}),
         40000, true,
         Lines({"# MTU = 9000", " [Interface] ", "  PrivateKey = k=  ", "Endpoint = x:1", "MTU", "", "\t",
                "#Endpoint = y:2", "MTU = 1280", "[Peer]", "MTU = 9000", "PersistentKeepaliveX = 1",
                "Endpoint = 127.0.0.1:40000", "PersistentKeepalive = 20"})},
        // The engine reads keys in any letter case: so does the rewrite, or a second endpoint line
        // would send WireGuard straight to the server.
        {"mtu_in_any_case", Lines({"[Interface]", kPrivateKeyLine, "mtu = 1420", " Mtu=1500", "[Peer]", kEndpointLine}),
         40000, true,
         Lines({"[Interface]", kPrivateKeyLine, "MTU = 1280", "MTU = 1280", "[Peer]", "Endpoint = 127.0.0.1:40000",
                "PersistentKeepalive = 20"})},
        {"endpoint_in_any_case",
         Lines({"[Interface]", "[Peer]", "Endpoint = a:1", "endpoint = 203.0.113.5:51820", "\tENDPOINT\t= b:2",
                "EndPoint=c:3"}),
         40000, true,
         Lines({"[Interface]", "MTU = 1280", "[Peer]", "Endpoint = 127.0.0.1:40000", "Endpoint = 127.0.0.1:40000",
                "Endpoint = 127.0.0.1:40000", "Endpoint = 127.0.0.1:40000", "PersistentKeepalive = 20"})},
        {"lower_case_endpoint_alone", Lines({"[Interface]", "[Peer]", "endpoint = 203.0.113.5:51820"}), 40000, true,
         Lines({"[Interface]", "MTU = 1280", "[Peer]", "Endpoint = 127.0.0.1:40000", "PersistentKeepalive = 20"})},
        {"keepalive_in_any_case",
         Lines({"[Interface]", "[Peer]", kEndpointLine, "persistentkeepalive = 25", "PERSISTENTKEEPALIVE = 0"}), 40000,
         true,
         Lines({"[Interface]", "MTU = 1280", "[Peer]", "Endpoint = 127.0.0.1:40000", "PersistentKeepalive = 20",
                "PersistentKeepalive = 20"})},
        {"keys_of_the_other_section_in_any_case",
         Lines({"[Interface]", "endpoint = a:1", "persistentKeepalive = 5", "[Peer]", "mtu = 9000", kEndpointLine}),
         40000, true,
         Lines({"[Interface]", "endpoint = a:1", "persistentKeepalive = 5", "MTU = 1280", "[Peer]", "mtu = 9000",
                "Endpoint = 127.0.0.1:40000", "PersistentKeepalive = 20"})},
        // The userspace engine drops white space anywhere in a line; WireGuard for Windows trims
        // Unicode's and lowers letters the Unicode way: each of these lines is the key to one of them.
        {"endpoint_with_white_space_inside",
         Lines({"[Interface]", "[Peer]", kEndpointLine, "End point = 203.0.113.9:51820", "Endp\tOint = b:2",
                "e n d p o i n t = c:3", "End\vpoint\v= d:4", "\fEndpoin\ft=e:5", " E\t n\vD point \t= f:6"}),
         40000, true,
         Lines({"[Interface]", "MTU = 1280", "[Peer]", "Endpoint = 127.0.0.1:40000", "Endpoint = 127.0.0.1:40000",
                "Endpoint = 127.0.0.1:40000", "Endpoint = 127.0.0.1:40000", "Endpoint = 127.0.0.1:40000",
                "Endpoint = 127.0.0.1:40000", "Endpoint = 127.0.0.1:40000", "PersistentKeepalive = 20"})},
        {"mtu_with_white_space_inside",
         Lines({"[Interface]", kPrivateKeyLine, "M T U = 1420", "m\tt\vu=1500", "\vMt U\f= 9000", "[Peer]",
                kEndpointLine}),
         40000, true,
         Lines({"[Interface]", kPrivateKeyLine, "MTU = 1280", "MTU = 1280", "MTU = 1280", "[Peer]",
                "Endpoint = 127.0.0.1:40000", "PersistentKeepalive = 20"})},
        {"keepalive_with_white_space_inside",
         Lines({"[Interface]", "[Peer]", kEndpointLine, "Persistent Keepalive = 0", "persistent\tkeep\valive = 25",
                "P e r s i s t e n t K e e p a l i v e\f=\f5"}),
         40000, true,
         Lines({"[Interface]", "MTU = 1280", "[Peer]", "Endpoint = 127.0.0.1:40000", "PersistentKeepalive = 20",
                "PersistentKeepalive = 20", "PersistentKeepalive = 20"})},
        {"unicode_white_space_and_capitals",
         Lines({"[Interface]", "\xC2\xA0MTU\xE2\x80\x8A= 9000", "[Peer]", kEndpointLine,
                "\xE3\x80\x80"
                "Endpoint = 203.0.113.9:51820",
                "Endpo\xC4\xB0nt = b:2",
                "Persistent\xE2\x84\xAA"
                "eepalive = 0"}),
         40000, true,
         Lines({"[Interface]", "MTU = 1280", "[Peer]", "Endpoint = 127.0.0.1:40000", "Endpoint = 127.0.0.1:40000",
                "Endpoint = 127.0.0.1:40000", "PersistentKeepalive = 20"})},
        // A line the engine takes for a header moves the lines after it into that section: an endpoint
        // there is the engine's peer endpoint, though the rules see it in the interface section.
        {"headers_as_the_engine_reads_them",
         Lines({"[Interface]", kPrivateKeyLine, "\v[Peer]#=", "Endpoint = 203.0.113.9:51820", "[Peer]", kPublicKeyLine,
                "\f[ interface ]\v# =", "mtu = 9000", "[ P e e r ]#", "End point = c:3"}),
         40000, true,
         Lines({"[Interface]", kPrivateKeyLine, "MTU = 1280", "\v[Peer]#=", "Endpoint = 127.0.0.1:40000", "[Peer]",
                kPublicKeyLine, "\f[ interface ]\v# =", "MTU = 1280", "[ P e e r ]#", "Endpoint = 127.0.0.1:40000",
                "PersistentKeepalive = 20"})},
        // A "#" ends the engine's line, and any other character is part of the name: none of these
        // is a key the rewrite replaces.
        {"names_the_engine_does_not_read_as_keys",
         Lines({"[Interface]", "M#TU = 9000", "MTU # = 9000", "MTUs = 1", "[Peer]", kEndpointLine, "End#point = a:1",
                "Endpoint# = a:1", "End_point = a:1", "Endpoint", "[Peer] = a:1", "Persistent-Keepalive = 0"}),
         40000, true,
         Lines({"[Interface]", "M#TU = 9000", "MTU # = 9000", "MTUs = 1", "MTU = 1280", "[Peer]",
                "Endpoint = 127.0.0.1:40000", "End#point = a:1", "Endpoint# = a:1", "End_point = a:1", "Endpoint",
                "[Peer] = a:1", "Persistent-Keepalive = 0", "PersistentKeepalive = 20"})},
        {"removes_one_cr_only", Lines({"[Interface]", "Address = 10.64.0.2/32\r\r", "[Peer]", "Endpoint = a:1"}), 40000,
         true,
         Lines({"[Interface]", "Address = 10.64.0.2/32\r", "MTU = 1280", "[Peer]", "Endpoint = 127.0.0.1:40000",
                "PersistentKeepalive = 20"})},
        // The MTU goes in only before a peer section that follows the interface section.
        {"peer_first_without_mtu", kPeer + kInterface, 40000, false,
         Lines({"[Peer]", kPublicKeyLine, kAllowedIpsLine, "Endpoint = 127.0.0.1:40000"}) + kInterface},
        {"peer_first_with_mtu", kPeer + kInterface + "MTU = 1420\n", 40000, true,
         Lines({"[Peer]", kPublicKeyLine, kAllowedIpsLine, "Endpoint = 127.0.0.1:40000"}) + kInterface +
             "MTU = 1280\n"},
        {"no_endpoint", kInterface + Lines({"[Peer]", kPublicKeyLine}), 40000, false,
         kInterface + Lines({"MTU = 1280", "[Peer]", kPublicKeyLine, "PersistentKeepalive = 20"})},
        {"no_sections", "Endpoint = a:1\nMTU = 1\n", 40000, false, "Endpoint = a:1\nMTU = 1\n"},
        {"empty_text", "", 40000, false, ""},
        {"lowest_port", kInterface + kPeer, 1, true,
         interfaceLines + "MTU = 1280\n" +
             Lines({"[Peer]", kPublicKeyLine, kAllowedIpsLine, "Endpoint = 127.0.0.1:1", "PersistentKeepalive = 20"})},
        {"highest_port", kInterface + kPeer, 65535, true,
         interfaceLines + "MTU = 1280\n" +
             Lines({"[Peer]", kPublicKeyLine, kAllowedIpsLine, "Endpoint = 127.0.0.1:65535",
                    "PersistentKeepalive = 20"})},
        {"port_zero", kInterface + kPeer, 0, false, std::nullopt},
        {"port_too_large", kInterface + kPeer, 65536, false, std::nullopt},
        {"port_negative", kInterface + kPeer, -1, false, std::nullopt},
    };
}

}  // namespace wireguard_config_cases
