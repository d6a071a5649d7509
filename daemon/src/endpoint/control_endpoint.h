#pragma once
// The control endpoint's RPC service, on the library's callback API: a call holds no thread while its
// request is still arriving or while its client leaves no room for the answer, so no client, with or
// without the token, can take the threads that other calls need. The synchronous handler bodies of
// DaemonControlServiceImpl run unchanged: the three that take the tunnel mutex one after the other on
// a handler thread of our own (they would wait on that mutex anyway, and a library thread must not
// wait), SetExcludedApps, which takes no lock and never waits, at once on the library's thread.
//
// What the library did for the synchronous handlers is done here in the same way: a request that does
// not parse is answered with the parser's status before any check, an exception escaping a body is
// answered UNKNOWN "Unexpected error in RPC handling", and SubscribeEvents answers UNIMPLEMENTED. A
// call without the token is refused before it waits for a handler thread.

#include <grpcpp/grpcpp.h>

#include "daemon_control_service.h"
#include "handler_threads.h"
#include "orvelvpn.grpc.pb.h"

namespace control_endpoint_detail {
using orvelvpn::DaemonControl;
// Every method on the callback API; the four unary ones take their messages as bytes, so that parsing
// them stays ours and answers as the synchronous library did.
using Service = DaemonControl::WithRawCallbackMethod_StartTunnel<DaemonControl::WithRawCallbackMethod_StopTunnel<
    DaemonControl::WithCallbackMethod_SubscribeEvents<DaemonControl::WithRawCallbackMethod_GetStatus<
        DaemonControl::WithRawCallbackMethod_SetExcludedApps<DaemonControl::Service>>>>>;
}  // namespace control_endpoint_detail

class ControlEndpoint final : public control_endpoint_detail::Service {
public:
    ControlEndpoint() = default;

    grpc::ServerUnaryReactor* StartTunnel(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                          grpc::ByteBuffer* response) override;
    grpc::ServerUnaryReactor* StopTunnel(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                         grpc::ByteBuffer* response) override;
    grpc::ServerUnaryReactor* GetStatus(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                        grpc::ByteBuffer* response) override;
    grpc::ServerUnaryReactor* SetExcludedApps(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                              grpc::ByteBuffer* response) override;

private:
    template <typename Request, typename Response>
    using Handler = grpc::Status (DaemonControlServiceImpl::*)(grpc::ServerContextBase*, const Request*, Response*);

    // Where a body runs: on the library's thread, for a body that never waits, or on tunnelThread_.
    enum class Runs { kAtOnce, kOnTunnelThread };

    template <typename Request, typename Response>
    grpc::ServerUnaryReactor* Answer(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                     grpc::ByteBuffer* response, Handler<Request, Response> handler, Runs runs);

    DaemonControlServiceImpl handlers_;
    // One thread: the bodies that run here hold the tunnel mutex for their whole length, so a second
    // thread would only wait beside the first. Calls are taken in arrival order.
    HandlerThreads tunnelThread_{1};
};
