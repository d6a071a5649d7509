// Stealth starts through the real daemon with the relay double, and the losses a status call notices.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "engine_double_testing.h"
#include "pipe_squatter.h"
#include "relay_double_testing.h"
#include "tunnel_fixture.h"

namespace {

// The DACL expected on active_stealth.txt, in SDDL form: protected from inheritance, with
// full-access entries for the two principals it lists.
constexpr const char* kAdminOnly = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";

std::string RewrittenEndpointPort(const std::string& configuration) {
    const std::size_t at = configuration.find("Endpoint = 127.0.0.1:");
    if (at == std::string::npos) return {};
    const std::size_t start = at + std::string("Endpoint = 127.0.0.1:").size();
    return configuration.substr(start, configuration.find('\n', start) - start);
}

// What a status call leaves after it found the engine tunnel running without its relay.
void ExpectStealthLossHandled(TunnelFixture& tunnel) {
    const orvelvpn::StatusResponse status = tunnel.Status();
    EXPECT_EQ(status.current_state(), orvelvpn::ERROR);
    EXPECT_EQ(status.active_profile_id(), "");
    EXPECT_FALSE(tunnel.EngineTunnelRunning());
    for (const char* file : {"active_stealth.txt", "wg0.conf.dpapi", "active_profile.txt"}) {
        EXPECT_FALSE(tunnel.DataFileExists(file)) << file;
    }
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 7u);
    EXPECT_TRUE(tunnel.OutboundConnectBlocked("198.51.100.7"));
    EXPECT_FALSE(tunnel.OutboundConnectBlocked("127.0.0.1"));
}

TEST(TunnelStealthTest, StartGoesThroughThePinnedRelay) {
    TunnelFixture tunnel;
    const orvelvpn::ConnectResponse response = tunnel.Start(tunnel.StealthRequest());
    // On failure the daemon's stderr is appended so the cause shows in the test output.
    ASSERT_TRUE(response.success()) << Describe(response) << tunnel.Daemon().Process().Stderr();
    EXPECT_NE(tunnel.Daemon().Process().Stdout().find("[Stealth] TLS/WebSocket relay ready\n"), std::string::npos);

    // The stealth marker holds 1 and carries the admin-only DACL, and exactly one relay runs with
    // one pinned route.
    EXPECT_EQ(tunnel.DataFile("active_stealth.txt"), "1");
    EXPECT_EQ(tunnel.DataFileDacl("active_stealth.txt"), kAdminOnly);
    EXPECT_EQ(tunnel.LiveRelayCount(), 1u);
    EXPECT_EQ(tunnel.PinnedRouteCount(), 1u);

    const std::string installed = tunnel.InstalledConfiguration();
    EXPECT_NE(installed.find("MTU = 1280\n"), std::string::npos) << installed;
    EXPECT_NE(installed.find("PersistentKeepalive = 20\n"), std::string::npos) << installed;
    EXPECT_EQ(installed.find("203.0.113.5"), std::string::npos) << installed;
    const auto runs = relay_double::Runs(tunnel.Root().Path());
    ASSERT_EQ(runs.size(), 1u);
    // The relay's recorded arguments must name the same local port as the rewritten endpoint, so
    // the engine and the relay meet on that port.
    const std::string localPort = RewrittenEndpointPort(installed);
    EXPECT_EQ(runs[0].arguments, relay_double::ServiceArguments(std::stoi(localPort), 51820, "orvel", "127.0.0.1",
                                                                "wss://127.0.0.1:8443"));

    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::CONNECTED);
    // Stop ends the relay, unpins the route and deletes all three tunnel files.
    const orvelvpn::DisconnectResponse stopped = tunnel.Stop();
    EXPECT_TRUE(stopped.success());
    EXPECT_EQ(tunnel.LiveRelayCount(), 0u);
    EXPECT_EQ(tunnel.PinnedRouteCount(), 0u);
    for (const char* file : {"active_stealth.txt", "wg0.conf.dpapi", "active_profile.txt"}) {
        EXPECT_FALSE(tunnel.DataFileExists(file)) << file;
    }
}

