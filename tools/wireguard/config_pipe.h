#pragma once
// The engine double's configuration pipe: a server that answers "get=1" with the tunnel's counters,
// the way the test's switches say, or with what a real engine answers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace engine_double {

// The answer to a "get=1" request (given whole) unless a switch gives one; empty: no answer at all.
using GetAnswer = std::function<std::optional<std::string>(std::string_view request)>;

// The double's own answer: the counters of the "pipe-counters" switch, by default none and a handshake
// at the time the service started.
GetAnswer CountersAnswer(std::uint64_t serviceStartSeconds);

class ConfigPipeServer {
public:
    // Listens at the pipe's socket (none for an empty path); check Listening() before Start().
    ConfigPipeServer(const std::filesystem::path& socketPath, GetAnswer answer);
    ConfigPipeServer(const ConfigPipeServer&) = delete;
    ConfigPipeServer& operator=(const ConfigPipeServer&) = delete;
    // Stops serving and removes the socket.
    ~ConfigPipeServer();

    bool Listening() const { return listenFd_ >= 0; }
    void Start();
    void Stop();

private:
    void Serve();
    void Answer(int connection);
    // Out as the switches say: in pieces, slowly, without end.
    void Send(int connection, std::string& answer);

    std::filesystem::path socketPath_;
    GetAnswer answer_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
};

}  // namespace engine_double
