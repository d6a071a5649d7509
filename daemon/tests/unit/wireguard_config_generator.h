#pragma once
// Makes acceptable configuration texts in the many spellings the rules allow: line orders, blanks
// around keys and headers, comments and blank lines, LF or CR-LF ends, an optional MTU and keepalive,
// default routes spread over one or two AllowedIPs lines. Deterministic for a given seed.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

class WireGuardConfigGenerator {
public:
    explicit WireGuardConfigGenerator(std::uint32_t seed) : random_(seed) {}

    std::string Next(bool interfaceFirst) {
        std::vector<std::string> lines;
        const int leading = Between(0, 2);
        for (int i = 0; i < leading; ++i) lines.push_back(Filler());

        std::vector<std::string> interface = InterfaceSection();
        std::vector<std::string> peer = PeerSection();
        if (!interfaceFirst) std::swap(interface, peer);
        lines.insert(lines.end(), interface.begin(), interface.end());
        lines.insert(lines.end(), peer.begin(), peer.end());
        return Join(lines);
    }

private:
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Chance(int percent) { return Between(1, 100) <= percent; }

    std::string Pick(std::initializer_list<std::string_view> choices) {
        return std::string(choices.begin()[Between(0, static_cast<int>(choices.size()) - 1)]);
    }

    // Picks are made one statement at a time so that a seed gives the same text with every compiler.
    std::string Line(std::string_view key, std::string_view value) {
        std::string line = Pick({"", "", " ", "\t", "  \t"});
        line += key;
        line += Pick({" = ", " = ", "=", " =", "= ", "\t=\t"});
        line += value;
        line += Pick({"", "", " ", "\t "});
        return line;
    }

    std::string Filler() {
        return Pick({"", "", "   ", "\t", "# issued by the account service", "  # MTU = 9000", "\t#PostUp = calc.exe",
                     "#Endpoint = 198.51.100.1:1", "#[Peer]"});
    }

    std::string Key() {
        static constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string key;
        for (int i = 0; i < 43; ++i) key += kBase64[static_cast<std::size_t>(Between(0, 63))];
        return key + "=";
    }

    std::string Port() { return std::to_string(Between(1, 65535)); }

    // Sections come out as a header followed by their lines in random order, fillers among them.
    std::vector<std::string> Section(std::string header, std::vector<std::string> body) {
        const int fillers = Between(0, 3);
        for (int i = 0; i < fillers; ++i) body.push_back(Filler());
        std::shuffle(body.begin(), body.end(), random_);
        std::string headerLine = Pick({"", "", " ", "\t"});
        headerLine += header;
        headerLine += Pick({"", "", " ", "\t "});
        body.insert(body.begin(), headerLine);
        return body;
    }

    std::vector<std::string> InterfaceSection() {
        std::vector<std::string> body = {Line("PrivateKey", Key())};
        if (Chance(70)) body.push_back(Line("Address", "10.64." + std::to_string(Between(0, 255)) + ".2/32"));
        if (Chance(50)) body.push_back(Line("DNS", Pick({"10.64.0.1", "1.1.1.1, 2606:4700:4700::1111"})));
        if (Chance(20)) body.push_back(Line("ListenPort", Port()));
        if (Chance(40)) body.push_back(Line("MTU", Pick({"1420", "1380", "9000"})));
        return Section("[Interface]", body);
    }

    std::vector<std::string> PeerSection() {
        std::vector<std::string> body = {Line("PublicKey", Key())};
        if (Chance(30)) body.push_back(Line("PresharedKey", Key()));
        switch (Between(0, 3)) {
            case 0:
                body.push_back(Line("AllowedIPs", Pick({"0.0.0.0/0, ::/0", "::/0,0.0.0.0/0"})));
                break;
            case 1:
                body.push_back(Line("AllowedIPs", "0.0.0.0/0"));
                body.push_back(Line("AllowedIPs", "::/0"));
                break;
            case 2:
                body.push_back(Line("AllowedIPs", "10.0.0.0/8, 0.0.0.0/0 ,, ::/0 , fd00::/8"));
                break;
            default:
                body.push_back(Line("AllowedIPs", ", ,::/0,0.0.0.0/0"));
                break;
        }
        const std::string host = Pick({"203.0.113.5", "[2001:db8::1]", "vpn.example.net"});
        body.push_back(Line("Endpoint", host + ":" + Port()));
        if (Chance(40)) body.push_back(Line("PersistentKeepalive", Pick({"25", "0", "15"})));
        return Section("[Peer]", body);
    }

    std::string Join(const std::vector<std::string>& lines) {
        const int endings = Between(0, 2);  // LF, CR-LF, or a mix
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            text += lines[i];
            const bool last = i + 1 == lines.size();
            if (last && Chance(25)) break;
            const bool crlf = endings == 1 || (endings == 2 && Chance(50));
            text += crlf ? "\r\n" : "\n";
        }
        return text;
    }

    std::mt19937 random_;
};
