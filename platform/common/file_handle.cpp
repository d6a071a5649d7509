#include "platform/files.h"

#include <utility>

namespace platform {

FileHandle::FileHandle(FileHandle&& other) noexcept : native_(std::exchange(other.native_, kInvalid)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = std::exchange(other.native_, kInvalid);
    }
    return *this;
}

FileHandle::~FileHandle() { Close(); }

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
