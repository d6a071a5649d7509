#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/service_control.h"
#include "service_testing.h"
#include "under_wine.h"
#include "windows_path.h"

namespace {

using namespace std::chrono_literals;
using platform::ServiceHandle;

constexpr const char* kName = "OrvelVPNProbeService";

// Runs sc.exe with the arguments; its exit code.
std::uint32_t RunSc(const std::string& arguments) {
    std::string commandLine = "C:\\windows\\system32\\sc.exe " + arguments;
    auto started = platform::CreateProcessNoWindow(commandLine);
    if (!started) return 0xFFFFFFFF;
    platform::WaitForProcess(started->process, 60'000);
    return platform::GetProcessExitCode(started->process).value_or(0xFFFFFFFF);
}

ServiceHandle Open(std::uint32_t access) {
    const ServiceHandle manager = platform::OpenServiceManager(platform::kScManagerConnect);
    return platform::OpenServiceWithAccess(manager, kName, access);
}

TEST(Win32ServiceControl, AMissingServiceCannotBeOpened) {
    const ServiceHandle manager = platform::OpenServiceManager(platform::kScManagerConnect);
    ASSERT_TRUE(manager);
    EXPECT_FALSE(platform::OpenServiceWithAccess(manager, "WireGuardTunnel$wg0", platform::kServiceQueryStatus));
    EXPECT_EQ(platform::LastError(), platform::kErrorServiceDoesNotExist);
}

TEST(Win32ServiceControl, OutsideAServiceManagerTheDispatcherFailsWith1063) {
    EXPECT_FALSE(platform::RunServiceDispatcher(kName, [](std::uint32_t, char**) {}));
    EXPECT_EQ(platform::LastError(), platform::kErrorFailedServiceControllerConnect);
}

// A service created with sc.exe, running the probe through the real dispatcher: queried, stopped, deleted.
TEST(Win32ServiceControl, AServiceCreatedWithScIsQueriedStoppedAndDeleted) {
    RunSc(std::string("delete ") + kName);  // from an earlier run in the same prefix
    const std::string binary = "\\\"" + WindowsPathOf(SERVICE_PROBE_PATH) + "\\\" " + kName;
    ASSERT_EQ(RunSc(std::string("create ") + kName + " binPath= \"" + binary + "\""), 0u);

    ServiceHandle service = Open(platform::kServiceQueryStatus | platform::kServiceStop | platform::kServiceDelete);
    ASSERT_TRUE(service);
    EXPECT_EQ(ServiceState(service), platform::kServiceStopped);
    EXPECT_FALSE(platform::SendServiceControl(service, platform::kServiceControlStop));
    EXPECT_EQ(platform::LastError(), platform::kErrorServiceNotActive);

    ASSERT_EQ(RunSc(std::string("start ") + kName), 0u);
    ASSERT_TRUE(WaitForServiceState(service, platform::kServiceRunning));
    const auto running = platform::QueryServiceStatusProcess(service);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->status.controlsAccepted, platform::kServiceAcceptStop);
    EXPECT_NE(running->processId, 0u);
    EXPECT_TRUE(platform::SendServiceControl(service, platform::kServiceControlStop));
    EXPECT_TRUE(WaitForServiceState(service, platform::kServiceStopped));

    EXPECT_TRUE(platform::MarkServiceForDeletion(service));
    service.Close();
    EXPECT_FALSE(Open(platform::kServiceQueryStatus));
    EXPECT_EQ(platform::LastError(), platform::kErrorServiceDoesNotExist);
}

TEST(Win32ServiceControl, RightsNotAskedForAreRefused) {
    RunSc(std::string("delete ") + kName);
    ASSERT_EQ(RunSc(std::string("create ") + kName + " binPath= \"C:\\windows\\system32\\notepad.exe\""), 0u);
    ServiceHandle queryOnly = Open(platform::kServiceQueryStatus);
    ASSERT_TRUE(queryOnly);
    EXPECT_FALSE(platform::MarkServiceForDeletion(queryOnly));
    EXPECT_EQ(platform::LastError(), platform::kErrorAccessDenied);
    queryOnly.Close();
    ServiceHandle deletable = Open(platform::kServiceDelete);
    EXPECT_TRUE(platform::MarkServiceForDeletion(deletable));
}

}  // namespace
