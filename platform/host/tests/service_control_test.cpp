// The service manager stand-in: services as records that real processes run, the dispatcher under
// the stand-in's manager and under a notify socket the test owns, as a client sees them.

#include "platform/service_control.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/host/host_root.h"
#include "platform/host/scoped_host_root.h"
#include "platform/host/service_manager.h"
#include "service_testing.h"

namespace {

using namespace std::chrono_literals;
using platform::ServiceHandle;
using platform::host::ScopedHostRoot;

constexpr const char* kName = "ProbeService";
constexpr std::uint32_t kAllRights = platform::kServiceQueryStatus | platform::kServiceStop | platform::kServiceDelete;

std::string ProbeCommand(const std::string& extra = "") {
    return "\"" + platform::host::ToWindowsPath(SERVICE_PROBE_PATH) + "\" " + kName + extra;
}

ServiceHandle OpenProbe(std::uint32_t access = kAllRights) {
    const ServiceHandle manager = platform::OpenServiceManager(platform::kScManagerConnect);
    return platform::OpenServiceWithAccess(manager, kName, access);
}

class ServiceControl : public ::testing::Test {
protected:
    ~ServiceControl() override { platform::host::KillAllServiceProcesses(root_.Path()); }
    ScopedHostRoot root_;
};

TEST_F(ServiceControl, AMissingServiceCannotBeOpened) {
    const ServiceHandle manager = platform::OpenServiceManager(platform::kScManagerConnect);
    ASSERT_TRUE(manager);
    EXPECT_FALSE(platform::OpenServiceWithAccess(manager, kName, platform::kServiceQueryStatus));
    EXPECT_EQ(platform::LastError(), platform::kErrorServiceDoesNotExist);
    for (const char* bad : {"", "..", "a/b", "a\\b"}) {
        EXPECT_FALSE(platform::OpenServiceWithAccess(manager, bad, platform::kServiceQueryStatus)) << bad;
    }
}

TEST_F(ServiceControl, AServiceRunsStopsAndIsDeleted) {
    ASSERT_TRUE(platform::host::CreateServiceEntry(kName, ProbeCommand()));
    EXPECT_FALSE(platform::host::CreateServiceEntry(kName, ProbeCommand()));
    EXPECT_EQ(platform::LastError(), platform::kErrorServiceExists);
    ServiceHandle service = OpenProbe();
    ASSERT_TRUE(service);
    EXPECT_EQ(ServiceState(service), platform::kServiceStopped);
    EXPECT_FALSE(platform::SendServiceControl(service, platform::kServiceControlStop));
    EXPECT_EQ(platform::LastError(), platform::kErrorServiceNotActive);

    ASSERT_TRUE(platform::host::StartServiceEntry(kName));
    ASSERT_TRUE(WaitForServiceState(service, platform::kServiceRunning));
    const auto running = platform::QueryServiceStatusProcess(service);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->status.serviceType, platform::kServiceWin32OwnProcess);
    EXPECT_EQ(running->status.controlsAccepted, platform::kServiceAcceptStop);
    EXPECT_NE(running->processId, 0u);
    EXPECT_FALSE(platform::host::StartServiceEntry(kName));
    EXPECT_EQ(platform::LastError(), platform::kErrorServiceAlreadyRunning);

    const auto answered = platform::SendServiceControl(service, platform::kServiceControlStop);
    ASSERT_TRUE(answered);
    EXPECT_NE(answered->currentState, platform::kServiceRunning);  // the handler has run when the call returns
    ASSERT_TRUE(WaitForServiceState(service, platform::kServiceStopped));

    ASSERT_TRUE(platform::MarkServiceForDeletion(service));
    EXPECT_FALSE(platform::MarkServiceForDeletion(service));
    EXPECT_EQ(platform::LastError(), platform::kErrorServiceMarkedForDelete);
    service.Close();
    EXPECT_FALSE(OpenProbe());
    EXPECT_EQ(platform::LastError(), platform::kErrorServiceDoesNotExist);
}

