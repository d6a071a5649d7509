// StopTunnel and the status cases that notice a lost or adopted engine tunnel.

#include <gtest/gtest.h>

#include "engine_double_testing.h"
#include "pipe_squatter.h"
#include "tunnel_fixture.h"

namespace {

TEST(TunnelStatusTest, NothingRunningAnswersAnEmptyMessage) {
    TunnelFixture tunnel;
    const orvelvpn::StatusResponse status = tunnel.Status();
    EXPECT_EQ(status.ByteSizeLong(), 0u);
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 0u);
}

TEST(TunnelStatusTest, CountersFromAPipeNameTakenByAnotherProcessAreNotReported) {
    TunnelFixture tunnel;
    // A process other than the engine already listens on the engine's pipe name and offers byte
    // counters 5 and 6. The tunnel still reads as CONNECTED, but Status must carry no stats taken
    // from that server.
    engine_double::PipeSquatter squatter(tunnel.Root().Path(), "rx_bytes=5\ntx_bytes=6\n\n");
    // Without a listening squatter the test would prove nothing, so it stops here.
    ASSERT_TRUE(squatter.Listening());
    // The switch is set before the start, so the engine double already runs under it when the
    // tunnel comes up.
    engine_double::SetSwitch(tunnel.Root().Path(), "pipe-name-taken");
    ASSERT_TRUE(tunnel.Start(tunnel.DirectRequest()).success());
    const orvelvpn::StatusResponse status = tunnel.Status();
    EXPECT_EQ(status.current_state(), orvelvpn::CONNECTED);
    EXPECT_FALSE(status.has_stats());
}

TEST(TunnelStatusTest, StopWithNothingRunningSucceedsAndDeletesTheTunnelFiles) {
    TunnelFixture tunnel;
    // Leftover tunnel files of one byte each, present while no tunnel runs.
    for (const char* file : {"active_stealth.txt", "wg0.conf.dpapi", "active_profile.txt"}) {
        std::ofstream(tunnel.Root().DataDirectory() / file) << "x";
    }
    // `force` changes nothing: the same stop, the same answer.
    orvelvpn::DisconnectRequest forced;
    forced.set_force(true);
    orvelvpn::DisconnectResponse response;
    auto context = tunnel.Daemon().AuthorizedContext();
    // StopTunnel is called on the stub with an authorized context so that the request can carry
    // the force flag.
    ASSERT_TRUE(tunnel.Daemon().Stub().StopTunnel(context.get(), forced, &response).ok());
    EXPECT_TRUE(response.success());
    // In protobuf wire format a true bool field with a small tag takes two bytes, one for the tag
    // and one for the value. A size of 2 therefore means no other field, such as an error message,
    // was set.
    EXPECT_EQ(response.ByteSizeLong(), 2u) << "success only";
    for (const char* file : {"active_stealth.txt", "wg0.conf.dpapi", "active_profile.txt"}) {
        EXPECT_FALSE(tunnel.DataFileExists(file)) << file;
    }
    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::DISCONNECTED);
    // The IPC token is not one of the tunnel files, so it must survive the stop.
    EXPECT_TRUE(tunnel.DataFileExists("ipc.token"));
}

TEST(TunnelStatusTest, StopOfARunningTunnel) {
    TunnelFixture tunnel;
    ASSERT_TRUE(tunnel.Start(tunnel.DirectRequest()).success());
    // A clean stop removes the engine tunnel and its configuration and profile files. It also
    // leaves Status with every field at its default again, as before any start.
    EXPECT_TRUE(tunnel.Stop().success());
    EXPECT_FALSE(tunnel.EngineTunnelRunning());
    EXPECT_EQ(tunnel.Status().ByteSizeLong(), 0u);
    EXPECT_FALSE(tunnel.DataFileExists("wg0.conf.dpapi"));
    EXPECT_FALSE(tunnel.DataFileExists("active_profile.txt"));
}

