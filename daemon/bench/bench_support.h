#pragma once
// What the service benchmarks share: the status call as the desktop program makes it, a channel of
// its own per client, order statistics of timings, and a look at a process's memory and descriptors.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "orvelvpn.grpc.pb.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kServiceAddress = "127.0.0.1:50051";
inline constexpr auto kStatusDeadline = std::chrono::seconds(5);
inline constexpr auto kTunnelCallDeadline = std::chrono::seconds(65);

inline double Microseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::micro>(elapsed).count();
}

inline double Milliseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// The sample at quantile q (0 to 1) by the nearest-rank rule; sorts the samples.
inline double Quantile(std::vector<double>& samples, double q) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[rank];
}

// A channel with a connection of its own, connected at once: gRPC would otherwise share one
// connection between channels to the same address, and a new channel would cost nothing.
inline std::shared_ptr<grpc::Channel> ConnectedChannel(const std::string& address) {
    grpc::ChannelArguments arguments;
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    auto channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), arguments);
    channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(3));
    return channel;
}

template <typename Deadline>
std::unique_ptr<grpc::ClientContext> AuthorizedContext(const std::string& token, Deadline deadline) {
    auto context = std::make_unique<grpc::ClientContext>();
    context->AddMetadata("authorization", "Bearer " + token);
    context->set_deadline(std::chrono::system_clock::now() + deadline);
    return context;
}

inline grpc::Status CallStatus(orvelvpn::DaemonControl::Stub& stub, const std::string& token,
                               orvelvpn::StatusResponse& response) {
    auto context = AuthorizedContext(token, kStatusDeadline);
    return stub.GetStatus(context.get(), orvelvpn::StatusRequest(), &response);
}

// Resident memory and open descriptors of a live process, from /proc.
struct ProcessFootprint {
    long residentKilobytes = -1;
    long openDescriptors = -1;
};

inline ProcessFootprint FootprintOf(pid_t pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    ProcessFootprint footprint;
    std::ifstream status(proc / "status");
    for (std::string field; status >> field;) {
        if (field == "VmRSS:") {
            status >> footprint.residentKilobytes;
            break;
        }
    }
    std::error_code error;
    const std::filesystem::directory_iterator descriptors(proc / "fd", error);
    if (!error) footprint.openDescriptors = std::distance(descriptors, std::filesystem::directory_iterator());
    return footprint;
}

// A benchmark program's body, with its figures printed line by line as they come: the exit code the
// body gives, or 1 with the failure on standard error when it throws.
template <typename Body>
int RunReporting(const char* program, Body body) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        return body();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", program, failure.what());
        return 1;
    }
}

}  // namespace bench
