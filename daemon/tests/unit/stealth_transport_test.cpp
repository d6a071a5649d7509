// The stealth relay started and stopped for real: the relay double sits beside this test program as
// wstunnel.exe sits beside the service, routes go to the stand-in's table under a private host root.

#include "stealth_transport.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/host/route_table.h"
#include "platform/host/scoped_host_root.h"
#include "relay_double_testing.h"

namespace {

using namespace std::chrono_literals;
using platform::Ipv4Address;
using platform::RouteRow;

constexpr Ipv4Address kGateway = {192, 0, 2, 1};
constexpr std::uint32_t kInterfaceIndex = 7;
constexpr std::uint64_t kInterfaceLuid = 0x0006000007000000;  // an Ethernet interface
constexpr std::uint32_t kWireGuardPort = 51820;

struct Outcome {
    int port = 0;
    std::string out;
    std::string err;
};

Outcome StartCapturing(StealthTransport& transport, const std::string& url, std::uint32_t wireguardPort,
                       const std::string& prefix) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome outcome;
    outcome.port = transport.Start(url, wireguardPort, prefix);
    outcome.out = testing::internal::GetCapturedStdout();
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
}

class StealthTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(platform::host::AddDefaultRoute(kGateway, kInterfaceIndex, kInterfaceLuid), 0u);
        defaultRoute_ = Routes().at(0);
    }

    // The host route the transport pins to a relay server.
    static RouteRow Pinned(Ipv4Address server) {
        RouteRow row;
        platform::InitializeRouteRow(row);
        row.interfaceLuid = kInterfaceLuid;
        row.interfaceIndex = kInterfaceIndex;
        row.destinationPrefix = {{server, 0}, 32};
        row.nextHop.address = kGateway;
        row.sitePrefixLength = 32;
        row.metric = 0;
        row.protocol = 3;
        return row;
    }

    static std::vector<RouteRow> Routes() { return platform::host::ReadRouteTable().value_or(std::vector<RouteRow>{}); }
    std::vector<relay_double::Run> Runs() const { return relay_double::Runs(root_.Path()); }

    platform::host::ScopedHostRoot root_;
    RouteRow defaultRoute_;
};

TEST_F(StealthTransportTest, StartsTheRelayBehindAPinnedRouteAndStopsIt) {
    StealthTransport transport;
    const Outcome started = StartCapturing(transport, "wss://localhost:8443", kWireGuardPort, "edge_7-a");
    ASSERT_GT(started.port, 0) << started.err;
    EXPECT_EQ(started.out, "[Stealth] TLS/WebSocket relay ready\n");
    EXPECT_EQ(started.err, "");
    EXPECT_TRUE(transport.IsRunning());
    EXPECT_EQ(Routes(), (std::vector<RouteRow>{defaultRoute_, Pinned({127, 0, 0, 1})}));

    // What the relay got: the resolved address in the URL, the name for TLS and the Host header.
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].arguments, relay_double::ServiceArguments(started.port, kWireGuardPort, "edge_7-a", "localhost",
                                                                "wss://127.0.0.1:8443"));

    transport.Stop();
    EXPECT_FALSE(transport.IsRunning());
    EXPECT_TRUE(relay_double::WaitUntilEnded(runs[0].pid, 5s));
    EXPECT_EQ(Routes(), std::vector<RouteRow>{defaultRoute_});
    transport.Stop();  // harmless once idle
}

