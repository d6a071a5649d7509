#include <utility>

#include "platform/process.h"

namespace platform {

KernelHandle::KernelHandle(KernelHandle&& other) noexcept : native_(std::exchange(other.native_, 0)) {}

KernelHandle& KernelHandle::operator=(KernelHandle&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = std::exchange(other.native_, 0);
    }
    return *this;
}

KernelHandle::~KernelHandle() { Close(); }

}  // namespace platform
