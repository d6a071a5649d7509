#pragma once
// The stand-in answers the contract tests as Windows does; its filtering calls also leave a failed
// status as the thread's last error.

#include "backend_traits.h"

inline BackendTraits ThisBackend() {
    BackendTraits traits;
    traits.filteringStatusIsLastError = true;
    return traits;
}
