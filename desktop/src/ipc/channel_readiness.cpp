#include "ipc/channel_readiness.h"

#include <thread>
#include <utility>

#include <grpcpp/completion_queue.h>
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include "base/handoff.h"
#include "base/library_handover.h"

namespace orvel {
namespace {

// gRPC reports channel state changes only through a completion queue. One queue, drained by one
// thread of its own, serves every channel of the process. That thread follows each channel through
// its intermediate states itself and posts only the outcome back to the waiting task. The watcher is
// never destroyed: its thread serves until the process ends.
class ConnectionWatcher {
public:
    static ConnectionWatcher& Instance() {
        static ConnectionWatcher* const watcher = new ConnectionWatcher;
        return *watcher;
    }

    // Resumes with true once the channel is ready, with false once it has failed or `deadline` came.
    template <class Token>
    auto Connected(std::shared_ptr<grpc::Channel> channel, std::chrono::system_clock::time_point deadline,
                   Token&& token) {
        return asio::async_initiate<Token, void(bool)>(
            // Runs when the task suspends, after this function has returned: everything by value.
            [this, channel = std::move(channel), deadline](auto handler) mutable {
                auto* watch = new Watch<decltype(handler)>(std::move(channel), deadline, std::move(handler));
                Follow(watch);
            },
            token);
    }

private:
    struct PendingWatch {
        PendingWatch(std::shared_ptr<grpc::Channel> c, std::chrono::system_clock::time_point d)
            : channel(std::move(c)), deadline(d) {}
        virtual ~PendingWatch() = default;
        virtual void Finish(bool connected) = 0;

        std::shared_ptr<grpc::Channel> channel;
        std::chrono::system_clock::time_point deadline;
    };

    template <class Handler>
    struct Watch final : PendingWatch {
        Watch(std::shared_ptr<grpc::Channel> c, std::chrono::system_clock::time_point d, Handler handler)
            : PendingWatch(std::move(c), d), handoff(std::move(handler)) {}
        void Finish(bool connected) override { handoff(connected); }
        Handoff<Handler> handoff;
    };

    ConnectionWatcher() {
        std::thread([this] {
            void* tag = nullptr;
            bool changed = false;
            while (queue_.Next(&tag, &changed)) {
                auto* watch = static_cast<PendingWatch*>(tag);
                HandedBackByLibrary(watch);
                if (changed) {
                    Follow(watch);
                } else {  // the deadline came first
                    watch->Finish(false);
                    delete watch;
                }
            }
        }).detach();
    }

    // Asks for the connection (again, after an idle spell) and either ends the watch or waits for
    // the next change of state.
    void Follow(PendingWatch* watch) {
        const grpc_connectivity_state state = watch->channel->GetState(/*try_to_connect=*/true);
        switch (state) {
            case GRPC_CHANNEL_READY:
            case GRPC_CHANNEL_TRANSIENT_FAILURE:
            case GRPC_CHANNEL_SHUTDOWN:
                watch->Finish(state == GRPC_CHANNEL_READY);
                delete watch;
                return;
            case GRPC_CHANNEL_IDLE:
            case GRPC_CHANNEL_CONNECTING:
                HandedToLibrary(watch);
                watch->channel->NotifyOnStateChange(state, watch->deadline, &queue_, watch);
                return;
        }
    }

    grpc::CompletionQueue queue_;
};

}  // namespace

asio::awaitable<bool> ConnectChannel(std::shared_ptr<grpc::Channel> channel, std::chrono::milliseconds limit) {
    co_return co_await ConnectionWatcher::Instance().Connected(
        std::move(channel), std::chrono::system_clock::now() + limit, asio::use_awaitable);
}

}  // namespace orvel
