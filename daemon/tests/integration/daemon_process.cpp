#include "daemon_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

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
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void HostRootDirectory::InjectFault(const std::string& operation, const std::string& count) const {
    std::filesystem::create_directories(path_ / "faults");
    std::ofstream(path_ / "faults" / operation) << count;
}

DaemonProcess::DaemonProcess(const HostRootDirectory& root, std::vector<std::string> arguments,
                             std::map<std::string, std::string> extraEnvironment) {
    std::vector<std::string> argv{ORVELVPN_DAEMON_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    extraEnvironment["ORVELVPN_HOST_ROOT"] = root.Path().string();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (!extraEnvironment.contains(text.substr(0, text.find('=')))) environment.push_back(text);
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
    std::lock_guard lock(mutex_);
    return stdout_;
}

std::string DaemonProcess::Stderr() {
    std::lock_guard lock(mutex_);
    return stderr_;
}

ReadyDaemon::ReadyDaemon(const HostRootDirectory& root) : process_(std::make_unique<DaemonProcess>(root)) {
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

std::unique_ptr<grpc::ClientContext> ContextWithDeadline(std::chrono::seconds deadline) {
    auto context = std::make_unique<grpc::ClientContext>();
    context->set_deadline(std::chrono::system_clock::now() + deadline);
    return context;
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