TEST_F(ServiceControl, AServiceMarkedForDeletionGoesWhenItStops) {
    ASSERT_TRUE(platform::host::CreateServiceEntry(kName, ProbeCommand()));
    ASSERT_TRUE(platform::host::StartServiceEntry(kName));
    ServiceHandle service = OpenProbe();
    ASSERT_TRUE(WaitForServiceState(service, platform::kServiceRunning));
    ASSERT_TRUE(platform::MarkServiceForDeletion(service));
    EXPECT_TRUE(OpenProbe());  // still there while it runs
    EXPECT_FALSE(platform::host::StartServiceEntry(kName));
    ASSERT_TRUE(platform::SendServiceControl(service, platform::kServiceControlStop));
    for (int i = 0; i < 1000 && OpenProbe(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(OpenProbe());
    EXPECT_EQ(platform::LastError(), platform::kErrorServiceDoesNotExist);
}

TEST_F(ServiceControl, AServiceWhoseProcessDiedReadsAsStopped) {
    ASSERT_TRUE(platform::host::CreateServiceEntry(kName, ProbeCommand(" ignore-stop")));
    ASSERT_TRUE(platform::host::StartServiceEntry(kName));
    const ServiceHandle service = OpenProbe();
    ASSERT_TRUE(WaitForServiceState(service, platform::kServiceRunning));
    // A service that ignores the stop control keeps running.
    ASSERT_TRUE(platform::SendServiceControl(service, platform::kServiceControlStop));
    EXPECT_EQ(ServiceState(service), platform::kServiceRunning);

    platform::host::KillAllServiceProcesses(root_.Path());
    EXPECT_TRUE(WaitForServiceState(service, platform::kServiceStopped));
    const auto status = platform::QueryServiceStatusProcess(service);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->processId, 0u);
}

TEST_F(ServiceControl, HandlesCarryOnlyTheRightsAskedFor) {
    ASSERT_TRUE(platform::host::CreateServiceEntry(kName, ProbeCommand()));
    const ServiceHandle queryOnly = OpenProbe(platform::kServiceQueryStatus);
    ASSERT_TRUE(queryOnly);
    EXPECT_TRUE(platform::QueryServiceStatusProcess(queryOnly));
    EXPECT_FALSE(platform::SendServiceControl(queryOnly, platform::kServiceControlStop));
    EXPECT_EQ(platform::LastError(), platform::kErrorAccessDenied);
    EXPECT_FALSE(platform::MarkServiceForDeletion(queryOnly));
    EXPECT_EQ(platform::LastError(), platform::kErrorAccessDenied);
    const ServiceHandle stopOnly = OpenProbe(platform::kServiceStop);
    EXPECT_FALSE(platform::QueryServiceStatusProcess(stopOnly));
    EXPECT_EQ(platform::LastError(), platform::kErrorAccessDenied);
}

TEST_F(ServiceControl, WithoutAManagerTheDispatcherFailsWith1063) {
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(platform::RunServiceDispatcher(kName, [](std::uint32_t, char**) {}));
    EXPECT_EQ(platform::LastError(), platform::kErrorFailedServiceControllerConnect);
    EXPECT_EQ(platform::RegisterServiceControlHandler(kName, [](std::uint32_t) {}), 0);
}

// A datagram socket the test owns, standing for systemd.
class NotifySocket {
public:
    explicit NotifySocket(const std::filesystem::path& path) : path_(path.string()) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "bind";
        timeval timeout{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~NotifySocket() { ::close(fd_); }
    const std::string& Path() const { return path_; }
    std::string Next() {
        char buffer[512];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string("(nothing)");
    }

private:
    std::string path_;
    int fd_ = -1;
};

pid_t StartProbeUnder(const std::string& notifySocket, const std::filesystem::path& output) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    environment.push_back("NOTIFY_SOCKET=" + notifySocket);
    std::vector<char*> envp;
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = SERVICE_PROBE_PATH;
    std::string name = kName;
    char* argv[] = {program.data(), name.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

TEST_F(ServiceControl, UnderANotifySocketStatusIsNotifiedAndSigtermStops) {
    NotifySocket notify(root_.Path() / "notify");
    const pid_t probe = StartProbeUnder(notify.Path(), root_.Path() / "probe.out");
    ASSERT_GT(probe, 0);
    EXPECT_EQ(notify.Next(), "STATUS=start-pending");
    EXPECT_EQ(notify.Next(), "READY=1\nSTATUS=running");
    ::kill(probe, SIGTERM);
    EXPECT_EQ(notify.Next(), "STOPPING=1\nSTATUS=stop-pending");
    EXPECT_EQ(notify.Next(), "STATUS=stopped\nEXIT_STATUS=0");
    int status = 0;
    ASSERT_EQ(::waitpid(probe, &status, 0), probe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ServiceControl, AnAbstractNotifySocketIsReachedToo) {
    const std::string name = "orvelvpn-test-" + std::to_string(::getpid());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.c_str(), name.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const pid_t probe = StartProbeUnder("@" + name, root_.Path() / "probe.out");
    char buffer[128];
    EXPECT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
    ::kill(probe, SIGKILL);
    ::waitpid(probe, nullptr, 0);
    ::close(fd);
}

}  // namespace
