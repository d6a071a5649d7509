#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include "pidfd.h"
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "platform/host/host_root.h"
#include "platform/host/scoped_host_root.h"
#include "probe_process.h"
#include "windows_command_line.h"

namespace {

using platform::KernelHandle;
using platform::ProcessInformation;
using platform::WaitResult;
using platform::host::ScopedHostRoot;
using platform::host::SplitWindowsCommandLine;
using platform::host::ToWindowsPath;

const std::string kProbe = ToWindowsPath(CHILD_PROBE_PATH);

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<ProcessInformation> StartProbeSuspended(const std::string& arguments, const std::string& directory = "") {
    const std::wstring application(kProbe.begin(), kProbe.end());
    std::wstring commandLine = L"\"" + application + L"\" " + std::wstring(arguments.begin(), arguments.end());
    return platform::CreateProcessHiddenSuspended(application, commandLine,
                                                  std::wstring(directory.begin(), directory.end()));
}

// Whether a process that is not our child still exists, waiting up to `timeout` for it to end.
bool EndsWithin(pid_t pid, std::chrono::milliseconds timeout) {
    const int pidfd = platform::host::OpenPidfd(pid);
    if (pidfd < 0) return true;
    pollfd watched{pidfd, POLLIN, 0};
    const bool ended = ::poll(&watched, 1, static_cast<int>(timeout.count())) == 1;
    ::close(pidfd);
    return ended;
}

TEST(SplitWindowsCommandLine, FollowsTheWindowsRules) {
    struct Case {
        const char* commandLine;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {R"("C:\Program Files\wg.exe" /installtunnelservice "C:\Data\wg0.conf.dpapi")",
         {R"(C:\Program Files\wg.exe)", "/installtunnelservice", R"(C:\Data\wg0.conf.dpapi)"}},
        {R"(C:\a\b.exe one  two	three)", {R"(C:\a\b.exe)", "one", "two", "three"}},
        {R"(p "a b" c)", {"p", "a b", "c"}},
        {R"(p a\\b a\"b)", {"p", R"(a\\b)", R"(a"b)"}},
        {R"(p "a\\" b)", {"p", R"(a\)", "b"}},
        {R"(p a\\\"b "c\\\\")", {"p", R"(a\"b)", R"(c\\)"}},
        {R"(p "a""b" x)", {"p", R"(a"b)", "x"}},
        {R"(p a"b c"d)", {"p", "ab cd"}},
        {R"(p "")", {"p", ""}},
        {R"(p "open to the end)", {"p", "open to the end"}},
        {R"("C:\odd\"name rest)", {R"(C:\odd\)", "name", "rest"}},
        {R"(p trailing   )", {"p", "trailing"}},
        {"", {""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitWindowsCommandLine(c.commandLine), c.arguments) << c.commandLine;
    }
}

TEST(Process, ReportsTheExitCodeOfAProgramThatEnded) {
    for (int code : {0, 1, 42}) {
        auto started = StartProbe(kProbe, "exit " + std::to_string(code));
        ASSERT_TRUE(started);
        EXPECT_NE(started->processId, 0u);
        EXPECT_EQ(platform::WaitForProcess(started->process, 10'000), WaitResult::kSignaled);
        EXPECT_EQ(platform::GetProcessExitCode(started->process), static_cast<std::uint32_t>(code));
        // A second wait and read answer the same.
        EXPECT_EQ(platform::WaitForProcess(started->process, 0), WaitResult::kSignaled);
        EXPECT_EQ(platform::GetProcessExitCode(started->process), static_cast<std::uint32_t>(code));
    }
}

TEST(Process, AForcedEndReportsTheCodeItWasGiven) {
    auto started = StartProbe(kProbe, "sleep 60000");
    ASSERT_TRUE(started);
    EXPECT_EQ(platform::WaitForProcess(started->process, 50), WaitResult::kTimeout);
    EXPECT_EQ(platform::GetProcessExitCode(started->process), 259u);
    ASSERT_TRUE(platform::TerminateProcessWithCode(started->process, 1460));
    EXPECT_EQ(platform::WaitForProcess(started->process, 10'000), WaitResult::kSignaled);
    EXPECT_EQ(platform::GetProcessExitCode(started->process), 1460u);
    // An ended process cannot be terminated again.
    EXPECT_FALSE(platform::TerminateProcessWithCode(started->process, 7));
    EXPECT_EQ(platform::LastError(), platform::kErrorAccessDenied);
    EXPECT_EQ(platform::GetProcessExitCode(started->process), 1460u);
}

TEST(Process, TheCommandLineIsSplitBeforeTheProgramStarts) {
    ScopedHostRoot root;
    const auto out = root.Path() / "args.txt";
    auto started = StartProbe(kProbe, "args \"" + out.string() + R"(" "two words" a\"b C:\dir\ "x\\")");
    ASSERT_TRUE(started);
    ASSERT_EQ(platform::WaitForProcess(started->process, 10'000), WaitResult::kSignaled);
    EXPECT_EQ(platform::GetProcessExitCode(started->process), 0u);
    EXPECT_EQ(ReadText(out), "two words\na\"b\nC:\\dir\\\nx\\\n");
}

TEST(Process, AMissingProgramDoesNotStart) {
    ScopedHostRoot root;
    struct Case {
        std::string commandLine;
        platform::Win32Error error;
    };
    const Case cases[] = {
        {"\"" + ToWindowsPath(root.Path() / "missing.exe") + "\" /x", platform::kErrorFileNotFound},
        {"\"" + ToWindowsPath(root.Path()) + "\"", platform::kErrorAccessDenied},  // a directory
        {"\"C:\\no\\such\\dir\\p.exe\"", platform::kErrorPathNotFound},
        {"relative.exe", platform::kErrorPathNotFound},
    };
    for (Case c : cases) {
        EXPECT_FALSE(platform::CreateProcessNoWindow(c.commandLine)) << c.commandLine;
        EXPECT_EQ(platform::LastError(), c.error) << c.commandLine;
    }
}

TEST(Process, ASuspendedProcessRunsOnlyOnceResumed) {
    ScopedHostRoot root;
    const auto out = root.Path() / "cwd.txt";
    auto started = StartProbeSuspended("cwd \"" + out.string() + "\"", "C:\\");
    ASSERT_TRUE(started);
    EXPECT_EQ(platform::WaitForProcess(started->process, 300), WaitResult::kTimeout);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(platform::GetProcessExitCode(started->process), 259u);

    ASSERT_TRUE(platform::ResumeProcessThread(started->thread));
    ASSERT_EQ(platform::WaitForProcess(started->process, 10'000), WaitResult::kSignaled);
    EXPECT_EQ(platform::GetProcessExitCode(started->process), 0u);
    EXPECT_EQ(ReadText(out), root.DriveC().string());
    // Resuming a thread that runs already is no error.
    EXPECT_TRUE(platform::ResumeProcessThread(started->thread));
}

TEST(Process, ASuspendedProcessCanBeEndedBeforeItRuns) {
    auto started = StartProbeSuspended("exit 0");
    ASSERT_TRUE(started);
    ASSERT_TRUE(platform::TerminateProcessWithCode(started->process, 1460));
    EXPECT_EQ(platform::WaitForProcess(started->process, 10'000), WaitResult::kSignaled);
    EXPECT_EQ(platform::GetProcessExitCode(started->process), 1460u);
    EXPECT_TRUE(platform::ResumeProcessThread(started->thread));
}

TEST(Process, AnUnknownCurrentDirectoryIsRefused) {
    EXPECT_FALSE(StartProbeSuspended("exit 0", "C:\\not-there"));
    EXPECT_EQ(platform::LastError(), platform::kErrorDirectory);
}

TEST(Process, HandlesOfTheWrongKindAreRefused) {
    auto started = StartProbeSuspended("exit 0");
    ASSERT_TRUE(started);
    EXPECT_FALSE(platform::ResumeProcessThread(started->process));
    EXPECT_EQ(platform::LastError(), platform::kErrorInvalidHandle);
    EXPECT_FALSE(platform::GetProcessExitCode(started->thread));
    KernelHandle job = platform::CreateUnnamedJob();
    EXPECT_FALSE(platform::AssignProcessToJob(started->process, job));
    EXPECT_FALSE(platform::SetKillOnJobClose(started->process));

    const std::intptr_t stale = started->process.Native();
    EXPECT_TRUE(started->process.Close());
    EXPECT_FALSE(started->process.Close());
    EXPECT_EQ(platform::WaitForProcess(KernelHandle(stale), 0), WaitResult::kFailed);
    EXPECT_EQ(platform::LastError(), platform::kErrorInvalidHandle);
}

TEST(Job, ClosingAKillOnCloseJobEndsItsProcesses) {
    KernelHandle job = platform::CreateUnnamedJob();
    ASSERT_TRUE(job);
    ASSERT_TRUE(platform::SetKillOnJobClose(job));
    auto started = StartProbeSuspended("sleep 60000");
    ASSERT_TRUE(started);
    ASSERT_TRUE(platform::AssignProcessToJob(job, started->process));
    EXPECT_TRUE(platform::AssignProcessToJob(job, started->process));  // already in it
    ASSERT_TRUE(platform::ResumeProcessThread(started->thread));
    EXPECT_EQ(platform::WaitForProcess(started->process, 200), WaitResult::kTimeout);

    ASSERT_TRUE(job.Close());
    EXPECT_EQ(platform::WaitForProcess(started->process, 10'000), WaitResult::kSignaled);
}

TEST(Job, AJobWithoutKillOnCloseLeavesItsProcessesRunning) {
    KernelHandle job = platform::CreateUnnamedJob();
    auto started = StartProbe(kProbe, "sleep 60000");
    ASSERT_TRUE(started);
    ASSERT_TRUE(platform::AssignProcessToJob(job, started->process));
    ASSERT_TRUE(job.Close());
    EXPECT_EQ(platform::WaitForProcess(started->process, 300), WaitResult::kTimeout);
    EXPECT_TRUE(platform::TerminateProcessWithCode(started->process, 1));
}

// The children of a process that dies: the job's process goes with it, even though the thread that
// started it had ended long before; a process outside any job lives on, as on Windows.
TEST(Job, TheDeathOfItsOwnerEndsOnlyTheJobsProcesses) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string holderPath = JOB_HOLDER_PATH;
    std::string probe = kProbe;
    char* argv[] = {holderPath.data(), probe.data(), nullptr};
    pid_t holder = -1;
    ASSERT_EQ(::posix_spawn(&holder, holderPath.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char line[64] = {};
    ssize_t got = ::read(out[0], line, sizeof line - 1);
    ::close(out[0]);
    unsigned inJob = 0;
    unsigned plain = 0;
    ASSERT_GT(got, 0);
    ASSERT_EQ(std::sscanf(line, "%u %u", &inJob, &plain), 2);

    EXPECT_FALSE(EndsWithin(static_cast<pid_t>(inJob), std::chrono::milliseconds(300)));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(EndsWithin(static_cast<pid_t>(inJob), std::chrono::seconds(10)));
    EXPECT_FALSE(EndsWithin(static_cast<pid_t>(plain), std::chrono::milliseconds(300)));
    ::kill(static_cast<pid_t>(plain), SIGKILL);
}

TEST(Process, ProcessesStartedFromShortLivedThreadsOutliveThem) {
    std::optional<ProcessInformation> started;
    std::thread([&] { started = StartProbe(kProbe, "sleep 60000"); }).join();
    ASSERT_TRUE(started);
    EXPECT_EQ(platform::WaitForProcess(started->process, 300), WaitResult::kTimeout);
    EXPECT_TRUE(platform::TerminateProcessWithCode(started->process, 1460));
    EXPECT_EQ(platform::WaitForProcess(started->process, 10'000), WaitResult::kSignaled);
}

TEST(ModuleFileName, IsTheRunningProgramAsAWindowsPath) {
    const std::string expected = ToWindowsPath(std::filesystem::canonical("/proc/self/exe"));
    const auto full = platform::GetOwnModuleFileName(32'768);
    EXPECT_EQ(full.path, expected);
    EXPECT_EQ(full.returnedLength, expected.size());
    const auto wide = platform::GetOwnModuleFileNameW(32'768);
    EXPECT_EQ(wide.path, std::wstring(expected.begin(), expected.end()));

    const auto cut = platform::GetOwnModuleFileName(5);
    EXPECT_EQ(cut.path, expected.substr(0, 4));
    EXPECT_EQ(cut.returnedLength, 5u);
    EXPECT_EQ(platform::LastError(), platform::kErrorInsufficientBuffer);
    const auto exact = platform::GetOwnModuleFileName(static_cast<std::uint32_t>(expected.size()));
    EXPECT_EQ(exact.returnedLength, expected.size());
    EXPECT_EQ(exact.path.size(), expected.size() - 1);
}

}  // namespace
