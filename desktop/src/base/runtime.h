// The program's asynchronous runtime: worker threads that run command tasks, and a separate pool for
// work that blocks (the credential store), so that a waiting store call never occupies a worker.
#pragma once

#include <cstddef>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace orvel {

class Runtime {
public:
    Runtime(std::size_t workerThreads, std::size_t blockingThreads)
        : workers_(workerThreads), blocking_(blockingThreads) {}
    // Each pool posts into the other (a blocking call starts from a worker and resumes on one), and a
    // thread may still be signalling the other pool's scheduler after its task is done. So both
    // pools end their threads before either is destroyed; queued work is abandoned, as either
    // pool's own destructor would.
    ~Runtime() {
        workers_.stop();
        blocking_.stop();
        workers_.join();
        blocking_.join();
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::thread_pool::executor_type workers() { return workers_.get_executor(); }
    asio::thread_pool::executor_type blocking() { return blocking_.get_executor(); }

    // Runs `work` on the blocking pool; the awaiting task resumes on its own executor once it is done.
    // An exception thrown by `work` is rethrown in the awaiting task.
    template <class Work>
    auto RunBlocking(Work work) -> asio::awaitable<decltype(work())> {
        return asio::co_spawn(
            blocking(), [work = std::move(work)]() mutable -> asio::awaitable<decltype(work())> { co_return work(); },
            asio::use_awaitable);
    }

private:
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

}  // namespace orvel
