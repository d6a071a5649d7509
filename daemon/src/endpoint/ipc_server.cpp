#include "ipc_server.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/resource_quota.h>

#include <iostream>
#include <memory>
#include <stdexcept>

#include "control_endpoint.h"
#include "ipc_token.h"
#include "library_log.h"

namespace {

// Any local user reaches the endpoint before the token is checked, so the library's own settings bound
// what one client can make the server hold. The desktop program, the one legitimate caller, makes one
// call at a time on a fresh connection, with a 70 s request limit and a header list of about 300
// bytes; every bound below lies far beyond that. Threads are not among what a client can hold: the
// endpoint is served on the callback API (control_endpoint.h), where a call waiting for its request or
// for room for its answer holds none.
void LimitWhatClientsCanHold(grpc::ServerBuilder& builder) {
    // Streams per connection: one is all the desktop program uses, a few more serve a diagnostic
    // client. The Windows build's RPC library refuses a stream over it from a connection's first frame;
    // Debian's gRPC 1.51 (the Linux build) holds a client to it only once the client has acknowledged
    // the server's settings. Beyond an acknowledged limit the connection ends.
    builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, 8);
    // Header list of one request: the credential and the call's own headers stay under 1 KiB.
    builder.AddChannelArgument(GRPC_ARG_MAX_METADATA_SIZE, 4 * 1024);
    // Memory of the whole server: a legitimate call needs about 100 KiB. No thread bound is set: with
    // no synchronous method the library starts no thread pool of its own for handlers, and the bodies
    // run on the endpoint's one fixed handler thread.
    grpc::ResourceQuota quota("OrvelVPN control endpoint");
    quota.Resize(64 * 1024 * 1024);
    builder.SetResourceQuota(quota);
    // A client that has not sent its connection preface within 10 s has long passed its own 3 s
    // connect limit.
    builder.AddChannelArgument(GRPC_ARG_SERVER_HANDSHAKE_TIMEOUT_MS, 10 * 1000);
    // A connection without a call for a minute serves nobody: every command opens a new one.
    builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_IDLE_MS, 60 * 1000);
    // A connection whose requests never complete is never idle: after two minutes it is asked to go,
    // and it is closed once a grace longer than any call's 70 s limit has passed.
    builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_AGE_MS, 120 * 1000);
    builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_AGE_GRACE_MS, 75 * 1000);
}

}  // namespace

void RunIpcServer(const std::string& address) {
    if (address != kIpcListenAddress) throw std::runtime_error("Refusing to expose privileged IPC outside loopback");

    RouteLibraryLogLines();
    auto service = std::make_unique<ControlEndpoint>();
    auto builder = std::make_unique<grpc::ServerBuilder>();
    builder->SetMaxReceiveMessageSize(kMaxIpcReceiveBytes);
    // Another process must not be able to share the port: a second daemon fails to bind, as on Windows.
    builder->AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    LimitWhatClientsCanHold(*builder);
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
