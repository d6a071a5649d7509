#pragma once
// The control endpoint's service. It holds no state: the tunnel's state is process-wide.

#include "orvelvpn.grpc.pb.h"

class DaemonControlServiceImpl final : public orvelvpn::DaemonControl::Service {
public:
    grpc::Status SetExcludedApps(grpc::ServerContext* context, const orvelvpn::ExcludedAppsRequest* request,
                                 orvelvpn::ExcludedAppsResponse* response) override;
};
