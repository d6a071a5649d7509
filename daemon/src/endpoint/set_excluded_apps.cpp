#include <string>
#include <vector>

#include "app_exclusions.h"
#include "daemon_control_service.h"
#include "ipc_credentials.h"

grpc::Status DaemonControlServiceImpl::SetExcludedApps(grpc::ServerContextBase* context,
                                                       const orvelvpn::ExcludedAppsRequest* request,
                                                       orvelvpn::ExcludedAppsResponse* response) {
    if (!ValidateIpcCredentials(context)) return InvalidIpcCredentials();
    const std::vector<std::string> paths(request->exe_paths().begin(), request->exe_paths().end());
    response->set_success(false);
    response->set_error_message(std::string(ExcludedAppsRefusal(paths)));
    return grpc::Status::OK;
}
