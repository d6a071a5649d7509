// The tunnel-service client the daemon slot holds: one channel (one HTTP/2 connection) and the stub
// that calls the service's methods on it by their paths.
#pragma once

#include <memory>
#include <utility>

#include <grpcpp/channel.h>
#include <grpcpp/generic/generic_stub.h>

namespace orvel {

struct DaemonClient {
    explicit DaemonClient(std::shared_ptr<grpc::Channel> c) : channel(std::move(c)), stub(channel) {}

    std::shared_ptr<grpc::Channel> channel;
    grpc::GenericStub stub;
};

}  // namespace orvel
