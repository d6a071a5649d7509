#pragma once
// The engine double's configuration pipe: a server that answers "get=1" with the tunnel's counters,
// the way the test's switches say.

#include <cstdint>
#include <filesystem>
#include <thread>

namespace engine_double {

class ConfigPipeServer {
public:
    // Listens at the pipe's socket (none for an empty path); check Listening() before Start().
    ConfigPipeServer(const std::filesystem::path& socketPath, std::uint64_t serviceStartSeconds);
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

    std::filesystem::path socketPath_;
    std::uint64_t serviceStartSeconds_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
};

}  // namespace engine_double
