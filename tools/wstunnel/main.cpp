// wstunnel.exe for the host: a test double of wstunnel in client mode. It accepts only the command
// line the tunnel service builds, binds UDP 127.0.0.1 at the local port and relays datagrams to a
// target standing for the far side of the WebSocket. Tests steer it with files in
// "<host root>/doubles/wstunnel/":
//   exit-at-once    end (exit code 1) right after starting, without binding
//   exit-after-ms   end (exit code 1) this many milliseconds after binding: a relay that is lost
//   never-bind      run without ever binding the local port
//   target          "a.b.c.d:port" to relay to (default 127.0.0.1 at the WireGuard port of -L)
// Every accepted start appends its process id and arguments, tab-separated, to "runs" there.
// A refused command line ends it with exit code 2; a local port that stays taken with exit code 3.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_root.h"
#include "relay_arguments.h"
#include "udp_relay.h"

namespace {

constexpr int kExitLost = 1;
constexpr int kExitRefused = 2;
constexpr int kExitPortTaken = 3;

std::optional<std::filesystem::path> SwitchFolder() {
    auto root = platform::host::HostRoot();
    if (!root) return std::nullopt;
    return *root / "doubles" / "wstunnel";
}

std::optional<std::string> ReadSwitch(const char* name) {
    auto folder = SwitchFolder();
    if (!folder) return std::nullopt;
    std::ifstream in(*folder / name);
    if (!in) return std::nullopt;
    std::string value;
    in >> value;
    return value;
}

void RecordRun(const std::vector<std::string>& arguments) {
    auto folder = SwitchFolder();
    if (!folder) return;
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    std::string line = std::to_string(::getpid());
    for (const std::string& argument : arguments) line += '\t' + argument;
    std::ofstream(*folder / "runs", std::ios::app) << line << '\n' << std::flush;
}

template <class Number>
std::optional<Number> ParseNumber(const std::string& text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

sockaddr_in Ipv4(const char* address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &result.sin_addr);
    return result;
}

std::optional<sockaddr_in> Target(const RelayArguments& relay) {
    const auto text = ReadSwitch("target");
    if (!text) return Ipv4("127.0.0.1", relay.wireguardPort);
    const std::size_t colon = text->rfind(':');
    sockaddr_in target = Ipv4("0.0.0.0", 0);
    if (colon == std::string::npos || ::inet_pton(AF_INET, text->substr(0, colon).c_str(), &target.sin_addr) != 1) {
        return std::nullopt;
    }
    const auto port = ParseNumber<std::uint16_t>(text->substr(colon + 1));
    if (!port) return std::nullopt;
    target.sin_port = htons(*port);
    return target;
}

// The service probes the port with a bind of its own for an instant, so a busy port is tried again
// for a moment before the start counts as failed.
int BindLocalPort(std::uint16_t port) {
    const sockaddr_in local = Ipv4("127.0.0.1", port);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int listener = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (listener < 0) return -1;
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) return listener;
        const int error = errno;
        ::close(listener);
        if (error != EADDRINUSE) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string refusal;
    const auto relay = ParseRelayArguments(arguments, refusal);
    if (!relay) {
        std::cerr << "wstunnel double: refused command line: " << refusal << std::endl;
        return kExitRefused;
    }
    const auto target = Target(*relay);
    if (!target) {
        std::cerr << "wstunnel double: unreadable target file" << std::endl;
        return kExitRefused;
    }
    RecordRun(arguments);

    if (ReadSwitch("exit-at-once")) return kExitLost;
    if (ReadSwitch("never-bind")) {
        for (;;) ::pause();
    }
    const int listener = BindLocalPort(relay->localPort);
    if (listener < 0) {
        std::cerr << "wstunnel double: cannot bind 127.0.0.1:" << relay->localPort << std::endl;
        return kExitPortTaken;
    }
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (const auto lifetime = ReadSwitch("exit-after-ms")) {
        const auto milliseconds = ParseNumber<unsigned>(*lifetime);
        if (!milliseconds) {
            std::cerr << "wstunnel double: unreadable exit-after-ms file" << std::endl;
            return kExitRefused;
        }
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*milliseconds);
    }
    RunUdpRelay(listener, *target, deadline);
    return kExitLost;
}
