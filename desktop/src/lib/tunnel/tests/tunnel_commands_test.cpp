// The three commands against a stand-in of the service that keeps the bytes it received: the checks
// of vpn_connect with their texts and what each sends, the mapping of the replies, and the one call
// at a time. Runs in a network namespace of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/daemon_slot.h"
#include "lib/commands.h"
#include "orvelvpn.pb.h"
#include "platform/host/scoped_host_root.h"
#include "testing/command_runner.h"
#include "testing/standin_service.h"
#include "testing/token_file.h"

namespace orvel {
namespace {

using namespace std::chrono_literals;
using testing::Shown;

const std::string kToken(64, 'c');
const std::string kProfileId = "3f2b8c1e-9d4a-4b6e-8f00-123456789abc";
const std::string kConfiguration = "[Interface]\nPrivateKey = x\n[Peer]\nPublicKey = y\n";
const std::string kRelay = "wss://relay.example.com";

std::string Encoded(const google::protobuf::MessageLite& message) { return message.SerializeAsString(); }

orvelvpn::ConnectResponse Started(bool success, std::string error = "") {
    orvelvpn::ConnectResponse response;
    response.set_success(success);
    response.set_error_message(std::move(error));
    return response;
}

ConnectArguments Direct() {
    return ConnectArguments{kProfileId, SecretText(std::string(kConfiguration)), false, std::nullopt, std::nullopt};
}

ConnectArguments Stealth(std::optional<std::string> url, std::optional<std::string> prefix) {
    return ConnectArguments{kProfileId, SecretText(std::string(kConfiguration)), true, std::move(url),
                            std::move(prefix)};
}

class TunnelCommandsTest : public ::testing::Test {
public:
    TunnelCommandsTest() { testing::WriteIpcTokenFile(kToken); }

    // Every call answers `reply` (a started tunnel unless set otherwise).
    void Serve(testing::StandInReply reply = {.body = Encoded(Started(true))}) {
        service_.reset();
        service_ = std::make_unique<testing::StandInService>([reply](const testing::ReceivedCall&) { return reply; });
    }

    std::string Connect(ConnectArguments arguments) {
        return Shown(testing::Run(runtime_, vpn_connect(state_, std::move(arguments))));
    }
    std::string Status() { return Shown(testing::Run(runtime_, vpn_status(state_))); }
    std::string Disconnect() { return Shown(testing::Run(runtime_, vpn_disconnect(state_))); }

    std::vector<testing::ReceivedCall> Calls() { return service_->Calls(); }
    orvelvpn::ConnectRequest LastConnectRequest() {
        orvelvpn::ConnectRequest request;
        EXPECT_TRUE(request.ParseFromString(Calls().back().body));
        return request;
    }

