// Engine control against the real engine double beside this test program, under a private host root.

#include "engine_control.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "engine_double_testing.h"
#include "path_text.h"
#include "pipe_squatter.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/host/host_root.h"
#include "platform/host/scoped_host_root.h"
#include "platform/host/service_manager.h"
#include "platform/service_control.h"
#include "protected_storage.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::host::ToWindowsPath;

const std::string kProbe = ToWindowsPath(CHILD_PROBE_PATH);

class EngineControl : public ::testing::Test {
protected:
    ~EngineControl() override {
        platform::host::KillAllServiceProcesses(root_.Path());
        // The tunnel service's process writes only there: a sanitizer report would otherwise go unseen.
        std::error_code ignored;
        for (const auto& service : std::filesystem::directory_iterator(root_.Path() / "state/services", ignored)) {
            std::ifstream in(service.path() / "output");
            const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (output.find("Sanitizer") != std::string::npos || output.find("runtime error") != std::string::npos) {
                ADD_FAILURE() << "the tunnel service reported:\n" << output;
            }
        }
    }

    void SetSwitch(const std::string& name, std::string_view value = "1") {
        engine_double::SetSwitch(root_.Path(), name, value);
    }

    // What the service does to start a tunnel: the protected configuration, then the install command.
    bool InstallTunnel() {
        auto blob = platform::ProtectData("[Interface]\nPrivateKey = x\n", L"wg0");
        if (!blob || !platform::CreateDirectories(kDataDirectory) ||
            !WriteProtectedFile(TunnelConfigPath(), *blob, false))
            return false;
        return RunProcessHidden(EngineInstallCommand(ExecutableDirectory() + kEngineProgramFile), 40'000);
    }

    // The tunnel service as the service manager reports it; none when it is missing.
    std::optional<platform::ServiceStatusProcess> TunnelServiceStatus() {
        const auto manager = platform::OpenServiceManager(platform::kScManagerConnect);
        const auto service =
            platform::OpenServiceWithAccess(manager, kEngineServiceName, platform::kServiceQueryStatus);
        if (!service) return std::nullopt;
        return platform::QueryServiceStatusProcess(service);
    }

    std::uint32_t TunnelServiceState() {
        const auto status = TunnelServiceStatus();
        return status ? status->status.currentState : 0;
    }

    bool WaitForTunnelState(std::uint32_t state) {
        for (int i = 0; i < 1000; ++i) {
            if (TunnelServiceState() == state) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    bool TunnelServiceExists() { return std::filesystem::exists(engine_double::TunnelServiceRecord(root_.Path())); }

    // A stopped service marked for deletion goes once its process has ended, a moment after the stop;
    // the stand-in notices that when the service is next asked about.
    bool WaitUntilTunnelServiceGone() {
        for (int i = 0; i < 500 && (TunnelServiceState() != 0 || TunnelServiceExists()); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return !TunnelServiceExists();
    }

    // The exit codes the stand-in published for the ended processes of a program.
    std::vector<std::uint32_t> ExitCodesOf(const std::string& program) {
        std::vector<std::uint32_t> codes;
        std::ifstream in(root_.Path() / "state/processes/ended");
        std::string pid;
        std::uint32_t code = 0;
        std::string path;
        while (in >> pid >> code && std::getline(in >> std::ws, path)) {
            if (path == program) codes.push_back(code);
        }
        return codes;
    }

    platform::host::ScopedHostRoot root_;
};

TEST_F(EngineControl, RunProcessHiddenIsTrueOnlyForAProgramThatEndsWithZeroInTime) {
    struct Case {
        std::string arguments;
        std::uint32_t timeout;
        bool result;
    };
    const Case cases[] = {
        {"exit 0", 10'000, true},
        {"exit 1", 10'000, false},
        {"exit 255", 10'000, false},
        {"sleep 100 0", 10'000, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunProcessHidden("\"" + kProbe + "\" " + c.arguments, c.timeout), c.result) << c.arguments;
    }
    EXPECT_FALSE(RunProcessHidden("\"" + ToWindowsPath(root_.Path() / "missing.exe") + "\" /x", 10'000));
    EXPECT_FALSE(RunProcessHidden("", 10'000));
}

TEST_F(EngineControl, AProgramThatOutlivesItsTimeOutIsEndedWithExitCode1460) {
    const auto started = Clock::now();
    EXPECT_FALSE(RunProcessHidden("\"" + kProbe + "\" sleep 60000", 300));
    EXPECT_LT(Clock::now() - started, 30s);  // it did not wait for the program
    EXPECT_EQ(ExitCodesOf(CHILD_PROBE_PATH), std::vector<std::uint32_t>{1460});
}

TEST_F(EngineControl, TheTunnelServiceCountsAsRunningOnlyInTheRunningState) {
    // Both queries tell the same, and the second names the running service's process.
    auto expectNotRunning = [](const char* what) {
        EXPECT_FALSE(IsTunnelServiceRunning()) << what;
        EXPECT_EQ(RunningTunnelServiceProcess(), std::nullopt) << what;
    };
    expectNotRunning("missing");
    SetSwitch("service-start-pending");
    ASSERT_TRUE(InstallTunnel());
    ASSERT_TRUE(WaitForTunnelState(platform::kServiceStartPending));
    expectNotRunning("start pending");
    platform::host::KillAllServiceProcesses(root_.Path());
    ASSERT_TRUE(WaitForTunnelState(platform::kServiceStopped));
    expectNotRunning("stopped");

    std::filesystem::remove(engine_double::SwitchFolder(root_.Path()) / "service-start-pending");
    ASSERT_TRUE(InstallTunnel());  // over the stopped one
    ASSERT_TRUE(WaitForTunnelState(platform::kServiceRunning));
    EXPECT_TRUE(IsTunnelServiceRunning());
    const auto process = RunningTunnelServiceProcess();
    ASSERT_TRUE(process);
    EXPECT_EQ(*process, TunnelServiceStatus()->processId);
    EXPECT_NE(*process, 0u);
    platform::InjectFault("QueryServiceStatusEx", 2);  // once for each query
    expectNotRunning("the service manager cannot be asked");
}

TEST_F(EngineControl, AnInstallTheEngineRefusesOrThatHangsFails) {
    SetSwitch("install-exit-code", "3");
    EXPECT_FALSE(InstallTunnel());
    EXPECT_FALSE(IsTunnelServiceRunning());
    std::filesystem::remove(engine_double::SwitchFolder(root_.Path()) / "install-exit-code");
    SetSwitch("install-hang");
    EXPECT_FALSE(RunProcessHidden(EngineInstallCommand(ExecutableDirectory() + kEngineProgramFile), 300));
}

TEST_F(EngineControl, StoppingAMissingTunnelServiceRunsTheUninstallAndSucceeds) {
    EXPECT_TRUE(StopTunnelService());
    const auto calls = engine_double::Calls(root_.Path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"/uninstalltunnelservice", "wg0"}));
}

TEST_F(EngineControl, StoppingARunningTunnelServiceRemovesItAndItsPipe) {
    ASSERT_TRUE(InstallTunnel());
    ASSERT_TRUE(WaitForTunnelState(platform::kServiceRunning));
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    ASSERT_TRUE(QueryTunnelStats(received, sent));

    EXPECT_TRUE(StopTunnelService());
    EXPECT_FALSE(IsTunnelServiceRunning());
    EXPECT_TRUE(WaitUntilTunnelServiceGone());
    EXPECT_FALSE(QueryTunnelStats(received, sent));
}

TEST_F(EngineControl, AServiceLeftStopPendingByTheUninstallCountsAsStopped) {
    SetSwitch("service-stop-pending");
    ASSERT_TRUE(InstallTunnel());
    ASSERT_TRUE(WaitForTunnelState(platform::kServiceRunning));
    EXPECT_TRUE(StopTunnelService());
    EXPECT_EQ(TunnelServiceState(), platform::kServiceStopPending);
    EXPECT_EQ(engine_double::CountCalls(root_.Path(), "/uninstalltunnelservice"), 1u);
}

TEST_F(EngineControl, AServiceThatKeepsRunningAfterTheStopIsPolledThenMarkedForDeletion) {
    SetSwitch("service-ignore-stop");
    SetSwitch("uninstall-ignore");
    ASSERT_TRUE(InstallTunnel());
    ASSERT_TRUE(WaitForTunnelState(platform::kServiceRunning));
    const auto started = Clock::now();
    EXPECT_FALSE(StopTunnelService());
    EXPECT_GE(Clock::now() - started, 5s);  // 20 polls 250 ms apart
    EXPECT_TRUE(IsTunnelServiceRunning());
    EXPECT_TRUE(std::filesystem::exists(engine_double::TunnelServiceRecord(root_.Path()) / "deleted"));
    // Deleted for good once its process is gone.
    platform::host::KillAllServiceProcesses(root_.Path());
    EXPECT_TRUE(WaitUntilTunnelServiceGone());
}

TEST_F(EngineControl, UninstallTunnelServiceRunsTheUninstallCommand) {
    ASSERT_TRUE(InstallTunnel());
    ASSERT_TRUE(WaitForTunnelState(platform::kServiceRunning));
    UninstallTunnelService();
    EXPECT_FALSE(IsTunnelServiceRunning());
    EXPECT_EQ(engine_double::CountCalls(root_.Path(), "/uninstalltunnelservice"), 1u);
}

TEST_F(EngineControl, WithoutATunnelTheStatsAreLeftUntouched) {
    std::uint64_t received = 7;
    std::uint64_t sent = 8;
    std::uint64_t handshake = 9;
    EXPECT_FALSE(QueryTunnelStats(received, sent, &handshake));
    EXPECT_EQ(received, 7u);
    EXPECT_EQ(sent, 8u);
    EXPECT_EQ(handshake, 9u);
}

TEST_F(EngineControl, APipeServedByAnyoneButTheEnginesTunnelServiceIsNotAsked) {
    const std::string answer = "rx_bytes=5\ntx_bytes=6\nlast_handshake_time_sec=7\n\n";
    auto expectRefused = [](const char* what) {
        std::uint64_t received = 1;
        std::uint64_t sent = 2;
        std::uint64_t handshake = 3;
        EXPECT_FALSE(QueryTunnelStats(received, sent, &handshake)) << what;
        EXPECT_EQ(std::tuple(received, sent, handshake), std::tuple(1u, 2u, 3u)) << what;
    };
    {
        engine_double::PipeSquatter squatter(root_.Path(), answer);
        ASSERT_TRUE(squatter.Listening());
        expectRefused("no engine tunnel at all");
        // The squatter was there first: the engine's tunnel service runs, but a client reaches the
        // squatter's instance.
        SetSwitch("pipe-name-taken");
        ASSERT_TRUE(InstallTunnel());
        ASSERT_TRUE(WaitForTunnelState(platform::kServiceRunning));
        expectRefused("the engine's tunnel service runs behind the squatter");
    }
    EXPECT_TRUE(StopTunnelService());

    // The engine's own pipe, but either process cannot be told: not asked either.
    std::filesystem::remove(engine_double::SwitchFolder(root_.Path()) / "pipe-name-taken");
    ASSERT_TRUE(InstallTunnel());
    ASSERT_TRUE(WaitForTunnelState(platform::kServiceRunning));
    platform::InjectFault("GetNamedPipeServerProcessId");
    expectRefused("the pipe's server cannot be told");
    platform::InjectFault("QueryServiceStatusEx");
    expectRefused("the tunnel service's process cannot be told");
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    EXPECT_TRUE(QueryTunnelStats(received, sent));
}

TEST_F(EngineControl, StatsForAKnownTunnelServiceProcessComeOnlyFromThatProcess) {
    SetSwitch("pipe-counters", "1 2 3");
    ASSERT_TRUE(InstallTunnel());
    ASSERT_TRUE(WaitForTunnelState(platform::kServiceRunning));
    const auto engine = RunningTunnelServiceProcess();
    ASSERT_TRUE(engine);
    std::uint64_t received = 7;
    std::uint64_t sent = 8;
    EXPECT_FALSE(QueryTunnelStatsServedBy(*engine + 1, received, sent));  // a process that is not the pipe's
    EXPECT_FALSE(QueryTunnelStatsServedBy(0, received, sent));
    EXPECT_EQ(std::tuple(received, sent), std::tuple(7u, 8u));

    // The service manager is not asked again: its injected failure is still there afterwards.
    platform::InjectFault("QueryServiceStatusEx");
    ASSERT_TRUE(QueryTunnelStatsServedBy(*engine, received, sent));
    EXPECT_EQ(std::tuple(received, sent), std::tuple(1u, 2u));
    EXPECT_FALSE(IsTunnelServiceRunning());

    // The engine's tunnel service behind a squatter that took the pipe's name first: refused as well.
    EXPECT_TRUE(StopTunnelService());
    engine_double::PipeSquatter squatter(root_.Path(), "rx_bytes=5\ntx_bytes=6\n\n");
    ASSERT_TRUE(squatter.Listening());
    SetSwitch("pipe-name-taken");
    ASSERT_TRUE(InstallTunnel());
    ASSERT_TRUE(WaitForTunnelState(platform::kServiceRunning));
    const auto behindSquatter = RunningTunnelServiceProcess();
    ASSERT_TRUE(behindSquatter);
    EXPECT_FALSE(QueryTunnelStatsServedBy(*behindSquatter, received, sent));
    EXPECT_EQ(std::tuple(received, sent), std::tuple(1u, 2u));
    EXPECT_TRUE(StopTunnelService());
}

struct StatsCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> switches;
    std::uint64_t received;
    std::uint64_t sent;
    std::uint64_t handshake;
};

class EngineStats : public EngineControl, public ::testing::WithParamInterface<StatsCase> {};

TEST_P(EngineStats, AreReadFromTheEnginesAnswer) {
    for (const auto& [name, value] : GetParam().switches) SetSwitch(name, value);
    ASSERT_TRUE(InstallTunnel());
    ASSERT_TRUE(WaitForTunnelState(platform::kServiceRunning));
    std::uint64_t received = 7;
    std::uint64_t sent = 8;
    std::uint64_t handshake = 9;
    ASSERT_TRUE(QueryTunnelStats(received, sent, &handshake));
    EXPECT_EQ(received, GetParam().received);
    EXPECT_EQ(sent, GetParam().sent);
    EXPECT_EQ(handshake, GetParam().handshake);
}

const char kPartAnswer[] =
    "rx_bytes=100\ntx_bytes=50\nrx_bytes=1\nlast_handshake_time_sec=0\nlast_handshake_time_sec=42\nerrno=0\n\n";

INSTANTIATE_TEST_SUITE_P(
    Answers, EngineStats,
    ::testing::Values(StatsCase{"SummedOverPeers", {{"pipe-answer", kPartAnswer}}, 101, 50, 42},
                      StatsCase{"DefaultCounters", {{"pipe-counters", "10 20 30"}}, 10, 20, 30},
                      StatsCase{"NotANumber", {{"pipe-answer", "rx_bytes=abc\ntx_bytes=5\n\n"}}, 0, 5, 0},
                      StatsCase{"ErrnoAlone", {{"pipe-answer", "errno=1\n\n"}}, 0, 0, 0},
                      StatsCase{"SplitOverManyWrites",
                                {{"pipe-answer", kPartAnswer}, {"pipe-chunk-bytes", "3"}, {"pipe-delay-ms", "2"}},
                                101,
                                50,
                                42},
                      StatsCase{"CarriageReturns", {{"pipe-answer", "rx_bytes=1\r\n\r\ntx_bytes=2\r\n\n"}}, 1, 2, 0},
                      StatsCase{"LinesAfterTheEmptyLine", {{"pipe-answer", "rx_bytes=1\n\nrx_bytes=2\n\n"}}, 3, 0, 0},
                      StatsCase{"ClosedWithoutAnEmptyLine", {{"pipe-answer", "rx_bytes=7\ntx_bytes=3"}}, 7, 3, 0},
                      StatsCase{"NeverAnswered", {{"pipe-silent", "1"}}, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineControl, AnAnswerThatNeverEndsIsReadOnlyUpToItsLimit) {
    SetSwitch("pipe-answer", "tx_bytes=1\n");
    SetSwitch("pipe-endless");
    ASSERT_TRUE(InstallTunnel());
    ASSERT_TRUE(WaitForTunnelState(platform::kServiceRunning));
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    ASSERT_TRUE(QueryTunnelStats(received, sent));
    // "rx_bytes=1\n" lines of 11 bytes after the first, until at least 65,536 bytes were held: at most
    // one more chunk of 4,096 bytes goes past the limit.
    EXPECT_EQ(sent, 1u);
    EXPECT_GE(received, (65'536u - 11u) / 11u - 1u);
    EXPECT_LE(received, (65'536u + 4'096u) / 11u);
}

TEST_F(EngineControl, TheHandshakeIsLeftAloneWhenNotAskedFor) {
    SetSwitch("pipe-counters", "1 2 3");
    ASSERT_TRUE(InstallTunnel());
    ASSERT_TRUE(WaitForTunnelState(platform::kServiceRunning));
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    ASSERT_TRUE(QueryTunnelStats(received, sent, nullptr));
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(sent, 2u);
}

TEST_F(EngineControl, ATunnelDroppedUnderTheServiceIsNoLongerRunning) {
    // Long enough that a loaded machine (sanitizers, parallel tests) still sees the running state first.
    SetSwitch("service-drop-after-ms", "2000");
    ASSERT_TRUE(InstallTunnel());
    ASSERT_TRUE(WaitForTunnelState(platform::kServiceRunning));
    for (int i = 0; i < 1500 && IsTunnelServiceRunning(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(IsTunnelServiceRunning());
    EXPECT_EQ(TunnelServiceState(), 0u);  // gone
    EXPECT_TRUE(StopTunnelService());
}

}  // namespace
