// The call skeleton against a stand-in of the service on the control address: what travels, and the
// texts of every failure the client reports itself. Runs in a network namespace of its own.

#include "ipc/call_tunnel_service.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>

#include "ipc/daemon_slot.h"
#include "orvelvpn.pb.h"
#include "platform/host/scoped_host_root.h"
#include "testing/command_runner.h"
#include "testing/control_address.h"
#include "testing/standin_service.h"
#include "testing/token_file.h"
#include "testing/wire_recorder.h"

namespace orvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string Encoded(const google::protobuf::MessageLite& message) { return message.SerializeAsString(); }

class TunnelServiceClientTest : public ::testing::Test {
protected:
    TunnelServiceClientTest() { testing::WriteIpcTokenFile(kToken); }

    // GetStatus through the skeleton: the reply's state, or the failure text.
    std::string Status(std::chrono::seconds deadline = STATUS_CALL_DEADLINE) {
        auto call = [&]() -> asio::awaitable<CommandResult> {
            const Outcome<orvelvpn::StatusResponse> reply = co_await call_tunnel_service<orvelvpn::StatusResponse>(
                slot_, kGetStatusMethod, orvelvpn::StatusRequest(), deadline);
            if (!reply) co_return CommandResult::Reject(reply.error().text);
            co_return CommandResult::Resolve(static_cast<int>(reply->current_state()));
        };
        return testing::Shown(testing::Run(runtime_, call));
    }

    platform::host::ScopedHostRoot root_;
    Runtime runtime_{4, 1};
    DaemonSlot slot_;
};

TEST_F(TunnelServiceClientTest, CallCarriesTheBearerTokenTheDeadlineAndTheMessage) {
    orvelvpn::StatusResponse connected;
    connected.set_current_state(orvelvpn::CONNECTED);
    testing::StandInService service(
        [&](const testing::ReceivedCall&) { return testing::StandInReply{.body = Encoded(connected)}; });
    testing::WriteIpcTokenFile("\t " + kToken + "\r\n");
    const auto sent = std::chrono::system_clock::now();
    EXPECT_EQ(Status(), "2");

    const auto calls = service.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "/orvelvpn.DaemonControl/GetStatus");
    EXPECT_EQ(calls[0].body, "");  // StatusRequest has no fields
    EXPECT_EQ(calls[0].metadata.count("authorization"), 1u);
    EXPECT_EQ(calls[0].metadata.find("authorization")->second, "Bearer " + kToken);
    // The deadline travels in gRPC's own encoding of "grpc-timeout" (rounded up to its units) and the
    // server reads it back against its own clock: about 5 s.
    EXPECT_GT(calls[0].deadline, sent + 4s);
    EXPECT_LT(calls[0].deadline, std::chrono::system_clock::now() + 5s + 500ms);
}

// What the RPC library itself writes into the request's header block, read off the wire: identity
// alone accepted, nothing compressed, and the deadline. gRPC 1.51 writes "grpc-timeout" in its own
// coarse form (at most five digits, rounded up to 10 ms below 10 s), never in microseconds: "5S", or
// "5010m" when the deadline's conversion adds a millisecond.
TEST_F(TunnelServiceClientTest, HeaderFieldsTheLibraryWrites) {
    testing::WireRecorder wire;
    EXPECT_THAT(Status(), ::testing::StartsWith("rejected: gRPC error: status: Unimplemented"));
    const auto requests = wire.Requests();
    ASSERT_EQ(requests.size(), 1u);
    std::multimap<std::string, std::string> fields(requests[0].begin(), requests[0].end());
    auto only = [&](const std::string& name) {
        return fields.count(name) == 1 ? fields.find(name)->second : "(" + std::to_string(fields.count(name)) + ")";
    };
    EXPECT_EQ(only(":path"), "/orvelvpn.DaemonControl/GetStatus");
    EXPECT_EQ(only("authorization"), "Bearer " + kToken);
    EXPECT_EQ(only("grpc-accept-encoding"), "identity");
    EXPECT_EQ(fields.count("grpc-encoding"), 0u);
    EXPECT_EQ(fields.count("accept-encoding"), 0u);
    EXPECT_THAT(only("grpc-timeout"), ::testing::MatchesRegex("5S|(4[0-9]{2}|50[01])0m"));
}

