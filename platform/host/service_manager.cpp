// Creating and starting services in the stand-in, for the doubles of outside programs.

#include "platform/host/service_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "errno_mapping.h"
#include "platform/host/host_root.h"
#include "service_records.h"
#include "windows_command_line.h"

extern char** environ;

namespace platform::host {
namespace {

constexpr int kLockDescriptor = 3;

// The environment of a service process: ours, without a notify socket of the manager that runs us,
// with the service's name and lock.
std::vector<std::string> ServiceEnvironment(std::string_view name) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view variable = text.substr(0, text.find('='));
        if (variable == "NOTIFY_SOCKET" || variable == kServiceNameVariable || variable == kServiceLockVariable) {
            continue;
        }
        environment.emplace_back(text);
    }
    environment.push_back(std::string(kServiceNameVariable) + "=" + std::string(name));
    environment.push_back(std::string(kServiceLockVariable) + "=" + std::to_string(kLockDescriptor));
    return environment;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// posix_spawn with the service's lock as descriptor 3, in a session of its own, with default signals.
bool SpawnServiceProcess(const std::filesystem::path& folder, std::string_view name, int lockFd) {
    std::ifstream in(folder / "command", std::ios::binary);
    const std::string commandLine((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments = SplitWindowsCommandLine(commandLine);
    auto program = MapWindowsPath(arguments.front());
    if (!program) {
        detail::SetLastErrorValue(kErrorPathNotFound);
        return false;
    }
    std::vector<std::string> environment = ServiceEnvironment(name);
    auto argv = Pointers(arguments);
    auto envp = Pointers(environment);
    const std::string output = (folder / "output").string();

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, lockFd, kLockDescriptor);
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program->c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        detail::SetLastErrorValue(Win32ErrorFromErrno(failed));
        return false;
    }
    std::ofstream(folder / "pid", std::ios::trunc) << pid << '\n';
    return true;
}

}  // namespace

bool CreateServiceEntry(std::string_view name, std::string_view commandLine) {
    if (detail::FailIfInjected("CreateServiceA")) return false;
    auto folder = ServiceFolder(name);
    if (!folder) return false;
    RemoveIfDeletedAndStopped(*folder);
    std::error_code error;
    std::filesystem::create_directories(folder->parent_path(), error);
    if (::mkdir(folder->c_str(), 0700) != 0) {
        if (errno != EEXIST) {
            SetLastErrorFromErrno();
            return false;
        }
        detail::SetLastErrorValue(IsMarkedForDeletion(*folder) ? kErrorServiceMarkedForDelete : kErrorServiceExists);
        return false;
    }
    const std::filesystem::path written = *folder / "command.new";
    {
        std::ofstream out(written, std::ios::binary | std::ios::trunc);
        out << commandLine;
        if (!out.flush()) {
            detail::SetLastErrorValue(kErrorWriteFault);
            std::filesystem::remove_all(*folder, error);
            return false;
        }
    }
    std::filesystem::rename(written, *folder / "command", error);
    if (error) {
        detail::SetLastErrorValue(Win32ErrorFromErrno(error.value()));
        std::filesystem::remove_all(*folder, error);
        return false;
    }
    return true;
}

bool StartServiceEntry(std::string_view name) {
    if (detail::FailIfInjected("StartServiceA")) return false;
    auto folder = ServiceFolder(name);
    if (!folder) return false;
    if (!ServiceExists(*folder)) {
        detail::SetLastErrorValue(kErrorServiceDoesNotExist);
        return false;
    }
    if (IsMarkedForDeletion(*folder)) {
        detail::SetLastErrorValue(kErrorServiceMarkedForDelete);
        return false;
    }
    // The lock is taken here and handed to the service's process, so that there is no moment in
    // which a started service reads as stopped.
    const int lockFd = AcquireServiceLock(*folder);
    if (lockFd < 0) return false;
    ServiceStatus starting;
    starting.serviceType = kServiceWin32OwnProcess;
    starting.currentState = kServiceStartPending;
    const bool started = WriteServiceStatus(*folder, starting, 0) && SpawnServiceProcess(*folder, name, lockFd);
    ::close(lockFd);
    return started;
}

void KillAllServiceProcesses(const std::filesystem::path& hostRoot) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(hostRoot / "state" / "services", error)) {
        pid_t pid = 0;
        std::ifstream(entry.path() / "pid") >> pid;
        if (pid > 0 && IsServiceProcessAlive(entry.path())) ::kill(pid, SIGKILL);
    }
}

}  // namespace platform::host
