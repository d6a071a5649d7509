// The RPC library is built without the race detector's instrumentation, so the detector cannot see
// the order the library guarantees when it takes an object on one thread and hands it back on
// another: the object looks raced. These marks state that order at the two ends of the hand-over.
// They compile to nothing outside race-detector builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace orvel {

// Everything this thread wrote to `object` so far happens before HandedBackByLibrary(object).
inline void HandedToLibrary([[maybe_unused]] const void* object) noexcept {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(object));
#endif
}

inline void HandedBackByLibrary([[maybe_unused]] const void* object) noexcept {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(object));
#endif
}

}  // namespace orvel