// Lines that the userspace engine, which drops white space anywhere in a line, reads as one of the
// three keys the relay rewrites. A stealth start replaces each; a direct start hands each on unchanged.
TEST(TunnelStealthTest, KeysSpelledWithWhiteSpaceInsideAreRewrittenAsTheEngineReadsThem) {
    // Each line splits a key's letters with spaces, tabs or vertical tabs, in mixed case.
    // Interface lines go just before the peer header; peer lines are appended at the end, which
    // lies in the peer section.
    const struct {
        const char* name;
        bool inInterface;  // else in the peer section
        std::string line;
    } cases[] = {
        {"endpoint with a space", false, "End point = 198.51.100.9:51820"},
        {"endpoint with a tab", false, "Endp\tOint = 198.51.100.9:51820"},
        {"endpoint spaced out", false, "e n d p o i n t = 198.51.100.9:51820"},
        {"endpoint with vertical tabs", false, "\vEnd\vpoint\v= 198.51.100.9:51820"},
        {"mtu with a space", true, "M TU = 9000"},
        {"mtu with a tab", true, "mT\tu = 9000"},
        {"mtu with a vertical tab", true, "M\vT\vU = 9000"},
        {"keepalive with a space", false, "Persistent Keepalive = 0"},
        {"keepalive with a tab", false, "persistent\tkeepalive = 0"},
        {"keepalive with a vertical tab", false, "Persistent\vKeep alive = 0"},
    };
    // One fixture serves every case, and each start is stopped before the next so each case begins
    // with no tunnel.
    TunnelFixture tunnel;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string configuration = kTunnelConfiguration;
        if (c.inInterface) {
            configuration.insert(configuration.find("[Peer]\n"), c.line + "\n");
        } else {
            configuration += c.line + "\n";
        }
        orvelvpn::ConnectRequest stealth = tunnel.StealthRequest();
        stealth.set_wireguard_config(configuration);
        const orvelvpn::ConnectResponse response = tunnel.Start(stealth);
        ASSERT_TRUE(response.success()) << Describe(response);
        const std::string installed = tunnel.InstalledConfiguration();
        EXPECT_EQ(installed.find(c.line), std::string::npos) << installed;
        EXPECT_EQ(installed.find("198.51.100.9"), std::string::npos) << installed;
        EXPECT_EQ(installed.find("9000"), std::string::npos) << installed;
        EXPECT_EQ(installed.find("= 0\n"), std::string::npos) << installed;
        ASSERT_TRUE(tunnel.Stop().success());

        orvelvpn::ConnectRequest direct = tunnel.DirectRequest();
        direct.set_wireguard_config(configuration);
        ASSERT_TRUE(tunnel.Start(direct).success());
        // A direct start installs the configuration byte for byte, including the unusual line.
        EXPECT_EQ(tunnel.InstalledConfiguration(), configuration);
        ASSERT_TRUE(tunnel.Stop().success());
    }
}

TEST(TunnelStealthTest, RelayThatCannotStartFailsTheStart) {
    struct Case {
        const char* what;
        bool relayPresent;
        const char* url;
        const char* prefix;
    };
    // The relay cannot start in three ways: its binary is absent, the URL carries a path, or the
    // prefix holds a slash.
    for (const Case& c : {Case{"relay absent", false, "wss://127.0.0.1:8443", "orvel"},
                          Case{"URL with a path", true, "wss://127.0.0.1:8443/", "orvel"},
                          Case{"prefix with a slash", true, "wss://127.0.0.1:8443", "a/b"}}) {
        TunnelFixture tunnel(TunnelFixture::Doubles{.engine = true, .relay = c.relayPresent});
        orvelvpn::ConnectRequest request = tunnel.StealthRequest();
        request.set_stealth_url(c.url);
        request.set_stealth_path_prefix(c.prefix);
        const orvelvpn::ConnectResponse response = tunnel.Start(request);
        EXPECT_EQ(response.error_message(), "Stealth transport failed to start") << c.what;
        EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::ERROR) << c.what;
        // Each case fails before the engine is touched: no engine call is recorded, no route stays
        // pinned and no configuration is written, yet the state becomes ERROR.
        EXPECT_EQ(tunnel.PinnedRouteCount(), 0u) << c.what;
        EXPECT_TRUE(engine_double::Calls(tunnel.Root().Path()).empty()) << c.what;
        EXPECT_FALSE(tunnel.DataFileExists("wg0.conf.dpapi")) << c.what;
    }
}

