// StartTunnel through the real daemon: refusals, a direct start, and the failures after the checks.

#include <gtest/gtest.h>

#include <future>

#include "engine_double_testing.h"
#include "platform/data_protection.h"
#include "relay_double_testing.h"
#include "tunnel_fixture.h"

namespace {

constexpr const char* kAdminOnly = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";

void ExpectCleanFailure(TunnelFixture& tunnel, const std::string& text) {
    const orvelvpn::StatusResponse status = tunnel.Status();
    EXPECT_EQ(status.current_state(), orvelvpn::ERROR) << text;
    EXPECT_EQ(status.active_profile_id(), "") << text;
    EXPECT_FALSE(tunnel.DataFileExists("active_stealth.txt")) << text;
    EXPECT_FALSE(tunnel.DataFileExists("active_profile.txt")) << text;
    EXPECT_EQ(tunnel.FailClosedFilterCount(), 0u) << text;
    EXPECT_EQ(tunnel.LiveRelayCount(), 0u) << text;
    EXPECT_EQ(tunnel.PinnedRouteCount(), 0u) << text;
}

void WaitForInstallCommand(TunnelFixture& tunnel) {
    for (int i = 0; i < 1000 && engine_double::CountCalls(tunnel.Root().Path(), "/installtunnelservice") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(engine_double::CountCalls(tunnel.Root().Path(), "/installtunnelservice"), 1u);
}

TEST(TunnelStartTest, EarlyRefusalsChangeNothing) {
    TunnelFixture tunnel;
    struct Case {
        const char* what;
        std::function<void(orvelvpn::ConnectRequest&)> change;
        const char* text;
    };
    const Case cases[] = {
        {"65-character profile", [](auto& r) { r.set_profile_id(std::string(65, 'p')); },
         "Invalid tunnel configuration"},
        {"profile with a space", [](auto& r) { r.set_profile_id("my profile"); }, "Invalid tunnel configuration"},
        {"non-ASCII profile", [](auto& r) { r.set_profile_id("caf\xC3\xA9"); }, "Invalid tunnel configuration"},
        {"empty profile", [](auto& r) { r.set_profile_id(""); }, "Invalid tunnel configuration"},
        {"configuration with a hook", [](auto& r) { r.set_wireguard_config(kTunnelConfiguration + "PostUp = calc\n"); },
         "Invalid tunnel configuration"},
        {"empty configuration", [](auto& r) { r.set_wireguard_config(""); }, "Invalid tunnel configuration"},
        {"stealth without the guard", [](auto& r) { r.set_legacy_obfuscation_guard(false); },
         "Inconsistent stealth transport request"},
        {"guard without stealth", [](auto& r) { r.set_use_stealth(false); }, "Inconsistent stealth transport request"},
    };
    // A marker left from earlier shows that a refusal cleans up nothing either.
    ASSERT_TRUE(std::filesystem::exists(tunnel.Root().DataDirectory()));
    std::ofstream(tunnel.Root().DataDirectory() / "active_stealth.txt") << "1";
    for (const Case& c : cases) {
        orvelvpn::ConnectRequest request = tunnel.StealthRequest();
        c.change(request);
        const orvelvpn::ConnectResponse response = tunnel.Start(request);
        EXPECT_FALSE(response.success()) << c.what;
        EXPECT_EQ(response.error_message(), c.text) << c.what;
        EXPECT_EQ(engine_double::Calls(tunnel.Root().Path()).size(), 0u) << c.what;
        EXPECT_TRUE(relay_double::Runs(tunnel.Root().Path()).empty()) << c.what;
        EXPECT_TRUE(tunnel.DataFileExists("active_stealth.txt")) << c.what;
        EXPECT_FALSE(tunnel.DataFileExists("wg0.conf.dpapi")) << c.what;
    }
    // Marker present, no engine tunnel, DISCONNECTED: the status call clears the marker, nothing else.
    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::DISCONNECTED);
}

TEST(TunnelStartTest, DirectStartStoresProtectedConfigurationAndProfile) {
    TunnelFixture tunnel;
    std::ofstream(tunnel.Root().DataDirectory() / "active_stealth.txt") << "1";  // left by an earlier run

    const orvelvpn::ConnectResponse response = tunnel.Start(tunnel.DirectRequest());
    ASSERT_TRUE(response.success()) << Describe(response) << tunnel.Daemon().Process().Stderr();
    EXPECT_EQ(response.error_message(), "");
    EXPECT_TRUE(tunnel.EngineTunnelRunning());

    // The engine got the configuration unchanged, through data protection only.
    EXPECT_EQ(tunnel.InstalledConfiguration(), kTunnelConfiguration);
    const std::string stored = tunnel.DataFile("wg0.conf.dpapi");
    EXPECT_EQ(stored.find("PrivateKey"), std::string::npos);
    std::wstring description;
    auto plain = platform::UnprotectData(stored, &description);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, kTunnelConfiguration);
    EXPECT_EQ(description, L"wg0");
    EXPECT_EQ(tunnel.DataFileDacl("wg0.conf.dpapi"), kAdminOnly);

