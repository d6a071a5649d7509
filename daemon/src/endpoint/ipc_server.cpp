#include "ipc_server.h"

#include <grpcpp/grpcpp.h>

#include <iostream>
#include <memory>
#include <stdexcept>

#include "daemon_control_service.h"
#include "ipc_token.h"

void RunIpcServer(const std::string& address) {
    if (address != kIpcListenAddress) throw std::runtime_error("Refusing to expose privileged IPC outside loopback");

    auto service = std::make_unique<DaemonControlServiceImpl>();
    auto builder = std::make_unique<grpc::ServerBuilder>();
    builder->SetMaxReceiveMessageSize(kMaxIpcReceiveBytes);
    // Another process must not be able to share the port: a second daemon fails to bind, as on Windows.
    builder->AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    int boundPort = 0;
    builder->AddListeningPort(address, grpc::InsecureServerCredentials(), &boundPort);
    builder->RegisterService(service.get());

    std::unique_ptr<grpc::Server> server = builder->BuildAndStart();
    if (!server || boundPort == 0) throw std::runtime_error("Unable to bind privileged IPC server");

    if (!InitializeIpcToken()) throw std::runtime_error("Unable to initialize IPC credentials");

    std::cout << "OrvelVPN daemon ready" << std::endl;

    server->Wait();
    server.reset();
    builder.reset();
    service.reset();
}