    platform::host::ScopedHostRoot root_;
    Runtime runtime_{4, 1};
    AppState state_{std::make_shared<DaemonSlot>(), nullptr};
    std::unique_ptr<testing::StandInService> service_;
};

TEST_F(TunnelCommandsTest, ArgumentChecksAnswerInTheirOrderWithoutContactingTheService) {
    Serve();
    struct Case {
        const char* what;
        ConnectArguments arguments;
        const char* text;
    };
    ConnectArguments badBoth = Direct();
    badBoth.wireguardConfig = SecretText();
    badBoth.profileId = "nope";
    ConnectArguments badId = Direct();
    badId.profileId = "3F2B8C1E-9D4A-4B6E-8F00-123456789ABC";
    ConnectArguments tooLong = Direct();
    tooLong.wireguardConfig = SecretText(std::string(65537, 'x'));
    ConnectArguments accented = Direct();
    accented.wireguardConfig = SecretText(std::string(65535, 'x') + "\xC3\xA9");  // 65,536 characters, 65,537 bytes
    Case cases[] = {
        {"empty configuration and bad identifier", std::move(badBoth), "Configuration VPN invalide"},
        {"configuration over the limit", std::move(tooLong), "Configuration VPN invalide"},
        {"limit counted in bytes", std::move(accented), "Configuration VPN invalide"},
        {"upper-case identifier", std::move(badId), "Identifiant de profil invalide"},
        {"no URL, no prefix", Stealth(std::nullopt, std::nullopt), "Endpoint furtif manquant"},
        {"bad URL, no prefix", Stealth("ws://relay.example.com", std::nullopt), "Endpoint furtif invalide"},
        {"good URL, no prefix", Stealth(kRelay, std::nullopt), "Route furtive manquante"},
        {"good URL, bad prefix", Stealth(kRelay, "a/b"), "Route furtive invalide"},
    };
    for (Case& c : cases) EXPECT_EQ(Connect(std::move(c.arguments)), std::string("rejected: ") + c.text) << c.what;
    EXPECT_TRUE(Calls().empty());
}

TEST_F(TunnelCommandsTest, ConfigurationOfExactlyTheLimitIsSent) {
    Serve();
    ConnectArguments largest = Direct();
    largest.wireguardConfig = SecretText(std::string(65536, 'x'));
    EXPECT_EQ(Connect(std::move(largest)), "\"Tunnel WireGuard établi\"");
    EXPECT_EQ(LastConnectRequest().wireguard_config().size(), 65536u);
}

TEST_F(TunnelCommandsTest, StealthUrlChecks) {
    Serve();
    struct Case {
        std::string url;
        std::string sent;  // empty: refused with "Endpoint furtif invalide"
    };
    const std::string padded = kRelay + std::string(2048 - kRelay.size(), ' ');  // the parser ignores the spaces
    const Case cases[] = {
        {kRelay, kRelay},
        {kRelay + "/", kRelay},
        {"wss://relay.example.com:8443/", "wss://relay.example.com:8443"},
        {"wss://relay.example.com:443", "wss://relay.example.com:443"},
        {"WSS://Relay.EXAMPLE.com/", "WSS://Relay.EXAMPLE.com"},
        {"wss://203.0.113.9:8443", "wss://203.0.113.9:8443"},
        {"wss://0x7f.1/", "wss://0x7f.1"},
        {"wss://m\xC3\xBCnchen.example/", "wss://m\xC3\xBCnchen.example"},
        {" wss://relay.exa\tmple.com/ ", " wss://relay.exa\tmple.com/ "},
        {padded, padded},
        {padded + " ", ""},  // 2,049 bytes
        {"wss://[2001:db8::1]", ""},
        {"wss://[2001:db8::1]:8443/", ""},
        {"ws://relay.example.com", ""},
        {"https://relay.example.com", ""},
        {"wss://relay.example.com/path", ""},
        {"wss://relay.example.com///", ""},
        {"wss://relay.example.com?", ""},
        {"wss://relay.example.com/?a=1", ""},
        {"wss://relay.example.com#", ""},
        {"wss://relay.example.com/#top", ""},
        {"wss://user@relay.example.com", ""},
        {"wss://user:secret@relay.example.com", ""},
        {"wss://:secret@relay.example.com", ""},
        {"wss://relay.example.com./", ""},
        {"wss://" + std::string(250, 'a') + ".com", ""},  // host over 253 bytes
        {"not a url", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::size_t before = Calls().size();
        const std::string answer = Connect(Stealth(c.url, "orvel"));
        if (c.sent.empty()) {
            EXPECT_EQ(answer, "rejected: Endpoint furtif invalide") << c.url;
            EXPECT_EQ(Calls().size(), before) << c.url;
            continue;
        }
        EXPECT_EQ(answer, "\"Tunnel WireGuard établi\"") << c.url;
        ASSERT_EQ(Calls().size(), before + 1) << c.url;
        EXPECT_EQ(LastConnectRequest().stealth_url(), c.sent) << c.url;
    }
}

TEST_F(TunnelCommandsTest, StealthPathPrefixChecks) {
    Serve();
    struct Case {
        std::string prefix;
        std::string sent;  // empty: refused with "Route furtive invalide"
    };
    const std::string longest(64, 'a');
    const Case cases[] = {
        {"orvel", "orvel"},
        {"  orvel \t\r\n", "orvel"},
        {"\xC2\xA0orvel\xE3\x80\x80", "orvel"},  // no-break space, ideographic space
        {"A_b-9", "A_b-9"},
        {longest, longest},
        {" " + longest + "\xC2\xA0", longest},
        {longest + "a", ""},
        {"", ""},
        {"   ", ""},
        {"a/b", ""},
        {"a.b", ""},
        {"a b", ""},
        {"caf\xC3\xA9", ""},
        {"\xEF\xBB\xBForvel", ""},
    };
    for (const Case& c : cases) {
        const std::string answer = Connect(Stealth(kRelay, c.prefix));
        if (c.sent.empty()) {
            EXPECT_EQ(answer, "rejected: Route furtive invalide") << c.prefix;
            continue;
        }
        EXPECT_EQ(answer, "\"Tunnel WireGuard établi\"") << c.prefix;
        EXPECT_EQ(LastConnectRequest().stealth_path_prefix(), c.sent) << c.prefix;
    }
}

TEST_F(TunnelCommandsTest, RequestsOnTheWire) {
    Serve();
    ConnectArguments direct = Direct();
    direct.stealthUrl = "not a url at all";
    direct.stealthPathPrefix = std::string(100, '/');
    EXPECT_EQ(Connect(std::move(direct)), "\"Tunnel WireGuard établi\"");
    // Fields 1 and 2 only: no flag, no stealth text.
    const std::string direct_bytes =
        std::string("\x0A\x24", 2) + kProfileId + "\x12" + static_cast<char>(kConfiguration.size()) + kConfiguration;
    EXPECT_EQ(Calls().back().method, "/orvelvpn.DaemonControl/StartTunnel");
    EXPECT_EQ(Calls().back().body, direct_bytes);

    EXPECT_EQ(Connect(Stealth(kRelay + "/", " orvel ")), "\"Tunnel WireGuard établi\"");
    const std::string stealth_bytes = direct_bytes + std::string("\x18\x01\x40\x01\x4A", 5) +
                                      static_cast<char>(kRelay.size()) + kRelay + "\x52\x05orvel";
    EXPECT_EQ(Calls().back().body, stealth_bytes);

    Serve({.body = Encoded(orvelvpn::DisconnectResponse())});
    Disconnect();
    EXPECT_EQ(Calls().back().method, "/orvelvpn.DaemonControl/StopTunnel");
    EXPECT_EQ(Calls().back().body, "");  // force false: an empty message
    for (const auto& call : Calls()) {
        EXPECT_EQ(call.metadata.count("authorization"), 1u);
        EXPECT_EQ(call.metadata.find("authorization")->second, "Bearer " + kToken);
        // 65 s, in gRPC's own encoding of "grpc-timeout" as the server reads it back.
        EXPECT_GT(call.deadline, std::chrono::system_clock::now() + 60s);
    }
}

TEST_F(TunnelCommandsTest, RepliesAsThePageSeesThem) {
    struct Case {
        const char* what;
        std::string reply;
        std::string (TunnelCommandsTest::*command)();
        std::string answer;
    };
    auto status = [](int state, std::string profile, bool stats) {
        orvelvpn::StatusResponse response;
        response.set_current_state(static_cast<orvelvpn::TunnelState>(state));
        response.set_active_profile_id(std::move(profile));
        if (stats) {
            response.mutable_stats()->set_bytes_in(10);
            response.mutable_stats()->set_bytes_out(20);
        }
        return Encoded(response);
    };
    orvelvpn::DisconnectResponse stopped;
    stopped.set_success(true);
    const Case cases[] = {
        {"no fields", "", &TunnelCommandsTest::Status, R"({"state":"disconnected","active_profile_id":""})"},
        {"connecting", status(1, "", false), &TunnelCommandsTest::Status,
         R"({"state":"connecting","active_profile_id":""})"},
        {"connected with counters", status(2, kProfileId, true), &TunnelCommandsTest::Status,
         R"({"state":"connected","active_profile_id":")" + kProfileId + R"("})"},
        {"disconnecting", status(3, "", false), &TunnelCommandsTest::Status,
         R"({"state":"disconnecting","active_profile_id":""})"},
        {"error", status(4, "", false), &TunnelCommandsTest::Status, R"({"state":"error","active_profile_id":""})"},
        {"state 5", status(5, "", false), &TunnelCommandsTest::Status, R"({"state":"error","active_profile_id":""})"},
        {"state 99", status(99, "", false), &TunnelCommandsTest::Status, R"({"state":"error","active_profile_id":""})"},
        {"state -1", status(-1, "", false), &TunnelCommandsTest::Status, R"({"state":"error","active_profile_id":""})"},
        {"profile needing escapes", status(2, "a\"b\\", false), &TunnelCommandsTest::Status,
         R"({"state":"connected","active_profile_id":"a\"b\\"})"},
        {"stopped", Encoded(stopped), &TunnelCommandsTest::Disconnect, "\"Tunnel WireGuard arrêté\""},
        {"not stopped", "", &TunnelCommandsTest::Disconnect, "rejected: Failed to stop tunnel"},
    };
    for (const Case& c : cases) {
        Serve({.body = c.reply});
        EXPECT_EQ((this->*c.command)(), c.answer) << c.what;
    }

    const std::pair<orvelvpn::ConnectResponse, std::string> connects[] = {
        {Started(true, "ignored"), "\"Tunnel WireGuard établi\""},
        {Started(false, "A tunnel is already active"), "rejected: A tunnel is already active"},
        {Started(false, ""), "rejected: "},
    };
    for (const auto& [reply, answer] : connects) {
        Serve({.body = Encoded(reply)});
        EXPECT_EQ(Connect(Direct()), answer);
    }
}

TEST_F(TunnelCommandsTest, CallsReachTheServiceOneAtATime) {
    Serve({.body = std::string(), .delay = 20ms});
    std::vector<std::future<CommandResult>> answers;
    for (int i = 0; i < 20; ++i) answers.push_back(testing::Start(runtime_, vpn_status(state_)));
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(Shown(answer.get()), R"({"state":"disconnected","active_profile_id":""})");
    }
    EXPECT_EQ(Calls().size(), 20u);
    EXPECT_EQ(service_->MostConcurrentCalls(), 1);
}

TEST_F(TunnelCommandsTest, BadArgumentIsAnsweredWhileAnotherCommandHoldsTheSlot) {
    Serve({.body = std::string(), .delay = 2s});
    auto status = testing::Start(runtime_, vpn_status(state_));
    while (Calls().empty()) std::this_thread::sleep_for(5ms);  // the status call holds the slot now

    ConnectArguments bad = Direct();
    bad.profileId.clear();
    auto connect = testing::Start(runtime_, vpn_connect(state_, std::move(bad)));
    ASSERT_EQ(connect.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(Shown(connect.get()), "rejected: Identifiant de profil invalide");
    EXPECT_EQ(status.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(Shown(status.get()), R"({"state":"disconnected","active_profile_id":""})");
}

}  // namespace
}  // namespace orvel
