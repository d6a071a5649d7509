#include "ipc/channel_readiness.h"

#include <thread>

#include <grpcpp/completion_queue.h>
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include "ipc/handoff.h"

namespace orvel {
namespace {

// gRPC reports channel state changes only through a completion queue. One queue, drained by one
// thread of its own, serves every channel of the process; each change is posted back to the task
// that waits for it. The watcher is never destroyed: its thread serves until the process ends.
class StateChangeWatcher {
public:
    static StateChangeWatcher& Instance() {
        static StateChangeWatcher* const watcher = new StateChangeWatcher;
        return *watcher;
    }

    // Resumes with true when the channel's state has left `last`, with false when `deadline` came first.
    template <class Token>
    auto NextChange(grpc::Channel& channel, grpc_connectivity_state last,
                    std::chrono::system_clock::time_point deadline, Token&& token) {
        return asio::async_initiate<Token, void(bool)>(
            // Runs when the task suspends, after this function has returned: everything by value.
            [this, channel = &channel, last, deadline](auto handler) {
                auto* watch = new Watch<decltype(handler)>(std::move(handler));
                channel->NotifyOnStateChange(last, deadline, &queue_, static_cast<PendingWatch*>(watch));
            },
            token);
    }

private:
    struct PendingWatch {
        virtual ~PendingWatch() = default;
        virtual void Complete(bool changed) = 0;
    };

    template <class Handler>
    struct Watch final : PendingWatch {
        explicit Watch(Handler handler) : handoff(std::move(handler)) {}
        void Complete(bool changed) override { handoff(changed); }
        Handoff<Handler> handoff;
    };

    StateChangeWatcher() {
        std::thread([this] {
            void* tag = nullptr;
            bool changed = false;
            while (queue_.Next(&tag, &changed)) {
                auto* watch = static_cast<PendingWatch*>(tag);
                watch->Complete(changed);
                delete watch;
            }
        }).detach();
    }

    grpc::CompletionQueue queue_;
};

}  // namespace

asio::awaitable<bool> ConnectChannel(std::shared_ptr<grpc::Channel> channel, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::system_clock::now() + limit;
    grpc_connectivity_state state = channel->GetState(/*try_to_connect=*/true);
    for (;;) {
        switch (state) {
            case GRPC_CHANNEL_READY:
                co_return true;
            case GRPC_CHANNEL_TRANSIENT_FAILURE:
            case GRPC_CHANNEL_SHUTDOWN:
                co_return false;
            case GRPC_CHANNEL_IDLE:
            case GRPC_CHANNEL_CONNECTING:
                break;
        }
        const bool changed =
            co_await StateChangeWatcher::Instance().NextChange(*channel, state, deadline, asio::use_awaitable);
        if (!changed) co_return false;
        state = channel->GetState(/*try_to_connect=*/true);
    }
}

}  // namespace orvel
