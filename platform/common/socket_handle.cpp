#include <utility>

#include "platform/sockets.h"

namespace platform {

Socket::Socket(Socket&& other) noexcept : native_(std::exchange(other.native_, kInvalid)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = std::exchange(other.native_, kInvalid);
    }
    return *this;
}

Socket::~Socket() { Close(); }

}  // namespace platform
