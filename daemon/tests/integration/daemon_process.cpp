#include "daemon_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/host/service_manager.h"

extern char** environ;

namespace {

std::vector<char*> PointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

HostRootDirectory::HostRootDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvelvpn-daemon-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    std::filesystem::create_directories(path_ / "drive_c");
}

HostRootDirectory::~HostRootDirectory() {
    // Tunnel services the doubles left running under this root end with it.
    platform::host::KillAllServiceProcesses(path_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void HostRootDirectory::InjectFault(const std::string& operation, const std::string& count) const {
    std::filesystem::create_directories(path_ / "faults");
    std::ofstream(path_ / "faults" / operation) << count;
}

std::filesystem::path HostRootDirectory::InstallProgramFolder(const std::vector<std::filesystem::path>& doubles) const {
    const std::filesystem::path folder = path_ / "drive_c/Program Files/OrvelVPN";
    const std::filesystem::path bin = DataDirectory() / "bin";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(bin);
    // The daemon finds its engine beside its own file, so it must run from a file in this folder: a
    // hard link where the file system allows one, else a copy.
    const std::filesystem::path daemon = folder / std::filesystem::path(ORVELVPN_DAEMON_PATH).filename();
    std::error_code linked;
    std::filesystem::create_hard_link(ORVELVPN_DAEMON_PATH, daemon, linked);
    if (linked) std::filesystem::copy_file(ORVELVPN_DAEMON_PATH, daemon);
    for (const std::filesystem::path& program : doubles) {
        std::filesystem::copy_file(program, folder / program.filename());
        std::filesystem::copy_file(program, bin / program.filename());
    }
    return daemon;
}

DaemonProcess::DaemonProcess(const HostRootDirectory& root, std::vector<std::string> arguments,
                             std::map<std::string, std::string> extraEnvironment)
    : DaemonProcess(root, DaemonLaunch{std::move(arguments), std::move(extraEnvironment), {}}) {}

DaemonProcess::DaemonProcess(const HostRootDirectory& root, DaemonLaunch launch) {
    std::vector<std::string> argv{launch.program.empty() ? std::string(ORVELVPN_DAEMON_PATH) : launch.program.string()};
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());

    std::map<std::string, std::string>& extraEnvironment = launch.environment;
    extraEnvironment["ORVELVPN_HOST_ROOT"] = root.Path().string();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (!extraEnvironment.contains(name) && name != "NOTIFY_SOCKET") environment.push_back(text);
    }
    for (const auto& [name, value] : extraEnvironment) environment.push_back(name + "=" + value);

    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    auto argvPointers = PointersTo(argv);
    auto environmentPointers = PointersTo(environment);
    const int spawned =
        ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argvPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
    stdoutReader_ = std::thread([this, fd = out[0]] { Drain(fd, stdout_); });
    stderrReader_ = std::thread([this, fd = err[0]] { Drain(fd, stderr_); });
}

DaemonProcess::~DaemonProcess() {
    if (!WaitForExit(std::chrono::milliseconds(0))) {
        Signal(SIGKILL);
        WaitForExit(std::chrono::seconds(10));
    }
    stdoutReader_.join();
    stderrReader_.join();
}

void DaemonProcess::Drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        std::lock_guard lock(mutex_);
        if (got <= 0) {
            --openStreams_;
            changed_.notify_all();
            break;
        }
        into.append(buffer, static_cast<std::size_t>(got));
        changed_.notify_all();
    }
    ::close(fd);
}

bool DaemonProcess::WaitForStdoutLine(const std::string& line, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::string wanted = line + "\n";
    changed_.wait_for(lock, timeout, [&] { return stdout_.find(wanted) != std::string::npos || openStreams_ == 0; });
    return stdout_.find(wanted) != std::string::npos;
}

std::optional<int> DaemonProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (exitCode_) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitCode_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void DaemonProcess::Signal(int signal) {
    if (!exitCode_) ::kill(pid_, signal);
}

std::string DaemonProcess::Stdout() {
    std::unique_lock lock(mutex_);
    AwaitStreamsAfterExit(lock);
    return stdout_;
}

std::string DaemonProcess::Stderr() {
    std::unique_lock lock(mutex_);
    AwaitStreamsAfterExit(lock);
    return stderr_;
}

void DaemonProcess::AwaitStreamsAfterExit(std::unique_lock<std::mutex>& lock) {
    // Once the process has ended, its last lines may still sit in the pipes: give the readers the time
    // to reach the end of both streams (a child that inherited them may hold them open, hence the bound).
    if (!exitCode_) return;
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return openStreams_ == 0; });
}

ReadyDaemon::ReadyDaemon(const HostRootDirectory& root, DaemonLaunch launch)
    : process_(std::make_unique<DaemonProcess>(root, std::move(launch))) {
    if (!process_->WaitForStdoutLine("OrvelVPN daemon ready")) {
        throw std::runtime_error("daemon did not become ready; stderr: " + process_->Stderr());
    }
    token_ = ReadFileBytes(root.DataDirectory() / "ipc.token");
    channel_ = grpc::CreateChannel("127.0.0.1:50051", grpc::InsecureChannelCredentials());
    stub_ = orvelvpn::DaemonControl::NewStub(channel_);
}

std::unique_ptr<grpc::ClientContext> ReadyDaemon::AuthorizedContext() const {
    auto context = ContextWithDeadline();
    context->AddMetadata("authorization", "Bearer " + token_);
    return context;
}

NotifySocket::NotifySocket(const HostRootDirectory& root) : path_((root.Path() / "notify").string()) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) throw std::runtime_error("notify socket path too long");
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind the notify socket");
    }
}

NotifySocket::~NotifySocket() { ::close(fd_); }

std::optional<std::string> NotifySocket::Next(std::chrono::milliseconds timeout) {
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
}

std::unique_ptr<grpc::ClientContext> ContextWithDeadline(std::chrono::seconds deadline) {
    auto context = std::make_unique<grpc::ClientContext>();
    context->set_deadline(std::chrono::system_clock::now() + deadline);
    return context;
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
