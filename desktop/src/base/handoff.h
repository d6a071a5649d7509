// How a completion that arrives on a thread of another library (gRPC's) reaches the runtime: the
// handler is wrapped in a copyable callable that, called once from any thread, posts the handler with
// its results to the executor the handler belongs to. That executor's work stays counted meanwhile,
// so the runtime does not wind down under a pending call.
#pragma once

#include <memory>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include "base/library_handover.h"

namespace orvel {

template <class Handler>
class Handoff {
public:
    explicit Handoff(Handler handler) : pending_(std::make_shared<Pending>(std::move(handler))) {
        HandedToLibrary(pending_.get());
    }

    // Called exactly once, by whichever copy.
    template <class... Results>
    void operator()(Results&&... results) const {
        HandedBackByLibrary(pending_.get());
        Pending& pending = *pending_;
        auto executor = pending.work.get_executor();
        asio::post(executor, [handler = std::move(pending.handler), work = std::move(pending.work),
                              ... results = std::forward<Results>(results)]() mutable {
            std::move(handler)(std::move(results)...);
        });
    }

private:
    struct Pending {
        explicit Pending(Handler&& h) : handler(std::move(h)), work(asio::get_associated_executor(handler)) {}
        Handler handler;
        asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
    };
    std::shared_ptr<Pending> pending_;
};

}  // namespace orvel
