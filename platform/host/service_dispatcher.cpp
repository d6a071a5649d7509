// Hosting the running program as a service, in one of two ways:
//   - under systemd (NOTIFY_SOCKET): status reports become notify messages (READY=1 once running,
//     STOPPING=1 once stop-pending) and the stop signal SIGTERM becomes SERVICE_CONTROL_STOP;
//   - started by the stand-in's own manager (StartServiceEntry): status reports go to the service's
//     record and controls arrive on its control socket.
// Either way the controls reach the handler on the dispatcher's thread, as on Windows, never inside a
// signal handler. Started any other way the dispatcher fails with 1063, as Windows does.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "errno_mapping.h"
#include "platform/host/service_manager.h"
#include "platform/service_control.h"
#include "service_records.h"

namespace platform {
namespace {

enum class Transport { kNotifySocket, kServiceRecord };

// One service per process, as the one-entry dispatcher table allows.
struct Dispatcher {
    std::mutex reportMutex;
    bool active = false;
    std::string name;
    Transport transport = Transport::kNotifySocket;
    int notifyFd = -1;
    sockaddr_un notifyAddress{};
    socklen_t notifyAddressLength = 0;
    std::filesystem::path folder;
    int stoppedFd = -1;
    std::atomic<ServiceControlHandlerFunction> handler{nullptr};
};

// Never destroyed: a report may come from a thread that outlives main.
Dispatcher& State() {
    static Dispatcher* state = new Dispatcher;
    return *state;
}

ServiceStatusHandle StatusHandleValue() { return reinterpret_cast<ServiceStatusHandle>(&State()); }

bool ParseNotifyAddress(const char* text, sockaddr_un& address, socklen_t& length) {
    const std::size_t size = std::strlen(text);
    if (size < 2 || size >= sizeof address.sun_path || (text[0] != '/' && text[0] != '@')) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text, size);
    if (text[0] == '@') address.sun_path[0] = '\0';  // an abstract socket
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + (text[0] == '/' ? 1 : 0));
    return true;
}

std::string NotifyMessage(const ServiceStatus& status) {
    switch (status.currentState) {
        case kServiceStartPending:
            return "STATUS=start-pending";
        case kServiceRunning:
            return "READY=1\nSTATUS=running";
        case kServiceStopPending:
            return "STOPPING=1\nSTATUS=stop-pending";
        case kServiceStopped:
            return "STATUS=stopped\nEXIT_STATUS=" + std::to_string(status.win32ExitCode);
        default:
            return "STATUS=state " + std::to_string(status.currentState);
    }
}

