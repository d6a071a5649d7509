// Processes and jobs through the seam, built for both backends: each starts the child_probe program
// built for it, so the stand-in is held to what Windows does.

#include "platform/process.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_machine.h"
#include "this_backend.h"

namespace {

using platform::KernelHandle;
using platform::ProcessInformation;
using platform::WaitResult;

constexpr std::uint32_t kStillActive = 259;

const std::string kChildProbe = WindowsPathOfBuildFile(CHILD_PROBE_PATH);

std::wstring Widened(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The text in double quotes, as a command line takes a path with spaces.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    quoted += text;
    quoted += '"';
    return quoted;
}

bool Exists(const std::string& path) { return std::ifstream(path).is_open(); }

// CreateProcessNoWindow on "<probe>" <arguments>.
std::optional<ProcessInformation> StartProbe(const std::string& arguments) {
    std::string commandLine = Quoted(kChildProbe) + " " + arguments;
    return platform::CreateProcessNoWindow(commandLine);
}

// CreateProcessHiddenSuspended on the probe, in `directory` (empty: this program's own).
std::optional<ProcessInformation> StartProbeSuspended(const std::string& arguments, const std::string& directory = "") {
    std::wstring commandLine = Widened(Quoted(kChildProbe) + " " + arguments);
    return platform::CreateProcessHiddenSuspended(Widened(kChildProbe), commandLine, Widened(directory));
}

TEST(Process, ReportsTheExitCodeOfAProgramThatEnded) {
    for (std::uint32_t code : {0u, 1u, 42u}) {
        auto started = StartProbe("exit " + std::to_string(code));
        ASSERT_TRUE(started);
        EXPECT_NE(started->processId, 0u);
        EXPECT_EQ(platform::WaitForProcess(started->process, 20'000), WaitResult::kSignaled);
        EXPECT_EQ(platform::GetProcessExitCode(started->process), code);
        // A second wait and read answer the same.
        EXPECT_EQ(platform::WaitForProcess(started->process, 0), WaitResult::kSignaled);
        EXPECT_EQ(platform::GetProcessExitCode(started->process), code);
    }
}

TEST(Process, AForcedEndReportsTheCodeItWasGiven) {
    auto started = StartProbe("sleep 60000");
    ASSERT_TRUE(started);
    EXPECT_EQ(platform::WaitForProcess(started->process, 100), WaitResult::kTimeout);
    EXPECT_EQ(platform::GetProcessExitCode(started->process), kStillActive);
    ASSERT_TRUE(platform::TerminateProcessWithCode(started->process, 1460));
    EXPECT_EQ(platform::WaitForProcess(started->process, 20'000), WaitResult::kSignaled);
    EXPECT_EQ(platform::GetProcessExitCode(started->process), 1460u);
    // An ended process cannot be terminated again, and its exit code stays.
    const bool refused = ThisBackend().refusesToTerminateAnEndedProcess;
    EXPECT_EQ(platform::TerminateProcessWithCode(started->process, 7), !refused) << ThisBackend().differences;
    if (refused) {
        EXPECT_EQ(platform::LastError(), platform::kErrorAccessDenied);
    }
    EXPECT_EQ(platform::GetProcessExitCode(started->process), 1460u);
}

TEST(Process, TheCommandLineIsSplitBeforeTheProgramStarts) {
    TestMachine machine;
    const std::string out = machine.NativeFile("args.txt");
    auto started = StartProbe("args " + Quoted(out) + R"( "two words" a\"b C:\dir\ "x\\")");
    ASSERT_TRUE(started);
    ASSERT_EQ(platform::WaitForProcess(started->process, 20'000), WaitResult::kSignaled);
    EXPECT_EQ(platform::GetProcessExitCode(started->process), 0u);
    EXPECT_EQ(ReadText(out), "two words\na\"b\nC:\\dir\\\nx\\\n");
}

TEST(Process, AMissingProgramDoesNotStart) {
    TestMachine machine;
    struct Case {
        std::string commandLine;
        platform::Win32Error error;
    };
    const Case cases[] = {
        {Quoted(machine.WindowsFolder() + "\\missing.exe") + " /x", platform::kErrorFileNotFound},
        {Quoted(machine.WindowsFolder()), platform::kErrorAccessDenied},  // a directory
        // The program a command line names is searched for: a search that finds nothing answers
        // ERROR_FILE_NOT_FOUND, whichever part of the path is missing.
        {"\"C:\\no\\such\\dir\\p.exe\"", platform::kErrorFileNotFound},
        {"relative.exe", platform::kErrorFileNotFound},
    };
    for (Case c : cases) {
        EXPECT_FALSE(platform::CreateProcessNoWindow(c.commandLine)) << c.commandLine;
        EXPECT_EQ(platform::LastError(), c.error) << c.commandLine;
    }
}

TEST(Process, ASuspendedProcessRunsOnlyOnceResumed) {
    TestMachine machine;
    const std::string out = machine.NativeFile("cwd.txt");
    auto started = StartProbeSuspended("cwd " + Quoted(out), machine.WindowsFolder());
    ASSERT_TRUE(started);
    EXPECT_EQ(platform::WaitForProcess(started->process, 300), WaitResult::kTimeout);
    EXPECT_FALSE(Exists(out));
    EXPECT_EQ(platform::GetProcessExitCode(started->process), kStillActive);

    ASSERT_TRUE(platform::ResumeProcessThread(started->thread));
    ASSERT_EQ(platform::WaitForProcess(started->process, 20'000), WaitResult::kSignaled);
    EXPECT_EQ(platform::GetProcessExitCode(started->process), 0u);
    EXPECT_EQ(ReadText(out), machine.NativeFolder());
    // Resuming a thread that runs already is no error.
    EXPECT_TRUE(platform::ResumeProcessThread(started->thread));
}

TEST(Process, ASuspendedProcessCanBeEndedBeforeItRuns) {
    auto started = StartProbeSuspended("exit 0");
    ASSERT_TRUE(started);
    ASSERT_TRUE(platform::TerminateProcessWithCode(started->process, 1460));
    EXPECT_EQ(platform::WaitForProcess(started->process, 20'000), WaitResult::kSignaled);
    EXPECT_EQ(platform::GetProcessExitCode(started->process), 1460u);
    EXPECT_TRUE(platform::ResumeProcessThread(started->thread));
}

TEST(Process, AnUnknownCurrentDirectoryIsRefused) {
    TestMachine machine;
    EXPECT_FALSE(StartProbeSuspended("exit 0", machine.WindowsFolder() + "\\not-there"));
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
    EXPECT_TRUE(platform::TerminateProcessWithCode(started->process, 1));  // never resumed: it would wait for ever

    const std::intptr_t stale = started->process.Native();
    EXPECT_TRUE(started->process.Close());
    EXPECT_FALSE(started->process.Close());
    EXPECT_EQ(platform::WaitForProcess(KernelHandle(stale), 0), WaitResult::kFailed);
    EXPECT_EQ(platform::LastError(), platform::kErrorInvalidHandle);
}

TEST(Process, ProcessesStartedFromShortLivedThreadsOutliveThem) {
    std::optional<ProcessInformation> started;
    std::thread([&] { started = StartProbe("sleep 60000"); }).join();
    ASSERT_TRUE(started);
    EXPECT_EQ(platform::WaitForProcess(started->process, 300), WaitResult::kTimeout);
    EXPECT_TRUE(platform::TerminateProcessWithCode(started->process, 1460));
    EXPECT_EQ(platform::WaitForProcess(started->process, 20'000), WaitResult::kSignaled);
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
    EXPECT_EQ(platform::WaitForProcess(started->process, 20'000), WaitResult::kSignaled);
}

TEST(Job, AJobWithoutKillOnCloseLeavesItsProcessesRunning) {
    KernelHandle job = platform::CreateUnnamedJob();
    auto started = StartProbe("sleep 60000");
    ASSERT_TRUE(started);
    ASSERT_TRUE(platform::AssignProcessToJob(job, started->process));
    ASSERT_TRUE(job.Close());
    EXPECT_EQ(platform::WaitForProcess(started->process, 300), WaitResult::kTimeout);
    EXPECT_TRUE(platform::TerminateProcessWithCode(started->process, 1));
}

TEST(ModuleFileName, IsTheRunningProgramAsAWindowsPath) {
    const std::string expected = WindowsPathOfBuildFile(TEST_PROGRAM_PATH);
    const auto full = platform::GetOwnModuleFileName(32'768);
    EXPECT_EQ(full.path, expected);
    EXPECT_EQ(full.returnedLength, expected.size());
    const auto wide = platform::GetOwnModuleFileNameW(32'768);
    EXPECT_EQ(wide.path, Widened(expected));
    EXPECT_EQ(wide.returnedLength, expected.size());

    const auto cut = platform::GetOwnModuleFileName(5);
    EXPECT_EQ(cut.path, expected.substr(0, 4));
    EXPECT_EQ(cut.returnedLength, 5u);
    EXPECT_EQ(platform::LastError(), platform::kErrorInsufficientBuffer);
    const auto exact = platform::GetOwnModuleFileName(static_cast<std::uint32_t>(expected.size()));
    EXPECT_EQ(exact.returnedLength, expected.size());
    EXPECT_EQ(exact.path.size(), expected.size() - 1);
}

}  // namespace
