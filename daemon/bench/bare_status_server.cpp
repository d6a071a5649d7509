// The yardstick of the status benchmark: the control endpoint's schema served by a gRPC server built
// as the daemon builds its own, whose GetStatus does nothing and answers the empty message. Whatever
// the daemon takes beyond this is the service's own work.
//   bare_status_server <loopback address:port>

#include <grpcpp/grpcpp.h>

#include <iostream>
#include <memory>

#include "ipc_server.h"
#include "orvelvpn.grpc.pb.h"

namespace {

class EmptyStatusService final : public orvelvpn::DaemonControl::Service {
public:
    grpc::Status GetStatus(grpc::ServerContext*, const orvelvpn::StatusRequest*, orvelvpn::StatusResponse*) override {
        return grpc::Status::OK;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bare_status_server <address:port>" << std::endl;
        return 2;
    }
    EmptyStatusService service;
    grpc::ServerBuilder builder;
    builder.SetMaxReceiveMessageSize(kMaxIpcReceiveBytes);
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    int boundPort = 0;
    builder.AddListeningPort(argv[1], grpc::InsecureServerCredentials(), &boundPort);
    builder.RegisterService(&service);
    const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server || boundPort == 0) {
        std::cerr << "cannot listen on " << argv[1] << std::endl;
        return 1;
    }
    std::cout << "bare status server ready" << std::endl;
    server->Wait();
}
