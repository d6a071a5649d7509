#include "control_endpoint.h"

#include <memory>

#include "ipc_credentials.h"

namespace {

// A call's parsed messages and where its answer goes, kept until the body has run.
template <typename Request, typename Response>
struct UnaryCall {
    grpc::CallbackServerContext* context;
    grpc::ServerUnaryReactor* reactor;
    grpc::ByteBuffer* responseBytes;
    Request request;
    Response response;
};

// Runs the body and finishes the call: the body's status, with the response only when it is OK.
template <typename Request, typename Response, typename Body>
void RunToTheAnswer(UnaryCall<Request, Response>& call, const Body& body) noexcept {
    grpc::Status status;
    try {
        status = body(call.context, &call.request, &call.response);
        bool ownBuffer = false;
        if (status.ok())
            status = grpc::SerializationTraits<Response>::Serialize(call.response, call.responseBytes, &ownBuffer);
    } catch (...) {
        status = grpc::Status(grpc::StatusCode::UNKNOWN, "Unexpected error in RPC handling");
    }
    call.reactor->Finish(status);
}

}  // namespace

template <typename Request, typename Response>
grpc::ServerUnaryReactor* ControlEndpoint::Answer(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                                  grpc::ByteBuffer* response, Handler<Request, Response> handler,
                                                  Runs runs) {
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    try {
        auto call = std::make_shared<UnaryCall<Request, Response>>(
            UnaryCall<Request, Response>{context, reactor, response, {}, {}});
        grpc::ByteBuffer bytes(*request);
        if (grpc::Status parsed = grpc::SerializationTraits<Request>::Deserialize(&bytes, &call->request);
            !parsed.ok()) {
            reactor->Finish(parsed);
            return reactor;
        }
        // The body makes the same check first; made here too, a call without the token never waits
        // behind the calls of those who hold it.
        if (!ValidateIpcCredentials(context)) {
            reactor->Finish(InvalidIpcCredentials());
            return reactor;
        }
        auto body = [this, handler](grpc::ServerContextBase* c, const Request* q, Response* r) {
            return (handlers_.*handler)(c, q, r);
        };
        if (runs == Runs::kAtOnce) {
            RunToTheAnswer(*call, body);
        } else {
            tunnelThread_.Post([call, body] { RunToTheAnswer(*call, body); });
        }
    } catch (...) {
        // Only the call's own set-up can get here (memory exhausted): nothing has answered it yet.
        reactor->Finish(grpc::Status(grpc::StatusCode::UNKNOWN, "Unexpected error in RPC handling"));
    }
    return reactor;
}

grpc::ServerUnaryReactor* ControlEndpoint::StartTunnel(grpc::CallbackServerContext* context,
                                                       const grpc::ByteBuffer* request, grpc::ByteBuffer* response) {
    return Answer(context, request, response, &DaemonControlServiceImpl::StartTunnel, Runs::kOnTunnelThread);
}

grpc::ServerUnaryReactor* ControlEndpoint::StopTunnel(grpc::CallbackServerContext* context,
                                                      const grpc::ByteBuffer* request, grpc::ByteBuffer* response) {
    return Answer(context, request, response, &DaemonControlServiceImpl::StopTunnel, Runs::kOnTunnelThread);
}

grpc::ServerUnaryReactor* ControlEndpoint::GetStatus(grpc::CallbackServerContext* context,
                                                     const grpc::ByteBuffer* request, grpc::ByteBuffer* response) {
    return Answer(context, request, response, &DaemonControlServiceImpl::GetStatus, Runs::kOnTunnelThread);
}

grpc::ServerUnaryReactor* ControlEndpoint::SetExcludedApps(grpc::CallbackServerContext* context,
                                                           const grpc::ByteBuffer* request,
                                                           grpc::ByteBuffer* response) {
    return Answer(context, request, response, &DaemonControlServiceImpl::SetExcludedApps, Runs::kAtOnce);
}
