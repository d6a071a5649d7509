// What only the stand-in's processes have: its splitting of Windows command lines, and the death of
// a job's owner seen from Linux. What every backend does with processes and jobs is in
// common/tests/process_test.cpp.

#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pidfd.h"
#include "platform/host/host_root.h"
#include "windows_command_line.h"

namespace {

using platform::host::SplitWindowsCommandLine;

const std::string kProbe = platform::host::ToWindowsPath(CHILD_PROBE_PATH);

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

// The children of a process that dies: the job's process goes with it, even though the thread that
// started it had ended long before; a process outside any job lives on, as on Windows.
TEST(HostJob, TheDeathOfItsOwnerEndsOnlyTheJobsProcesses) {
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

}  // namespace
