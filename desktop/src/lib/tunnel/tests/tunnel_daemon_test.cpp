// The three commands against the real daemon, under its host stand-in, with the engine and relay
// doubles beside it. Runs in a network namespace of its own.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_double_testing.h"
#include "ipc/daemon_slot.h"
#include "lib/commands.h"
#include "testing/command_runner.h"
#include "testing/token_file.h"
#include "tunnel_fixture.h"

namespace orvel {
namespace {

using namespace std::chrono_literals;
using testing::Shown;
using Clock = std::chrono::steady_clock;

const std::string kDisconnected = R"({"state":"disconnected","active_profile_id":"")"
                                  "}";
// kProfileId belongs to another file's start-up: read it only once tests run.
std::string Connected() { return R"({"state":"connected","active_profile_id":")" + kProfileId + "\"}"; }
const std::string kEstablished = "\"Tunnel WireGuard établi\"";
const std::string kStopped = "\"Tunnel WireGuard arrêté\"";
const std::string kConnectionFailed = "rejected: Connection failed: transport error";

ConnectArguments Direct() {
    return ConnectArguments{kProfileId, SecretText(std::string(kTunnelConfiguration)), false, std::nullopt,
                            std::nullopt};
}

class TunnelDaemonTest : public ::testing::Test {
public:
    std::string Status() { return Shown(testing::Run(runtime_, vpn_status(state_))); }
    std::string Connect(ConnectArguments arguments) {
        return Shown(testing::Run(runtime_, vpn_connect(state_, std::move(arguments))));
    }
    std::string Disconnect() { return Shown(testing::Run(runtime_, vpn_disconnect(state_))); }

protected:
    TunnelFixture tunnel_;
    Runtime runtime_{4, 1};
    AppState state_{std::make_shared<DaemonSlot>(), nullptr};
};

TEST_F(TunnelDaemonTest, ConnectStatusAndDisconnect) {
    EXPECT_EQ(Status(), kDisconnected);
    EXPECT_EQ(Connect(Direct()), kEstablished);
    EXPECT_EQ(Status(), Connected());
    EXPECT_EQ(Connect(Direct()), "rejected: A tunnel is already active");
    EXPECT_EQ(Disconnect(), kStopped);
    EXPECT_EQ(Status(), kDisconnected);

    ConnectArguments stealth{kProfileId, SecretText(std::string(kTunnelConfiguration)), true, "wss://127.0.0.1:8443/",
                             " orvel\xC2\xA0"};
    EXPECT_EQ(Connect(std::move(stealth)), kEstablished) << tunnel_.Daemon().Process().Stderr();
    EXPECT_EQ(tunnel_.LiveRelayCount(), 1u);
    EXPECT_EQ(Status(), Connected());
    EXPECT_EQ(Disconnect(), kStopped);

    ConnectArguments unusable = Direct();
    unusable.wireguardConfig = SecretText(std::string("[Interface]\n"));
    EXPECT_EQ(Connect(std::move(unusable)), "rejected: Invalid tunnel configuration");
}

TEST_F(TunnelDaemonTest, TokenFileVariants) {
    const std::string token = tunnel_.Daemon().Token();
    std::string upper = token;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        std::string content;
        std::string answer;
    };
    const std::string invalid = "rejected: Invalid daemon credential file";
    const Case cases[] = {
        {"as written", token, kDisconnected},
        {"CR LF after it", token + "\r\n", kDisconnected},
        {"spaces around it", "  " + token + "  ", kDisconnected},
        {"tabs around it", "\t" + token + "\t\t", kDisconnected},
        {"no-break spaces around it", "\xC2\xA0" + token + "\xC2\xA0", kDisconnected},
        {"byte-order mark", "\xEF\xBB\xBF" + token, invalid},
        {"upper case", upper, invalid},
        {"63 characters", token.substr(0, 63), invalid},
        {"65 characters", token + "a", invalid},
        {"empty", "", invalid},
        {"not UTF-8", token + "\xFF", "rejected: Failed to read IPC token: stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        testing::WriteIpcTokenFile(c.content);
        EXPECT_EQ(Status(), c.answer) << c.what;
    }
    std::filesystem::remove(testing::IpcTokenFile());
    EXPECT_EQ(Status(), "rejected: Failed to read IPC token: " + std::string(std::strerror(ENOENT)) + " (os error 2)");
}

TEST_F(TunnelDaemonTest, RestartedServiceNeedsNothingButTheNewTokenFile) {
    EXPECT_EQ(Status(), kDisconnected);
    const std::string before = tunnel_.Daemon().Token();
    tunnel_.KillAndRestartDaemon();
    const std::string after = tunnel_.Daemon().Token();
    ASSERT_NE(before, after);
    EXPECT_EQ(Status(), kDisconnected);  // the slot's old channel is simply replaced

    testing::WriteIpcTokenFile(before);  // a stale token
    EXPECT_EQ(
        Status().rfind(
            R"(rejected: gRPC error: status: Unauthenticated, message: "Invalid IPC credentials", details: [], metadata: )",
            0),
        0u);
    testing::WriteIpcTokenFile(after);
    EXPECT_EQ(Status(), kDisconnected);
}

TEST_F(TunnelDaemonTest, ServiceStoppedAnswersAtOnceWhateverTheTokenFile) {
    tunnel_.Daemon().Process().Signal(SIGKILL);
    tunnel_.Daemon().Process().WaitForExit();
    testing::WriteIpcTokenFile("not a token");  // reading it would answer another text
    const auto started = Clock::now();
    EXPECT_EQ(Status(), kConnectionFailed);
    EXPECT_EQ(Connect(Direct()), kConnectionFailed);
    EXPECT_EQ(Disconnect(), kConnectionFailed);
    EXPECT_LT(Clock::now() - started, 2s);

    ConnectArguments bad = Direct();
    bad.profileId = "profile";
    EXPECT_EQ(Connect(std::move(bad)), "rejected: Identifiant de profil invalide");
}

TEST_F(TunnelDaemonTest, StatusDuringASlowConnectAnswersAfterIt) {
    engine_double::SetSwitch(tunnel_.Root().Path(), "install-delay-ms", "1500");
    auto connect = testing::Start(runtime_, vpn_connect(state_, Direct()));
    std::this_thread::sleep_for(300ms);
    auto status = testing::Start(runtime_, vpn_status(state_));
    ASSERT_EQ(connect.wait_for(30s), std::future_status::ready);
    const CommandResult connected = connect.get();
    ASSERT_EQ(status.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(Shown(connected), kEstablished);
    EXPECT_EQ(Shown(status.get()), Connected());  // it reached the service only once the connect was done
}

TEST_F(TunnelDaemonTest, TwentyStatusCallsAtOnceAllResolve) {
    std::vector<std::future<CommandResult>> answers;
    for (int i = 0; i < 20; ++i) answers.push_back(testing::Start(runtime_, vpn_status(state_)));
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(Shown(answer.get()), kDisconnected);
    }
}

}  // namespace
}  // namespace orvel
