#include "ipc/connect_daemon.h"

#include <memory>
#include <string>

#include <grpc/compression.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "ipc/channel_readiness.h"
#include "ipc/daemon_client.h"
#include "ipc/daemon_slot.h"
#include "url/url.h"

namespace orvel {
namespace {

// gRPC's name for the endpoint: the literal IPv4 address and port, resolved by nobody.
std::string ChannelTarget() {
    const url::Result<url::Url> endpoint = url::Parse(DAEMON_ENDPOINT);
    return "ipv4:" + endpoint->host + ":" + std::to_string(endpoint->PortOrDefault());
}

grpc::ChannelArguments ChannelSettings() {
    grpc::ChannelArguments settings;
    // Channels with equal settings would otherwise share one connection; each command has its own.
    settings.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    // gRPC bounds every connection attempt by this value (and by the backoff, which is shorter).
    settings.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS,
                    static_cast<int>(std::chrono::milliseconds(DAEMON_CONNECT_TIMEOUT).count()));
    // A default deadline for every method of the channel; a shorter per-call deadline wins.
    settings.SetServiceConfigJSON(R"({"methodConfig":[{"name":[{}],"timeout":")" +
                                  std::to_string(DAEMON_REQUEST_TIMEOUT.count()) + R"(s"}]})");
    // No compression offered or accepted: the requests then advertise identity alone.
    settings.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1 << GRPC_COMPRESS_NONE);
    // TCP no-delay is gRPC's own fixed setting for every TCP connection it opens.
    return settings;
}

}  // namespace

asio::awaitable<Outcome<std::unique_ptr<DaemonClient>>> connect_daemon(DaemonSlot& daemonSlot) {
    // The same for every channel: made once rather than on each command's way to its call.
    static const std::string target = ChannelTarget();
    static const grpc::ChannelArguments settings = ChannelSettings();
    std::shared_ptr<grpc::Channel> channel =
        grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), settings);
    if (!co_await ConnectChannel(channel, DAEMON_CONNECT_TIMEOUT)) {
        co_return Failure{"Connection failed: transport error"};
    }
    std::unique_ptr<DaemonClient> client = std::make_unique<DaemonClient>(std::move(channel));
    {
        DaemonSlot::Guard slot = co_await daemonSlot.Lock();
        slot.client().swap(client);
    }
    co_return client;
}

}  // namespace orvel