    EXPECT_EQ(tunnel.DataFile("active_profile.txt"), kProfileId);
    EXPECT_EQ(tunnel.DataFileDacl("active_profile.txt"), kAdminOnly);
    EXPECT_FALSE(tunnel.DataFileExists("active_stealth.txt"));
    EXPECT_TRUE(relay_double::Runs(tunnel.Root().Path()).empty());

    const auto calls = engine_double::Calls(tunnel.Root().Path());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0],
              (std::vector<std::string>{"/installtunnelservice", "C:\\ProgramData\\OrvelVPN\\wg0.conf.dpapi"}));
    EXPECT_EQ(engine_double::CountCalls(tunnel.Root().Path(), "/installtunnelservice"), 1u);
    EXPECT_EQ(engine_double::CountCalls(tunnel.Root().Path(), "/uninstalltunnelservice"), 0u);

    // A second start while the engine tunnel runs is refused.
    const orvelvpn::ConnectResponse again = tunnel.Start(tunnel.DirectRequest());
    EXPECT_EQ(again.error_message(), "A tunnel is already active");
}

TEST(TunnelStartTest, StatusCarriesTheEngineCounters) {
    struct Case {
        const char* counters;  // as the engine double answers them; empty: the pipe cannot be opened
        bool statsPresent;
        std::uint64_t in;
        std::uint64_t out;
    };
    for (const Case& c : {Case{"123 456 789", true, 123, 456}, Case{"0 0 0", true, 0, 0}, Case{"", false, 0, 0}}) {
        TunnelFixture tunnel;
        if (*c.counters != '\0') engine_double::SetSwitch(tunnel.Root().Path(), "pipe-counters", c.counters);
        ASSERT_TRUE(tunnel.Start(tunnel.DirectRequest()).success());
        if (*c.counters == '\0') tunnel.Root().InjectFault("CreateFileA", "*");
        const orvelvpn::StatusResponse status = tunnel.Status();
        EXPECT_EQ(status.current_state(), orvelvpn::CONNECTED) << c.counters;
        EXPECT_EQ(status.active_profile_id(), kProfileId) << c.counters;
        EXPECT_EQ(status.has_stats(), c.statsPresent) << c.counters;
        EXPECT_EQ(status.stats().bytes_in(), c.in) << c.counters;
        EXPECT_EQ(status.stats().bytes_out(), c.out) << c.counters;
        std::filesystem::remove_all(tunnel.Root().Path() / "faults");
    }
}

