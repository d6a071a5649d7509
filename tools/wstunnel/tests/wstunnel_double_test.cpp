// The relay double itself: the one command line it accepts, the relaying, and the behaviours tests
// ask of it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/host/scoped_host_root.h"
#include "relay_double_testing.h"

namespace {

using namespace std::chrono_literals;
using relay_double::ServiceArguments;
using relay_double::SpawnedProgram;

// A UDP socket on 127.0.0.1 at a port the system picked.
class LoopbackSocket {
public:
    // Binding to port 0 lets the system pick a free port, and getsockname reads back the port it
    // chose.
    LoopbackSocket() : descriptor_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address = Address(0);
        ::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    ~LoopbackSocket() { ::close(descriptor_); }

    static sockaddr_in Address(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    int Port() const { return port_; }

    void SendTo(int port, const std::string& text) const {
        const sockaddr_in to = Address(port);
        ::sendto(descriptor_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // The next datagram and the port it came from; empty after a second of silence.
    std::optional<std::pair<std::string, int>> Receive() const {
        pollfd readable{descriptor_, POLLIN, 0};
        // Waits up to 1000 ms. A return of 0 (time-out) or -1 (error) yields nullopt.
        if (::poll(&readable, 1, 1000) != 1) return std::nullopt;
        // Datagrams longer than 2048 bytes are cut to fit by recvfrom.
        char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t size =
            ::recvfrom(descriptor_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (size < 0) return std::nullopt;
        // The sender's port is converted to host order, so it can be compared with Port() or
        // passed straight to SendTo.
        return std::make_pair(std::string(buffer, static_cast<std::size_t>(size)), int{ntohs(from.sin_port)});
    }

private:
    int descriptor_;
    int port_ = 0;
};

// A port of 127.0.0.1 nobody holds at the moment.
int FreePort() { return LoopbackSocket().Port(); }

// Probes by binding a fresh socket to the port. Only a bind that fails with EADDRINUSE counts as
// held; any other failure counts as free. A successful probe is closed, which frees the port
// again.
bool IsPortHeld(int port) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LoopbackSocket::Address(port);
    const bool held =
        ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    ::close(probe);
    return held;
}

bool WaitUntilPortHeld(int port) {
    // 300 tries 10 ms apart give the relay about three seconds to bind.
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (IsPortHeld(port)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class RelayDoubleTest : public ::testing::Test {
protected:
    // The argument line the double accepts, with fixed values except for the local port.
    std::vector<std::string> Valid(int localPort) const {
        return ServiceArguments(localPort, 51820, "relay_prefix-1", "relay.example.net", "wss://203.0.113.9:443");
    }

    platform::host::ScopedHostRoot root_;
};

// With "exit-at-once" the double ends with status 1 at once. The run record it leaves must carry
// its pid and the exact arguments.
TEST_F(RelayDoubleTest, AcceptsTheServiceLineAndRecordsTheStart) {
    relay_double::SetSwitch(root_.Path(), "exit-at-once");
    SpawnedProgram relay(RELAY_DOUBLE_PATH, Valid(40000));
    EXPECT_EQ(relay.WaitForExit(5s), 1);
    const auto runs = relay_double::Runs(root_.Path());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].pid, relay.Pid());
    EXPECT_EQ(runs[0].arguments, Valid(40000));
}

// Every mutated line must end with status 2, and none of them may leave a run record.
TEST_F(RelayDoubleTest, RefusesEveryOtherLine) {
    struct Mutation {
        const char* what;
        std::size_t index;  // argument to replace; past the end: drop the last one
        std::string value;
    };
    const std::vector<Mutation> mutations = {
        {"a word changed", 1, "--log-lvl=debug"},
        {"a value changed", 6, "30s"},
        {"local port with a leading zero", 10, "udp://127.0.0.1:040000:127.0.0.1:51820?timeout_sec=0"},
        {"local port 0", 10, "udp://127.0.0.1:0:127.0.0.1:51820?timeout_sec=0"},
        {"remote port above 65535", 10, "udp://127.0.0.1:40000:127.0.0.1:65536?timeout_sec=0"},
        {"no time-out", 10, "udp://127.0.0.1:40000:127.0.0.1:51820"},
        {"remote not on loopback", 10, "udp://127.0.0.1:40000:10.0.0.1:51820?timeout_sec=0"},
        {"empty prefix", 12, ""},
        {"prefix with a slash", 12, "a/b"},
        {"prefix of 65 bytes", 12, std::string(65, 'p')},
        {"server name with '_'", 14, "relay_host"},
        {"Host header of another name", 16, "Host: other.example.net"},
        {"server by name", 17, "wss://relay.example.net:443"},
        {"server address with a leading zero", 17, "wss://203.0.113.09:443"},
        {"server without port", 17, "wss://203.0.113.9"},
        {"plain WebSocket", 17, "ws://203.0.113.9:443"},
        {"an argument missing", 99, ""},
    };
    for (const Mutation& mutation : mutations) {
        std::vector<std::string> arguments = Valid(40000);
        // An index past the end, such as 99, drops the last argument instead.
        if (mutation.index < arguments.size()) {
            arguments[mutation.index] = mutation.value;
        } else {
            arguments.pop_back();
        }
        SpawnedProgram relay(RELAY_DOUBLE_PATH, arguments);
        EXPECT_EQ(relay.WaitForExit(5s), 2) << mutation.what;
    }
    // One extra argument after a valid line is refused as well.
    std::vector<std::string> extra = Valid(40000);
    extra.push_back("--verbose");
    SpawnedProgram relay(RELAY_DOUBLE_PATH, extra);
    EXPECT_EQ(relay.WaitForExit(5s), 2) << "an argument added";
    EXPECT_TRUE(relay_double::Runs(root_.Path()).empty());
}

TEST_F(RelayDoubleTest, RelaysDatagramsBothWays) {
    LoopbackSocket farSide;
    LoopbackSocket client;
    // The "target" switch sends relayed datagrams to farSide instead of the remote port given on
    // the line.
    relay_double::SetSwitch(root_.Path(), "target", "127.0.0.1:" + std::to_string(farSide.Port()));
    const int localPort = FreePort();
    SpawnedProgram relay(RELAY_DOUBLE_PATH, Valid(localPort));
    // The test waits for the bind first, because a datagram sent before the relay binds would be
    // lost.
    ASSERT_TRUE(WaitUntilPortHeld(localPort));

    client.SendTo(localPort, "handshake initiation");
    const auto arrived = farSide.Receive();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(arrived->first, "handshake initiation");
    // The reply goes to the port the datagram came from, which belongs to the relay's upstream
    // socket for this client.
    farSide.SendTo(arrived->second, "handshake response");
    const auto answer = client.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, "handshake response");
    // The answer must come from localPort, which shows the relay sends replies back through its
    // listening socket.
    EXPECT_EQ(answer->second, localPort);
}

// Without a target switch the double relays to the remote port in its line, which here is
// server.Port().
TEST_F(RelayDoubleTest, RelaysToTheWireGuardPortWithoutATarget) {
    LoopbackSocket server;
    LoopbackSocket client;
    const int localPort = FreePort();
    SpawnedProgram relay(RELAY_DOUBLE_PATH,
                         ServiceArguments(localPort, server.Port(), "p", "h", "wss://127.0.0.1:443"));
    ASSERT_TRUE(WaitUntilPortHeld(localPort));
    client.SendTo(localPort, "ping");
    const auto arrived = server.Receive();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(arrived->first, "ping");
}

TEST_F(RelayDoubleTest, ExitsAfterTheGivenTimeOnceBound) {
    // With "exit-after-ms" set to 300, the double binds, exits with status 1 about 300 ms later,
    // and releases the port.
    relay_double::SetSwitch(root_.Path(), "exit-after-ms", "300");
    const int localPort = FreePort();
    SpawnedProgram relay(RELAY_DOUBLE_PATH, Valid(localPort));
    ASSERT_TRUE(WaitUntilPortHeld(localPort));
    EXPECT_EQ(relay.WaitForExit(5s), 1);
    EXPECT_FALSE(IsPortHeld(localPort));
}

// With "never-bind" the double records its run but stays up without binding, so it has not exited
// after 500 ms and the port is still free.
TEST_F(RelayDoubleTest, NeverBindsWhenToldSo) {
    relay_double::SetSwitch(root_.Path(), "never-bind");
    const int localPort = FreePort();
    SpawnedProgram relay(RELAY_DOUBLE_PATH, Valid(localPort));
    EXPECT_FALSE(relay.WaitForExit(500ms));
    EXPECT_FALSE(IsPortHeld(localPort));
    EXPECT_EQ(relay_double::Runs(root_.Path()).size(), 1u);
}

}  // namespace
