// Tunnels on a real WireGuard: the engine double in its real mode (wireguard-go behind the stand-in's
// tunnel service) against a peer in a network namespace of its own, directly and through the relay
// double, with datagrams going through the tunnel and back.

#include <gtest/gtest.h>

#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "engine_double_testing.h"
#include "host_command.h"
#include "relay_double_testing.h"
#include "tunnel_fixture.h"
#include "wireguard_peer.h"

namespace {

using engine_double::Transfer;

template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// `wg show wg0 <field>` for the one peer: its value after the key and a tab.
std::string ShowPeerField(const std::string& field) {
    std::string output;
    const auto wg = engine_double::FindHostProgram("wg");
    if (!wg || !engine_double::RunHostCommand(*wg, {"show", "wg0", field}, {}, &output)) return {};
    const std::size_t tab = output.find('\t');
    return tab == std::string::npos ? std::string() : output.substr(tab + 1, output.find('\n') - tab - 1);
}

// Asked of the kernel: this namespace's sysfs is the machine's, not the test's.
int InterfaceMtu(const std::string& interface) {
    ifreq request{};
    std::strncpy(request.ifr_name, interface.c_str(), IFNAMSIZ - 1);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int mtu = fd >= 0 && ::ioctl(fd, SIOCGIFMTU, &request) == 0 ? request.ifr_mtu : -1;
    if (fd >= 0) ::close(fd);
    return mtu;
}

// The wireguard-go serving wg0 in this test's network namespace (others' run beside it), or -1.
pid_t EngineOfThisNamespace() {
    const std::string ours = std::filesystem::read_symlink("/proc/self/ns/net").string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        const auto space = std::filesystem::read_symlink(entry.path() / "ns" / "net", error);
        if (error || space.string() != ours) continue;
        std::ifstream file(entry.path() / "cmdline");
        const std::string commandLine((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (commandLine.ends_with(std::string("wireguard-go\0-f\0wg0\0", 20))) {
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
        }
    }
    return -1;
}

// The real engine as the stealth rewrite sets it: the peer at the relay's local port (the one in the
// configuration it was given), a keepalive of 20 s and an MTU of 1280.
void ExpectEngineSetForTheRelay(TunnelFixture& tunnel) {
    const std::string installed = tunnel.InstalledConfiguration();
    const std::size_t at = installed.find("Endpoint = 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << installed;
    const std::string localPort = installed.substr(at + 21, installed.find('\n', at) - at - 21);
    EXPECT_EQ(ShowPeerField("endpoints"), "127.0.0.1:" + localPort);
    EXPECT_EQ(ShowPeerField("persistent-keepalive"), "20");
    EXPECT_EQ(InterfaceMtu("wg0"), 1280);
}

// A daemon whose engine double runs a real WireGuard, and the peer its configurations are issued for.
class RealEngineTunnel {
public:
    // A peer that knows the client's key, or, for a peer that does not, a stranger's.
    explicit RealEngineTunnel(bool peerKnowsClient = true)
        : tunnel_(std::make_unique<TunnelFixture>()),
          client_(engine_double::GenerateKeys()),
          peer_(std::make_unique<engine_double::WireGuardPeer>(
              peerKnowsClient ? client_.publicKey : engine_double::GenerateKeys().publicKey)) {
        engine_double::SetSwitch(tunnel_->Root().Path(), "real-engine", engine_double::kTunnelPrefix);
        // The far side of the relay's WebSocket delivers to the peer's WireGuard port.
        relay_double::SetSwitch(
            tunnel_->Root().Path(), "target",
            std::string(engine_double::kPeerLinkAddress) + ":" + std::to_string(engine_double::kPeerPort));
    }
    RealEngineTunnel(const RealEngineTunnel&) = delete;
    RealEngineTunnel& operator=(const RealEngineTunnel&) = delete;
    ~RealEngineTunnel() {
        // The daemon and its tunnel service go first; wireguard-go dies with the service, and the
        // next test's engine needs the interface name free.
        tunnel_.reset();
        EXPECT_TRUE(WaitUntil([] { return !engine_double::InterfaceExists("wg0"); })) << "wg0 outlived its test";
        peer_.reset();
    }

    TunnelFixture& Tunnel() { return *tunnel_; }

    orvelvpn::ConnectRequest Direct() const {
        orvelvpn::ConnectRequest request = tunnel_->DirectRequest();
        request.set_wireguard_config(peer_->ClientConfiguration(client_));
        return request;
    }
    orvelvpn::ConnectRequest Stealth() const {
        orvelvpn::ConnectRequest request = tunnel_->StealthRequest();
        request.set_wireguard_config(peer_->ClientConfiguration(client_));
        return request;
    }
    // The client's configuration with `interfaceLines` at the end of its interface section and
    // `peerLines` at the end of its peer section.
    std::string ConfigurationWith(const std::string& interfaceLines, const std::string& peerLines) const {
        std::string configuration = peer_->ClientConfiguration(client_);
        configuration.insert(configuration.find("[Peer]\n"), interfaceLines);
        return configuration + peerLines;
    }

    // The counters GetStatus reports, read between two equal readings of `wg show wg0 transfer`, so
    // that no packet went through in between.
    std::pair<std::optional<Transfer>, Transfer> StatusAndEngineCounters() {
        for (int attempt = 0;; ++attempt) {
            const auto before = engine_double::ShowTransfer("wg0");
            const orvelvpn::StatusResponse status = tunnel_->Status();
            const auto after = engine_double::ShowTransfer("wg0");
            const std::optional<Transfer> reported =
                status.has_stats() ? std::optional(Transfer{status.stats().bytes_in(), status.stats().bytes_out()})
                                   : std::nullopt;
            if ((before && after && *before == *after) || attempt == 5) return {reported, after.value_or(Transfer{})};
        }
    }

private:
    std::unique_ptr<TunnelFixture> tunnel_;
    engine_double::WireGuardKeys client_;
    std::unique_ptr<engine_double::WireGuardPeer> peer_;
};

class TunnelRealEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!engine_double::TunDeviceAvailable()) {
            GTEST_SKIP() << "no /dev/net/tun here: the real WireGuard engine cannot make its interface";
        }
    }
};

