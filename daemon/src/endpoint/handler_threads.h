#pragma once
// Threads of our own that run the control endpoint's handler bodies, one job after the other in
// arrival order. The RPC library's callback threads must never block: a body that waits (on the tunnel
// mutex, on the engine for up to a minute) runs here instead, and the library's threads stay free to
// read requests and write answers for every other client.
//
// The number of threads is fixed when the object is made; jobs wait in an unbounded queue. What bounds
// the queue is what bounds the calls themselves: the RPC library's memory quota and stream limits.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class HandlerThreads {
public:
    explicit HandlerThreads(int count);
    HandlerThreads(const HandlerThreads&) = delete;
    HandlerThreads& operator=(const HandlerThreads&) = delete;
    // Runs the jobs already queued, then joins the threads. A job that never ends (one blocked on the
    // tunnel mutex held for process exit) keeps the destructor waiting: destroy this object only where
    // no such job can be, which is why the endpoint keeps it for as long as the process lives.
    ~HandlerThreads();

    // Queues the job; it runs on one of the threads. A job must not throw.
    void Post(std::function<void()> job);

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
