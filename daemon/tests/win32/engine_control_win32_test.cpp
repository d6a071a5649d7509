// Engine control through the real Win32 calls under Wine: small test programs for RunProcessHidden,
// and no engine or tunnel service at all for the rest.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "engine_control.h"
#include "windows_path.h"

namespace {

const std::string kProbe = WindowsPathOf(CHILD_PROBE_PATH);

std::string TempFile(const char* name) {
    char folder[MAX_PATH];
    ::GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + name;
}

TEST(Win32RunProcessHidden, IsTrueOnlyForAProgramThatEndsWithZeroInTime) {
    EXPECT_TRUE(RunProcessHidden("\"" + kProbe + "\" exit 0", 20'000));
    EXPECT_FALSE(RunProcessHidden("\"" + kProbe + "\" exit 1", 20'000));
    EXPECT_FALSE(RunProcessHidden("\"C:\\no\\such\\program.exe\" /x", 20'000));
}

TEST(Win32RunProcessHidden, EndsAProgramThatOutlivesItsTimeOutWithExitCode1460) {
    const std::string pidFile = TempFile("orvelvpn-probe.pid");
    ::DeleteFileA(pidFile.c_str());
    // A second handle to the probe, opened while it runs, sees the code it was ended with.
    HANDLE observed = nullptr;
    std::thread observer([&] {
        for (int i = 0; i < 2000 && observed == nullptr; ++i) {
            unsigned long pid = 0;
            if (std::ifstream(pidFile) >> pid) {
                observed = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_FALSE(RunProcessHidden("\"" + kProbe + "\" pid \"" + pidFile + "\" 60000", 3'000));
    observer.join();
    ASSERT_NE(observed, nullptr);
    ASSERT_EQ(::WaitForSingleObject(observed, 10'000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(::GetExitCodeProcess(observed, &code));
    EXPECT_EQ(code, 1460u);
    ::CloseHandle(observed);
    ::DeleteFileA(pidFile.c_str());
}

TEST(Win32EngineControl, WithoutAnEngineNothingRunsAndNothingAnswers) {
    EXPECT_FALSE(IsTunnelServiceRunning());
    // No wireguard.exe beside this program and no tunnel service: already stopped.
    EXPECT_TRUE(StopTunnelService());
    std::uint64_t received = 7;
    std::uint64_t sent = 8;
    EXPECT_FALSE(QueryTunnelStats(received, sent));
    EXPECT_EQ(received, 7u);
    EXPECT_EQ(sent, 8u);
}

}  // namespace