TEST(TunnelStatusTest, AnEngineTunnelThatWillNotStopKeepsFilesAndFilters) {
    TunnelFixture tunnel;
    // In the first phase a lost tunnel puts the daemon in ERROR with seven filters. In the second,
    // after a daemon restart, a tunnel that ignores uninstall and stop makes Stop fail.
    engine_double::SetSwitch(tunnel.Root().Path(), "service-drop-after-ms", "1000");
    ASSERT_TRUE(tunnel.Start(tunnel.DirectRequest()).success());
    // Twice the 1000 ms drop delay, so the engine tunnel has surely dropped before Status looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_EQ(tunnel.Status().current_state(), orvelvpn::ERROR);  // lost: fail-closed engaged
    ASSERT_EQ(tunnel.FailClosedFilterCount(), 7u);

    // A new tunnel (installed by hand, as another program might) that refuses to stop.
    std::filesystem::remove(engine_double::SwitchFolder(tunnel.Root().Path()) / "service-drop-after-ms");
    engine_double::SetSwitch(tunnel.Root().Path(), "uninstall-ignore");
    engine_double::SetSwitch(tunnel.Root().Path(), "service-ignore-stop");
    tunnel.KillAndRestartDaemon();  // a fresh daemon in DISCONNECTED
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 0u) << "the dynamic session ended with the killed daemon";
    ASSERT_TRUE(tunnel.Start(tunnel.DirectRequest()).success());

    const orvelvpn::DisconnectResponse response = tunnel.Stop();
    // The engine tunnel still runs, so Stop reports failure and keeps the files that describe that
    // tunnel.
    EXPECT_FALSE(response.success());
    EXPECT_TRUE(tunnel.EngineTunnelRunning());
    EXPECT_TRUE(tunnel.DataFileExists("wg0.conf.dpapi"));
    EXPECT_TRUE(tunnel.DataFileExists("active_profile.txt"));
    const orvelvpn::StatusResponse status = tunnel.Status();
    EXPECT_EQ(status.current_state(), orvelvpn::ERROR) << "running in ERROR stays ERROR";
    // Unlike after a loss, the profile id is still reported in this ERROR. Stats are not reported,
    // since counters come only while connected.
    EXPECT_EQ(status.active_profile_id(), kProfileId);
    EXPECT_FALSE(status.has_stats());
}

TEST(TunnelStatusTest, ALostTunnelEngagesFailClosedUntilTheNextStart) {
    TunnelFixture tunnel;
    engine_double::SetSwitch(tunnel.Root().Path(), "service-drop-after-ms", "1000");
    ASSERT_TRUE(tunnel.Start(tunnel.DirectRequest()).success());
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));

    const orvelvpn::StatusResponse status = tunnel.Status();
    EXPECT_EQ(status.current_state(), orvelvpn::ERROR);
    // A loss clears the reported profile id, although active_profile.txt stays on disk.
    EXPECT_EQ(status.active_profile_id(), "");
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 7u);
    // Any address outside the tunnel serves here: the fail-closed policy blocks outbound connects
    // in general.
    EXPECT_TRUE(tunnel.OutboundConnectBlocked("198.51.100.7"));
    EXPECT_TRUE(tunnel.DataFileExists("wg0.conf.dpapi")) << "kept after a loss";
    EXPECT_TRUE(tunnel.DataFileExists("active_profile.txt"));
    // A second Status call on the same loss must not install the filters again: the count stays at
    // seven, not fourteen.
    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::ERROR);
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 7u) << "enabling again adds nothing";

    std::filesystem::remove(engine_double::SwitchFolder(tunnel.Root().Path()) / "service-drop-after-ms");
    // Once the drop switch is gone, the start succeeds and removes the filters as part of it.
    ASSERT_TRUE(tunnel.Start(tunnel.DirectRequest()).success());
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 0u);
}

// A loss engages the fail-closed filters: the tunnel of the fixture drops a second after it started.
void LoseTheTunnel(TunnelFixture& tunnel) {
    engine_double::SetSwitch(tunnel.Root().Path(), "service-drop-after-ms", "1000");
    // A failed ASSERT in this helper returns from the helper only, and the calling test carries
    // on.
    ASSERT_TRUE(tunnel.Start(tunnel.DirectRequest()).success());
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_EQ(tunnel.Status().current_state(), orvelvpn::ERROR);
    ASSERT_TRUE(tunnel.OutboundConnectBlocked("198.51.100.7"));
    // Removing the switch at the end keeps the caller's next start from being lost in the same
    // way.
    std::filesystem::remove(engine_double::SwitchFolder(tunnel.Root().Path()) / "service-drop-after-ms");
}

TEST(TunnelStatusTest, AFailingStartAfterALossRemovesTheFailClosedFilters) {
    TunnelFixture tunnel;
    LoseTheTunnel(tunnel);
    // The fault makes the start fail while protecting the configuration, yet the filters the loss
    // left must still be removed.
    tunnel.Root().InjectFault("CryptProtectData");
    const orvelvpn::ConnectResponse response = tunnel.Start(tunnel.DirectRequest());
    EXPECT_EQ(response.error_message(), "Unable to protect tunnel configuration");
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 0u);
    EXPECT_FALSE(tunnel.OutboundConnectBlocked("198.51.100.7"));
}

