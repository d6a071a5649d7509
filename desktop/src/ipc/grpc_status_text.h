// How a failed gRPC status reads in the text the page receives after "gRPC error: ".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <grpcpp/support/status_code_enum.h>

namespace orvel {

using ReplyMetadata = std::vector<std::pair<std::string_view, std::string_view>>;

// "status: <Name>, message: \"<message>\", details: [<bytes>], metadata: {\"<name>\": \"<value>\", ...}":
// the code's name (Ok, Cancelled, ..., Unauthenticated), the message with double quotes, backslashes
// and control characters escaped, the details as decimal byte values. Malformed UTF-8 from the wire
// becomes U+FFFD, so the text is always valid UTF-8.
std::string RenderGrpcStatus(grpc::StatusCode code, std::string_view message, std::string_view details,
                             const ReplyMetadata& metadata);

}  // namespace orvel
