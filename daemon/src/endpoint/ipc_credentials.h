#pragma once

#include <grpcpp/server_context.h>

// True when the call's first "authorization" metadata entry is "Bearer " followed by the IPC token.
// Always false before the token exists.
bool ValidateIpcCredentials(const grpc::ServerContextBase* context);

// What every handler answers when the check fails.
grpc::Status InvalidIpcCredentials();