TEST(TunnelStatusTest, AStopThatCannotRemoveTheFailClosedFiltersIsNoSuccess) {
    TunnelFixture tunnel;
    LoseTheTunnel(tunnel);
    // One failed filter deletion makes this stop fail and leaves ERROR with all seven filters
    // still blocking.
    tunnel.Root().InjectFault("FwpmFilterDeleteById0");
    EXPECT_FALSE(tunnel.Stop().success());
    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::ERROR);
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 7u);
    EXPECT_TRUE(tunnel.OutboundConnectBlocked("198.51.100.7"));

    // The next stop tries again.
    EXPECT_TRUE(tunnel.Stop().success());
    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::DISCONNECTED);
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 0u);
    EXPECT_FALSE(tunnel.OutboundConnectBlocked("198.51.100.7"));
}

// The policy a loss installs: in force (its seven filters, blocking the world) or gone.
void ExpectFailClosedInForce(TunnelFixture& tunnel, bool inForce) {
    // For true, seven filters and a blocked outside connect are expected; for false, zero filters
    // and an open connect.
    EXPECT_EQ(tunnel.FailClosedFilterCount(), inForce ? 7u : 0u);
    EXPECT_EQ(tunnel.OutboundConnectBlocked("198.51.100.7"), inForce);
}

// The filters a loss left stay while their removal fails (at the end of the start and in its
// clean-up alike): the start is then no success, the engine tunnel is stopped, and the next stop or start
// removes them.
TEST(TunnelStatusTest, AStartThatCannotRemoveTheFailClosedFiltersIsNoSuccess) {
    // Each case begins with a loss. The direct case retries with a stop, and the stealth case
    // retries with a direct start.
    const struct {
        const char* what;
        bool stealth;
        bool retryByStart;  // else by a stop
    } cases[] = {
        {"direct, then a stop", false, false},
        {"stealth, then a start", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TunnelFixture tunnel;
        LoseTheTunnel(tunnel);
        // The star makes the fault hold on every call, so removal fails both at the end of the
        // start and in its clean-up. A single fault, as in the test above, lets the next attempt
        // succeed.
        tunnel.Root().InjectFault("FwpmFilterDeleteById0", "*");
        const orvelvpn::ConnectResponse response =
            tunnel.Start(c.stealth ? tunnel.StealthRequest() : tunnel.DirectRequest());
        EXPECT_FALSE(response.success());
        EXPECT_EQ(response.error_message(), "Unable to remove the fail-closed filters");
        const orvelvpn::StatusResponse status = tunnel.Status();
        EXPECT_EQ(status.current_state(), orvelvpn::ERROR);
        // No profile id is reported, the engine tunnel and relay are gone, and the stealth marker
        // and protected configuration are deleted. Only the filters remain.
        EXPECT_EQ(status.active_profile_id(), "");
        ExpectFailClosedInForce(tunnel, true);
        EXPECT_FALSE(tunnel.EngineTunnelRunning());
        EXPECT_EQ(tunnel.LiveRelayCount(), 0u);
        EXPECT_FALSE(tunnel.DataFileExists("active_stealth.txt"));
        EXPECT_FALSE(tunnel.DataFileExists("wg0.conf.dpapi"));

        // Deleting the faults folder ends every injected fault, so the retry below can remove the
        // filters.
        std::filesystem::remove_all(tunnel.Root().Path() / "faults");
        if (c.retryByStart) {
            EXPECT_TRUE(tunnel.Start(tunnel.DirectRequest()).success());
            EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::CONNECTED);
        } else {
            EXPECT_TRUE(tunnel.Stop().success());
            EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::DISCONNECTED);
        }
        ExpectFailClosedInForce(tunnel, false);
    }
}

