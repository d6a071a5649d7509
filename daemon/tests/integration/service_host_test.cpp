// The daemon hosted as a service under a notify socket this test owns, with the engine double beside
// it in a private program folder; and the daemon started without any service manager.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "daemon_process.h"
#include "engine_double_testing.h"
#include "platform/data_protection.h"
#include "platform/process.h"
#include "platform/service_control.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kNotAStartedService =
    "OrvelVPNDaemon must be started by the Service Control Manager; use --console only for explicit local "
    "diagnostics.\n";

// The stand-in's calls made from this test act on the daemon's host root.
class ServiceHost : public ::testing::Test {
protected:
    ServiceHost() { ::setenv("ORVELVPN_HOST_ROOT", root_.Path().c_str(), 1); }
    ~ServiceHost() override { ::unsetenv("ORVELVPN_HOST_ROOT"); }

    DaemonLaunch AsService() {
        DaemonLaunch launch;
        launch.arguments = {};
        launch.program = root_.InstallProgramFolder({ENGINE_DOUBLE_PATH});
        launch.environment["NOTIFY_SOCKET"] = notify_.Address();
        return launch;
    }

    std::filesystem::path ProgramFolder() const { return root_.Path() / "drive_c/Program Files/OrvelVPN"; }

    // A tunnel as the controller leaves it: the protected configuration and the engine's tunnel service.
    void InstallTunnel() {
        std::filesystem::create_directories(root_.DataDirectory());
        const auto blob = platform::ProtectData("[Interface]\nPrivateKey = x\n", L"wg0");
        ASSERT_TRUE(blob);
        std::ofstream(root_.DataDirectory() / "wg0.conf.dpapi", std::ios::binary) << *blob;
        std::ofstream(root_.DataDirectory() / "active_profile.txt") << "profile-1";
        std::string command = "\"Z:" + ProgramFolder().string() +
                              "/wireguard.exe\" /installtunnelservice C:\\ProgramData\\OrvelVPN\\wg0.conf.dpapi";
        auto install = platform::CreateProcessNoWindow(command);
        ASSERT_TRUE(install);
        ASSERT_EQ(platform::WaitForProcess(install->process, 20'000), platform::WaitResult::kSignaled);
        ASSERT_EQ(platform::GetProcessExitCode(install->process), 0u);
        for (int i = 0; i < 1000 && !TunnelRunning(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(TunnelRunning());
    }

    bool TunnelRunning() {
        const auto manager = platform::OpenServiceManager(platform::kScManagerConnect);
        const auto service =
            platform::OpenServiceWithAccess(manager, "WireGuardTunnel$wg0", platform::kServiceQueryStatus);
        const auto status = service ? platform::QueryServiceStatusProcess(service) : std::nullopt;
        return status && status->status.currentState == platform::kServiceRunning;
    }

    // A service marked for deletion goes once its process has reported stopped, which the engine's
    // tunnel service may do a moment after the daemon is gone, as on Windows.
    bool TunnelServiceRecordGone() {
        const auto record = engine_double::TunnelServiceRecord(root_.Path());
        for (int i = 0; i < 1000 && std::filesystem::exists(record); ++i) std::this_thread::sleep_for(10ms);
        return !std::filesystem::exists(record);
    }

    HostRootDirectory root_;
    NotifySocket notify_{root_};
};

TEST_F(ServiceHost, AStopRemovesTheEngineTunnelKeepsTheDataAndEndsWithZero) {
    DaemonProcess daemon(root_, AsService());
    EXPECT_EQ(notify_.Next(), "STATUS=start-pending");
    EXPECT_EQ(notify_.Next(), "READY=1\nSTATUS=running");
    ASSERT_TRUE(daemon.WaitForStdoutLine("OrvelVPN daemon ready")) << daemon.Stderr();
    InstallTunnel();
    const std::string token = ReadFileBytes(root_.DataDirectory() / "ipc.token");

    daemon.Signal(SIGTERM);
    EXPECT_EQ(notify_.Next(), "STOPPING=1\nSTATUS=stop-pending");
    EXPECT_EQ(notify_.Next(30s), "STATUS=stopped\nEXIT_STATUS=0");
    EXPECT_EQ(daemon.WaitForExit(30s), 0) << daemon.Stderr();

    EXPECT_FALSE(TunnelRunning());
    EXPECT_TRUE(TunnelServiceRecordGone());
    EXPECT_EQ(engine_double::CountCalls(root_.Path(), "/uninstalltunnelservice"), 1u);
    EXPECT_EQ(ReadFileBytes(root_.DataDirectory() / "ipc.token"), token);
    EXPECT_TRUE(std::filesystem::exists(root_.DataDirectory() / "wg0.conf.dpapi"));
    EXPECT_EQ(ReadFileBytes(root_.DataDirectory() / "active_profile.txt"), "profile-1");
    EXPECT_EQ(daemon.Stderr(), "");
}

TEST_F(ServiceHost, ASecondStopWhileStoppingChangesNothing) {
    engine_double::SetSwitch(root_.Path(), "uninstall-delay-ms", "1000");
    DaemonProcess daemon(root_, AsService());
    EXPECT_EQ(notify_.Next(), "STATUS=start-pending");
    EXPECT_EQ(notify_.Next(), "READY=1\nSTATUS=running");
    ASSERT_TRUE(daemon.WaitForStdoutLine("OrvelVPN daemon ready")) << daemon.Stderr();

    daemon.Signal(SIGTERM);
    EXPECT_EQ(notify_.Next(), "STOPPING=1\nSTATUS=stop-pending");
    daemon.Signal(SIGTERM);
    EXPECT_EQ(notify_.Next(30s), "STATUS=stopped\nEXIT_STATUS=0");
    EXPECT_EQ(daemon.WaitForExit(30s), 0);
    EXPECT_EQ(notify_.Next(200ms), std::nullopt);
}

TEST_F(ServiceHost, ReportsRunningEvenWhenTheEndpointThenFailsToStart) {
    // Someone else holds the control port.
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(50051);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);

    DaemonProcess daemon(root_, AsService());
    EXPECT_EQ(notify_.Next(), "STATUS=start-pending");
    EXPECT_EQ(notify_.Next(), "READY=1\nSTATUS=running");
    EXPECT_EQ(daemon.WaitForExit(30s), 1);
    // The RPC library's own log line comes first.
    EXPECT_TRUE(daemon.Stderr().ends_with("\nUnable to bind privileged IPC server\n")) << daemon.Stderr();
    ::close(taken);
}

TEST_F(ServiceHost, WithoutAServiceManagerTheServicePathPrintsThe1063Text) {
    const std::vector<std::vector<std::string>> cases = {{}, {"--Console"}, {"x", "--console"}, {"--console "}, {""}};
    for (const auto& arguments : cases) {
        DaemonProcess daemon(root_, arguments);
        EXPECT_EQ(daemon.WaitForExit(), 1);
        EXPECT_EQ(daemon.Stderr(), kNotAStartedService);
        EXPECT_EQ(daemon.Stdout(), "");
    }
}

TEST_F(ServiceHost, AnyOtherDispatcherFailureIsReportedWithItsNumber) {
    root_.InjectFault("StartServiceCtrlDispatcherA");
    DaemonProcess daemon(root_, AsService());
    EXPECT_EQ(daemon.WaitForExit(), 1);
    EXPECT_EQ(daemon.Stderr(), "Unable to register OrvelVPNDaemon with the Service Control Manager: 31\n");
    EXPECT_EQ(notify_.Next(200ms), std::nullopt);
}

TEST_F(ServiceHost, TheStopEventThatCannotBeCreatedStopsTheServiceWithItsError) {
    root_.InjectFault("CreateEventA");
    DaemonProcess daemon(root_, AsService());
    EXPECT_EQ(notify_.Next(), "STATUS=start-pending");
    EXPECT_EQ(notify_.Next(), "STATUS=stopped\nEXIT_STATUS=31");
    EXPECT_EQ(daemon.WaitForExit(), 0);
}

}  // namespace
