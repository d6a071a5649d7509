// The program's asynchronous runtime: worker threads that run command tasks, and a separate pool for
// work that blocks (the credential store), so that a waiting store call never occupies a worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/threads.h"
#include "platform/win32_error.h"

namespace orvel {

// Each pool is an I/O context run by threads of the platform's making, created one at a time, so that
// a thread the system refuses is a plain error rather than a pool that can only abort or block.
class Runtime {
public:
    using Executor = asio::io_context::executor_type;

    // Throws std::system_error with the system's error number when a thread cannot be created, once
    // the threads already running have ended.
    Runtime(std::size_t workerThreads, std::size_t blockingThreads) {
        if (!Start(workers_, workerThreads) || !Start(blocking_, blockingThreads)) {
            const platform::Win32Error error = platform::LastError();
            End();
            throw std::system_error(static_cast<int>(error), std::system_category(), "worker threads");
        }
    }
    // Each pool posts into the other (a blocking call starts from a worker and resumes on one), and a
    // thread may still be signalling the other pool's scheduler after its task is done. So both
    // pools end their threads before either is destroyed; queued work is abandoned, as either
    // pool's own destructor would.
    ~Runtime() { End(); }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor workers() { return workers_.get_executor(); }
    Executor blocking() { return blocking_.get_executor(); }

    // Runs `work` on the blocking pool; the awaiting task resumes on its own executor once it is done.
    // An exception thrown by `work` is rethrown in the awaiting task.
    template <class Work>
    auto RunBlocking(Work work) -> asio::awaitable<decltype(work())> {
        return asio::co_spawn(
            blocking(), [work = std::move(work)]() mutable -> asio::awaitable<decltype(work())> { co_return work(); },
            asio::use_awaitable);
    }

private:
    // False when the system refuses a thread; LastError tells why.
    bool Start(asio::io_context& pool, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            platform::KernelHandle thread = platform::CreateRunningThread(
                [](void* pool) -> std::uint32_t {
                    static_cast<asio::io_context*>(pool)->run();
                    return 0;
                },
                &pool);
            if (!thread) return false;
            threads_.push_back(std::move(thread));
        }
        return true;
    }

    void End() {
        workers_.stop();
        blocking_.stop();
        for (const platform::KernelHandle& thread : threads_) platform::WaitForObject(thread, platform::kInfinite);
        threads_.clear();
    }

    asio::io_context workers_;
    asio::io_context blocking_;
    // The pools' threads wait for work rather than return while there is none.
    asio::executor_work_guard<Executor> keepWorkers_ = asio::make_work_guard(workers_);
    asio::executor_work_guard<Executor> keepBlocking_ = asio::make_work_guard(blocking_);
    std::vector<platform::KernelHandle> threads_;
};

}  // namespace orvel
