// The control endpoint under hostile local clients, which reach it before any token check: what one
// of them can make the daemon hold (memory, streams) and write to its log stays bounded, and the
// desktop program's status call still answers within its deadline.

#include <gtest/gtest.h>

#include <grpcpp/generic/generic_stub.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "daemon_process.h"
#include "header_flood.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kControlPort = 50051;
// The desktop program's deadline for a status call.
constexpr auto kStatusDeadline = 5s;

grpc::Status CallStatus(ReadyDaemon& daemon) {
    auto context = ContextWithDeadline(kStatusDeadline);
    context->AddMetadata("authorization", "Bearer " + daemon.Token());
    orvelvpn::StatusResponse response;
    return daemon.Stub().GetStatus(context.get(), orvelvpn::StatusRequest(), &response);
}

// Resident memory of the daemon now, from /proc.
long ResidentKilobytes(const DaemonProcess& process) {
    std::ifstream status("/proc/" + std::to_string(process.Pid()) + "/status");
    for (std::string field; status >> field;) {
        if (field == "VmRSS:" && status >> field) return std::stol(field);
    }
    return -1;
}

// Generous bounds: a slow machine or the allocator's habits must not fail the test, while a
// server without bounds holds gigabytes after this flood (and hundreds of megabytes after a fifth).
constexpr long kPeakAboveIdleKilobytes = 64 * 1024;
constexpr long kSettledAboveIdleKilobytes = 32 * 1024;
// Under a sanitizer resident memory is mostly the sanitizer's own (shadow memory, a quarantine of freed
// blocks that holds hundreds of megabytes), so the memory bounds are checked in the plain build only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsTheServices = false;
#else
constexpr bool kMemoryIsTheServices = true;
#endif

// The flood comes from a client that acknowledges the server's settings, which is what puts the
// server's stream bound in force with the RPC library of this platform; a client that never does is
// bounded only by the Windows build's library (daemon_under_wine_test), and the load benchmark shows
// what it costs here in figures.
TEST(EndpointLimitsTest, HeaderOnlyStreamFloodLeavesMemoryBoundedAndStatusAnswering) {
    HostRootDirectory root;
    ReadyDaemon daemon(root);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(CallStatus(daemon).ok());
    const long idle = ResidentKilobytes(daemon.Process());

    HeaderFloodPlan plan;  // 1,000 connections with 200 streams each
    plan.acknowledgeSettings = true;
    std::atomic<bool> flooding{true};
    auto flood = std::async(std::launch::async, [&] {
        const HeaderFloodOutcome outcome = FloodWithHeaderOnlyStreams(kControlPort, plan);
        flooding = false;
        return outcome;
    });
    long peak = idle;
    int calls = 0;
    do {
        const grpc::Status status = CallStatus(daemon);
        EXPECT_TRUE(status.ok()) << "during the flood: " << status.error_code() << " " << status.error_message();
        peak = std::max(peak, ResidentKilobytes(daemon.Process()));
        ++calls;
    } while (flooding);
    const HeaderFloodOutcome outcome = flood.get();
    const grpc::Status after = CallStatus(daemon);
    EXPECT_TRUE(after.ok()) << "after the flood: " << after.error_code() << " " << after.error_message();

    EXPECT_EQ(outcome.connectionsOpened, plan.connections);
    EXPECT_EQ(outcome.streamsSent, static_cast<long>(plan.connections) * plan.streamsPerConnection);
    long settled = ResidentKilobytes(daemon.Process());
    if (kMemoryIsTheServices) {
        EXPECT_LE(peak - idle, kPeakAboveIdleKilobytes) << "idle " << idle << " kB, peak " << peak << " kB";
        for (int i = 0; i < 60 && settled - idle > kSettledAboveIdleKilobytes; ++i) {
            std::this_thread::sleep_for(500ms);
            settled = ResidentKilobytes(daemon.Process());
        }
        EXPECT_LE(settled - idle, kSettledAboveIdleKilobytes) << "idle " << idle << " kB, after " << settled << " kB";
    }
    std::printf("idle %ld kB, peak %ld kB, after %ld kB; %d status calls during the flood\n", idle, peak, settled,
                calls);
}

