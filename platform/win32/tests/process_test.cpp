#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "probe_process.h"
#include "windows_path.h"

namespace {

using platform::KernelHandle;
using platform::WaitResult;

const std::string kProbe = WindowsPathOf(CHILD_PROBE_PATH);

TEST(Win32Process, ReportsExitCodesAndForcedEnds) {
    for (std::uint32_t code : {0u, 1u, 42u}) {
        auto started = StartProbe(kProbe, "exit " + std::to_string(code));
        ASSERT_TRUE(started);
        EXPECT_EQ(platform::WaitForProcess(started->process, 20'000), WaitResult::kSignaled);
        EXPECT_EQ(platform::GetProcessExitCode(started->process), code);
    }
    auto sleeping = StartProbe(kProbe, "sleep 60000");
    ASSERT_TRUE(sleeping);
    EXPECT_EQ(platform::WaitForProcess(sleeping->process, 100), WaitResult::kTimeout);
    EXPECT_EQ(platform::GetProcessExitCode(sleeping->process), 259u);
    ASSERT_TRUE(platform::TerminateProcessWithCode(sleeping->process, 1460));
    EXPECT_EQ(platform::WaitForProcess(sleeping->process, 20'000), WaitResult::kSignaled);
    EXPECT_EQ(platform::GetProcessExitCode(sleeping->process), 1460u);

    std::string missing = "\"C:\\no\\such\\program.exe\"";
    EXPECT_FALSE(platform::CreateProcessNoWindow(missing));
}

TEST(Win32Job, ASuspendedProcessInAKillOnCloseJobEndsWithTheJob) {
    const std::wstring application(kProbe.begin(), kProbe.end());
    std::wstring commandLine = L"\"" + application + L"\" sleep 60000";
    auto started = platform::CreateProcessHiddenSuspended(application, commandLine, L"");
    ASSERT_TRUE(started);
    KernelHandle job = platform::CreateUnnamedJob();
    ASSERT_TRUE(job);
    ASSERT_TRUE(platform::SetKillOnJobClose(job));
    ASSERT_TRUE(platform::AssignProcessToJob(job, started->process));
    ASSERT_TRUE(platform::ResumeProcessThread(started->thread));
    EXPECT_EQ(platform::WaitForProcess(started->process, 200), WaitResult::kTimeout);
    ASSERT_TRUE(job.Close());
    EXPECT_EQ(platform::WaitForProcess(started->process, 20'000), WaitResult::kSignaled);
}

TEST(Win32ModuleFileName, NamesTheRunningProgram) {
    const auto full = platform::GetOwnModuleFileName(32'768);
    ASSERT_GT(full.returnedLength, 0u);
    EXPECT_EQ(full.returnedLength, full.path.size());
    EXPECT_NE(full.path.find("platform_win32_process_test.exe"), std::string::npos) << full.path;
    const auto wide = platform::GetOwnModuleFileNameW(32'768);
    EXPECT_EQ(wide.path.size(), full.path.size());

    const auto cut = platform::GetOwnModuleFileName(5);
    EXPECT_EQ(cut.returnedLength, 5u);
    EXPECT_EQ(cut.path, full.path.substr(0, 4));
}

}  // namespace
