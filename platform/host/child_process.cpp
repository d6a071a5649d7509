// Starting Windows processes as Linux children.
//
// Every fork happens on one launcher thread that lives as long as the process: PR_SET_PDEATHSIG
// fires when the *thread* that forked the child ends, so children forked from short-lived threads
// (the RPC library's handler threads) would die with them. The same thread reaps children whose
// handles were all closed while they still ran, so none is left a zombie.
//
// A suspended child is forked at once but blocks before execve on a socket: Resume sends one byte,
// which also tells it whether to die with this process (it has joined a kill-on-close job), and
// closing the socket unresumed ends it.

#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include "pidfd.h"
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

#include "errno_mapping.h"
#include "platform/host/host_root.h"

extern char** environ;

namespace platform::host {
namespace {

constexpr char kResume = 'R';
constexpr char kResumeTied = 'T';
constexpr int kChildFailedExitCode = 127;

struct Launched {
    pid_t pid = -1;
    int pidfd = -1;
    int resumeFd = -1;
};

// What CreateProcess says about a program or directory that cannot be used.
Win32Error CheckProgram(const std::filesystem::path& program) {
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) {
        const int error = errno;
        // A missing folder on the way is ERROR_PATH_NOT_FOUND, a missing file in a folder that exists
        // ERROR_FILE_NOT_FOUND.
        if (error == ENOENT && (::stat(program.parent_path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
            return kErrorPathNotFound;
        }
        return Win32ErrorFromErrno(error);
    }
    if (!S_ISREG(info.st_mode) || ::access(program.c_str(), X_OK) != 0) return kErrorAccessDenied;
    return kErrorSuccess;
}

Win32Error CheckDirectory(const std::filesystem::path& directory) {
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return kErrorDirectory;
    return kErrorSuccess;
}

void CloseRange(int first, int last) {
    if (first <= last) ::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0);
}

// Runs in the forked child: async-signal-safe calls only, then execve or _exit.
[[noreturn]] void RunChild(const char* program, char* const* argv, const char* directory, int resumeFd, int errorFd,
                           pid_t parent) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);

    // No handle inheritance: only the standard streams and the two pipes of this launch stay open.
    const int low = resumeFd < errorFd ? resumeFd : errorFd;
    const int high = resumeFd < errorFd ? errorFd : resumeFd;
    if (low < 0) {
        CloseRange(3, high - 1);
    } else {
        CloseRange(3, low - 1);
        CloseRange(low + 1, high - 1);
    }
    ::close_range(static_cast<unsigned>(high + 1), ~0u, 0);

    if (resumeFd >= 0) {
        char order = 0;
        ssize_t got;
        do {
            got = ::read(resumeFd, &order, 1);
        } while (got < 0 && errno == EINTR);
        if (got != 1) ::_exit(kChildFailedExitCode);
        if (order == kResumeTied) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(kChildFailedExitCode);
        }
    }
    if (directory == nullptr || ::chdir(directory) == 0) ::execve(program, argv, environ);
    if (errorFd >= 0) {
        const int error = errno;
        [[maybe_unused]] ssize_t ignored = ::write(errorFd, &error, sizeof error);
    }
    ::_exit(kChildFailedExitCode);
}