TEST_F(TunnelServiceClientTest, FailuresTheClientReportsItself) {
    struct Case {
        const char* what;
        testing::StandInReply reply;
        std::string text;
    };
    grpc::Status refused(grpc::StatusCode::PERMISSION_DENIED, "no \"way\"", std::string("\x01\xFF", 2));
    const Case cases[] = {
        {"no reply message",
         {.body = std::nullopt},
         R"(rejected: gRPC error: status: Internal, message: "Missing response message.", details: [], metadata: {})"},
        {"reply that does not decode",
         {.body = std::string("\x0A\x05x", 3)},
         "rejected: gRPC error: status: Internal, message: \"failed to decode Protobuf message: "
         "orvelvpn.StatusResponse\", details: [], metadata: {}"},
        {"status sent by the service",
         {.status = refused,
          .body = std::nullopt,
          .initialMetadata = {{"x-first", "1"}},
          .trailingMetadata = {{"x-why", "because"}}},
         R"(rejected: gRPC error: status: PermissionDenied, message: "no \"way\"", details: [1, 255], metadata: {"x-first": "1", "x-why": "because"})"},
    };
    for (const Case& c : cases) {
        testing::StandInService service([&](const testing::ReceivedCall&) { return c.reply; });
        EXPECT_EQ(Status(), c.text) << c.what;
    }
}

TEST_F(TunnelServiceClientTest, ServiceThatNeverAnswersFailsWhenTheDeadlinePasses) {
    testing::StandInService service([](const testing::ReceivedCall&) { return testing::StandInReply{.never = true}; });
    const auto started = Clock::now();
    EXPECT_EQ(Status(),
              R"(rejected: gRPC error: status: Cancelled, message: "Timeout expired", details: [], metadata: {})");
    EXPECT_GE(Clock::now() - started, 5s);
}

TEST_F(TunnelServiceClientTest, TokenChecksRunBeforeTheCallInTheirOrder) {
    testing::StandInService service([](const testing::ReceivedCall&) { return testing::StandInReply{}; });
    std::filesystem::remove(testing::IpcTokenFile());
    EXPECT_EQ(Status(), "rejected: Failed to read IPC token: " + std::string(std::strerror(ENOENT)) + " (os error 2)");
    testing::WriteIpcTokenFile("\xFF" + kToken);
    EXPECT_EQ(Status(), "rejected: Failed to read IPC token: stream did not contain valid UTF-8");
    testing::WriteIpcTokenFile(kToken + "0");
    EXPECT_EQ(Status(), "rejected: Invalid daemon credential file");
    EXPECT_TRUE(service.Calls().empty());
}

TEST_F(TunnelServiceClientTest, ServiceNotListeningFailsAtOnceWithoutReadingTheToken) {
    std::filesystem::remove(testing::IpcTokenFile());  // a read would answer its own text
    const auto started = Clock::now();
    EXPECT_EQ(Status(), "rejected: Connection failed: transport error");
    EXPECT_LT(Clock::now() - started, 1s);
}

TEST_F(TunnelServiceClientTest, ConnectionNotEstablishedWithinThreeSecondsFails) {
    // A listener whose accept queue is full: the kernel drops every further connection request unanswered.
    const int listener = testing::ListenOnControlAddress(0);
    ASSERT_GE(listener, 0);
    const sockaddr_in address = testing::ControlAddress();
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const auto started = Clock::now();
    EXPECT_EQ(Status(), "rejected: Connection failed: transport error");
    const auto took = Clock::now() - started;
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 10s);
    ::close(filler);
    ::close(listener);
}

TEST_F(TunnelServiceClientTest, EveryCallHasAConnectionOfItsOwn) {
    testing::StandInService service([](const testing::ReceivedCall&) { return testing::StandInReply{}; });
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Status(), "0");
    std::set<std::string> peers;
    for (const auto& call : service.Calls()) peers.insert(call.peer);
    EXPECT_EQ(peers.size(), 3u);
}

}  // namespace
}  // namespace orvel
