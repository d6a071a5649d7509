#pragma once
// Threads and events as the Windows calls give them: handles that a wait can name.

#include <cstddef>
#include <cstdint>

#include "platform/process.h"

namespace platform {

// LPTHREAD_START_ROUTINE.
using ThreadFunction = std::uint32_t (*)(void* parameter);

// CreateThread(default security, default stack size, function, parameter, running at once).
KernelHandle CreateRunningThread(ThreadFunction function, void* parameter);

// CreateThread(default security, `stackReservation` bytes, function, parameter,
// STACK_SIZE_PARAM_IS_A_RESERVATION), running at once; then SetThreadDescription(`name`) where the
// system has it. The name is for debuggers only.
KernelHandle CreateRunningThreadWithStack(ThreadFunction function, void* parameter, std::size_t stackReservation,
                                          const char* name);

// CreateEventA(no security attributes, manual reset, initially non-signalled, no name).
KernelHandle CreateManualResetEvent();

// SetEvent.
bool SignalEvent(const KernelHandle& event);

// WaitForSingleObject on an event or a thread (signalled once it has ended).
WaitResult WaitForObject(const KernelHandle& object, std::uint32_t milliseconds);

}  // namespace platform
