// The "operation in progress" refusal. Every handler holds the tunnel mutex for its whole body, so
// another client can only meet CONNECTING or DISCONNECTING if a handler left it behind; this test
// puts the service in that state directly and calls it over real gRPC inside the process.

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "control_endpoint.h"
#include "platform/host/scoped_host_root.h"
#include "process_objects.h"
#include "tunnel_state.h"

namespace {

// The token exists only once the endpoint has started: until then every call is refused, whatever it
// carries, and changes nothing. This test runs first in this program, before any token is published.
TEST(TokenNotYetCreatedTest, EveryCallIsRefusedAsUnauthenticated) {
    ASSERT_TRUE(gIpcToken.View().empty());
    platform::host::ScopedHostRoot root;
    ControlEndpoint service;
    grpc::ServerBuilder builder;
    const std::string address = "unix:" + (root.Path() / "control.sock").string();
    builder.AddListeningPort(address, grpc::InsecureServerCredentials());
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    ASSERT_TRUE(server);
    auto stub = orvelvpn::DaemonControl::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));

    for (const std::string& value : {std::string("Bearer "), "Bearer " + std::string(64, '7'), std::string()}) {
        auto call = [&](auto method, const auto& request, auto& response) {
            grpc::ClientContext context;
            if (!value.empty()) context.AddMetadata("authorization", value);
            const grpc::Status status = ((*stub).*method)(&context, request, &response);
            EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAUTHENTICATED) << value;
            EXPECT_EQ(status.error_message(), "Invalid IPC credentials") << value;
            EXPECT_EQ(response.ByteSizeLong(), 0u) << value;
        };
        orvelvpn::ConnectResponse started;
        call(&orvelvpn::DaemonControl::Stub::StartTunnel, orvelvpn::ConnectRequest(), started);
        orvelvpn::DisconnectResponse stopped;
        call(&orvelvpn::DaemonControl::Stub::StopTunnel, orvelvpn::DisconnectRequest(), stopped);
        orvelvpn::StatusResponse status;
        call(&orvelvpn::DaemonControl::Stub::GetStatus, orvelvpn::StatusRequest(), status);
        orvelvpn::ExcludedAppsResponse excluded;
        call(&orvelvpn::DaemonControl::Stub::SetExcludedApps, orvelvpn::ExcludedAppsRequest(), excluded);
    }
    std::lock_guard lock(gTunnelMutex);
    EXPECT_EQ(gTunnelState, orvelvpn::DISCONNECTED);
    server->Shutdown();
}

TEST(TunnelInProgressTest, AStartDuringAnotherOperationIsRefusedAndChangesNothing) {
    platform::host::ScopedHostRoot root;
    const std::string token(64, '7');
    gIpcToken.Publish(token);

    ControlEndpoint service;
    grpc::ServerBuilder builder;
    const std::string address = "unix:" + (root.Path() / "control.sock").string();
    builder.AddListeningPort(address, grpc::InsecureServerCredentials());
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    ASSERT_TRUE(server);
    auto stub = orvelvpn::DaemonControl::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));

    for (const orvelvpn::TunnelState busy : {orvelvpn::CONNECTING, orvelvpn::DISCONNECTING}) {
        {
            std::lock_guard lock(gTunnelMutex);
            gTunnelState = busy;
            gActiveProfileId = "kept";
        }
        grpc::ClientContext context;
        context.AddMetadata("authorization", "Bearer " + token);
        orvelvpn::ConnectRequest request;
        request.set_profile_id("p");
        orvelvpn::ConnectResponse response;
        ASSERT_TRUE(stub->StartTunnel(&context, request, &response).ok());
        EXPECT_FALSE(response.success());
        EXPECT_EQ(response.error_message(), "Tunnel operation already in progress");
        std::lock_guard lock(gTunnelMutex);
        EXPECT_EQ(gTunnelState, busy);
        EXPECT_EQ(gActiveProfileId, "kept");
    }
    server->Shutdown();
}

}  // namespace
