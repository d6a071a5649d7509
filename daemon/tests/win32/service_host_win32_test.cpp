// The service host under Wine's own manager: the probe program registered as OrvelVPNDaemon, started,
// queried and stopped through the real dispatcher.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "platform/service_control.h"
#include "service_host.h"
#include "service_testing.h"
#include "windows_path.h"

namespace {

// Runs sc.exe with the arguments; its exit code.
std::uint32_t RunSc(const std::string& arguments) {
    std::string commandLine = "C:\\windows\\system32\\sc.exe " + arguments;
    auto started = platform::CreateProcessNoWindow(commandLine);
    if (!started) return 0xFFFFFFFF;
    platform::WaitForProcess(started->process, 60'000);
    return platform::GetProcessExitCode(started->process).value_or(0xFFFFFFFF);
}

bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 3000 && !Exists(path); ++i) ::Sleep(10);
    return Exists(path);
}

class ServiceHostWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[MAX_PATH];
        ::GetTempPathA(MAX_PATH, folder);
        marks_ = std::string(folder) + "orvelvpn-service-host";
        ::CreateDirectoryA(marks_.c_str(), nullptr);
        RemoveMarks();
        RunSc(std::string("delete ") + kServiceName);  // from an earlier run in the same prefix
    }
    void TearDown() override {
        RunSc(std::string("delete ") + kServiceName);
        RemoveMarks();
        ::RemoveDirectoryA(marks_.c_str());
    }
    void RemoveMarks() const {
        ::DeleteFileA(Mark("served").c_str());
        ::DeleteFileA(Mark("quiesced").c_str());
    }
    std::string Mark(const char* name) const { return marks_ + "\\" + name; }

    std::string marks_;
};

TEST_F(ServiceHostWin32Test, RunsItsStepsReportsRunningAndStopsWithExitCodeZero) {
    const std::string binary = "\\\"" + WindowsPathOf(SERVICE_HOST_PROBE_PATH) + "\\\" \\\"" + marks_ + "\\\"";
    ASSERT_EQ(RunSc(std::string("create ") + kServiceName + " binPath= \"" + binary + "\""), 0u);
    const platform::ServiceHandle manager = platform::OpenServiceManager(platform::kScManagerConnect);
    platform::ServiceHandle service =
        platform::OpenServiceWithAccess(manager, kServiceName, platform::kServiceQueryStatus | platform::kServiceStop);
    ASSERT_TRUE(service);

    ASSERT_EQ(RunSc(std::string("start ") + kServiceName), 0u);
    ASSERT_TRUE(WaitForServiceState(service, platform::kServiceRunning));
    const auto running = platform::QueryServiceStatusProcess(service);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->status.serviceType, platform::kServiceWin32OwnProcess);
    EXPECT_EQ(running->status.controlsAccepted, platform::kServiceAcceptStop);
    EXPECT_EQ(running->status.checkPoint, 0u);
    EXPECT_EQ(running->status.waitHint, 0u);
    EXPECT_TRUE(WaitForFile(Mark("served")));
    EXPECT_FALSE(Exists(Mark("quiesced")));

    // The handler reports stop-pending before it wakes the worker; the worker may have finished since.
    const auto answer = platform::SendServiceControl(service, platform::kServiceControlStop);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->currentState == platform::kServiceStopPending ||
                answer->currentState == platform::kServiceStopped)
        << answer->currentState;
    ASSERT_TRUE(WaitForServiceState(service, platform::kServiceStopped));
    EXPECT_TRUE(Exists(Mark("quiesced")));
    const auto stopped = platform::QueryServiceStatusProcess(service);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status.win32ExitCode, 0u);
}

TEST(ServiceHostWin32, OutsideAServiceManagerTheDispatcherFailsWith1063) {
    EXPECT_FALSE(RunAsService({[]() noexcept {}, [] {}}));
    EXPECT_EQ(platform::LastError(), platform::kErrorFailedServiceControllerConnect);
}

}  // namespace