TEST_F(TunnelRealEngineTest, DirectTunnelCarriesDatagramsAndCountsThem) {
    RealEngineTunnel real;
    TunnelFixture& tunnel = real.Tunnel();
    const orvelvpn::ConnectResponse response = tunnel.Start(real.Direct());
    ASSERT_TRUE(response.success()) << Describe(response) << tunnel.Daemon().Process().Stderr();
    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::CONNECTED);
    ASSERT_TRUE(engine_double::InterfaceExists("wg0"));
    EXPECT_EQ(ShowPeerField("endpoints"), std::string(engine_double::kPeerLinkAddress) + ":51820");

    const auto [quiet, quietEngine] = real.StatusAndEngineCounters();
    ASSERT_TRUE(quiet.has_value());
    EXPECT_EQ(*quiet, quietEngine);

    for (const char* payload : {"first datagram", "second datagram"}) {
        EXPECT_TRUE(engine_double::EchoThroughTunnel(payload)) << payload;
    }
    const auto [busy, busyEngine] = real.StatusAndEngineCounters();
    ASSERT_TRUE(busy.has_value());
    EXPECT_GT(busy->received, quiet->received);
    EXPECT_GT(busy->sent, quiet->sent);
    EXPECT_EQ(*busy, busyEngine);

    EXPECT_TRUE(tunnel.Stop().success());
    EXPECT_FALSE(tunnel.EngineTunnelRunning());
    EXPECT_TRUE(WaitUntil([] { return !engine_double::InterfaceExists("wg0"); }));
    EXPECT_FALSE(engine_double::EchoThroughTunnel("after the stop", std::chrono::milliseconds(300)));
}

TEST_F(TunnelRealEngineTest, AnEngineThatDiesIsATunnelLost) {
    RealEngineTunnel real;
    TunnelFixture& tunnel = real.Tunnel();
    const orvelvpn::ConnectResponse response = tunnel.Start(real.Direct());
    ASSERT_TRUE(response.success()) << Describe(response) << tunnel.Daemon().Process().Stderr();
    const pid_t engine = EngineOfThisNamespace();
    ASSERT_GT(engine, 0);
    ::kill(engine, SIGKILL);

    // The tunnel service ends with its engine; the next status call finds the tunnel lost.
    ASSERT_TRUE(WaitUntil([&] { return !tunnel.EngineTunnelRunning(); }));
    const orvelvpn::StatusResponse lost = tunnel.Status();
    EXPECT_EQ(lost.current_state(), orvelvpn::ERROR);
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 7u);
    EXPECT_FALSE(engine_double::InterfaceExists("wg0"));
}

