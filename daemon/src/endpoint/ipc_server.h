#pragma once

#include <string>

inline constexpr const char* kIpcListenAddress = "127.0.0.1:50051";
inline constexpr int kMaxIpcReceiveBytes = 81920;

// Serves the control endpoint on the loopback address until the server is shut down, which nothing
// does. Throws std::runtime_error when the endpoint cannot start.
void RunIpcServer(const std::string& address);