// Streams a client opens and then leaves as they are, held for as long as the case runs: 80
// connections of 8 streams each (the server's bound per connection), more than the 64 handler threads
// of a synchronous server, which would give each a thread until the connection ends. Each case starts
// its own daemon, so what one leaves behind weighs on no other.
TEST(EndpointLimitsTest, StreamsAClientHoldsLeaveStatusAnsweringWithinItsDeadline) {
    struct Case {
        const char* name;
        bool completeRequests;
        bool zeroWindow;
        bool withToken;
    };
    const Case cases[] = {
        {"header-only streams", false, false, false},
        {"header-only streams, zero window", false, true, false},
        {"complete requests without the token, zero window", true, true, false},
        {"complete requests with the token, zero window", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostRootDirectory root;
        ReadyDaemon daemon(root);
        ASSERT_TRUE(CallStatus(daemon).ok());

        HeldStreamsPlan plan;
        plan.completeRequests = c.completeRequests;
        plan.zeroWindow = c.zeroWindow;
        if (c.withToken) plan.token = daemon.Token();
        std::optional<HeldStreams> held(std::in_place, kControlPort, plan);
        EXPECT_EQ(held->ConnectionsHeld(), plan.connections);
        const long streams = held->ConnectionsHeld() * plan.streamsPerConnection;
        // While the streams are held, and right after they all end at once: a synchronous server then
        // hands every stream that never got its message to a thread of its own, all together.
        for (const char* moment : {"while held", "after the drop"}) {
            for (int i = 0; i < 20; ++i) {
                const grpc::Status status = CallStatus(daemon);
                EXPECT_TRUE(status.ok()) << moment << ", call " << i << ": " << status.error_code() << " "
                                         << status.error_message();
            }
            held.reset();
        }
        std::printf("%s: %ld streams held, daemon at %ld kB\n", c.name, streams, ResidentKilobytes(daemon.Process()));
    }
}

// A request whose string field is not UTF-8, sent as raw bytes so that the test's own message library
// stays out of it.
grpc::Status CallWithRawBody(grpc::GenericStub& stub, const std::string& method, const std::string& body,
                             const std::string& token) {
    auto context = ContextWithDeadline();
    if (!token.empty()) context->AddMetadata("authorization", "Bearer " + token);
    const grpc::Slice slice(body);
    const grpc::ByteBuffer request(&slice, 1);
    grpc::ByteBuffer response;
    grpc::CompletionQueue queue;
    const auto call = stub.PrepareUnaryCall(context.get(), "/orvelvpn.DaemonControl/" + method, request, &queue);
    call->StartCall();
    grpc::Status status;
    call->Finish(&response, &status, &queue);
    void* tag = nullptr;
    bool ok = false;
    queue.Next(&tag, &ok);
    queue.Shutdown();
    while (queue.Next(&tag, &ok)) {}
    return status;
}

// Each such request makes the message library write a line of about 230 bytes; the service lets
// through a first burst and then one line a minute.
TEST(EndpointLimitsTest, InvalidUtf8RequestsAreAnsweredInternalWithoutGrowingTheLog) {
    HostRootDirectory root;
    ReadyDaemon daemon(root);
    grpc::GenericStub stub(grpc::CreateChannel("127.0.0.1:50051", grpc::InsecureChannelCredentials()));
    // Field 1 of each request is a string: exe_paths, profile_id.
    const std::string bodies[][2] = {{"SetExcludedApps", std::string("\x0a\x02\xff\xfe", 4)},
                                     {"StartTunnel", std::string("\x0a\x03\xc3\x28\x41", 5)}};
    const std::string before = daemon.Process().Stderr();
    int internal = 0;
    for (int i = 0; i < 1000; ++i) {
        const auto& [method, body] = bodies[i % 2];
        const grpc::Status status = CallWithRawBody(stub, method, body, i % 4 < 2 ? daemon.Token() : "");
        internal += status.error_code() == grpc::StatusCode::INTERNAL;
    }
    EXPECT_EQ(internal, 1000);

    const std::string grown = daemon.Process().Stderr().substr(before.size());
    EXPECT_LE(std::count(grown.begin(), grown.end(), '\n'), 20) << grown;
    EXPECT_LE(grown.size(), 8u * 1024) << grown;
    EXPECT_NE(grown.find("invalid UTF-8"), std::string::npos) << "the first lines still pass: " << grown;
}

}  // namespace
