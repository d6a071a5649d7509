#include "ipc_credentials.h"

#include "process_objects.h"

bool ValidateIpcCredentials(const grpc::ServerContextBase* context) {
    const std::string_view token = gIpcToken.View();
    if (token.empty()) return false;
    // Entries keep their arrival order within a key: the first one found is the first one sent.
    const auto& metadata = context->client_metadata();
    const auto first = metadata.lower_bound("authorization");
    if (first == metadata.end() || first->first != "authorization") return false;
    return BearerValueMatches(std::string_view(first->second.data(), first->second.size()), token);
}

grpc::Status InvalidIpcCredentials() {
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "Invalid IPC credentials");
}
