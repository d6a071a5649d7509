#include "ipc/call_tunnel_service.h"

#include <grpc/support/time.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/defer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ipc/connect_daemon.h"
#include "ipc/daemon_client.h"
#include "ipc/daemon_slot.h"
#include "ipc/grpc_status_text.h"
#include "base/handoff.h"
#include "ipc/ipc_token.h"
#include "base/secret_text.h"
#include "base/unicode_text.h"

namespace orvel {
namespace {

// The unary call on gRPC's callback API: the task resumes on its own executor with the status.
template <class Token>
auto AsyncUnaryCall(grpc::GenericStub& stub, grpc::ClientContext& context, const char* method,
                    const grpc::ByteBuffer& request, grpc::ByteBuffer& reply, Token&& token) {
    return asio::async_initiate<Token, void(grpc::Status)>(
        // Runs when the task suspends, after this function has returned: everything by value.
        [stub = &stub, context = &context, method, request = &request, reply = &reply](auto handler) {
            stub->UnaryCall(context, method, grpc::StubOptions(), request, reply, Handoff(std::move(handler)));
        },
        token);
}

// The reply's metadata, initial then trailing, as the status text lists it.
ReplyMetadata MetadataOf(const grpc::ClientContext& context) {
    ReplyMetadata metadata;
    for (const auto* map : {&context.GetServerInitialMetadata(), &context.GetServerTrailingMetadata()}) {
        for (const auto& [name, value] : *map) {
            if (name == "grpc-status-details-bin") continue;  // the details, listed on their own
            metadata.emplace_back(std::string_view(name.data(), name.size()),
                                  std::string_view(value.data(), value.size()));
        }
    }
    return metadata;
}

Failure GrpcFailure(grpc::StatusCode code, std::string_view message, std::string_view details,
                    const grpc::ClientContext& context) {
    return Failure{"gRPC error: " + RenderGrpcStatus(code, message, details, MetadataOf(context))};
}

// The client the new one replaced: it closes its connection once this command's call is over, so the
// closing neither delays the call nor competes with it. The closing is deferred to the worker that
// runs this task, so it runs once the task gives that thread back (the tunnel commands answer
// first): posted, it woke a second worker on the way to the answer.
struct ReplacedClient {
    ReplacedClient(asio::any_io_executor e, std::unique_ptr<DaemonClient> c)
        : executor(std::move(e)), client(std::move(c)) {}
    ReplacedClient(const ReplacedClient&) = delete;
    ReplacedClient& operator=(const ReplacedClient&) = delete;
    ~ReplacedClient() {
        if (client) asio::defer(executor, [previous = std::move(client)] {});
    }

    asio::any_io_executor executor;
    std::unique_ptr<DaemonClient> client;
};

bool DeadlinePassed(gpr_timespec deadline) { return gpr_time_cmp(gpr_now(GPR_CLOCK_MONOTONIC), deadline) >= 0; }

}  // namespace

asio::awaitable<Outcome<>> call_tunnel_service(DaemonSlot& daemonSlot, const char* method,
                                               const google::protobuf::MessageLite& request,
                                               google::protobuf::MessageLite& reply, std::chrono::seconds deadline) {
    Outcome<std::unique_ptr<DaemonClient>> connected = co_await connect_daemon(daemonSlot);
    if (!connected) co_return std::move(connected).error();
    // Declared first, so it goes last: after the slot's mutex, once the reply or the failure is in hand.
    const ReplacedClient replaced{co_await asio::this_coro::executor, std::move(*connected)};

    DaemonSlot::Guard slot = co_await daemonSlot.Lock();

    grpc::ClientContext context;
    {
        Outcome<SecretText> file = read_ipc_token();
        if (!file) co_return Failure{"Failed to read IPC token: " + file.error().text};
        const std::string_view token = TrimUnicodeWhiteSpace(file->text());
        if (!IsAcceptedIpcToken(token)) co_return Failure{"Invalid daemon credential file"};
        SecretText authorization("Bearer ");
        authorization.text().append(token);
        context.AddMetadata("authorization", authorization.text());
    }
    // gRPC times the call on the monotonic clock; the same clock tells afterwards whether it was the
    // deadline that ended it.
    const gpr_timespec deadlineAt =
        gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC), gpr_time_from_seconds(deadline.count(), GPR_TIMESPAN));
    context.set_deadline(deadlineAt);

    grpc::ByteBuffer requestBuffer;
    {
        SecretText encoded;  // a connect request carries the plain configuration
        request.SerializeToString(&encoded.text());
        grpc::Slice slice(encoded.text());
        requestBuffer = grpc::ByteBuffer(&slice, 1);
    }
    grpc::ByteBuffer replyBuffer;
    const grpc::Status status =
        co_await AsyncUnaryCall(slot.client()->stub, context, method, requestBuffer, replyBuffer, asio::use_awaitable);

    if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED && DeadlinePassed(deadlineAt)) {
        co_return GrpcFailure(grpc::StatusCode::CANCELLED, "Timeout expired", {}, context);
    }
    if (!status.ok()) {
        co_return GrpcFailure(status.error_code(), status.error_message(), status.error_details(), context);
    }
    if (!replyBuffer.Valid()) {
        co_return GrpcFailure(grpc::StatusCode::INTERNAL, "Missing response message.", {}, context);
    }
    grpc::Slice replyBytes;
    if (!replyBuffer.TrySingleSlice(&replyBytes).ok() && !replyBuffer.DumpToSingleSlice(&replyBytes).ok()) {
        co_return GrpcFailure(grpc::StatusCode::INTERNAL, "Missing response message.", {}, context);
    }
    if (!reply.ParseFromArray(replyBytes.begin(), static_cast<int>(replyBytes.size()))) {
        co_return GrpcFailure(grpc::StatusCode::INTERNAL, "failed to decode Protobuf message: " + reply.GetTypeName(),
                              {}, context);
    }
    co_return Outcome<>{};
}

}  // namespace orvel
