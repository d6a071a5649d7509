// The daemon slot: one tunnel-service client, behind a first-come first-served
// asynchronous mutex, so that at most one call of this program reaches the service at a time.
//
// Waiting for the mutex suspends the command's task and blocks no thread. The mutex is held through
// a Guard: a command that ends, fails or is abandoned (its task destroyed) while holding it releases
// it, and a hand-over to a waiter whose task is gone before it resumes releases it too.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/awaitable.hpp>

namespace orvel {

struct DaemonClient;  // ipc/daemon_client.h

class DaemonSlot {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (slot_ != nullptr) slot_->Unlock();
        }

        // The slot's client: empty until the first successful connect, afterwards the latest one.
        std::unique_ptr<DaemonClient>& client() const noexcept { return slot_->client_; }

    private:
        friend class DaemonSlot;
        explicit Guard(DaemonSlot* slot) noexcept : slot_(slot) {}
        DaemonSlot* slot_;
    };

    DaemonSlot();
    DaemonSlot(const DaemonSlot&) = delete;
    DaemonSlot& operator=(const DaemonSlot&) = delete;
    ~DaemonSlot();

    // Resumes the calling task, on its own executor, once it holds the mutex; waiters are served in
    // the order they asked.
    asio::awaitable<Guard> Lock();

private:
    void Unlock();

    std::mutex mutex_;
    bool held_ = false;
    std::deque<std::function<void(Guard)>> waiters_;
    std::unique_ptr<DaemonClient> client_;
};

}  // namespace orvel
