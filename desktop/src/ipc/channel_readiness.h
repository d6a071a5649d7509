// Connecting a new channel at once, instead of on its first call, without a thread of the runtime
// waiting on the network.
#pragma once

#include <chrono>
#include <memory>

#include <grpcpp/channel.h>
#include <asio/awaitable.hpp>

namespace orvel {

// Starts the channel's connection and resumes once it is ready (true) or has failed, or once `limit`
// has passed without either (false). A refused connection fails at once: the channel reports the
// failure as soon as it happens.
asio::awaitable<bool> ConnectChannel(std::shared_ptr<grpc::Channel> channel, std::chrono::milliseconds limit);

}  // namespace orvel
