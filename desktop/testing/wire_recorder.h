#pragma once
// Test support: a bare HTTP/2 server on the control address that keeps the header fields of every
// request as they travelled (decoded by nghttp2, gRPC's own reserved fields included, which a gRPC
// server never hands to its handlers) and answers each with UNIMPLEMENTED at once.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvel::testing {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

class WireRecorder {
public:
    WireRecorder();  // listening once it returns
    WireRecorder(const WireRecorder&) = delete;
    WireRecorder& operator=(const WireRecorder&) = delete;
    ~WireRecorder();

    // The header fields of each request received so far, in the order they came.
    std::vector<HeaderFields> Requests();

private:
    void Serve();
    void ServeConnection(int connection);

    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<HeaderFields> requests_;
    std::thread thread_;
};

}  // namespace orvel::testing
