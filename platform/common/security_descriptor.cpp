#include "platform/files.h"

#include <utility>

namespace platform {

SecurityDescriptor::SecurityDescriptor(SecurityDescriptor&& other) noexcept
    : native_(std::exchange(other.native_, nullptr)) {}

SecurityDescriptor& SecurityDescriptor::operator=(SecurityDescriptor&& other) noexcept {
    if (this != &other) {
        SecurityDescriptor released(std::move(*this));
        native_ = std::exchange(other.native_, nullptr);
    }
    return *this;
}

}  // namespace platform
