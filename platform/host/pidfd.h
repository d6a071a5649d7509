#pragma once
// pidfd calls through syscall(2): Debian 12's <sys/pidfd.h> declares them without C linkage.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform::host {

inline int OpenPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

inline int SignalThroughPidfd(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

}  // namespace platform::host
