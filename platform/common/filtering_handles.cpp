#include <utility>

#include "platform/filtering.h"

namespace platform {

AppId::AppId(AppId&& other) noexcept : native_(std::exchange(other.native_, nullptr)) {}

AppId& AppId::operator=(AppId&& other) noexcept {
    if (this != &other) {
        AppId released(std::move(*this));
        native_ = std::exchange(other.native_, nullptr);
    }
    return *this;
}

}  // namespace platform