TEST(TunnelStartTest, FailuresAfterTheChecksCleanUpAndAnswerTheirText) {
    struct Case {
        const char* what;
        std::function<void(TunnelFixture&)> arrange;
        bool stealth;
        const char* text;
        bool engineUninstalled;
    };
    const Case cases[] = {
        {"endpoint without a port", [](TunnelFixture&) {}, true, "Unable to read the WireGuard endpoint", false},
        {"protection fails", [](TunnelFixture& t) { t.Root().InjectFault("CryptProtectData"); }, false,
         "Unable to protect tunnel configuration", false},
        {"configuration file cannot be written", [](TunnelFixture& t) { t.Root().InjectFault("WriteFile"); }, false,
         "Unable to store tunnel configuration", false},
        {"data directory's list cannot be set",
         [](TunnelFixture& t) { t.Root().InjectFault("SetKernelObjectSecurity"); }, false,
         "Unable to store tunnel configuration", false},
        {"marker cannot be written", [](TunnelFixture& t) { t.Root().InjectFault("CreateFileA"); }, true,
         "Unable to persist stealth transport state", false},
        {"install command fails",
         [](TunnelFixture& t) { engine_double::SetSwitch(t.Root().Path(), "install-exit-code", "1"); }, false,
         "WireGuard engine failed to start", true},
        {"engine status query fails", [](TunnelFixture& t) { t.Root().InjectFault("GetFileAttributesA"); }, false,
         "WireGuard engine is unavailable", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TunnelFixture tunnel;
        c.arrange(tunnel);
        orvelvpn::ConnectRequest request = c.stealth ? tunnel.StealthRequest() : tunnel.DirectRequest();
        if (std::string(c.what) == "endpoint without a port") {
            std::string text = kTunnelConfiguration;
            text.replace(text.find("203.0.113.5:51820"), 17, "203.0.113.5");
            request.set_wireguard_config(text);
        }
        const orvelvpn::ConnectResponse response = tunnel.Start(request);
        EXPECT_FALSE(response.success());
        EXPECT_EQ(response.error_message(), c.text) << tunnel.Daemon().Process().Stderr();
        EXPECT_FALSE(tunnel.DataFileExists("wg0.conf.dpapi"));
        EXPECT_FALSE(tunnel.EngineTunnelRunning());
        EXPECT_EQ(engine_double::CountCalls(tunnel.Root().Path(), "/uninstalltunnelservice"),
                  c.engineUninstalled ? 1u : 0u);
        std::filesystem::remove_all(tunnel.Root().Path() / "faults");
        ExpectCleanFailure(tunnel, c.text);
    }
}

TEST(TunnelStartTest, EngineAbsentOrNeverRunning) {
    {
        TunnelFixture tunnel(TunnelFixture::Doubles{.engine = false, .relay = true});
        const orvelvpn::ConnectResponse response = tunnel.Start(tunnel.DirectRequest());
        EXPECT_EQ(response.error_message(), "WireGuard engine is unavailable");
        EXPECT_FALSE(tunnel.DataFileExists("wg0.conf.dpapi"));
        ExpectCleanFailure(tunnel, response.error_message());
    }
    {
        TunnelFixture tunnel;
        engine_double::SetSwitch(tunnel.Root().Path(), "service-start-pending");
        const auto started = std::chrono::steady_clock::now();
        const orvelvpn::ConnectResponse response = tunnel.Start(tunnel.DirectRequest());
        EXPECT_EQ(response.error_message(), "WireGuard engine failed to start");
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(9)) << "40 checks, 250 ms apart";
        EXPECT_EQ(engine_double::CountCalls(tunnel.Root().Path(), "/uninstalltunnelservice"), 1u);
        EXPECT_FALSE(tunnel.DataFileExists("wg0.conf.dpapi"));
        ExpectCleanFailure(tunnel, response.error_message());
    }
}

TEST(TunnelStartTest, StatusWaitsForAStartInProgressAndNeverSeesItsMiddle) {
    TunnelFixture tunnel;
    engine_double::SetSwitch(tunnel.Root().Path(), "install-delay-ms", "1500");
    auto start = std::async(std::launch::async, [&] { return tunnel.Start(tunnel.DirectRequest()); });
    // Once the install command runs, the start holds the tunnel mutex in CONNECTING.
    WaitForInstallCommand(tunnel);
    const orvelvpn::StatusResponse status = tunnel.Status();
    EXPECT_EQ(status.current_state(), orvelvpn::CONNECTED) << "the status call waited for the start to end";
    EXPECT_EQ(status.active_profile_id(), kProfileId);
    EXPECT_TRUE(start.get().success());
}

}  // namespace
