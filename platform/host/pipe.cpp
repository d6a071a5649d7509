// Named-pipe clients on Linux: a Unix stream socket at the path the pipe name maps to.

#include "platform/pipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "errno_mapping.h"
#include "platform/host/host_root.h"
#include "platform/host/pipe_path.h"

namespace platform {
namespace host {

std::optional<std::filesystem::path> PipeSocketPath(std::string_view pipeName) {
    constexpr std::string_view kPrefix = "\\\\.\\pipe\\";
    if (pipeName.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    auto path = StateDirectory("pipes");
    if (!path) return std::nullopt;
    std::string_view rest = pipeName.substr(kPrefix.size());
    if (rest.empty()) return std::nullopt;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\\');
        const std::string_view component = rest.substr(0, end);
        if (component.empty() || component == "." || component == ".." ||
            component.find('/') != std::string_view::npos) {
            return std::nullopt;
        }
        *path /= std::string(component);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
        if (rest.empty()) return std::nullopt;
    }
    return path;
}

}  // namespace host

FileHandle OpenPipeClient(const std::string& path) {
    if (detail::FailIfInjected("CreateFileA")) return FileHandle();
    auto socketPath = host::PipeSocketPath(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!socketPath || socketPath->native().size() >= sizeof address.sun_path) {
        detail::SetLastErrorValue(socketPath ? kErrorInvalidName : kErrorPathNotFound);
        return FileHandle();
    }
    std::memcpy(address.sun_path, socketPath->c_str(), socketPath->native().size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        host::SetLastErrorFromErrno();
        return FileHandle();
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // No socket, or one nobody listens on any more: no server serves the pipe.
        const int error = errno;
        ::close(fd);
        detail::SetLastErrorValue(error == EAGAIN                            ? kErrorPipeBusy
                                  : error == ENOENT || error == ECONNREFUSED ? kErrorFileNotFound
                                                                             : host::Win32ErrorFromErrno(error));
        return FileHandle();
    }
    return FileHandle(fd);
}

std::optional<std::uint32_t> GetPipeServerProcessId(const FileHandle& pipe) {
    if (detail::FailIfInjected("GetNamedPipeServerProcessId")) return std::nullopt;
    // The credentials the server's socket was made to listen with: its process, not whoever connects.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(pipe.Native()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        host::SetLastErrorFromErrno();
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(peer.pid);
}

namespace {

// As an overlapped operation that is cancelled when its time is up: ERROR_TIMEOUT when the pipe is
// not ready for it within the time. A failed poll leaves the call itself to report the error.
bool WaitUntilReady(int fd, short events, std::uint32_t milliseconds) {
    pollfd watched{fd, events, 0};
    int ready;
    do {
        ready = ::poll(&watched, 1, static_cast<int>(std::min<std::uint32_t>(milliseconds, INT_MAX)));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        detail::SetLastErrorValue(kErrorTimeout);
        return false;
    }
    return true;
}

}  // namespace

bool WritePipe(FileHandle& pipe, const void* data, std::uint32_t size, std::uint32_t& written,
               std::uint32_t milliseconds) {
    written = 0;
    if (detail::FailIfInjected("WriteFile")) return false;
    const std::uint32_t allowed = detail::FailIfInjected("WriteFile.short") ? size / 2 : size;
    const int fd = static_cast<int>(pipe.Native());
    if (!WaitUntilReady(fd, POLLOUT, milliseconds)) return false;
    ssize_t sent;
    do {
        sent = ::send(fd, data, allowed, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        detail::SetLastErrorValue(errno == EPIPE || errno == ECONNRESET ? kErrorNoData
                                                                        : host::Win32ErrorFromErrno(errno));
        return false;
    }
    written = static_cast<std::uint32_t>(sent);
    return true;
}

bool ReadPipe(FileHandle& pipe, void* buffer, std::uint32_t capacity, std::uint32_t& read, std::uint32_t milliseconds) {
    read = 0;
    if (detail::FailIfInjected("ReadFile")) return false;
    const int fd = static_cast<int>(pipe.Native());
    if (!WaitUntilReady(fd, POLLIN, milliseconds)) return false;
    ssize_t got;
    do {
        got = ::recv(fd, buffer, capacity, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        detail::SetLastErrorValue(got == 0 || errno == ECONNRESET ? kErrorBrokenPipe
                                                                  : host::Win32ErrorFromErrno(errno));
        return false;
    }
    read = static_cast<std::uint32_t>(got);
    return true;
}

}  // namespace platform
