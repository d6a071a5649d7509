#include "ipc/daemon_slot.h"

#include <utility>

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include "ipc/daemon_client.h"
#include "base/handoff.h"

namespace orvel {

DaemonSlot::DaemonSlot() = default;

DaemonSlot::~DaemonSlot() = default;

asio::awaitable<DaemonSlot::Guard> DaemonSlot::Lock() {
    {
        std::lock_guard lock(mutex_);
        if (!held_) {
            held_ = true;
            co_return Guard(this);
        }
    }
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Guard)>(
        [this](auto handler) {
            std::unique_lock lock(mutex_);
            if (held_) {
                waiters_.emplace_back(Handoff(std::move(handler)));
                return;
            }
            held_ = true;  // released in the meantime
            lock.unlock();
            Handoff(std::move(handler))(Guard(this));
        },
        asio::use_awaitable);
}

void DaemonSlot::Unlock() {
    std::unique_lock lock(mutex_);
    if (waiters_.empty()) {
        held_ = false;
        return;
    }
    std::function<void(Guard)> next = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    next(Guard(this));  // the mutex passes straight to the first waiter
}

}  // namespace orvel
