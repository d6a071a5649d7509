#pragma once
// Test support: a stand-in for the tunnel service on its control address, a gRPC server that takes
// any method and answers what the test says, keeping what it received: the raw request bytes, the
// metadata, the caller's address, the deadline. For what the real daemon cannot be made to do.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/server.h>
#include <grpcpp/support/status.h>

namespace orvel::testing {

struct ReceivedCall {
    std::string method;
    std::multimap<std::string, std::string> metadata;
    std::string body;
    std::string peer;
    std::chrono::system_clock::time_point deadline;
};

struct StandInReply {
    grpc::Status status{};
    std::optional<std::string> body = std::string();  // empty: a reply without a message
    std::vector<std::pair<std::string, std::string>> initialMetadata{};
    std::vector<std::pair<std::string, std::string>> trailingMetadata{};
    std::chrono::milliseconds delay{0};
    bool never = false;  // keep the call open until the caller gives up
};

class StandInService {
public:
    using Answer = std::function<StandInReply(const ReceivedCall&)>;

    explicit StandInService(Answer answer);
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;
    ~StandInService();

    std::vector<ReceivedCall> Calls();
    // The most calls that were ever open at the same time.
    int MostConcurrentCalls();

private:
    class Reactor;
    class Service;

    void Started(const ReceivedCall& call);
    void Ended();

    Answer answer_;
    std::mutex mutex_;
    std::vector<ReceivedCall> calls_;
    int open_ = 0;
    int mostOpen_ = 0;
    std::unique_ptr<Service> service_;
    std::unique_ptr<grpc::Server> server_;
};

}  // namespace orvel::testing
