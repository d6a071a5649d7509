#pragma once
// Test support: a process other than the engine's tunnel service that serves the engine's pipe name
// first and answers every request with the same text, such as a handshake that never happened.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace engine_double {

class PipeSquatter {
public:
    PipeSquatter(const std::filesystem::path& hostRoot, std::string answer) : answer_(std::move(answer)) {
        const std::filesystem::path path = hostRoot / "state" / "pipes" / "WireGuard" / "wg0";
        std::filesystem::create_directories(path.parent_path());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), std::min(path.native().size() + 1, sizeof address.sun_path - 1));
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_, 16) != 0) {
            ::close(listen_);
            listen_ = -1;
            return;
        }
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { Serve(); });
    }
    PipeSquatter(const PipeSquatter&) = delete;
    PipeSquatter& operator=(const PipeSquatter&) = delete;
    ~PipeSquatter() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t ignored = ::write(stop_, &one, sizeof one);
            thread_.join();
        }
        if (listen_ >= 0) ::close(listen_);
        if (stop_ >= 0) ::close(stop_);
    }

    bool Listening() const { return listen_ >= 0; }

private:
    void Serve() {
        for (;;) {
            pollfd watched[2] = {{listen_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(watched, 2, -1) <= 0 || (watched[1].revents & POLLIN) != 0) return;
            const int connection = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            // The whole request first, as the engine takes it, then the answer.
            std::string request;
            char buffer[64];
            pollfd readable{connection, POLLIN, 0};
            while (request.find("\n\n") == std::string::npos && ::poll(&readable, 1, 5'000) == 1) {
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            ::send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    std::string answer_;
    int listen_ = -1;
    int stop_ = -1;
    std::thread thread_;
};

}  // namespace engine_double
