#pragma once
// Test support around the relay double: its switch folder, the starts it recorded, the command line
// the service gives it, and programs started as real children.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace relay_double {

inline std::filesystem::path SwitchFolder(const std::filesystem::path& hostRoot) {
    return hostRoot / "doubles" / "wstunnel";
}

// Creates one of the double's switch files ("exit-at-once", "exit-after-ms", "never-bind", "target").
inline void SetSwitch(const std::filesystem::path& hostRoot, const std::string& name, const std::string& value = "1") {
    std::filesystem::create_directories(SwitchFolder(hostRoot));
    std::ofstream(SwitchFolder(hostRoot) / name) << value;
}

struct Run {
    pid_t pid = 0;
    std::vector<std::string> arguments;  // after the program name
};

// Every start the double accepted under the host root, in order.
inline std::vector<Run> Runs(const std::filesystem::path& hostRoot) {
    std::vector<Run> runs;
    std::ifstream in(SwitchFolder(hostRoot) / "runs");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string field;
        Run run;
        std::getline(fields, field, '\t');
        run.pid = static_cast<pid_t>(std::stol(field));
        while (std::getline(fields, field, '\t')) run.arguments.push_back(field);
        runs.push_back(std::move(run));
    }
    return runs;
}

// The arguments the service passes, as the relay sees them after splitting.
inline std::vector<std::string> ServiceArguments(int localPort, int wireguardPort, const std::string& prefix,
                                                 const std::string& host, const std::string& server) {
    return {"client",
            "--log-lvl=off",
            "--no-color",
            "--tls-verify-certificate",
            "--dns-resolver-prefer-ipv4",
            "--websocket-ping-frequency",
            "15s",
            "--connection-retry-max-backoff",
            "3s",
            "-L",
            "udp://127.0.0.1:" + std::to_string(localPort) + ":127.0.0.1:" + std::to_string(wireguardPort) +
                "?timeout_sec=0",
            "-P",
            prefix,
            "--tls-sni-override",
            host,
            "-H",
            "Host: " + host,
            server};
}

// Whether the process is gone or only a zombie waiting for its parent.
inline bool HasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = content.rfind(')');
    return close == std::string::npos || close + 2 >= content.size() || content[close + 2] == 'Z' ||
           content[close + 2] == 'X';
}

inline bool WaitUntilEnded(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!HasEnded(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A program started as a child with the test's environment, its standard output kept for the test.
class SpawnedProgram {
public:
    SpawnedProgram(const std::string& program, const std::vector<std::string>& arguments) {
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (std::string& argument : argv) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        output_ = output[0];
        if (error != 0) {
            ::close(output_);
            throw std::runtime_error("cannot start " + program);
        }
    }
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;
    ~SpawnedProgram() {
        if (!exitCode_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }

    pid_t Pid() const { return pid_; }
    void Signal(int signal) { ::kill(pid_, signal); }

    // The exit code (128 + the signal for a killed program), or empty when it still runs.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exitCode_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (std::chrono::steady_clock::now() > deadline) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return exitCode_;
    }

    // Reads standard output until it holds the text; false at the time-out or its end.
    bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (stdout_.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[512];
            const ssize_t size = ::read(output_, buffer, sizeof buffer);
            if (size <= 0) return false;
            stdout_.append(buffer, static_cast<std::size_t>(size));
        }
        return true;
    }
    const std::string& Stdout() const { return stdout_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::optional<int> exitCode_;
    std::string stdout_;
};

}  // namespace relay_double