// Forks and, for a child that is not suspended, waits until execve has succeeded or failed.
std::optional<Launched> Fork(const LaunchRequest& request, Win32Error& error) {
    std::vector<char*> argv;
    for (const std::string& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const char* directory = request.directory ? request.directory->c_str() : nullptr;

    int errorPipe[2] = {-1, -1};
    int resumeChannel[2] = {-1, -1};
    if ((!request.suspended && ::pipe2(errorPipe, O_CLOEXEC) != 0) ||
        (request.suspended && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, resumeChannel) != 0)) {
        error = Win32ErrorFromErrno(errno);
        return std::nullopt;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) RunChild(request.program.c_str(), argv.data(), directory, resumeChannel[0], errorPipe[1], parent);
    const int forkErrno = errno;
    if (request.suspended) ::close(resumeChannel[0]);
    if (errorPipe[1] >= 0) ::close(errorPipe[1]);

    Launched launched{pid, -1, resumeChannel[1]};
    if (pid > 0) launched.pidfd = OpenPidfd(pid);
    if (pid < 0 || launched.pidfd < 0) {
        error = Win32ErrorFromErrno(pid < 0 ? forkErrno : errno);
    } else if (errorPipe[0] >= 0) {
        int childErrno = 0;
        ssize_t got;
        do {
            got = ::read(errorPipe[0], &childErrno, sizeof childErrno);
        } while (got < 0 && errno == EINTR);
        if (got == sizeof childErrno)
            error = childErrno == ENOEXEC ? kErrorBadExeFormat : Win32ErrorFromErrno(childErrno);
    }
    if (errorPipe[0] >= 0) ::close(errorPipe[0]);
    if (error == kErrorSuccess) return launched;

    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (launched.pidfd >= 0) ::close(launched.pidfd);
    if (launched.resumeFd >= 0) ::close(launched.resumeFd);
    return std::nullopt;
}

// The one thread that forks children and reaps those nobody holds a handle to any more.
class Launcher {
public:
    static Launcher& Instance() {
        // Never destroyed: children may be launched or released while the process exits.
        static Launcher* launcher = new Launcher;
        return *launcher;
    }

    std::optional<Launched> Launch(const LaunchRequest& request, Win32Error& error) {
        Task task;
        task.request = &request;
        std::unique_lock lock(mutex_);
        tasks_.push_back(&task);
        Wake();
        done_.wait(lock, [&] { return task.done; });
        error = task.error;
        return task.launched;
    }

    void Adopt(pid_t pid, int pidfd) {
        std::lock_guard lock(mutex_);
        adopted_.push_back({pid, pidfd});
        Wake();
    }

private:
    struct Task {
        const LaunchRequest* request = nullptr;
        std::optional<Launched> launched;
        Win32Error error = kErrorSuccess;
        bool done = false;
    };
    struct Orphan {
        pid_t pid;
        int pidfd;
    };

    Launcher() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        std::thread([this] { Run(); }).detach();
    }

    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    }

    void Run() {
        // Process-directed signals (the service's stop signal) go to the threads that wait for them.
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::vector<Orphan> orphans;
        for (;;) {
            std::vector<pollfd> watched{{wakeFd_, POLLIN, 0}};
            for (const Orphan& orphan : orphans) watched.push_back({orphan.pidfd, POLLIN, 0});
            if (::poll(watched.data(), watched.size(), -1) < 0) continue;

            for (std::size_t i = orphans.size(); i-- > 0;) {
                if ((watched[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                ::waitpid(orphans[i].pid, nullptr, WNOHANG);
                ::close(orphans[i].pidfd);
                orphans.erase(orphans.begin() + static_cast<std::ptrdiff_t>(i));
            }
            if ((watched[0].revents & POLLIN) == 0) continue;
            std::uint64_t count;
            [[maybe_unused]] ssize_t ignored = ::read(wakeFd_, &count, sizeof count);

            std::unique_lock lock(mutex_);
            orphans.insert(orphans.end(), adopted_.begin(), adopted_.end());
            adopted_.clear();
            while (!tasks_.empty()) {
                Task* task = tasks_.front();
                tasks_.pop_front();
                lock.unlock();
                task->launched = Fork(*task->request, task->error);
                lock.lock();
                task->done = true;
            }
            done_.notify_all();
        }
    }

    const int wakeFd_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<Task*> tasks_;
    std::vector<Orphan> adopted_;
};

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::Launch(const LaunchRequest& request) {
    Win32Error error = CheckProgram(request.program);
    if (error == kErrorSuccess && request.directory) error = CheckDirectory(*request.directory);
    std::optional<Launched> launched;
    if (error == kErrorSuccess) launched = Launcher::Instance().Launch(request, error);
    if (!launched) {
        detail::SetLastErrorValue(error);
        return nullptr;
    }
    return std::make_shared<ChildProcess>(launched->pid, launched->pidfd, launched->resumeFd, request.program.string());
}

ChildProcess::ChildProcess(pid_t pid, int pidfd, int resumeFd, std::string program)
    : pid_(pid), pidfd_(pidfd), program_(std::move(program)), resumeFd_(resumeFd) {}

ChildProcess::~ChildProcess() {
    // An unresumed child reads end-of-file and ends: it could never run any more.
    if (resumeFd_ >= 0) ::close(resumeFd_);
    if (ReapIfEndedLocked()) {
        ::close(pidfd_);
    } else {
        Launcher::Instance().Adopt(pid_, pidfd_);
    }
}

bool ChildProcess::ReapIfEndedLocked() {
    if (reaped_) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG) != 0) {
        // Someone else reaped it: it has ended, with an exit code nobody can tell any more.
        if (errno != ECHILD) return false;
        reaped_ = true;
        exitCode_ = forcedExitCode_.value_or(1);
        return true;
    }
    if (info.si_pid == 0) return false;
    reaped_ = true;
    if (info.si_code == CLD_EXITED) {
        exitCode_ = static_cast<std::uint32_t>(info.si_status);
    } else {
        // Ended by a signal: the code TerminateProcess was given, or what a shell would report.
        exitCode_ = forcedExitCode_.value_or(128u + static_cast<std::uint32_t>(info.si_status));
    }
    PublishEnd();
    return true;
}