// With the filters in place and the engine tunnel refusing to stop, the start keeps everything that
// describes the running tunnel, as a stop that cannot stop it does; a later stop clears it all.
TEST(TunnelStatusTest, AStartThatCanNeitherRemoveTheFiltersNorStopTheEngineLeavesBoth) {
    TunnelFixture tunnel;
    LoseTheTunnel(tunnel);
    // Both the filter removal and the engine stop fail here.
    tunnel.Root().InjectFault("FwpmFilterDeleteById0");
    engine_double::SetSwitch(tunnel.Root().Path(), "uninstall-ignore");
    engine_double::SetSwitch(tunnel.Root().Path(), "service-ignore-stop");
    const orvelvpn::ConnectResponse response = tunnel.Start(tunnel.DirectRequest());
    EXPECT_FALSE(response.success());
    EXPECT_EQ(response.error_message(), "Unable to remove the fail-closed filters");
    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::ERROR);
    EXPECT_TRUE(tunnel.EngineTunnelRunning());
    EXPECT_TRUE(tunnel.DataFileExists("wg0.conf.dpapi"));
    ExpectFailClosedInForce(tunnel, true);

    // With the ignore switches gone, one stop removes the engine tunnel, its configuration and the
    // filters together, ending in DISCONNECTED.
    for (const char* name : {"uninstall-ignore", "service-ignore-stop"}) {
        std::filesystem::remove(engine_double::SwitchFolder(tunnel.Root().Path()) / name);
    }
    EXPECT_TRUE(tunnel.Stop().success());
    EXPECT_FALSE(tunnel.EngineTunnelRunning());
    EXPECT_FALSE(tunnel.DataFileExists("wg0.conf.dpapi"));
    ExpectFailClosedInForce(tunnel, false);
    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::DISCONNECTED);
}

// A start that fails for its own reason and cannot remove the filters either leaves them blocking,
// in ERROR; the next stop removes them.
TEST(TunnelStatusTest, AFailedStartThatCannotRemoveTheFiltersLeavesThemForTheNextStop) {
    TunnelFixture tunnel;
    LoseTheTunnel(tunnel);
    tunnel.Root().InjectFault("CryptProtectData");
    // Two faults are injected, yet the error message names the protection failure, not the filter
    // failure.
    tunnel.Root().InjectFault("FwpmFilterDeleteById0");
    const orvelvpn::ConnectResponse response = tunnel.Start(tunnel.DirectRequest());
    EXPECT_EQ(response.error_message(), "Unable to protect tunnel configuration");
    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::ERROR);
    ExpectFailClosedInForce(tunnel, true);

    EXPECT_TRUE(tunnel.Stop().success());
    ExpectFailClosedInForce(tunnel, false);
    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::DISCONNECTED);
}

TEST(TunnelStatusTest, ARestartedServiceAdoptsTheRunningTunnel) {
    // A nullopt storedProfile leaves the file the start wrote, an empty string deletes it, and any
    // other text replaces it. The expected field holds the profile id Status should then report.
    struct Case {
        const char* what;
        std::optional<std::string> storedProfile;  // what active_profile.txt holds after the restart
        std::string expected;
    };
    for (const Case& c : {Case{"stored profile", std::nullopt, kProfileId}, Case{"missing file", "", ""},
                          Case{"invalid file", "bad profile\n", ""}}) {
        TunnelFixture tunnel;
        // The engine double reports 10 bytes in and 20 out, and the third value is not checked
        // here.
        engine_double::SetSwitch(tunnel.Root().Path(), "pipe-counters", "10 20 30");
        ASSERT_TRUE(tunnel.Start(tunnel.DirectRequest()).success());
        // The engine tunnel keeps running through the kill, so the new daemon has to find it.
        tunnel.KillAndRestartDaemon();
        if (c.storedProfile) {
            std::filesystem::remove(tunnel.Root().DataDirectory() / "active_profile.txt");
            if (!c.storedProfile->empty()) {
                std::ofstream(tunnel.Root().DataDirectory() / "active_profile.txt") << *c.storedProfile;
            }
        }
        // The start is refused, which shows the new daemon treats the running tunnel as its own.
        const orvelvpn::ConnectResponse refused = tunnel.Start(tunnel.DirectRequest());
        EXPECT_EQ(refused.error_message(), "A tunnel is already active") << c.what;

        const orvelvpn::StatusResponse status = tunnel.Status();
        EXPECT_EQ(status.current_state(), orvelvpn::CONNECTED) << c.what;
        // Only a stored file with a valid id restores the profile id. A deleted or invalid file
        // leaves the id empty, while state and counters are still reported.
        EXPECT_EQ(status.active_profile_id(), c.expected) << c.what;
        EXPECT_TRUE(status.has_stats()) << c.what;
        EXPECT_EQ(status.stats().bytes_in(), 10u) << c.what;
        EXPECT_EQ(status.stats().bytes_out(), 20u) << c.what;
    }
}

}  // namespace
