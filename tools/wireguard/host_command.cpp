#include "host_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

extern char** environ;

namespace engine_double {
namespace {

constexpr auto kCommandTimeout = std::chrono::seconds(10);

// Writes everything unless the reader goes away.
void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Reads until the program closes its output or the time-out passes.
void ReadUntilEnd(int fd, std::string& into) {
    const auto deadline = std::chrono::steady_clock::now() + kCommandTimeout;
    char buffer[512];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        into.append(buffer, static_cast<std::size_t>(got));
    }
}

// The exit status, or empty once the time-out has passed (the program is then killed and reaped).
std::optional<int> WaitBounded(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kCommandTimeout;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) return status;
        if (ended < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::optional<std::filesystem::path> FindHostProgram(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string folders = std::string(path != nullptr ? path : "") + ":/usr/sbin:/usr/bin:/sbin:/bin";
    std::string_view rest = folders;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (folder.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

bool RunHostCommand(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    std::string_view input, std::string* output) {
    int stdinPipe[2];
    int stdoutPipe[2] = {-1, -1};
    if (::pipe2(stdinPipe, O_CLOEXEC) != 0) return false;
    if (output != nullptr && ::pipe2(stdoutPipe, O_CLOEXEC) != 0) {
        ::close(stdinPipe[0]);
        ::close(stdinPipe[1]);
        return false;
    }
    std::vector<std::string> argv{program.filename().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], STDIN_FILENO);
    if (output != nullptr) posix_spawn_file_actions_adddup2(&actions, stdoutPipe[1], STDOUT_FILENO);
    // A tunnel service's lock and whatever else this process holds stay here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // SIGPIPE may be ignored here; the program gets its default back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipeSignal;
    ::sigemptyset(&pipeSignal);
    ::sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(stdinPipe[0]);
    if (output != nullptr) ::close(stdoutPipe[1]);
    if (failed != 0) {
        ::close(stdinPipe[1]);
        if (output != nullptr) ::close(stdoutPipe[0]);
        std::cerr << "cannot run " << program.string() << std::endl;
        return false;
    }
    // The input fits a pipe (a configuration of at most 64 KiB); the output is a line or two.
    WriteAll(stdinPipe[1], input);
    ::close(stdinPipe[1]);
    if (output != nullptr) {
        ReadUntilEnd(stdoutPipe[0], *output);
        ::close(stdoutPipe[0]);
    }
    const auto status = WaitBounded(pid);
    const bool succeeded = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    if (!succeeded) {
        std::cerr << program.filename().string() << (arguments.empty() ? "" : " " + arguments.front()) << " failed"
                  << std::endl;
    }
    return succeeded;
}

}  // namespace engine_double