TEST(TunnelStealthTest, TheHandshakeWaitEndsOnTheFirstHandshake) {
    TunnelFixture tunnel;
    engine_double::SetSwitch(tunnel.Root().Path(), "pipe-counters", "0 0 0");
    // Counters of all zeros keep the start waiting. The start runs on its own thread so the test
    // can change the counters meanwhile.
    auto start = std::async(std::launch::async, [&] { return tunnel.Start(tunnel.StealthRequest()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // After 1.5 s the start must still be pending, which shows it waits rather than returning at
    // once.
    ASSERT_EQ(start.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "waiting for a handshake";
    // Nonzero counters must end the wait well before its limit; the first value comes back as
    // bytes_in below.
    engine_double::SetSwitch(tunnel.Root().Path(), "pipe-counters", "148 92 1700000000");
    // Without a handshake the wait would go on for its full 15 s; the margin is for loaded sanitizer runs.
    ASSERT_EQ(start.wait_for(std::chrono::seconds(9)), std::future_status::ready);
    EXPECT_TRUE(start.get().success());
    const orvelvpn::StatusResponse status = tunnel.Status();
    EXPECT_EQ(status.current_state(), orvelvpn::CONNECTED);
    EXPECT_EQ(status.stats().bytes_in(), 148u);
}

TEST(TunnelStealthTest, NoHandshakeStopsTheEngineTunnel) {
    TunnelFixture tunnel;
    engine_double::SetSwitch(tunnel.Root().Path(), "pipe-counters", "0 0 0");
    // After waiting in vain, the start stops the engine tunnel, the relay and the route and
    // removes the files. A failed handshake installs no fail-closed filters, unlike a loss.
    const orvelvpn::ConnectResponse response = tunnel.Start(tunnel.StealthRequest());
    EXPECT_EQ(response.error_message(), "Stealth transport could not establish a WireGuard handshake");
    EXPECT_FALSE(tunnel.EngineTunnelRunning());
    EXPECT_FALSE(tunnel.DataFileExists("wg0.conf.dpapi"));
    EXPECT_FALSE(tunnel.DataFileExists("active_stealth.txt"));
    EXPECT_EQ(tunnel.LiveRelayCount(), 0u);
    EXPECT_EQ(tunnel.PinnedRouteCount(), 0u);
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 0u);
    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::ERROR);
}

// A local user who takes the engine's pipe name first could answer a handshake the engine never had:
// the start would report a stealth tunnel that carries nothing.
TEST(TunnelStealthTest, AHandshakeClaimedByAnotherPipeServerDoesNotCount) {
    TunnelFixture tunnel;
    // The squatter's reply includes a handshake time; it must not end the wait, since it does not
    // come from the engine.
    engine_double::PipeSquatter squatter(tunnel.Root().Path(), "rx_bytes=5\ntx_bytes=6\nlast_handshake_time_sec=7\n\n");
    ASSERT_TRUE(squatter.Listening());
    engine_double::SetSwitch(tunnel.Root().Path(), "pipe-name-taken");
    const orvelvpn::ConnectResponse response = tunnel.Start(tunnel.StealthRequest());
    EXPECT_EQ(response.error_message(), "Stealth transport could not establish a WireGuard handshake");
    EXPECT_FALSE(tunnel.EngineTunnelRunning());
    EXPECT_EQ(tunnel.LiveRelayCount(), 0u);
    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::ERROR);
}

TEST(TunnelStealthTest, NoHandshakeAndAnEngineThatWillNotStopLeavesEverything) {
    TunnelFixture tunnel;
    engine_double::SetSwitch(tunnel.Root().Path(), "pipe-counters", "0 0 0");
    engine_double::SetSwitch(tunnel.Root().Path(), "uninstall-ignore");
    engine_double::SetSwitch(tunnel.Root().Path(), "service-ignore-stop");
    const orvelvpn::ConnectResponse response = tunnel.Start(tunnel.StealthRequest());
    // When the engine tunnel cannot be stopped after a failed handshake, the start gives its own
    // error. It leaves the tunnel, its files, the relay and the pinned route in place.
    EXPECT_EQ(response.error_message(), "Stealth handshake failed and the tunnel could not be stopped");
    EXPECT_TRUE(tunnel.EngineTunnelRunning());
    EXPECT_TRUE(tunnel.DataFileExists("wg0.conf.dpapi"));
    EXPECT_TRUE(tunnel.DataFileExists("active_stealth.txt"));
    EXPECT_EQ(tunnel.LiveRelayCount(), 1u);
    EXPECT_EQ(tunnel.PinnedRouteCount(), 1u);
    const orvelvpn::StatusResponse status = tunnel.Status();
    EXPECT_EQ(status.current_state(), orvelvpn::ERROR);
    EXPECT_FALSE(status.has_stats()) << "counters only while connected";
}

TEST(TunnelStealthTest, ARelayThatDiesDuringTheHandshakeWaitEndsTheWait) {
    TunnelFixture tunnel;
    engine_double::SetSwitch(tunnel.Root().Path(), "pipe-counters", "0 0 0");
    relay_double::SetSwitch(tunnel.Root().Path(), "exit-after-ms", "1000");
    auto start = std::async(std::launch::async, [&] { return tunnel.Start(tunnel.StealthRequest()); });
    std::vector<relay_double::Run> runs;
    // Poll every 20 ms, up to 500 times or about 10 s, until the relay double has recorded its
    // run.
    for (int i = 0; i < 500 && runs.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        runs = relay_double::Runs(tunnel.Root().Path());
    }
    ASSERT_EQ(runs.size(), 1u);
    // The relay double exits 1000 ms after it starts, while the start is still waiting for a
    // handshake.
    ASSERT_TRUE(relay_double::WaitUntilEnded(runs[0].pid, std::chrono::seconds(10)));
    // A handshake now comes too late: the start gave up when its relay died.
    engine_double::SetSwitch(tunnel.Root().Path(), "pipe-counters", "1 1 1700000000");
    const orvelvpn::ConnectResponse response = start.get();
    EXPECT_EQ(response.error_message(), "Stealth transport could not establish a WireGuard handshake");
    EXPECT_FALSE(tunnel.EngineTunnelRunning());
    EXPECT_FALSE(tunnel.DataFileExists("wg0.conf.dpapi"));
    EXPECT_FALSE(tunnel.DataFileExists("active_stealth.txt"));
    EXPECT_EQ(tunnel.PinnedRouteCount(), 0u);
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 0u);
    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::ERROR);
}

