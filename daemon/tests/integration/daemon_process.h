#pragma once
// Test support: the real OrvelVPNDaemon binary as a child process under a private host root.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "orvelvpn.grpc.pb.h"

class HostRootDirectory {
public:
    HostRootDirectory();
    HostRootDirectory(const HostRootDirectory&) = delete;
    HostRootDirectory& operator=(const HostRootDirectory&) = delete;
    ~HostRootDirectory();

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path DataDirectory() const { return path_ / "drive_c/ProgramData/OrvelVPN"; }
    // Makes the next `count` calls of a seam operation fail inside the daemon ("*": every call).
    void InjectFault(const std::string& operation, const std::string& count = "1") const;

    // A private program folder, "C:\Program Files\OrvelVPN", holding the daemon and the given doubles
    // of outside programs (which also go into the data directory's "bin" folder, where the kill switch
    // looks for them). Returns the daemon's path there, for DaemonLaunch::program.
    std::filesystem::path InstallProgramFolder(const std::vector<std::filesystem::path>& doubles) const;

private:
    std::filesystem::path path_;
};

// How to start the daemon. The daemon never inherits a NOTIFY_SOCKET from the test's own manager:
// a test gives one in `environment` when it stands for the service manager.
struct DaemonLaunch {
    std::vector<std::string> arguments = {"--console"};
    std::map<std::string, std::string> environment;
    std::filesystem::path program;  // empty: the daemon of the build tree
};

class DaemonProcess {
public:
    // Starts the daemon with the given arguments under the host root.
    DaemonProcess(const HostRootDirectory& root, std::vector<std::string> arguments = {"--console"},
                  std::map<std::string, std::string> extraEnvironment = {});
    DaemonProcess(const HostRootDirectory& root, DaemonLaunch launch);
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;
    ~DaemonProcess();

    // Waits until standard output holds the line (or the process ended); true when it appeared.
    bool WaitForStdoutLine(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Waits for the process to end; its exit code, or empty on time-out.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    void Signal(int signal);

    // Everything read so far; once the process has ended, everything it wrote.
    std::string Stdout();
    std::string Stderr();
    pid_t Pid() const { return pid_; }

private:
    void Drain(int fd, std::string& into);
    void AwaitStreamsAfterExit(std::unique_lock<std::mutex>& lock);

    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string stdout_;
    std::string stderr_;
    int openStreams_ = 2;
    std::thread stdoutReader_;
    std::thread stderrReader_;
};

// A started daemon that has printed its ready line, with a client for its endpoint.
class ReadyDaemon {
public:
    explicit ReadyDaemon(const HostRootDirectory& root, DaemonLaunch launch = {});

    DaemonProcess& Process() { return *process_; }
    const std::string& Token() const { return token_; }
    orvelvpn::DaemonControl::Stub& Stub() { return *stub_; }

    // A call context carrying "authorization: Bearer <token>" and a deadline.
    std::unique_ptr<grpc::ClientContext> AuthorizedContext() const;

private:
    std::unique_ptr<DaemonProcess> process_;
    std::string token_;
    std::shared_ptr<grpc::Channel> channel_;
    std::unique_ptr<orvelvpn::DaemonControl::Stub> stub_;
};

// A datagram socket standing for systemd: the daemon's notify messages arrive here.
class NotifySocket {
public:
    explicit NotifySocket(const HostRootDirectory& root);
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    ~NotifySocket();

    // The NOTIFY_SOCKET value.
    const std::string& Address() const { return path_; }
    // The next message, or empty when none comes within the time-out.
    std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::seconds(15));

private:
    std::string path_;
    int fd_ = -1;
};

std::unique_ptr<grpc::ClientContext> ContextWithDeadline(std::chrono::seconds deadline = std::chrono::seconds(10));
std::string ReadFileBytes(const std::filesystem::path& path);