int ListenOnControlSocket(const std::filesystem::path& folder) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / "control").string();
    if (path.size() >= sizeof address.sun_path) {
        detail::SetLastErrorValue(kErrorInvalidName);
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        host::SetLastErrorFromErrno();
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Sets up where controls come from: the stop signal, or the record's control socket.
int OpenControlSource(Dispatcher& state) {
    if (state.transport == Transport::kServiceRecord) return ListenOnControlSocket(state.folder);
    sigset_t stop;
    ::sigemptyset(&stop);
    ::sigaddset(&stop, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const int fd = ::signalfd(-1, &stop, SFD_CLOEXEC);
    if (fd < 0) host::SetLastErrorFromErrno();
    return fd;
}

// The next control, or none when the wake-up brought nothing (an aborted connection).
std::optional<std::uint32_t> TakeControl(const Dispatcher& state, int source, int& connection) {
    if (state.transport == Transport::kNotifySocket) {
        signalfd_siginfo info{};
        if (::read(source, &info, sizeof info) != sizeof info) return std::nullopt;
        return kServiceControlStop;
    }
    connection = ::accept4(source, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return std::nullopt;
    std::uint32_t control = 0;
    pollfd watched{connection, POLLIN, 0};
    if (::poll(&watched, 1, 5'000) != 1 ||
        ::recv(connection, &control, sizeof control, MSG_WAITALL) != sizeof control) {
        ::close(connection);
        connection = -1;
        return std::nullopt;
    }
    return control;
}

void ServeControls(Dispatcher& state, int source) {
    for (;;) {
        pollfd watched[2] = {{source, POLLIN, 0}, {state.stoppedFd, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) continue;
        if (watched[1].revents & POLLIN) return;
        if ((watched[0].revents & POLLIN) == 0) continue;
        int connection = -1;
        const auto control = TakeControl(state, source, connection);
        if (control) {
            if (auto handler = state.handler.load()) handler(*control);
        }
        if (connection >= 0) {
            const char done = 1;
            ::send(connection, &done, 1, MSG_NOSIGNAL);  // the manager waits until the handler returned
            ::close(connection);
        }
    }
}

// Which manager started us, if any.
bool ChooseTransport(Dispatcher& state, const std::string& serviceName) {
    if (const char* started = std::getenv(host::kServiceNameVariable)) {
        auto folder = host::ServiceFolder(serviceName);
        const char* lock = std::getenv(host::kServiceLockVariable);
        if (serviceName != started || !folder || lock == nullptr) return false;
        // The lock stays with this process only, however it starts other programs.
        ::fcntl(std::atoi(lock), F_SETFD, FD_CLOEXEC);
        state.transport = Transport::kServiceRecord;
        state.folder = std::move(*folder);
        return true;
    }
    const char* notify = std::getenv("NOTIFY_SOCKET");
    if (notify == nullptr || !ParseNotifyAddress(notify, state.notifyAddress, state.notifyAddressLength)) return false;
    state.notifyFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (state.notifyFd < 0) return false;
    // Programs the service starts must not speak for it to the manager.
    ::unsetenv("NOTIFY_SOCKET");
    state.transport = Transport::kNotifySocket;
    return true;
}

// Back to no dispatcher: what the run set up goes, and a deleted service's record with it.
void EndDispatch(Dispatcher& state) {
    std::lock_guard lock(state.reportMutex);
    state.active = false;
    state.handler = nullptr;
    if (state.stoppedFd >= 0) ::close(state.stoppedFd);
    state.stoppedFd = -1;
    if (state.notifyFd >= 0) ::close(state.notifyFd);
    state.notifyFd = -1;
    if (state.transport == Transport::kServiceRecord) {
        ::unlink((state.folder / "control").c_str());
        if (const char* lock = std::getenv(host::kServiceLockVariable)) ::close(std::atoi(lock));
        host::RemoveIfDeletedAndStopped(state.folder);
    }
}

}  // namespace

bool RunServiceDispatcher(const std::string& serviceName, ServiceMainFunction serviceMain) {
    if (detail::FailIfInjected("StartServiceCtrlDispatcherA")) return false;
    Dispatcher& state = State();
    {
        std::lock_guard lock(state.reportMutex);
        if (state.active) {
            detail::SetLastErrorValue(kErrorServiceAlreadyRunning);
            return false;
        }
        if (!ChooseTransport(state, serviceName)) {
            detail::SetLastErrorValue(kErrorFailedServiceControllerConnect);
            return false;
        }
        state.name = serviceName;
        state.stoppedFd = ::eventfd(0, EFD_CLOEXEC);
        state.active = true;
    }
    const int source = state.stoppedFd < 0 ? -1 : OpenControlSource(state);
    std::thread serviceThread;
    if (source >= 0) {
        try {
            serviceThread = std::thread([&state, serviceMain] {
                std::string name = state.name;
                char* arguments[] = {name.data(), nullptr};
                serviceMain(1, arguments);
            });
        } catch (const std::system_error&) {
            detail::SetLastErrorValue(kErrorNotEnoughMemory);
        }
    }
    const bool dispatched = serviceThread.joinable();
    const Win32Error error = dispatched ? kErrorSuccess : LastError();
    if (dispatched) {
        ServeControls(state, source);
        serviceThread.join();
    }
    if (source >= 0) ::close(source);
    EndDispatch(state);
    if (!dispatched) detail::SetLastErrorValue(error == kErrorSuccess ? kErrorGenFailure : error);
    return dispatched;
}

ServiceStatusHandle RegisterServiceControlHandler(const std::string& serviceName,
                                                  ServiceControlHandlerFunction handler) {
    if (detail::FailIfInjected("RegisterServiceCtrlHandlerA")) return 0;
    Dispatcher& state = State();
    std::lock_guard lock(state.reportMutex);
    if (!state.active || serviceName != state.name) {
        detail::SetLastErrorValue(kErrorServiceDoesNotExist);
        return 0;
    }
    state.handler = handler;
    return StatusHandleValue();
}

bool ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
    if (detail::FailIfInjected("SetServiceStatus")) return false;
    Dispatcher& state = State();
    std::lock_guard lock(state.reportMutex);
    if (!state.active || handle != StatusHandleValue()) {
        detail::SetLastErrorValue(kErrorInvalidHandle);
        return false;
    }
    bool reported;
    if (state.transport == Transport::kServiceRecord) {
        reported = host::WriteServiceStatus(state.folder, status, ::getpid());
    } else {
        const std::string message = NotifyMessage(status);
        reported = ::sendto(state.notifyFd, message.data(), message.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&state.notifyAddress),
                            state.notifyAddressLength) == static_cast<ssize_t>(message.size());
        if (!reported) host::SetLastErrorFromErrno();
    }
    if (reported && status.currentState == kServiceStopped) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(state.stoppedFd, &one, sizeof one);
    }
    return reported;
}

}  // namespace platform