TEST(TunnelStealthTest, AStealthLossWhoseEngineTunnelWillNotStopKeepsTheTunnelFiles) {
    TunnelFixture tunnel;
    // The relay lives 2500 ms, long enough for the start to succeed first.
    relay_double::SetSwitch(tunnel.Root().Path(), "exit-after-ms", "2500");
    ASSERT_TRUE(tunnel.Start(tunnel.StealthRequest()).success());
    // Set after the start, the ignore switches only affect the stop that the loss will attempt.
    engine_double::SetSwitch(tunnel.Root().Path(), "uninstall-ignore");
    engine_double::SetSwitch(tunnel.Root().Path(), "service-ignore-stop");
    ASSERT_TRUE(
        relay_double::WaitUntilEnded(relay_double::Runs(tunnel.Root().Path()).at(0).pid, std::chrono::seconds(10)));

    // Status finds the relay gone and fails to stop the engine tunnel. The files therefore stay,
    // but the filters are still installed.
    const orvelvpn::StatusResponse status = tunnel.Status();
    EXPECT_EQ(status.current_state(), orvelvpn::ERROR);
    EXPECT_EQ(status.active_profile_id(), "");
    EXPECT_TRUE(tunnel.EngineTunnelRunning());
    for (const char* file : {"active_stealth.txt", "wg0.conf.dpapi", "active_profile.txt"}) {
        EXPECT_TRUE(tunnel.DataFileExists(file)) << file << " stays while the tunnel runs";
    }
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 7u);
    EXPECT_TRUE(tunnel.OutboundConnectBlocked("198.51.100.7"));
}

