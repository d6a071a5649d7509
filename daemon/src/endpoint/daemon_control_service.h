#pragma once
// The control endpoint's service. It holds no state: the tunnel's state is process-wide.
// SubscribeEvents is not overridden, so it answers UNIMPLEMENTED.

#include "orvelvpn.grpc.pb.h"

class DaemonControlServiceImpl final : public orvelvpn::DaemonControl::Service {
public:
    grpc::Status StartTunnel(grpc::ServerContext* context, const orvelvpn::ConnectRequest* request,
                             orvelvpn::ConnectResponse* response) override;
    grpc::Status StopTunnel(grpc::ServerContext* context, const orvelvpn::DisconnectRequest* request,
                            orvelvpn::DisconnectResponse* response) override;
    grpc::Status GetStatus(grpc::ServerContext* context, const orvelvpn::StatusRequest* request,
                           orvelvpn::StatusResponse* response) override;
    grpc::Status SetExcludedApps(grpc::ServerContext* context, const orvelvpn::ExcludedAppsRequest* request,
                                 orvelvpn::ExcludedAppsResponse* response) override;
};

// The common failure path of a start: relay stopped, marker deleted, filters removed, no profile,
// state ERROR, and the text as the answer.
void FailTunnelStart(orvelvpn::ConnectResponse* response, const std::string& text);
