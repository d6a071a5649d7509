#pragma once
// Test support: what another, unprivileged account can do on this machine. The tests run as root,
// which stands for the service's account (LocalSystem); nobody (65534) stands for an ordinary user.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace platform::host {

inline constexpr uid_t kOrdinaryUser = 65534;

// Runs `attempt` in a child process that has become the ordinary user; true when it returned true.
// The child ends with _exit, so nothing of the test's own state is torn down twice.
inline bool AsOrdinaryUser(const std::function<bool()>& attempt) {
    const pid_t child = ::fork();
    if (child == 0) {
        const bool become =
            ::setgroups(0, nullptr) == 0 && ::setgid(kOrdinaryUser) == 0 && ::setuid(kOrdinaryUser) == 0;
        ::_exit(become && attempt() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The folders down to `folder` become (at least) traversable for everyone and `folder` writable by everyone, as
// ProgramData lets any user create entries in it before the service has locked its own folder.
inline void OpenToEveryone(const std::filesystem::path& root, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (auto step = folder.parent_path(); step != root.parent_path() && step.has_relative_path();
         step = step.parent_path()) {
        std::filesystem::permissions(step, std::filesystem::perms(0755), std::filesystem::perm_options::add);
    }
    std::filesystem::permissions(folder, std::filesystem::perms(0777));
}

}  // namespace platform::host