TEST_F(TunnelRealEngineTest, StealthTunnelHandshakesThroughTheRelayAndFailsClosedWhenItDies) {
    RealEngineTunnel real;
    TunnelFixture& tunnel = real.Tunnel();
    const orvelvpn::ConnectResponse response = tunnel.Start(real.Stealth());
    ASSERT_TRUE(response.success()) << Describe(response) << tunnel.Daemon().Process().Stderr();

    // The engine runs the rewritten configuration and has had a real handshake through the relay.
    ExpectEngineSetForTheRelay(tunnel);
    EXPECT_NE(ShowPeerField("latest-handshakes"), "0");
    EXPECT_TRUE(engine_double::EchoThroughTunnel("through the relay"));
    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::CONNECTED);

    const auto runs = relay_double::Runs(tunnel.Root().Path());
    ASSERT_EQ(runs.size(), 1u);
    ::kill(runs[0].pid, SIGKILL);
    ASSERT_TRUE(relay_double::WaitUntilEnded(runs[0].pid, std::chrono::seconds(5)));

    const orvelvpn::StatusResponse lost = tunnel.Status();
    EXPECT_EQ(lost.current_state(), orvelvpn::ERROR);
    EXPECT_EQ(lost.active_profile_id(), "");
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 7u);
    EXPECT_TRUE(tunnel.OutboundConnectBlocked("198.51.100.7"));
    EXPECT_FALSE(tunnel.OutboundConnectBlocked("127.0.0.1"));
    EXPECT_FALSE(tunnel.EngineTunnelRunning());
    EXPECT_TRUE(WaitUntil([] { return !engine_double::InterfaceExists("wg0"); }));
    for (const char* file : {"active_stealth.txt", "wg0.conf.dpapi", "active_profile.txt"}) {
        EXPECT_FALSE(tunnel.DataFileExists(file)) << file;
    }
}

// wg setconf drops white space anywhere in a line: to it each of these lines is the key it spells.
// Kept as they were, the endpoint lines would send WireGuard straight to the peer beside the relay,
// and the MTU lines would make the engine refuse the text.
TEST_F(TunnelRealEngineTest, KeysSpelledWithWhiteSpaceInsideGoThroughTheRelayToo) {
    const std::string direct =
        std::string(engine_double::kPeerLinkAddress) + ":" + std::to_string(engine_double::kPeerPort);
    const struct {
        const char* name;
        std::string interfaceLines;
        std::string peerLines;
    } cases[] = {
        {"endpoints", "",
         "End point = " + direct + "\nEndp\tOint = " + direct + "\ne n d\vp o i n t = " + direct + "\n"},
        {"mtu and keepalive", "M T U = 1420\nm\tt\vu = 1500\n", "Persistent\tKeep\valive = 0\n"},
    };
    RealEngineTunnel real;
    TunnelFixture& tunnel = real.Tunnel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvelvpn::ConnectRequest request = real.Stealth();
        request.set_wireguard_config(real.ConfigurationWith(c.interfaceLines, c.peerLines));
        const orvelvpn::ConnectResponse response = tunnel.Start(request);
        ASSERT_TRUE(response.success()) << Describe(response) << tunnel.Daemon().Process().Stderr();

        ExpectEngineSetForTheRelay(tunnel);
        EXPECT_TRUE(engine_double::EchoThroughTunnel("through the relay"));
        ASSERT_TRUE(tunnel.Stop().success());
        ASSERT_TRUE(WaitUntil([] { return !engine_double::InterfaceExists("wg0"); }));
    }
}

TEST_F(TunnelRealEngineTest, KeysThePeerDoesNotKnowNeverHandshakeAndLeaveNothing) {
    RealEngineTunnel real(/*peerKnowsClient=*/false);
    TunnelFixture& tunnel = real.Tunnel();
    const orvelvpn::ConnectResponse response = tunnel.Start(real.Stealth());
    EXPECT_EQ(response.error_message(), "Stealth transport could not establish a WireGuard handshake");

    EXPECT_FALSE(tunnel.EngineTunnelRunning());
    EXPECT_TRUE(WaitUntil([] { return !engine_double::InterfaceExists("wg0"); }));
    EXPECT_EQ(tunnel.LiveRelayCount(), 0u);
    EXPECT_EQ(tunnel.PinnedRouteCount(), 0u);
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 0u);
    for (const char* file : {"active_stealth.txt", "wg0.conf.dpapi", "active_profile.txt"}) {
        EXPECT_FALSE(tunnel.DataFileExists(file)) << file;
    }
    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::ERROR);
}

}  // namespace
