#pragma once
// Test support for the shared pipe tests on the host: a pipe server is a listening socket where the
// stand-in puts the pipe.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/host/pipe_path.h"
#include "test_machine.h"

class PipeServer {
public:
    explicit PipeServer(const char* pipeName) {
        const auto path = platform::host::PipeSocketPath(pipeName);
        if (!path) return;
        std::filesystem::create_directories(path->parent_path());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path->c_str(), path->native().size() + 1);
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, 4) != 0) {
            ::close(listen_);
            listen_ = -1;
        }
    }
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;
    ~PipeServer() {
        Close();
        if (listen_ >= 0) ::close(listen_);
    }

    bool Listening() const { return listen_ >= 0; }
    void Accept() { client_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC); }
    void Send(std::string_view text) { ::send(client_, text.data(), text.size(), MSG_NOSIGNAL); }
    std::string Receive() {
        char buffer[64];
        const ssize_t got = ::recv(client_, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }
    void Close() {
        if (client_ >= 0) ::close(client_);
        client_ = -1;
    }

private:
    int listen_ = -1;
    int client_ = -1;
};
