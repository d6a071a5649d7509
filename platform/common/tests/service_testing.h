#pragma once
// Test support for both backends: a service's state, and waiting for one.

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/service_control.h"

// The current state, or 0 when the query fails.
inline std::uint32_t ServiceState(const platform::ServiceHandle& service) {
    const auto status = platform::QueryServiceStatusProcess(service);
    return status ? status->status.currentState : 0;
}

inline bool WaitForServiceState(const platform::ServiceHandle& service, std::uint32_t state,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ServiceState(service) != state) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
