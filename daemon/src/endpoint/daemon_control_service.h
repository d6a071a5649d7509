#pragma once
// The bodies of the control endpoint's four methods, written as synchronous handlers: each runs to its
// answer on the thread that calls it. ControlEndpoint (control_endpoint.h) serves them. The class holds
// no state: the tunnel's state is process-wide.

#include <grpcpp/server_context.h>

#include "orvelvpn.pb.h"

class DaemonControlServiceImpl final {
public:
    grpc::Status StartTunnel(grpc::ServerContextBase* context, const orvelvpn::ConnectRequest* request,
                             orvelvpn::ConnectResponse* response);
    grpc::Status StopTunnel(grpc::ServerContextBase* context, const orvelvpn::DisconnectRequest* request,
                            orvelvpn::DisconnectResponse* response);
    grpc::Status GetStatus(grpc::ServerContextBase* context, const orvelvpn::StatusRequest* request,
                           orvelvpn::StatusResponse* response);
    grpc::Status SetExcludedApps(grpc::ServerContextBase* context, const orvelvpn::ExcludedAppsRequest* request,
                                 orvelvpn::ExcludedAppsResponse* response);
};

// The common failure path of a start: relay stopped, marker deleted, filters removed, no profile,
// state ERROR, and the text as the answer.
void FailTunnelStart(orvelvpn::ConnectResponse* response, const std::string& text);