TEST_F(StealthTransportTest, InvalidRequestsStartNothingAndSayNothing) {
    struct Case {
        std::string url;
        std::uint32_t wireguardPort;
        std::string prefix;
    };
    for (const Case& c : {
             Case{"wss://203.0.113.9/", kWireGuardPort, "p"},
             Case{"ws://203.0.113.9", kWireGuardPort, "p"},
             Case{"wss://203.0.113.9", 0, "p"},
             Case{"wss://203.0.113.9", 65536, "p"},
             Case{"wss://203.0.113.9", kWireGuardPort, ""},
             Case{"wss://203.0.113.9", kWireGuardPort, std::string(65, 'p')},
             Case{"wss://203.0.113.9", kWireGuardPort, "a/b"},
             Case{"wss://203.0.113.9", kWireGuardPort, "a.b"},
         }) {
        StealthTransport transport;
        const Outcome outcome = StartCapturing(transport, c.url, c.wireguardPort, c.prefix);
        EXPECT_EQ(outcome.port, -1) << c.url << ' ' << c.wireguardPort << ' ' << c.prefix;
        EXPECT_EQ(outcome.out + outcome.err, "") << c.url << ' ' << c.wireguardPort << ' ' << c.prefix;
    }
    EXPECT_TRUE(Runs().empty());
    EXPECT_EQ(Routes(), std::vector<RouteRow>{defaultRoute_});
}

TEST_F(StealthTransportTest, AHostRouteThatExistedIsUsedAndLeftInPlace) {
    ASSERT_EQ(platform::AddRoute(Pinned({203, 0, 113, 9})), 0u);
    StealthTransport transport;
    const Outcome started = StartCapturing(transport, "wss://203.0.113.9", kWireGuardPort, std::string(64, 'p'));
    ASSERT_GT(started.port, 0) << started.err;
    transport.Stop();
    EXPECT_EQ(Routes(), (std::vector<RouteRow>{defaultRoute_, Pinned({203, 0, 113, 9})}));
}

TEST_F(StealthTransportTest, ARelayThatDoesNotListenFailsTheStart) {
    std::size_t started = 0;
    for (const char* behaviour : {"exit-at-once", "never-bind"}) {
        relay_double::SetSwitch(root_.Path(), behaviour);
        StealthTransport transport;
        const Outcome outcome = StartCapturing(transport, "wss://203.0.113.9", kWireGuardPort, "p");
        std::filesystem::remove(relay_double::SwitchFolder(root_.Path()) / behaviour);
        EXPECT_EQ(outcome.port, -1) << behaviour;
        EXPECT_EQ(outcome.out, "") << behaviour;
        EXPECT_EQ(outcome.err, "[Stealth] local UDP relay failed to start\n") << behaviour;
        EXPECT_FALSE(transport.IsRunning()) << behaviour;
        const auto runs = Runs();
        ASSERT_EQ(runs.size(), ++started) << behaviour;
        EXPECT_TRUE(relay_double::WaitUntilEnded(runs.back().pid, 5s)) << behaviour;
        EXPECT_EQ(Routes(), std::vector<RouteRow>{defaultRoute_}) << behaviour;
    }
}

TEST_F(StealthTransportTest, ASecondStartEndsTheFirstRelayAndItsRouteBeforeAnythingElse) {
    StealthTransport transport;
    ASSERT_GT(StartCapturing(transport, "wss://203.0.113.9", kWireGuardPort, "p").port, 0);
    const Outcome second = StartCapturing(transport, "wss://198.51.100.7:8443", kWireGuardPort, "p");
    ASSERT_GT(second.port, 0) << second.err;
    auto runs = Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(relay_double::HasEnded(runs[0].pid));
    EXPECT_FALSE(relay_double::HasEnded(runs[1].pid));
    EXPECT_EQ(Routes(), (std::vector<RouteRow>{defaultRoute_, Pinned({198, 51, 100, 7})}));

    // Even a request refused on sight ends the running relay first.
    EXPECT_EQ(StartCapturing(transport, "not a URL", kWireGuardPort, "p").port, -1);
    EXPECT_TRUE(relay_double::HasEnded(runs[1].pid));
    EXPECT_FALSE(transport.IsRunning());
    EXPECT_EQ(Routes(), std::vector<RouteRow>{defaultRoute_});
}

