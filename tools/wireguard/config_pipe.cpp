#include "config_pipe.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "engine_switches.h"
#include "platform/secure_memory.h"

namespace engine_double {
namespace {

// Waits until the connection is readable or the server stops; false on the stop.
bool WaitReadable(int connection, int stopFd, int milliseconds = -1) {
    pollfd watched[2] = {{connection, POLLIN, 0}, {stopFd, POLLIN, 0}};
    return ::poll(watched, 2, milliseconds) > 0 && (watched[1].revents & POLLIN) == 0 &&
           (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// False when the server stops first.
bool SleepUnlessStopped(int stopFd, std::chrono::milliseconds delay) {
    pollfd watched{stopFd, POLLIN, 0};
    return ::poll(&watched, 1, static_cast<int>(delay.count())) == 0;
}

// Sends everything unless the client goes away or the server stops.
bool SendAll(int connection, int stopFd, std::string_view text) {
    while (!text.empty()) {
        pollfd watched[2] = {{connection, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        if (::poll(watched, 2, -1) <= 0 || (watched[1].revents & POLLIN) != 0) return false;
        const ssize_t sent = ::send(connection, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EAGAIN) continue;
        if (sent <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

GetAnswer CountersAnswer(std::uint64_t serviceStartSeconds) {
    return [serviceStartSeconds](std::string_view) -> std::optional<std::string> {
        std::uint64_t rx = 0;
        std::uint64_t tx = 0;
        std::uint64_t handshake = serviceStartSeconds;
        if (auto counters = SwitchText("pipe-counters")) {
            std::sscanf(counters->c_str(), "%lu %lu %lu", &rx, &tx, &handshake);
        }
        return "protocol_version=1\npublic_key=00\nrx_bytes=" + std::to_string(rx) +
               "\ntx_bytes=" + std::to_string(tx) + "\nlast_handshake_time_sec=" + std::to_string(handshake) +
               "\nlast_handshake_time_nsec=0\nerrno=0\n\n";
    };
}

ConfigPipeServer::ConfigPipeServer(const std::filesystem::path& socketPath, GetAnswer answer)
    : socketPath_(socketPath), answer_(std::move(answer)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.native().size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.native().size() + 1);
    std::error_code ignored;
    std::filesystem::create_directories(socketPath.parent_path(), ignored);
    ::unlink(socketPath.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return;
    }
    listenFd_ = fd;
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
}

ConfigPipeServer::~ConfigPipeServer() {
    Stop();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

void ConfigPipeServer::Start() {
    thread_ = std::thread([this] { Serve(); });
}

void ConfigPipeServer::Stop() {
    if (listenFd_ < 0) return;
    ::unlink(socketPath_.c_str());  // no new client reaches the pipe from now on
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(stopFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

void ConfigPipeServer::Serve() {
    for (;;) {
        if (!WaitReadable(listenFd_, stopFd_)) return;
        const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        Answer(connection);
        ::close(connection);
    }
}

void ConfigPipeServer::Answer(int connection) {
    constexpr std::string_view kGetRequest = "get=1\n\n";
    std::string request;
    char buffer[256];
    while (request.find("\n\n") == std::string::npos) {
        if (!WaitReadable(connection, stopFd_, 5'000)) return;
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    if (!request.starts_with(kGetRequest)) return;  // the double speaks only "get"

    if (SwitchIsSet("pipe-silent")) {
        while (WaitReadable(connection, stopFd_) && ::recv(connection, buffer, sizeof buffer, 0) > 0) {}
        return;
    }
    std::optional<std::string> answer = SwitchText("pipe-answer");
    if (!answer) answer = answer_(kGetRequest);
    if (!answer) return;
    Send(connection, *answer);
    platform::SecureClear(*answer);  // a real engine's answer holds its private key
}

void ConfigPipeServer::Send(int connection, std::string& answer) {
    const bool endless = SwitchIsSet("pipe-endless");
    if (endless) {
        while (answer.size() >= 2 && answer.compare(answer.size() - 2, 2, "\n\n") == 0) answer.pop_back();
    }
    const std::size_t chunk = SwitchNumber("pipe-chunk-bytes").value_or(0);
    const auto delay = std::chrono::milliseconds(SwitchNumber("pipe-delay-ms").value_or(0));
    auto send = [&](std::string_view text) {
        while (!text.empty()) {
            const std::string_view piece = chunk == 0 ? text : text.substr(0, chunk);
            if (delay.count() > 0 && !SleepUnlessStopped(stopFd_, delay)) return false;
            if (!SendAll(connection, stopFd_, piece)) return false;
            text.remove_prefix(piece.size());
        }
        return true;
    };
    if (!send(answer)) return;
    while (endless && send("rx_bytes=1\n")) {}
}

}  // namespace engine_double