void ChildProcess::PublishEnd() const {
    auto folder = StateDirectory("processes");
    if (!folder) return;
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    const std::string line = std::to_string(pid_) + ' ' + std::to_string(exitCode_) + ' ' + program_ + '\n';
    const int fd = ::open((*folder / "ended").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

WaitResult ChildProcess::Wait(std::uint32_t milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (ReapIfEndedLocked()) return WaitResult::kSignaled;
        }
        int timeout = -1;
        if (milliseconds != kInfinite) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return WaitResult::kTimeout;
            timeout = left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
        }
        pollfd watched{pidfd_, POLLIN, 0};
        const int ready = ::poll(&watched, 1, timeout);
        if (ready < 0 && errno != EINTR) {
            SetLastErrorFromErrno();
            return WaitResult::kFailed;
        }
    }
}

std::uint32_t ChildProcess::ExitCode() {
    std::lock_guard lock(mutex_);
    ReapIfEndedLocked();
    return exitCode_;
}

bool ChildProcess::Terminate(std::uint32_t exitCode) {
    std::lock_guard lock(mutex_);
    if (ReapIfEndedLocked()) {
        detail::SetLastErrorValue(kErrorAccessDenied);
        return false;
    }
    if (!forcedExitCode_) forcedExitCode_ = exitCode;
    if (SignalThroughPidfd(pidfd_, SIGKILL) != 0 && errno != ESRCH) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

void ChildProcess::Kill() {
    std::lock_guard lock(mutex_);
    if (!reaped_) SignalThroughPidfd(pidfd_, SIGKILL);
}

bool ChildProcess::Resume() {
    std::lock_guard lock(mutex_);
    if (resumeFd_ < 0) return true;
    const char order = jobKillsOnClose_ && jobKillsOnClose_->load() ? kResumeTied : kResume;
    // No SIGPIPE for this process when the child is already gone.
    ssize_t written;
    do {
        written = ::send(resumeFd_, &order, 1, MSG_NOSIGNAL);
    } while (written < 0 && errno == EINTR);
    ::close(resumeFd_);
    resumeFd_ = -1;
    // A child that has already been ended cannot take the byte; resuming it is still no failure.
    return true;
}

bool ChildProcess::JoinJob(std::shared_ptr<const std::atomic<bool>> killOnClose) {
    std::lock_guard lock(mutex_);
    if (jobKillsOnClose_ == killOnClose) return true;
    if (jobKillsOnClose_ || ReapIfEndedLocked()) {
        detail::SetLastErrorValue(kErrorAccessDenied);
        return false;
    }
    jobKillsOnClose_ = std::move(killOnClose);
    return true;
}

}  // namespace platform::host