TEST_F(StealthTransportTest, ALostRelayIsSeenAndItsRouteStaysUntilStop) {
    relay_double::SetSwitch(root_.Path(), "exit-after-ms", "200");
    StealthTransport transport;
    ASSERT_GT(StartCapturing(transport, "wss://203.0.113.9", kWireGuardPort, "p").port, 0);
    for (int i = 0; i < 500 && transport.IsRunning(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(transport.IsRunning());
    EXPECT_EQ(Routes().size(), 2u);
    transport.Stop();
    EXPECT_EQ(Routes(), std::vector<RouteRow>{defaultRoute_});
}

TEST_F(StealthTransportTest, EveryFailureBeforeTheRelayListensLeavesNothingBehind) {
    constexpr const char* kUnavailable = "[Stealth] wstunnel engine is unavailable\n";
    constexpr const char* kNoRoute = "[Stealth] unable to pin transport route\n";
    struct Case {
        const char* what;
        const char* fault;  // injected before the transport is made
        std::string url;
        const char* err;
    };
    for (const Case& c : {
             Case{"own folder unknown", "GetModuleFileNameW", "wss://203.0.113.9", kUnavailable},
             Case{"relay status unknown", "GetFileAttributesW", "wss://203.0.113.9", kUnavailable},
             Case{"sockets unavailable", "WSAStartup", "wss://203.0.113.9", kNoRoute},
             Case{"name unknown", nullptr, "wss://does-not-exist.invalid", kNoRoute},
             Case{"no best route", "GetBestRoute2", "wss://203.0.113.9", kNoRoute},
             Case{"route refused", "CreateIpForwardEntry2", "wss://203.0.113.9", kNoRoute},
             Case{"no local port", "bind", "wss://203.0.113.9", ""},
             Case{"address text failed", "inet_ntop", "wss://203.0.113.9", ""},
             Case{"process not created", "CreateProcessW", "wss://203.0.113.9", ""},
             Case{"no job", "SetInformationJobObject", "wss://203.0.113.9", ""},
             Case{"not placed in the job", "AssignProcessToJobObject", "wss://203.0.113.9", ""},
             Case{"not resumed", "ResumeThread", "wss://203.0.113.9", ""},
         }) {
        if (c.fault != nullptr) platform::InjectFault(c.fault);
        StealthTransport transport;
        const Outcome outcome = StartCapturing(transport, c.url, kWireGuardPort, "p");
        platform::ClearInjectedFaults();
        EXPECT_EQ(outcome.port, -1) << c.what;
        EXPECT_EQ(outcome.out, "") << c.what;
        EXPECT_EQ(outcome.err, c.err) << c.what;
        EXPECT_FALSE(transport.IsRunning()) << c.what;
        EXPECT_EQ(Routes(), std::vector<RouteRow>{defaultRoute_}) << c.what;
    }
    // A relay created but never let run never reached its own code.
    EXPECT_TRUE(Runs().empty());

    ASSERT_EQ(platform::DeleteRoute(defaultRoute_), 0u);
    StealthTransport transport;
    const Outcome outcome = StartCapturing(transport, "wss://203.0.113.9", kWireGuardPort, "p");
    EXPECT_EQ(outcome.port, -1);
    EXPECT_EQ(outcome.err, kNoRoute) << "no default route";
}

TEST_F(StealthTransportTest, ADaemonKilledWhileARelayRunsLeavesNoRelay) {
    relay_double::SpawnedProgram holder(STEALTH_RELAY_HOLDER_PATH,
                                        {"wss://203.0.113.9", std::to_string(kWireGuardPort), "p"});
    ASSERT_TRUE(holder.WaitForOutput("relay port ", 15s)) << holder.Stdout();
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u) << holder.Stdout();
    ASSERT_FALSE(relay_double::HasEnded(runs[0].pid));

    holder.Signal(SIGKILL);
    EXPECT_EQ(holder.WaitForExit(5s), 128 + SIGKILL);
    EXPECT_TRUE(relay_double::WaitUntilEnded(runs[0].pid, 5s));
    // Without its destructor nobody deleted the pinned route: it stays, as it would on Windows.
    EXPECT_EQ(Routes(), (std::vector<RouteRow>{defaultRoute_, Pinned({203, 0, 113, 9})}));
}

}  // namespace
