#include <utility>

#include "platform/service_control.h"

namespace platform {

ServiceHandle::ServiceHandle(ServiceHandle&& other) noexcept : native_(std::exchange(other.native_, 0)) {}

ServiceHandle& ServiceHandle::operator=(ServiceHandle&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = std::exchange(other.native_, 0);
    }
    return *this;
}

ServiceHandle::~ServiceHandle() { Close(); }

}  // namespace platform