TEST(TunnelStealthTest, AServiceStopWithAStealthTunnelUpLeavesNoRelayRouteOrFilterSession) {
    // Running the daemon as a service, a stealth tunnel brings one relay, one pinned route and one
    // filter session.
    TunnelFixture tunnel(TunnelFixture::Doubles{}, /*asService=*/true);
    ASSERT_TRUE(tunnel.Start(tunnel.StealthRequest()).success());
    ASSERT_EQ(tunnel.LiveRelayCount(), 1u);
    ASSERT_EQ(tunnel.PinnedRouteCount(), 1u);
    ASSERT_EQ(tunnel.LiveFilterSessionCount(), 1u);

    // The service stop must exit with 0 and take down the engine tunnel, relay, route and filter
    // session, leaving no filter behind.
    EXPECT_EQ(tunnel.StopService(), 0) << tunnel.Daemon().Process().Stderr();
    EXPECT_FALSE(tunnel.EngineTunnelRunning());
    EXPECT_EQ(tunnel.LiveRelayCount(), 0u);
    EXPECT_EQ(tunnel.PinnedRouteCount(), 0u);
    EXPECT_EQ(tunnel.LiveFilterSessionCount(), 0u);
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 0u);
}

TEST(TunnelStealthTest, LostRelayEngagesFailClosedAndStopsTheTunnel) {
    TunnelFixture tunnel;
    relay_double::SetSwitch(tunnel.Root().Path(), "exit-after-ms", "2500");
    ASSERT_TRUE(tunnel.Start(tunnel.StealthRequest()).success());
    ASSERT_TRUE(
        relay_double::WaitUntilEnded(relay_double::Runs(tunnel.Root().Path()).at(0).pid, std::chrono::seconds(10)));

    ExpectStealthLossHandled(tunnel);

    // A stop clears the policy again.
    EXPECT_TRUE(tunnel.Stop().success());
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 0u);
    EXPECT_EQ(tunnel.PinnedRouteCount(), 0u);
}

TEST(TunnelStealthTest, ARestartWithAStealthTunnelUpFindsItsRelayGone) {
    TunnelFixture tunnel;
    ASSERT_TRUE(tunnel.Start(tunnel.StealthRequest()).success());
    tunnel.KillAndRestartDaemon();  // the relay's job ends with the old process
    // The relay is already gone before any Status call; the new daemon notices the loss in the
    // helper's Status.
    EXPECT_EQ(tunnel.LiveRelayCount(), 0u);
    ExpectStealthLossHandled(tunnel);
}

TEST(TunnelStealthTest, DirectStartEndsARelayLeftByAnEarlierStealthTunnel) {
    TunnelFixture tunnel;
    // The engine tunnel drops 1500 ms after its start while the relay keeps running, leaving a
    // relay with no tunnel.
    engine_double::SetSwitch(tunnel.Root().Path(), "service-drop-after-ms", "1500");
    ASSERT_TRUE(tunnel.Start(tunnel.StealthRequest()).success());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the engine tunnel dropped meanwhile
    ASSERT_FALSE(tunnel.EngineTunnelRunning());
    ASSERT_EQ(tunnel.LiveRelayCount(), 1u);

    std::filesystem::remove(engine_double::SwitchFolder(tunnel.Root().Path()) / "service-drop-after-ms");
    // A direct start must end that relay, unpin its route and delete the stealth marker.
    ASSERT_TRUE(tunnel.Start(tunnel.DirectRequest()).success());
    EXPECT_EQ(tunnel.LiveRelayCount(), 0u);
    EXPECT_EQ(tunnel.PinnedRouteCount(), 0u);
    EXPECT_FALSE(tunnel.DataFileExists("active_stealth.txt"));
}

}  // namespace
